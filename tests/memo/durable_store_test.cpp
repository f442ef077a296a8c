// The syncs vxputm and vxmclose end with under _vexasync, read from the
// seam's call record, and what a failed sync reports.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "memo/memo_table.h"
#include "memo_fixture.h"
#include "support/fault_plan.h"
#include "support/sync_setting.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::memo;

void store(vxMEMO *&m, const char *text = "some text") {
    char field[10];
    ASSERT_EQ(vxputm(m, text, field), SUCCESS);
}

void read_first(vxMEMO *&m) {
    char text[5000];
    ASSERT_EQ(vxgetm(m, field_of(1).c_str(), text), SUCCESS);
}

void close(vxMEMO *&m) {
    ASSERT_EQ(vxmclose(m), SUCCESS);
    m = nullptr;
}

// A store whose header write stored only its first byte: the header is torn
// (it names the block after the memo that was not stored) and vxmclose has
// the right value left to write.
void store_with_a_failed_header_write(vxMEMO *&m) {
    char field[10];
    FaultPlan failing;
    failing.shorten_nth_write(2, 1);
    ASSERT_EQ(vxputm(m, "lagging", field), v_WTFAIL);
    ASSERT_EQ(_vexaerr, 4411);
}

// One scenario on a memo file holding one memo, run with _vexasync 0 and 1:
// `before` unrecorded, `act` under the call record, whose changing calls
// must read `plain` and `synced`.
struct SyncCase {
    const char *what;
    std::function<void(vxMEMO *&)> before;
    std::function<void(vxMEMO *&)> act;
    std::string plain;
    std::string synced;
};

void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.what; }

class MemoSyncs : public ::testing::TestWithParam<SyncCase> {};

TEST_P(MemoSyncs, ExactlyWhenSomethingWasWritten) {
    const SyncCase &c = GetParam();
    for (const int setting : {0, 1}) {
        TempDir dir;
        write_file("S.DBT", dbt_file(2, {{1, stored("first")}}));
        SyncSetting sync(setting);
        vxMEMO *m = nullptr;
        ASSERT_EQ(vxmopen("S.DBT", &m), SUCCESS);
        const int fd = m->fd;
        c.before(m);
        FaultPlan plan;
        c.act(m);
        EXPECT_EQ(change_calls(plan), setting ? c.synced : c.plain) << "_vexasync " << setting;
        for (const CallRecord &s : plan.calls_of(Call::sync)) EXPECT_EQ(s.fd, fd) << "the memo file's own";
        if (m) {
            EXPECT_EQ(vxmclose(m), SUCCESS);
        }
    }
}

const auto nothing = [](vxMEMO *&) {};

INSTANTIATE_TEST_SUITE_P(
    Memo, MemoSyncs,
    ::testing::Values(
        // The memo's stream in one write, then the header, then the sync.
        SyncCase{"store", nothing, [](vxMEMO *&m) { store(m); }, "ww", "wws"},
        SyncCase{"store_of_three_blocks", nothing, [](vxMEMO *&m) { store(m, std::string(1200, 'x').c_str()); },
                 "ww", "wws"},
        SyncCase{"store_of_an_empty_text", nothing, [](vxMEMO *&m) { store(m, ""); }, "", ""},
        SyncCase{"reads_only", nothing, read_first, "", ""},
        // Each store synced itself: the close has nothing left to make durable.
        SyncCase{"close_after_stores", [](vxMEMO *&m) { store(m); store(m); }, close, "c", "c"},
        SyncCase{"close_after_reads_only", read_first, close, "c", "c"},
        SyncCase{"close_of_a_fresh_open", nothing, close, "c", "c"},
        // The header a failed store left behind, written and synced.
        SyncCase{"close_with_the_header_left", store_with_a_failed_header_write, close, "wc", "wsc"}),
    [](const auto &info) { return info.param.what; });

// Stores made while _vexasync was 0 are made durable by the close once it is set.
TEST(MemoSyncs, TheCloseSyncsStoresMadeBeforeTheSettingWasOn) {
    TempDir dir;
    ASSERT_EQ(vxmcreat("S.DBT"), SUCCESS);
    vxMEMO *m = nullptr;
    ASSERT_EQ(vxmopen("S.DBT", &m), SUCCESS);
    store(m);
    SyncSetting sync;
    FaultPlan plan;
    close(m);
    EXPECT_EQ(change_calls(plan), "sc");
}

TEST(MemoSyncFaults, AFailedSyncFailsTheStoreButItsBlocksStayGivenOut) {
    TempDir dir;
    ASSERT_EQ(vxmcreat("S.DBT"), SUCCESS);
    SyncSetting sync;
    OpenMemo memo;
    ASSERT_EQ(memo.open("S.DBT"), SUCCESS);
    char field[11] = "??????????";
    {
        FaultPlan plan;
        plan.fail_nth(Call::sync, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxputm(memo.handle, "abc", field), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 4412);
        EXPECT_EQ(change_calls(plan), "wws");
    }
    EXPECT_EQ(std::string(field, 10), kBlankField) << "not reported stored: no field";
    EXPECT_EQ(memo.handle->nextfree, 2) << "the header names the block, so it is not handed out again";
    EXPECT_EQ(header_of(read_file("S.DBT")), 2);
    FaultPlan plan;
    ASSERT_EQ(vxputm(memo.handle, "again", field), SUCCESS);
    EXPECT_EQ(std::string(field, 10), field_of(2));
    EXPECT_EQ(change_calls(plan), "wws");
}

TEST(MemoSyncFaults, AFailedSyncFailsTheCloseWhichStillClosesAndFrees) {
    TempDir dir;
    ASSERT_EQ(vxmcreat("S.DBT"), SUCCESS);
    vxMEMO *m = nullptr;
    ASSERT_EQ(vxmopen("S.DBT", &m), SUCCESS);
    store(m);
    store_with_a_failed_header_write(m);
    ASSERT_EQ(header_of(read_file("S.DBT")), 3) << "torn";
    SyncSetting sync;
    FaultPlan plan;
    plan.fail_nth(Call::sync, 1);
    _vexaerr = 0;
    EXPECT_EQ(vxmclose(m), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 4203);
    EXPECT_EQ(change_calls(plan), "wsc");
    for (const vxMEMO &e : vexa::memo::table().entries()) EXPECT_FALSE(e.in_use());
    plan.heal();
    EXPECT_EQ(vxmclose(m), v_ERROR) << "the entry is free";
    EXPECT_EQ(header_of(read_file("S.DBT")), 2) << "the header was set right all the same";
}

TEST(MemoSyncFaults, AnEarlierFailureOfTheCloseStands) {
    TempDir dir;
    ASSERT_EQ(vxmcreat("S.DBT"), SUCCESS);
    vxMEMO *m = nullptr;
    ASSERT_EQ(vxmopen("S.DBT", &m), SUCCESS);
    store_with_a_failed_header_write(m);
    SyncSetting sync;
    FaultPlan plan;
    plan.fail_nth(Call::write, 1);
    plan.fail_nth(Call::sync, 1);
    _vexaerr = 0;
    EXPECT_EQ(vxmclose(m), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 4201) << "the header write's failure";
    EXPECT_EQ(change_calls(plan), "wsc");
}

}  // namespace
