// The undo journal of update flushes: which flushes journal and the order of
// their calls, a process killed at every changing call of a flush whose write
// crosses a page boundary (and torn inside every write), journals cut short
// or damaged, failures while vxopen undoes an update, and every call of such
// a flush failed once and persistently.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/data_table.h"
#include "data/dbf_fixture.h"
#include "data/kill_harness.h"
#include "data/update_journal.h"
#include "frame/seam.h"
#include "support/fault_plan.h"
#include "support/sync_setting.h"

namespace vexa::test {
namespace {

constexpr int kWidth = 10;  // 11-byte records; a 512-byte buffer loads 46 of them
constexpr int kRecords = 500;
constexpr int kHeader = 66;
constexpr int kLoad = 46;
constexpr const char *kName = "U.DBF";
constexpr const char *kJournal = "U.DBF-journal";

int64_t offset_of(int recno) { return kHeader + int64_t{recno - 1} * 11; }

// The records an update changes: six spread over the 46 its buffer loads
// from `first`, the first and the last among them, so a write torn anywhere
// leaves some changed and some not.
std::vector<int> changed(int first) {
    std::vector<int> v;
    for (int k = 0; k < 6; ++k) v.push_back(first + 9 * k);
    return v;
}

void change_records(vxDATA *h, int first) {
    for (const int r : changed(first)) ASSERT_EQ(vxupdr(h, r, record_data(9000 + r, kWidth).c_str()), SUCCESS);
}

std::function<int16_t(vxDATA *)> update_from(int first) {
    return [first](vxDATA *h) -> int16_t {
        for (const int r : changed(first))
            if (const int16_t s = vxupdr(h, r, record_data(9000 + r, kWidth).c_str())) return s;
        return vxflush(h);
    };
}

// Record 360 starts at 4015: its buffer of 46 records (506 bytes) crosses
// 4096.  Record 10's lies inside the first page.
constexpr int kCrossing = 360;
constexpr int kInside = 10;
static_assert(kHeader + (kCrossing - 1) * 11 < 4096 && kHeader + (kCrossing - 1 + kLoad) * 11 > 4096);
static_assert(kHeader + (kInside - 1 + kLoad) * 11 < 4096);

Bytes made() {
    make_file(kName, one_field(kWidth), kRecords);
    return read_file(kName);
}

// The file as the update leaves it: the six records changed.
Bytes expected_after(const Bytes &before, int first) {
    Bytes b = before;
    for (const int r : changed(first)) {
        const std::string s = stored_record(9000 + r, kWidth);
        std::copy(s.begin(), s.end(), b.begin() + offset_of(r));
    }
    return b;
}

// --- the calls -------------------------------------------------------------------

// The calls of one flush as "kind:file:bytes", file D (the data file), J (the
// journal) or - (a path: create, remove, directory sync); positioned seeks
// left out, since the transfer they belong to is listed.
std::vector<std::string> flush_calls(const FaultPlan &plan, int data_fd) {
    std::vector<std::string> out;
    for (const CallRecord &c : plan.calls()) {
        if (c.kind == Call::seek && c.positioned) continue;
        if (c.kind == Call::allocate || c.kind == Call::release) continue;
        const char *file = c.fd == -1 ? "-" : c.fd == data_fd ? "D" : "J";
        if (c.kind == Call::create) file = "-";
        std::string s = std::string(call_name(c.kind)) + ":" + file;
        if (c.kind == Call::read || c.kind == Call::write) s += ":" + std::to_string(c.asked);
        out.push_back(s);
    }
    return out;
}

struct CallCase {
    const char *name;
    int first;
    int sync;
    std::vector<std::string> calls;
};

class UpdateCalls : public ::testing::TestWithParam<CallCase> {};

// Inside one page the flush is the one write it always was (and the sync of
// vxflush under _vexasync).  Across a boundary: the old bytes read in one
// read, the journal created and written (header and bytes in one write), the
// write in place, the journal closed and removed; under _vexasync the journal
// and its directory synced before the write in place, the file before the
// journal goes, the directory after, and nothing left for vxflush to sync.
TEST_P(UpdateCalls, ExactlyTheseCalls) {
    const CallCase &c = GetParam();
    TempDir dir;
    SyncSetting sync(c.sync);
    const Bytes before = made();
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    change_records(h, c.first);
    std::vector<std::string> calls;
    {
        FaultPlan plan;
        ASSERT_EQ(vxflush(h), SUCCESS);
        calls = flush_calls(plan, h->fd);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(file_exists(kJournal));
    EXPECT_EQ(read_file(kName), expected_after(before, c.first));
    ASSERT_EQ(vxclose(h), SUCCESS);
}

const std::string kBuffer = std::to_string(kLoad * 11);
const std::string kRecord = std::to_string(56 + kLoad * 11);

INSTANTIATE_TEST_SUITE_P(
    Flushes, UpdateCalls,
    ::testing::Values(CallCase{"inside_a_page", kInside, 0, {"write:D:" + kBuffer}},
                      CallCase{"inside_a_page_synced", kInside, 1, {"write:D:" + kBuffer, "sync:D"}},
                      CallCase{"across_pages",
                               kCrossing,
                               0,
                               {"read:D:" + kBuffer, "create:-", "write:J:" + kRecord, "write:D:" + kBuffer,
                                "close:J", "remove:-"}},
                      CallCase{"across_pages_synced",
                               kCrossing,
                               1,
                               {"read:D:" + kBuffer, "create:-", "write:J:" + kRecord, "sync:J", "sync:-",
                                "write:D:" + kBuffer, "close:J", "sync:D", "remove:-", "sync:-"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The journal's record: its header and the bytes the range held before.
TEST(UpdateJournalRecord, HoldsTheOldBytesOfTheRange) {
    TempDir dir;
    const Bytes before = made();
    // Kept by a failing write in place, the journal is left to be looked at.
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    change_records(h, kCrossing);
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, 2);
        EXPECT_EQ(vxflush(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1206);
    }
    const Bytes journal = read_file(kJournal);
    ASSERT_EQ(journal.size(), 56u + kLoad * 11);
    EXPECT_EQ(text(journal, 0, 8), "VXUNDO\r\n");
    EXPECT_EQ(le32(journal, 8), 1u);
    EXPECT_EQ(le32(journal, 12), 3u);
    EXPECT_EQ(le32(journal, 16), static_cast<uint32_t>(offset_of(kCrossing)));
    EXPECT_EQ(le32(journal, 24), static_cast<uint32_t>(kLoad * 11));
    EXPECT_EQ(le32(journal, 32), before.size());
    EXPECT_EQ(le16(journal, 40), 11);
    EXPECT_EQ(le16(journal, 42), kHeader);
    EXPECT_TRUE(std::equal(journal.begin() + 56, journal.end(), before.begin() + offset_of(kCrossing)));
    // The handle writes nothing more: its flushes fail, even with nothing
    // waiting, since the next vxopen undoes the changes; its close says the
    // update did not finish.
    EXPECT_EQ(vxflush(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1207);
    EXPECT_EQ(vxupdr(h, 1, record_data(1, kWidth).c_str()), SUCCESS);
    EXPECT_EQ(vxflush(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1207);
    EXPECT_EQ(vxclose(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 305);
    vxDATA *again = nullptr;
    ASSERT_EQ(vxopen(kName, &again), SUCCESS);
    EXPECT_FALSE(file_exists(kJournal));
    ASSERT_EQ(vxclose(again), SUCCESS);
    Bytes got = read_file(kName);
    EXPECT_EQ(Bytes(got.begin() + 12, got.end()), Bytes(before.begin() + 12, before.end()))
        << "the records as before the update (the close stamped only the date)";
}

// --- kills -------------------------------------------------------------------------

const KillHarness harness{kName, kJournal};

// The index (from 1) of the first changing call that is a write of the data
// file: the write in place.
int write_in_place(const std::vector<Change> &changes) {
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind == 'w' && !changes[i].journal) return static_cast<int>(i) + 1;
    return -1;
}

// Killed before every changing call of a crossing update flush, and halfway
// through each write, with and without _vexasync: reopened, the file is byte
// for byte as before up to the journal's removal (the journal undoes whatever
// the write in place did) and as after once the removal has happened.  The
// write in place torn halfway leaves records that are neither: that is the
// state the journal undoes.
TEST(UpdateKills, EveryKillLeavesTheFileBeforeOrAfter) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        Bytes after;
        const auto changes = harness.count_changes(before, op, &after);
        ASSERT_EQ(after, expected_after(before, kCrossing));
        ASSERT_EQ(changes.size(), setting == 0 ? 4u : 8u) << "create, journal, in place, remove (and syncs)";
        int removal = 0;
        for (std::size_t i = 0; i < changes.size(); ++i)
            if (changes[i].kind == 'r') removal = static_cast<int>(i) + 1;
        int points = 0, as_before = 0, as_after = 0;
        for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
            for (const bool torn : {false, true}) {
                if (torn && changes[static_cast<std::size_t>(n - 1)].kind != 'w') continue;
                harness.run_killed(before, op, n, torn);
                const std::string at = "_vexasync " + std::to_string(setting) + " killed at change " +
                                       std::to_string(n) + (torn ? " (torn)" : "");
                if (torn && n == write_in_place(changes)) {
                    const Bytes left = read_file(kName);
                    EXPECT_NE(left, before) << at;
                    EXPECT_NE(left, after) << at << ": the tear the journal is there for";
                }
                const Bytes got = harness.reopened();
                ++points;
                if (got == before) {
                    ++as_before;
                } else if (got == after) {
                    ++as_after;
                } else {
                    ADD_FAILURE() << at << ": neither before nor after";
                }
                EXPECT_EQ(got == after, n > removal) << at;
            }
        }
        std::cout << "[ kills    ] update _vexasync " << setting << ": " << points << " kill points, " << as_before
                  << " before, " << as_after << " after\n";
        EXPECT_EQ(as_after, setting == 0 ? 0 : 1) << "only the directory sync follows the removal";
    }
}

// --- journals cut short or damaged ---------------------------------------------

struct Left {
    Bytes file;
    Bytes journal;
};

Left left_by_kill(const Bytes &before, const Operation &op, int kill_at, bool torn) {
    harness.run_killed(before, op, kill_at, torn);
    return {read_file(kName), read_file(kJournal)};
}

// Killed just before the write in place, the journal is whole and the file as
// before.  Cut at every byte, the journal was never whole: vxopen throws it
// away and writes nothing.  Whole, it is written back over a file the write
// in place tore: as before.
TEST(UpdateJournalCuts, AtEveryByte) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    Bytes after;
    const auto changes = harness.count_changes(before, op, &after);
    const int in_place = write_in_place(changes);
    const Left whole = left_by_kill(before, op, in_place, false);
    ASSERT_EQ(whole.file, before);
    ASSERT_EQ(whole.journal.size(), 56u + kLoad * 11);
    const Left torn = left_by_kill(before, op, in_place, true);
    ASSERT_NE(torn.file, before);
    for (std::size_t cut = 0; cut <= whole.journal.size(); ++cut) {
        const bool complete = cut == whole.journal.size();
        write_file(kName, complete ? torn.file : before);
        write_file(kJournal, Bytes(whole.journal.begin(), whole.journal.begin() + static_cast<long>(cut)));
        EXPECT_EQ(harness.reopened(), before) << "journal cut to " << cut << " bytes";
    }
}

// Killed just before the journal's removal, the file is as after and the
// journal whole.  A bit changed anywhere in it makes it a journal that was
// never whole: thrown away, the file left as after; writing its bytes back
// would have written damaged or misplaced records.
TEST(UpdateJournalCuts, ADamagedCheckIsThrownAway) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    Bytes after;
    const auto changes = harness.count_changes(before, op, &after);
    int removal = -1;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind == 'r') removal = static_cast<int>(i) + 1;
    const Left left = left_by_kill(before, op, removal, false);
    ASSERT_EQ(left.file, after);
    for (std::size_t at = 0; at < left.journal.size(); ++at) {
        Bytes damaged = left.journal;
        damaged[at] ^= 0x10;
        write_file(kName, left.file);
        write_file(kJournal, damaged);
        EXPECT_EQ(harness.reopened(), after) << "damaged at byte " << at;
    }
    write_file(kName, left.file);
    write_file(kJournal, left.journal);
    EXPECT_EQ(harness.reopened(), before) << "undamaged, it is written back";
}

// A whole record of another file (another record length) is refused with 209
// and kept; the file is not written.
TEST(UpdateJournalCuts, AJournalOfAnotherFileIsKept) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    Bytes after;
    const auto changes = harness.count_changes(before, op, &after);
    const Left left = left_by_kill(before, op, write_in_place(changes), false);
    make_file(kName, one_field(12), kRecords);
    write_file(kJournal, left.journal);
    const Bytes other = read_file(kName);
    vxDATA *h = nullptr;
    EXPECT_EQ(vxopen(kName, &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 209);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(file_exists(kJournal));
    EXPECT_EQ(read_file(kName), other);
}

// A write in place that ran past the end of a file shorter than its count is
// undone to the length before as well: the record says how long the file was.
TEST(UpdateJournalCuts, AnExtendedFileIsCutBack) {
    TempDir dir;
    const Bytes before = made();
    const int64_t at = offset_of(kRecords - 1);
    Bytes journal(56 + 11);
    std::copy(before.begin() + at, before.begin() + at + 11, journal.begin() + 56);
    data::UndoRecord undo{at, 11, at + 11, 11, kHeader};
    data::write_undo_header(undo, journal.data());
    Bytes file(before.begin(), before.begin() + at + 11);
    for (int i = 0; i < 30; ++i) file.push_back('x');
    file[at + 3] = 'y';
    write_file(kName, file);
    write_file(kJournal, journal);
    EXPECT_EQ(harness.reopened(), Bytes(before.begin(), before.begin() + at + 11));
}

// --- failures while vxopen undoes an update ------------------------------------

// Each call of a vxopen that finds a torn update failed in turn, and from it
// on: the open fails with the detail of its step, the journal stays (only a
// failed directory sync after the removal finds it gone), and once the calls
// work again the next vxopen ends with the file as before.
TEST(UpdateReplayFaults, FailTheOpenAndKeepTheJournal) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    Bytes after;
    const auto changes = harness.count_changes(before, op, &after);
    const Left left = left_by_kill(before, op, write_in_place(changes), true);
    ASSERT_NE(left.file, before);
    ASSERT_NE(left.file, after);
    const std::map<Call, std::set<int>> allowed = {
        {Call::open, {202, 208}},  {Call::read, {203, 204, 208}}, {Call::seek, {207, 208, 211}},
        {Call::write, {211}},      {Call::sync, {213}},           {Call::remove, {214}},
        {Call::allocate, {3301, 3401}},
    };
    EXPECT_GT(harness.sweep_replay_faults(left.file, left.journal, allowed, before), 10);
}

// The cut back fails with 216 and keeps the journal.
TEST(UpdateReplayFaults, AFailedCutBackKeepsTheJournal) {
    TempDir dir;
    const Bytes before = made();
    const int64_t at = offset_of(kRecords);
    Bytes journal(56);
    data::UndoRecord undo{at, 0, at, 11, kHeader};
    data::write_undo_header(undo, journal.data());
    Bytes file(before.begin(), before.begin() + at);
    for (int i = 0; i < 11; ++i) file.push_back('z');
    write_file(kName, file);
    write_file(kJournal, journal);
    {
        FaultPlan plan;
        plan.fail_nth(Call::truncate, 1);
        vxDATA *h = nullptr;
        EXPECT_EQ(vxopen(kName, &h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 216);
    }
    EXPECT_TRUE(file_exists(kJournal));
    EXPECT_EQ(read_file(kName), file);
    EXPECT_EQ(harness.reopened(), Bytes(before.begin(), before.begin() + at));
}

// --- failures of the flush -------------------------------------------------------

// Every call of a crossing update flush failed once, and from it on, with and
// without _vexasync.  A failure of the read or of the journal fails the flush
// with the update's detail and leaves the file as before and no journal: the
// next flush writes the records.  A failure of the write in place or after it
// leaves the journal: the handle writes no more (1207, its close 305) and the
// next vxopen puts the range back as before.  At no point is the file, once
// reopened, anything but before or after.
TEST(UpdateFlushFaults, TheRecordsReachTheFileOrTheLaterFlushFails) {
    TempDir dir;
    const Bytes before = made();
    const Bytes after = expected_after(before, kCrossing);
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        vxDATA *h = nullptr;
        int failures = 0, written_later = 0, undone = 0;
        sweep_faults(
            [&] {
                write_file(kName, before);
                std::remove(kJournal);
                h = nullptr;
                ASSERT_EQ(vxopen(kName, &h), SUCCESS);
                change_records(h, kCrossing);
            },
            [&](FaultPlan &plan, const Injection *inj) {
                _vexaerr = 0;
                const int16_t status = vxflush(h);
                const int detail = _vexaerr;
                plan.heal();
                const std::string at = (inj ? inj->describe() : "no fault") + " _vexasync " + std::to_string(setting);
                if (status == SUCCESS) {
                    // Only the journal's close, whose outcome does not matter,
                    // and a short write in place, which the write carries on
                    // from where it stopped, may fail without failing the flush.
                    if (inj && plan.fired()) {
                        EXPECT_TRUE(inj->kind == Call::close || (inj->shorten && inj->nth == 2))
                            << at << ": succeeded";
                    }
                    EXPECT_EQ(read_file(kName), after) << at;
                    EXPECT_FALSE(file_exists(kJournal)) << at;
                    EXPECT_EQ(vxclose(h), SUCCESS) << at;
                    return;
                }
                ++failures;
                ASSERT_NE(inj, nullptr);
                // A refused offset of the data file is the positioning's
                // failure (1203); of the journal, a journal failure.
                if (inj->kind == Call::seek && detail == 1203) {
                    EXPECT_EQ(status, v_ERROR) << at;
                } else {
                    EXPECT_EQ(status, v_WTFAIL) << at;
                    EXPECT_EQ(detail, 1206) << at;
                }
                const Bytes left = read_file(kName);
                const bool journal = file_exists(kJournal);
                if (!journal) {
                    EXPECT_TRUE(left == before || left == after) << at << ": no journal, no tear";
                }
                const int16_t next = vxflush(h);
                if (next == SUCCESS) {
                    ++written_later;
                    EXPECT_FALSE(journal) << at << ": a journal left behind blocks the handle";
                    EXPECT_EQ(read_file(kName), after) << at << ": written by the next flush";
                    EXPECT_EQ(vxclose(h), SUCCESS) << at;
                    EXPECT_FALSE(file_exists(kJournal)) << at;
                    return;
                }
                ++undone;
                EXPECT_TRUE(journal) << at << ": the next flush fails only with the journal left";
                EXPECT_EQ(_vexaerr, 1207) << at;
                EXPECT_EQ(vxclose(h), v_WTFAIL) << at;
                EXPECT_EQ(_vexaerr, 305) << at;
                const Bytes got = harness.reopened();
                EXPECT_EQ(Bytes(got.begin() + 12, got.end()), Bytes(before.begin() + 12, before.end()))
                    << at << ": the range put back as before";
            });
        std::cout << "[ faults   ] update flush _vexasync " << setting << ": " << failures << " failed, "
                  << written_later << " written by the next flush, " << undone << " undone at the next open\n";
        EXPECT_GT(written_later, 3);
        EXPECT_GT(undone, 2);
    }
}

}  // namespace
}  // namespace vexa::test
