// What vxflush and vxclose write, in which order, and the syncs they end
// with under _vexasync, read from the seam's call record.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "data/data_table.h"
#include "data/dbf_fixture.h"
#include "support/fault_plan.h"
#include "support/sync_setting.h"

namespace vexa::test {
namespace {

constexpr int kWidth = 10;

// --- the record count follows the records -------------------------------------

// A flush that changes the count writes it last, after every byte of the
// records (and of the move) it covers: a process killed in between leaves the
// old count, which covers only records that were whole before.
struct OrderCase {
    const char *what;
    // Makes the change; the status of the call that writes the count when it
    // is carried out at once (a removal), else SUCCESS and vxflush writes it.
    std::function<int16_t(vxDATA *)> change;
    int count_after;
    // Whether the old count still covers the old records untouched: true
    // for appends; moves rearrange records under it (not yet safe).
    bool old_records_kept;
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.what; }

int16_t change_and_flush(const OrderCase &c, vxDATA *h) {
    const int16_t changed = c.change(h);
    return changed != SUCCESS ? changed : vxflush(h);
}

class CountOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CountOrder, TheCountIsTheLastWriteAndComesAfterTheRecords) {
    const OrderCase &c = GetParam();
    TempDir dir;
    make_file("D.DBF", one_field(kWidth), 5);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &h), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(change_and_flush(c, h), SUCCESS);
    const auto &calls = plan.calls();
    // The count: a 4-byte write at offset 4, and no write of the flush after it.
    int count_write = -1;
    int writes_before = 0;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        if (calls[i].kind == Call::seek && calls[i].asked == 4 && calls[i + 1].kind == Call::write &&
            calls[i + 1].asked == 4) {
            count_write = static_cast<int>(i + 1);
            break;
        }
        writes_before += calls[i].kind == Call::write;
    }
    ASSERT_GE(count_write, 0) << "the count is written";
    EXPECT_GE(writes_before, 1) << "the records or the move went first";
    for (std::size_t i = static_cast<std::size_t>(count_write) + 1; i < calls.size(); ++i)
        EXPECT_NE(calls[i].kind, Call::write) << "a write after the count, call " << i;
    EXPECT_EQ(le32(read_file("D.DBF"), 4), static_cast<uint32_t>(c.count_after));
    ASSERT_EQ(vxclose(h), SUCCESS);
}

// The same flushes with the count write failed, standing for a kill between
// the two: the file keeps the old count.
TEST_P(CountOrder, AFailedCountWriteLeavesTheOldCount) {
    const OrderCase &c = GetParam();
    TempDir dir;
    make_file("D.DBF", one_field(kWidth), 5);
    const Bytes before = read_file("D.DBF");
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &h), SUCCESS);
    int writes = 0;
    {
        FaultPlan counting;
        ASSERT_EQ(change_and_flush(c, h), SUCCESS);
        writes = counting.count(Call::write);
    }
    ASSERT_EQ(vxclose(h), SUCCESS);
    write_file("D.DBF", before);
    ASSERT_EQ(vxopen("D.DBF", &h), SUCCESS);
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, writes);  // the count, the flush's last write
        _vexaerr = 0;
        EXPECT_NE(change_and_flush(c, h), SUCCESS);
        EXPECT_EQ(_vexaerr, 11208);
    }
    const Bytes after = read_file("D.DBF");
    EXPECT_EQ(le32(after, 4), 5u) << "the old count";
    if (c.old_records_kept) {
        EXPECT_EQ(stored_records(after), expected_records(range(1, 5), kWidth));
    }
    (void)vxclose(h);
}

INSTANTIATE_TEST_SUITE_P(
    Data, CountOrder,
    ::testing::Values(
        OrderCase{"append",
                  [](vxDATA *h) {
                      for (int i = 6; i <= 8; ++i)
                          if (const int16_t s = vxputr(h, -987, record_data(i, kWidth).c_str())) return s;
                      return int16_t{SUCCESS};
                  },
                  8, true},
        OrderCase{"insert", [](vxDATA *h) { return vxputr(h, 2, record_data(20, kWidth).c_str()); }, 6, false},
        OrderCase{"remove", [](vxDATA *h) { return vxrmvr(h, 2); }, 4, false}),
    [](const auto &info) { return info.param.what; });

// --- syncs under _vexasync ---------------------------------------------------------

// One scenario, run with _vexasync 0 and 1: `before` runs unrecorded, `act`
// under the call record, whose changing calls must read `plain` and `synced`.
struct SyncCase {
    const char *what;
    std::function<void(vxDATA *&)> before;
    std::function<void(vxDATA *&)> act;
    const char *plain;
    const char *synced;
};

void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.what; }

void append_three(vxDATA *&h) {
    for (int i = 6; i <= 8; ++i) ASSERT_EQ(vxputr(h, -987, record_data(i, kWidth).c_str()), SUCCESS);
}

void read_two(vxDATA *&h) {
    char rec[kWidth];
    uint8_t status = 0;
    ASSERT_EQ(vxgetr(h, 1, rec, &status), SUCCESS);
    ASSERT_EQ(vxgetr(h, 4, rec, &status), SUCCESS);
}

void flush(vxDATA *&h) { ASSERT_EQ(vxflush(h), SUCCESS); }

void close(vxDATA *&h) {
    ASSERT_EQ(vxclose(h), SUCCESS);
    h = nullptr;
}

class DataSyncs : public ::testing::TestWithParam<SyncCase> {};

TEST_P(DataSyncs, ExactlyWhenSomethingWasWritten) {
    const SyncCase &c = GetParam();
    for (const int setting : {0, 1}) {
        TempDir dir;
        make_file("D.DBF", one_field(kWidth), 5);
        SyncSetting sync(setting);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen("D.DBF", &h), SUCCESS);
        const int fd = h->fd;
        c.before(h);
        FaultPlan plan;
        c.act(h);
        EXPECT_EQ(change_calls(plan), setting ? c.synced : c.plain) << "_vexasync " << setting;
        // Only a move has a journal; its syncs are the journal's and the
        // directory's (fd -1) besides the data file's.
        const auto journals = plan.calls_of(Call::create);
        for (const CallRecord &s : plan.calls_of(Call::sync)) {
            if (journals.empty()) {
                EXPECT_EQ(s.fd, fd) << "the data file's own";
            } else {
                EXPECT_TRUE(s.fd == fd || s.fd == -1 || s.fd == journals[0].result) << s.fd;
            }
        }
        if (h) {
            ASSERT_EQ(vxclose(h), SUCCESS);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Data, DataSyncs,
    ::testing::Values(
        // Records, then the count.
        SyncCase{"flush_after_appends", append_three, flush, "ww", "wws"},
        SyncCase{"flush_after_reads_only", read_two, flush, "", ""},
        SyncCase{"flush_of_a_fresh_open", [](vxDATA *&) {}, flush, "", ""},
        SyncCase{"second_flush", [](vxDATA *&h) { append_three(h); flush(h); }, flush, "", ""},
        // A removal is carried out at once: its journal, the move, the
        // journal closed, the count, the cut.  Under _vexasync the journal is
        // synced with its directory before the move, and the file before the
        // journal is removed, then the directory again; the flush after it
        // finds nothing left to sync.
        SyncCase{"flush_after_a_removal", [](vxDATA *&) {},
                 [](vxDATA *&h) { ASSERT_EQ(vxrmvr(h, 2), SUCCESS); flush(h); }, "wwcwt", "wsswcwtss"},
        SyncCase{"flush_after_an_update", [](vxDATA *&h) { ASSERT_EQ(vxupdr(h, 2, record_data(9, kWidth).c_str()), SUCCESS); },
                 flush, "w", "ws"},
        // Records, count, then the header's date and count.
        SyncCase{"close_after_appends", append_three, close, "wwwc", "wwwsc"},
        SyncCase{"close_after_a_flush", [](vxDATA *&h) { append_three(h); flush(h); }, close, "wc", "wsc"},
        SyncCase{"close_after_reads_only", read_two, close, "c", "c"}),
    [](const auto &info) { return info.param.what; });

TEST(DataSyncFaults, AFailedSyncFailsTheFlushAndTheNextFlushSyncsAgain) {
    TempDir dir;
    make_file("D.DBF", one_field(kWidth), 5);
    SyncSetting sync;
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &h), SUCCESS);
    vxDATA *held = h;
    append_three(h);
    {
        FaultPlan plan;
        plan.fail_nth(Call::sync, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxflush(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1209);
        EXPECT_EQ(change_calls(plan), "wws");
    }
    EXPECT_EQ(le32(read_file("D.DBF"), 4), 8u) << "the records are in the file, not known on the device";
    ASSERT_EQ(h, held);
    FaultPlan plan;
    EXPECT_EQ(vxflush(h), SUCCESS);
    EXPECT_EQ(change_calls(plan), "s") << "nothing new to write, the sync still owed";
    ASSERT_EQ(vxclose(h), SUCCESS);
}

TEST(DataSyncFaults, AFailedSyncFailsTheCloseWhichStillClosesAndFrees) {
    TempDir dir;
    make_file("D.DBF", one_field(kWidth), 5);
    SyncSetting sync;
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &h), SUCCESS);
    append_three(h);
    FaultPlan plan;
    plan.fail_nth(Call::sync, 1);
    _vexaerr = 0;
    EXPECT_EQ(vxclose(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 304);
    EXPECT_EQ(change_calls(plan), "wwwsc");
    for (const vxDATA &e : data::table().entries()) EXPECT_FALSE(e.in_use());
    plan.heal();
    EXPECT_EQ(vxflush(h), v_ERROR) << "the handle is gone";
    EXPECT_EQ(le32(read_file("D.DBF"), 4), 8u);
}

TEST(DataSyncFaults, AnEarlierFailureOfTheCloseStands) {
    TempDir dir;
    make_file("D.DBF", one_field(kWidth), 5);
    SyncSetting sync;
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &h), SUCCESS);
    append_three(h);
    FaultPlan plan;
    plan.fail_nth(Call::write, 3);  // the header's date and count
    plan.fail_nth(Call::sync, 1);
    _vexaerr = 0;
    EXPECT_EQ(vxclose(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 302);
    EXPECT_EQ(change_calls(plan), "wwwsc") << "the sync is still made for what did reach the file";
}

}  // namespace
}  // namespace vexa::test
