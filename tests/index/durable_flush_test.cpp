// The syncs vxiflsh and vxiclose end with under _vexasync, read from the
// seam's call record, and what a failed sync reports.  The calls are read
// with the file each touches (journal_calls.h): a change that overwrites a
// block of the last flush saves its old image to the journal first, and a
// completed flush or close removes the journal.
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "index/index_table.h"
#include "journal_calls.h"
#include "ndx_fixture.h"
#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/sync_setting.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {
namespace {

using ndx::OpenIndex;

constexpr int kKeyLength = 50;  // eight keys a node: the ninth splits the root

void add_keys(OpenIndex &ix, int first, int last) {
    for (int i = first; i <= last; ++i) ASSERT_EQ(ix.add(numbered(i, kKeyLength), i), SUCCESS) << i;
}

void flush(OpenIndex &ix) { ASSERT_EQ(vxiflsh(ix.h()), SUCCESS); }

void search(OpenIndex &ix) {
    int32_t recno = 0;
    ASSERT_EQ(vxtkey(ix.h(), numbered(2, kKeyLength).data(), &recno), SUCCESS);
    ASSERT_EQ(vxtkey(ix.h(), numbered(3, kKeyLength).data(), &recno), SUCCESS);
}

void close(OpenIndex &ix) { ASSERT_EQ(ix.close_status(), SUCCESS); }

// One scenario on an index of keys 1 to 3, flushed, run with _vexasync 0 and
// 1: `before` unrecorded, `act` under the call record, whose changing calls
// must read `plain` and `synced`.
struct SyncCase {
    const char *what;
    std::function<void(OpenIndex &)> before;
    std::function<void(OpenIndex &)> act;
    std::string plain;
    std::string synced;
};

void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.what; }

class IndexSyncs : public ::testing::TestWithParam<SyncCase> {};

TEST_P(IndexSyncs, ExactlyWhenSomethingWasWritten) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    const SyncCase &c = GetParam();
    for (const int setting : {0, 1}) {
        TempDir dir;
        SyncSetting sync(setting);
        OpenIndex ix("S.NDX", 'C', kKeyLength);
        add_keys(ix, 1, 3);
        flush(ix);
        const int fd = ix.h()->fd;
        c.before(ix);
        FaultPlan plan;
        c.act(ix);
        EXPECT_EQ(file_calls(plan, fd), setting ? c.synced : c.plain) << "_vexasync " << setting;
    }
}

const auto nothing = [](OpenIndex &) {};

INSTANTIATE_TEST_SUITE_P(
    Index, IndexSyncs,
    ::testing::Values(
        // The changed leaf, saved to the journal first; under _vexasync the
        // journal and its new directory entry are synced before the leaf is
        // overwritten, the leaf before the journal goes, the removal last.
        SyncCase{"flush_after_adds", [](OpenIndex &ix) { add_keys(ix, 4, 6); }, flush, "WwRC", "WSDwsRCD"},
        SyncCase{"flush_with_nothing_changed", nothing, flush, "", ""},
        SyncCase{"flush_after_searches_only", search, flush, "", ""},
        // The ninth key splits the root leaf, which writes at once the new
        // leaf with the new root (one write, new blocks: no journal) and the
        // old leaf (saved first); the flush then writes the new leaf that the
        // tenth key changed, the root whose greatest key it raised, and the
        // header (saved first).  One index sync covers them all.
        SyncCase{"adds_that_split_then_flush", nothing,
                 [](OpenIndex &ix) {
                     add_keys(ix, 4, 10);
                     flush(ix);
                 },
                 "wWwWwwwRC", "wWSDwWSwwwsRCD"},
        SyncCase{"close_after_adds", [](OpenIndex &ix) { add_keys(ix, 4, 6); }, close, "WwRCc", "WSDwsRCDc"},
        SyncCase{"close_after_a_flush", [](OpenIndex &ix) { add_keys(ix, 4, 6); flush(ix); }, close, "c", "c"},
        SyncCase{"close_after_searches_only", search, close, "c", "c"}),
    [](const auto &info) { return info.param.what; });

TEST(IndexSyncFaults, AFailedSyncFailsTheFlushAndTheNextFlushSyncsAgain) {
    TempDir dir;
    SyncSetting sync;
    OpenIndex ix("S.NDX", 'C', kKeyLength);
    add_keys(ix, 1, 3);
    const int fd = ix.h()->fd;
    {
        FaultPlan plan;
        plan.fail_nth(Call::sync, 3);  // the journal's and its directory's come first
        _vexaerr = 0;
        EXPECT_EQ(vxiflsh(ix.h()), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 2804);
        EXPECT_EQ(file_calls(plan, fd), "WSDws");
    }
    EXPECT_EQ(ndx::node_count(ix.bytes(), 1), 3u) << "the leaf is in the file, not known on the device";
    EXPECT_TRUE(std::filesystem::exists("S.NDX-journal")) << "the flush failed: the journal stays";
    FaultPlan plan;
    EXPECT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(file_calls(plan, fd), "sRCD") << "nothing new to write, the sync still owed, then the journal goes";
    EXPECT_FALSE(std::filesystem::exists("S.NDX-journal"));
}

TEST(IndexSyncFaults, AFailedSyncFailsTheCloseWhichStillClosesAndFrees) {
    TempDir dir;
    SyncSetting sync;
    auto ix = std::make_unique<OpenIndex>("S.NDX", 'C', kKeyLength);
    add_keys(*ix, 1, 3);
    vxINDEX *h = ix->h();
    const int fd = h->fd;
    FaultPlan plan;
    plan.fail_nth(Call::sync, 3);
    _vexaerr = 0;
    EXPECT_EQ(ix->close_status(), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1502);
    EXPECT_EQ(file_calls(plan, fd), "WSDwsCc") << "the journal is closed and left for the next open";
    EXPECT_TRUE(std::filesystem::exists("S.NDX-journal"));
    for (const vxINDEX &e : index::table().entries()) EXPECT_FALSE(e.in_use());
    plan.heal();
    EXPECT_EQ(vxiflsh(h), v_ERROR) << "the entry is free";
}

TEST(IndexSyncFaults, AnEarlierFailureOfTheCloseStands) {
    TempDir dir;
    SyncSetting sync;
    auto ix = std::make_unique<OpenIndex>("S.NDX", 'C', kKeyLength);
    add_keys(*ix, 1, 3);
    const int fd = ix->h()->fd;
    FaultPlan plan;
    plan.fail_nth(Call::write, 2);  // the leaf's, after its old image went to the journal
    plan.fail_nth(Call::sync, 3);
    _vexaerr = 0;
    EXPECT_EQ(ix->close_status(), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 2802) << "the flush's failure";
    EXPECT_EQ(file_calls(plan, fd), "WSDwsCc") << "the sync is still asked for";
}

}  // namespace
}  // namespace vexa::test
