// The syncs vxiflsh and vxiclose end with under _vexasync, read from the
// seam's call record, and what a failed sync reports.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "index/index_table.h"
#include "ndx_fixture.h"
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
        EXPECT_EQ(change_calls(plan), setting ? c.synced : c.plain) << "_vexasync " << setting;
        for (const CallRecord &s : plan.calls_of(Call::sync)) EXPECT_EQ(s.fd, fd) << "the index file's own";
    }
}

const auto nothing = [](OpenIndex &) {};

INSTANTIATE_TEST_SUITE_P(
    Index, IndexSyncs,
    ::testing::Values(
        // The changed leaf.
        SyncCase{"flush_after_adds", [](OpenIndex &ix) { add_keys(ix, 4, 6); }, flush, "w", "ws"},
        SyncCase{"flush_with_nothing_changed", nothing, flush, "", ""},
        SyncCase{"flush_after_searches_only", search, flush, "", ""},
        // The ninth key splits the root leaf, which writes at once the new
        // leaf with the new root (one write) and the old leaf; the flush then
        // writes the new leaf that the tenth key changed, the root whose
        // greatest key it raised, and the header.  One sync covers them all.
        SyncCase{"adds_that_split_then_flush", nothing,
                 [](OpenIndex &ix) {
                     add_keys(ix, 4, 10);
                     flush(ix);
                 },
                 "wwwww", "wwwwws"},
        SyncCase{"close_after_adds", [](OpenIndex &ix) { add_keys(ix, 4, 6); }, close, "wc", "wsc"},
        SyncCase{"close_after_a_flush", [](OpenIndex &ix) { add_keys(ix, 4, 6); flush(ix); }, close, "c", "c"},
        SyncCase{"close_after_searches_only", search, close, "c", "c"}),
    [](const auto &info) { return info.param.what; });

TEST(IndexSyncFaults, AFailedSyncFailsTheFlushAndTheNextFlushSyncsAgain) {
    TempDir dir;
    SyncSetting sync;
    OpenIndex ix("S.NDX", 'C', kKeyLength);
    add_keys(ix, 1, 3);
    {
        FaultPlan plan;
        plan.fail_nth(Call::sync, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxiflsh(ix.h()), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 2804);
        EXPECT_EQ(change_calls(plan), "ws");
    }
    EXPECT_EQ(ndx::node_count(ix.bytes(), 1), 3u) << "the leaf is in the file, not known on the device";
    FaultPlan plan;
    EXPECT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(change_calls(plan), "s") << "nothing new to write, the sync still owed";
}

TEST(IndexSyncFaults, AFailedSyncFailsTheCloseWhichStillClosesAndFrees) {
    TempDir dir;
    SyncSetting sync;
    auto ix = std::make_unique<OpenIndex>("S.NDX", 'C', kKeyLength);
    add_keys(*ix, 1, 3);
    vxINDEX *h = ix->h();
    FaultPlan plan;
    plan.fail_nth(Call::sync, 1);
    _vexaerr = 0;
    EXPECT_EQ(ix->close_status(), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1502);
    EXPECT_EQ(change_calls(plan), "wsc");
    for (const vxINDEX &e : index::table().entries()) EXPECT_FALSE(e.in_use());
    plan.heal();
    EXPECT_EQ(vxiflsh(h), v_ERROR) << "the entry is free";
}

TEST(IndexSyncFaults, AnEarlierFailureOfTheCloseStands) {
    TempDir dir;
    SyncSetting sync;
    auto ix = std::make_unique<OpenIndex>("S.NDX", 'C', kKeyLength);
    add_keys(*ix, 1, 3);
    FaultPlan plan;
    plan.fail_nth(Call::write, 1);
    plan.fail_nth(Call::sync, 1);
    _vexaerr = 0;
    EXPECT_EQ(ix->close_status(), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 2802) << "the flush's failure";
    EXPECT_EQ(change_calls(plan), "wsc") << "the sync is still asked for";
}

}  // namespace
}  // namespace vexa::test
