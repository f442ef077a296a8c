// The undo journal of update flushes: which flushes journal and the order of
// their calls, alone and in a stretch of several flushes sharing one journal,
// a process killed at every changing call of a flush whose write crosses a
// page boundary and of such a stretch (and torn inside every write), journals
// cut short or damaged, a new record torn over a cancelled one, a record move
// in the stretch, failures while vxopen undoes an update, and every call of
// such a flush failed once and persistently.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The records of several buffers changed in turn: each buffer's first change
// flushes the one before it, and the vxflush the last.
int16_t change_in_turn(vxDATA *h, const std::vector<int> &firsts) {
    for (const int first : firsts)
        for (const int r : changed(first))
            if (const int16_t s = vxupdr(h, r, record_data(9000 + r, kWidth).c_str())) return s;
    return SUCCESS;
}

std::function<int16_t(vxDATA *)> update_from(int first) {
    return [first](vxDATA *h) -> int16_t {
        for (const int r : changed(first))
            if (const int16_t s = vxupdr(h, r, record_data(9000 + r, kWidth).c_str())) return s;
        return vxflush(h);
    };
}

// Record 360 starts at 4015: its buffer of 46 records (506 bytes) crosses
// 4096.  Record 10's lies inside the first page.  Record 330's buffer crosses
// too and overlaps record 360's: a stretch that flushes both rewrites, the
// second time, bytes the first one wrote.
constexpr int kCrossing = 360;
constexpr int kInside = 10;
constexpr int kEarlier = 330;
static_assert(kHeader + (kCrossing - 1) * 11 < 4096 && kHeader + (kCrossing - 1 + kLoad) * 11 > 4096);
static_assert(kHeader + (kInside - 1 + kLoad) * 11 < 4096);
static_assert(kHeader + (kEarlier - 1) * 11 < 4096 && kHeader + (kEarlier - 1 + kLoad) * 11 > 4096);
static_assert(kEarlier + kLoad > kCrossing);

// The stretch: a crossing flush, one inside a page, a crossing one over part
// of the first one's range, then vxflush.
const std::vector<int> kStretch = {kEarlier, kInside, kCrossing};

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

// The file after each flush of a stretch: states[k] once k flushes are done.
std::vector<Bytes> stretch_states(const Bytes &before, const std::vector<int> &firsts) {
    std::vector<Bytes> states = {before};
    for (const int first : firsts) states.push_back(expected_after(states.back(), first));
    return states;
}

Operation stretch_then_flush(const std::vector<int> &firsts) {
    return [firsts](vxDATA *h) -> int16_t {
        if (const int16_t s = change_in_turn(h, firsts)) return s;
        return vxflush(h);
    };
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
    std::vector<int> firsts;  // the buffers changed in turn; the first one's change goes unrecorded
    int sync;
    std::vector<std::string> calls;
};

class UpdateCalls : public ::testing::TestWithParam<CallCase> {};

// Inside one page the flush is the one write it always was (and the sync of
// vxflush under _vexasync).  Across a boundary, the first time in a stretch:
// the journal created and its record written (header and the old bytes,
// taken from the buffer as it was loaded, in one write), the write in place,
// the record cancelled (one byte); vxflush then removes the journal and
// closes it.  Under _vexasync the journal and its directory are synced before
// the write in place, the file before the cancel, the directory after the
// removal, and nothing is left for vxflush to sync.  Later crossing flushes
// of the stretch reuse the open journal: record, write in place, cancel.
TEST_P(UpdateCalls, ExactlyTheseCalls) {
    const CallCase &c = GetParam();
    TempDir dir;
    SyncSetting sync(c.sync);
    const Bytes before = made();
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    change_records(h, c.firsts[0]);
    std::vector<std::string> calls;
    {
        FaultPlan plan;
        ASSERT_EQ(change_in_turn(h, std::vector<int>(c.firsts.begin() + 1, c.firsts.end())), SUCCESS);
        ASSERT_EQ(vxflush(h), SUCCESS);
        calls = flush_calls(plan, h->fd);
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(file_exists(kJournal));
    EXPECT_EQ(read_file(kName), stretch_states(before, c.firsts).back());
    ASSERT_EQ(vxclose(h), SUCCESS);
}

const std::string kBuffer = std::to_string(kLoad * 11);
const std::string kRecord = std::to_string(56 + kLoad * 11);

INSTANTIATE_TEST_SUITE_P(
    Flushes, UpdateCalls,
    ::testing::Values(CallCase{"inside_a_page", {kInside}, 0, {"write:D:" + kBuffer}},
                      CallCase{"inside_a_page_synced", {kInside}, 1, {"write:D:" + kBuffer, "sync:D"}},
                      CallCase{"across_pages",
                               {kCrossing},
                               0,
                               {"create:-", "write:J:" + kRecord, "write:D:" + kBuffer, "write:J:8", "remove:-",
                                "close:J"}},
                      CallCase{"across_pages_synced",
                               {kCrossing},
                               1,
                               {"create:-", "write:J:" + kRecord, "sync:J", "sync:-", "write:D:" + kBuffer,
                                "sync:D", "write:J:8", "remove:-", "close:J", "sync:-"}},
                      // Each load of the next buffer follows the flush of the
                      // one before it.
                      CallCase{"a_stretch",
                               kStretch,
                               0,
                               {"create:-", "write:J:" + kRecord, "write:D:" + kBuffer, "write:J:8",
                                "read:D:" + kBuffer, "write:D:" + kBuffer, "read:D:" + kBuffer,
                                "write:J:" + kRecord, "write:D:" + kBuffer, "write:J:8", "remove:-", "close:J"}},
                      CallCase{"a_stretch_synced",
                               kStretch,
                               1,
                               {"create:-", "write:J:" + kRecord, "sync:J", "sync:-", "write:D:" + kBuffer,
                                "sync:D", "write:J:8", "read:D:" + kBuffer, "write:D:" + kBuffer,
                                "read:D:" + kBuffer, "write:J:" + kRecord, "sync:J", "write:D:" + kBuffer,
                                "sync:D", "write:J:8", "remove:-", "close:J", "sync:-"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A buffer whose flush failed no longer has its loaded bytes kept (the file
// may have changed under it): the retry reads the old bytes of the range back
// before it journals them.
TEST(UpdateCalls, ARetriedFlushReadsTheOldBytes) {
    TempDir dir;
    const Bytes before = made();
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    change_records(h, kCrossing);
    {
        FaultPlan plan;
        plan.fail_nth(Call::create, 1);
        EXPECT_EQ(vxflush(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1206);
    }
    EXPECT_EQ(read_file(kName), before);
    EXPECT_FALSE(file_exists(kJournal));
    std::vector<std::string> calls;
    {
        FaultPlan plan;
        ASSERT_EQ(vxflush(h), SUCCESS);
        calls = flush_calls(plan, h->fd);
    }
    const std::vector<std::string> expected = {"read:D:" + kBuffer, "create:-",  "write:J:" + kRecord,
                                               "write:D:" + kBuffer, "write:J:8", "remove:-",
                                               "close:J"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(read_file(kName), expected_after(before, kCrossing));
    ASSERT_EQ(vxclose(h), SUCCESS);
}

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

// The index (from 1) of the change that cancels the journal's record: the
// 8-byte journal write over its check after the write in place numbered
// `in_place`.
int cancel_after(const std::vector<Change> &changes, int in_place) {
    for (std::size_t i = static_cast<std::size_t>(in_place); i < changes.size(); ++i)
        if (changes[i].kind == 'w' && changes[i].journal && changes[i].size == 8 && changes[i].offset == 48)
            return static_cast<int>(i) + 1;
    return -1;
}

// Whether a journal's record is cancelled: its check cleared.
bool cancelled_record(const Bytes &journal) {
    return journal.size() >= 56 && std::all_of(journal.begin() + 48, journal.begin() + 56, [](uint8_t b) { return b == 0; });
}

// Killed before every changing call of a crossing update flush, and halfway
// through each write, with and without _vexasync: reopened, the file is byte
// for byte as before up to the record's cancel (the journal undoes whatever
// the write in place did) and as after once the cancel has happened (the
// journal's removal by vxflush, and its directory's sync, follow).  The write
// in place torn halfway leaves records that are neither: that is the state
// the journal undoes.
TEST(UpdateKills, EveryKillLeavesTheFileBeforeOrAfter) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        Bytes after;
        const auto changes = harness.count_changes(before, op, &after);
        ASSERT_EQ(after, expected_after(before, kCrossing));
        ASSERT_EQ(changes.size(), setting == 0 ? 5u : 9u)
            << "create, record, in place, cancel, remove (and syncs)";
        const int cancel = cancel_after(changes, write_in_place(changes));
        ASSERT_GT(cancel, 0);
        BeforeOrAfter tally;
        for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
            for (const bool torn : {false, true}) {
                if (torn && (changes[static_cast<std::size_t>(n - 1)].kind != 'w' ||
                             changes[static_cast<std::size_t>(n - 1)].size < 2))
                    continue;
                harness.run_killed(before, op, n, torn);
                const std::string at = "_vexasync " + std::to_string(setting) + " killed at change " +
                                       std::to_string(n) + (torn ? " (torn)" : "");
                if (torn && n == write_in_place(changes)) {
                    const Bytes left = read_file(kName);
                    EXPECT_NE(left, before) << at;
                    EXPECT_NE(left, after) << at << ": the tear the journal is there for";
                }
                const Bytes got = harness.reopened();
                if (!tally.count(got, before, after)) ADD_FAILURE() << at << ": neither before nor after";
                // A cancel torn halfway has cleared part of the check: done.
                EXPECT_EQ(got == after, n > cancel || (torn && n == cancel)) << at;
            }
        }
        std::cout << "[ kills    ] update _vexasync " << setting << ": " << tally.points << " kill points, "
                  << tally.before << " before, " << tally.after << " after\n";
        EXPECT_EQ(tally.after, setting == 0 ? 2 : 3)
            << "the cancel torn, then the removal (and its directory's sync)";
    }
}

// Killed before every changing call of a stretch of three flushes (crossing,
// inside a page, crossing over part of the first one's range) and its
// vxflush, and halfway through each write: reopened, the file is exactly as
// the flushes done by then left it, the one in progress undone, or, once its
// record is cancelled (or for the flush inside a page, once its write is
// done), as it leaves it.  A record live after its write ended would put the
// first flush's old bytes back over the third flush's range; a record torn
// over the cancelled one before it must be thrown away.
TEST(UpdateKills, EveryKillOfAStretchLeavesTheFlushesDoneSoFar) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = stretch_then_flush(kStretch);
    const std::vector<Bytes> states = stretch_states(before, kStretch);
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        Bytes after;
        const auto changes = harness.count_changes(before, op, &after);
        ASSERT_EQ(after, states.back());
        // The writes in place, in order, and for the crossing ones the cancel.
        std::vector<int> in_place, done;
        for (std::size_t i = 0; i < changes.size(); ++i)
            if (changes[i].kind == 'w' && !changes[i].journal) in_place.push_back(static_cast<int>(i) + 1);
        ASSERT_EQ(in_place.size(), kStretch.size());
        for (std::size_t k = 0; k < in_place.size(); ++k) {
            const int cancel = cancel_after(changes, in_place[k]);
            const bool crossing = k != 1;
            done.push_back(crossing ? cancel : in_place[k]);
            if (crossing) {
                ASSERT_GT(cancel, in_place[k]);
                if (k + 1 < in_place.size()) {
                    ASSERT_LT(cancel, in_place[k + 1]) << "cancelled before the next flush";
                }
            }
        }
        int points = 0;
        std::vector<int> seen(states.size());
        for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
            for (const bool torn : {false, true}) {
                const Change &c = changes[static_cast<std::size_t>(n - 1)];
                // A write inside one page is never torn: only the others are.
                if (torn && (c.kind != 'w' || c.size < 2 || (!c.journal && !data::crosses_page(c.offset, c.size))))
                    continue;
                harness.run_killed(before, op, n, torn);
                const std::string at = "_vexasync " + std::to_string(setting) + " killed at change " +
                                       std::to_string(n) + (torn ? " (torn)" : "");
                // The flushes whose outcome is settled before this change.
                std::size_t settled = 0;
                // (A cancel torn halfway has cleared part of the check: done.)
                while (settled < done.size() && (done[settled] < n || (torn && done[settled] == n))) ++settled;
                const Bytes got = harness.reopened();
                ++points;
                EXPECT_EQ(got, states[settled]) << at << ": " << settled << " flushes done";
                for (std::size_t k = 0; k < states.size(); ++k)
                    if (got == states[k]) ++seen[k];
            }
        }
        std::cout << "[ kills    ] update stretch _vexasync " << setting << ": " << points << " kill points, states";
        for (const int k : seen) std::cout << " " << k;
        std::cout << "\n";
        for (std::size_t k = 0; k < states.size(); ++k) EXPECT_GT(seen[k], 0) << "state " << k << " reached";
    }
}

// A stretch ended by vxclose instead of vxflush: the journal, kept open and
// cancelled between the flushes, is removed by the close.
TEST(UpdateStretch, TheCloseRemovesTheJournal) {
    TempDir dir;
    const Bytes before = made();
    const std::vector<Bytes> states = stretch_states(before, kStretch);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    ASSERT_EQ(change_in_turn(h, kStretch), SUCCESS);
    ASSERT_TRUE(file_exists(kJournal)) << "the stretch's journal, kept open between flushes";
    EXPECT_TRUE(cancelled_record(read_file(kJournal))) << "its record cancelled";
    {
        FaultPlan plan;
        ASSERT_EQ(vxclose(h), SUCCESS);
        EXPECT_EQ(plan.count(Call::remove), 1);
    }
    EXPECT_FALSE(file_exists(kJournal));
    const Bytes got = read_file(kName);
    EXPECT_EQ(Bytes(got.begin() + 12, got.end()), Bytes(states.back().begin() + 12, states.back().end()));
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

// Killed just before the record's cancel, the file is as after and the
// journal whole.  A bit changed anywhere in it makes it a journal that was
// never whole: thrown away, the file left as after; writing its bytes back
// would have written damaged or misplaced records.
TEST(UpdateJournalCuts, ADamagedCheckIsThrownAway) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    Bytes after;
    const auto changes = harness.count_changes(before, op, &after);
    const int cancel = cancel_after(changes, write_in_place(changes));
    const Left left = left_by_kill(before, op, cancel, false);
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

// Killed just after the cancel, the journal holds the record with its check
// cleared: the next vxopen removes it and writes nothing, though the rest of
// the record is whole.
TEST(UpdateJournalCuts, ACancelledRecordIsThrownAway) {
    TempDir dir;
    const Bytes before = made();
    const Operation op = update_from(kCrossing);
    Bytes after;
    const auto changes = harness.count_changes(before, op, &after);
    const int cancel = cancel_after(changes, write_in_place(changes));
    const Left live = left_by_kill(before, op, cancel, false);
    const Left cancelled = left_by_kill(before, op, cancel + 1, false);
    ASSERT_EQ(cancelled.file, after);
    ASSERT_EQ(cancelled.journal.size(), live.journal.size());
    EXPECT_TRUE(cancelled_record(cancelled.journal));
    EXPECT_FALSE(cancelled_record(live.journal));
    Bytes uncleared = cancelled.journal;
    std::copy(live.journal.begin() + 48, live.journal.begin() + 56, uncleared.begin() + 48);
    EXPECT_EQ(uncleared, live.journal) << "the cancel changes the check only";
    EXPECT_EQ(harness.reopened(), after);
}

// The second crossing flush of a stretch writes its record over the first
// one's cancelled record.  Torn after any number of its bytes (a kill tears
// only at page boundaries; every cut is tried), the journal begins with the
// new record and goes on with the old one: the check rejects the mix, the
// next vxopen throws it away, and the file is as the first two flushes left
// it (the third one's write in place had not begun).  Had the cancel cleared
// the magic instead, a cut inside the first 16 bytes (which all records
// share) would have brought the cancelled record back to life, and its old
// bytes would have gone back over the first flush's records.
TEST(UpdateJournalCuts, ARecordTornOverACancelledOneIsThrownAway) {
    TempDir dir;
    const Bytes before = made();
    const std::vector<Bytes> states = stretch_states(before, kStretch);
    const Operation op = stretch_then_flush(kStretch);
    Bytes after;
    const auto changes = harness.count_changes(before, op, &after);
    // The second record: the journal write of the full record size after the
    // first write in place.
    int second = -1;
    const int first_in_place = write_in_place(changes);
    for (std::size_t i = static_cast<std::size_t>(first_in_place); i < changes.size(); ++i)
        if (changes[i].kind == 'w' && changes[i].journal && changes[i].size > 8) {
            second = static_cast<int>(i) + 1;
            break;
        }
    ASSERT_GT(second, 0);
    const Left cancelled = left_by_kill(before, op, second, false);
    ASSERT_EQ(cancelled.file, states[2]);
    const Left whole = left_by_kill(before, op, second + 1, false);
    ASSERT_EQ(whole.file, states[2]);
    ASSERT_EQ(whole.journal.size(), cancelled.journal.size());
    ASSERT_FALSE(cancelled_record(whole.journal));
    ASSERT_TRUE(cancelled_record(cancelled.journal));
    ASSERT_NE(whole.journal, cancelled.journal);
    int mixes = 0;
    for (std::size_t cut = 1; cut < whole.journal.size(); cut += 7) {
        Bytes mix(whole.journal.begin(), whole.journal.begin() + static_cast<long>(cut));
        mix.insert(mix.end(), cancelled.journal.begin() + static_cast<long>(cut), cancelled.journal.end());
        if (mix == whole.journal) continue;
        ++mixes;
        write_file(kName, states[2]);
        write_file(kJournal, mix);
        EXPECT_EQ(harness.reopened(), states[2]) << "new bytes up to " << cut;
    }
    EXPECT_GT(mixes, 50);
    // Whole, the second record is written back: its bytes are those the file
    // held, so the file stays as the first two flushes left it.
    write_file(kName, states[2]);
    write_file(kJournal, whole.journal);
    EXPECT_EQ(harness.reopened(), states[2]);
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

// Every call of a crossing update flush and of its vxflush failed once, and
// from it on, with and without _vexasync, and with the old bytes kept from
// the buffer's load or read back (a flush retried after a failure).  A
// failure of the read or of the journal fails the flush with the update's
// detail and leaves the file as before and no journal: the next flush writes
// the records.  A failure of the write in place or of the file's sync leaves
// the record live: the handle writes no more (1207, its close 305) and the
// next vxopen puts the range back as before.  A failed cancel takes the
// journal away: the file is as after and the next flush writes the records
// again.  A failed removal at the end (1208) leaves the journal cancelled,
// and the next vxflush removes it; a failed directory sync after it (1209)
// leaves nothing to do.  At no point is the file, once reopened, anything but
// before or after.
TEST(UpdateFlushFaults, TheRecordsReachTheFileOrTheLaterFlushFails) {
    TempDir dir;
    const Bytes before = made();
    const Bytes after = expected_after(before, kCrossing);
    for (const bool reread : {false, true})
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        vxDATA *h = nullptr;
        int failures = 0, written_later = 0, undone = 0, left_cancelled = 0;
        sweep_faults(
            [&] {
                write_file(kName, before);
                std::remove(kJournal);
                h = nullptr;
                ASSERT_EQ(vxopen(kName, &h), SUCCESS);
                change_records(h, kCrossing);
                if (reread) {
                    FaultPlan plan;
                    plan.fail_nth(Call::create, 1);
                    ASSERT_EQ(vxflush(h), v_WTFAIL);
                }
            },
            [&](FaultPlan &plan, const Injection *inj) {
                _vexaerr = 0;
                const int16_t status = vxflush(h);
                const int detail = _vexaerr;
                plan.heal();
                const std::string at = (inj ? inj->describe() : "no fault") + " _vexasync " +
                                       std::to_string(setting) + (reread ? " reread" : "");
                if (status == SUCCESS) {
                    // Only the journal's close, whose outcome does not matter,
                    // and a short write in place, which the write carries on
                    // from where it stopped, may fail without failing it.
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
                } else if (inj->kind == Call::remove) {
                    EXPECT_EQ(status, v_WTFAIL) << at;
                    EXPECT_EQ(detail, 1208) << at << ": only vxflush removes when nothing else failed";
                } else if (detail == 1209) {
                    EXPECT_EQ(status, v_WTFAIL) << at;
                    EXPECT_TRUE(inj->kind == Call::sync && setting == 1) << at;
                    EXPECT_FALSE(file_exists(kJournal)) << at << ": the directory synced after the removal";
                } else {
                    EXPECT_EQ(status, v_WTFAIL) << at;
                    EXPECT_EQ(detail, 1206) << at;
                }
                const Bytes left = read_file(kName);
                const bool journal = file_exists(kJournal);
                const bool cancelled = journal && cancelled_record(read_file(kJournal));
                if (!journal || cancelled) {
                    EXPECT_TRUE(left == before || left == after) << at << ": no live record, no tear";
                }
                if (cancelled) {
                    ++left_cancelled;
                    EXPECT_EQ(left, after) << at;
                    EXPECT_EQ(detail, 1208) << at << ": a cancelled journal stays only when its removal failed";
                }
                const int16_t next = vxflush(h);
                if (next == SUCCESS) {
                    ++written_later;
                    EXPECT_TRUE(!journal || cancelled) << at << ": a live record left behind blocks the handle";
                    EXPECT_EQ(read_file(kName), after) << at << ": written by the next flush";
                    EXPECT_FALSE(file_exists(kJournal)) << at;
                    EXPECT_EQ(vxclose(h), SUCCESS) << at;
                    EXPECT_FALSE(file_exists(kJournal)) << at;
                    return;
                }
                ++undone;
                EXPECT_TRUE(journal && !cancelled) << at << ": the next flush fails only with a live record left";
                EXPECT_EQ(_vexaerr, 1207) << at;
                EXPECT_EQ(vxclose(h), v_WTFAIL) << at;
                EXPECT_EQ(_vexaerr, 305) << at;
                const Bytes got = harness.reopened();
                EXPECT_EQ(Bytes(got.begin() + 12, got.end()), Bytes(before.begin() + 12, before.end()))
                    << at << ": the range put back as before";
            });
        std::cout << "[ faults   ] update flush _vexasync " << setting << (reread ? " reread" : "") << ": "
                  << failures << " failed, " << written_later << " written by the next flush (" << left_cancelled
                  << " with a cancelled journal left), " << undone << " undone at the next open\n";
        EXPECT_GT(written_later, 3);
        EXPECT_GT(undone, 2);
        EXPECT_GT(left_cancelled, 0);
    }
}

// --- the cancel, the journal's removal, a move in the stretch -------------

// The cancel fails: the write in place is done, so the record must not stay
// live (it would put the old bytes back over later flushes).  The journal is
// removed instead and the flush fails (1206) with its records still waiting;
// the handle goes on, and the next flush writes them again, reading the old
// bytes back for a new journal.  When the removal fails too, the record
// stays and the handle writes no more (1207, its close 305): the next vxopen
// undoes the flush, which never returned.
TEST(UpdateCancelFaults, TheJournalGoesOrTheHandleStops) {
    TempDir dir;
    const Bytes before = made();
    const Bytes after = expected_after(before, kCrossing);
    for (const bool removal_fails : {false, true}) {
        const std::string at = removal_fails ? "removal failing too" : "removal working";
        write_file(kName, before);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen(kName, &h), SUCCESS);
        change_records(h, kCrossing);
        {
            FaultPlan plan;
            plan.fail_nth(Call::write, 3);  // record, in place, cancel
            if (removal_fails) plan.fail_nth(Call::remove, 1);
            _vexaerr = 0;
            EXPECT_EQ(vxflush(h), v_WTFAIL) << at;
            EXPECT_EQ(_vexaerr, 1206) << at;
            const auto writes = plan.calls_of(Call::write);
            ASSERT_EQ(writes.size(), 3u) << at;
            EXPECT_EQ(writes[2].asked, 8) << at << ": the cancel";
        }
        EXPECT_EQ(read_file(kName), after) << at << ": the write in place is done";
        if (!removal_fails) {
            EXPECT_FALSE(file_exists(kJournal)) << at;
            FaultPlan plan;
            ASSERT_EQ(vxflush(h), SUCCESS) << at;
            EXPECT_EQ(plan.count(Call::read), 1) << at << ": the old bytes read back";
            EXPECT_EQ(plan.count(Call::create), 1) << at << ": a new journal";
            EXPECT_FALSE(file_exists(kJournal)) << at;
            EXPECT_EQ(read_file(kName), after) << at;
            ASSERT_EQ(vxclose(h), SUCCESS) << at;
            continue;
        }
        ASSERT_TRUE(file_exists(kJournal)) << at;
        EXPECT_FALSE(cancelled_record(read_file(kJournal))) << at << ": the record live";
        EXPECT_EQ(vxflush(h), v_WTFAIL) << at;
        EXPECT_EQ(_vexaerr, 1207) << at;
        EXPECT_EQ(vxclose(h), v_WTFAIL) << at;
        EXPECT_EQ(_vexaerr, 305) << at;
        const Bytes got = harness.reopened();
        EXPECT_EQ(Bytes(got.begin() + 12, got.end()), Bytes(before.begin() + 12, before.end())) << at;
    }
}

// vxflush that cannot remove the journal fails with 1208: the records are
// written and the journal holds only a cancelled record.  The next vxflush,
// with nothing waiting, removes it.  vxclose that cannot remove it fails with
// 306 and still closes; the next vxopen removes the cancelled journal and
// leaves the records as written.
TEST(UpdateJournalEnd, AFailedRemovalIsReportedAndMadeGoodLater) {
    TempDir dir;
    const Bytes before = made();
    const Bytes after = expected_after(before, kCrossing);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    change_records(h, kCrossing);
    {
        FaultPlan plan;
        plan.fail_nth(Call::remove, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxflush(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1208);
    }
    EXPECT_EQ(read_file(kName), after);
    ASSERT_TRUE(file_exists(kJournal));
    EXPECT_TRUE(cancelled_record(read_file(kJournal))) << "cancelled";
    {
        FaultPlan plan;
        EXPECT_EQ(vxflush(h), SUCCESS);
        EXPECT_EQ(plan.count(Call::remove), 1);
        EXPECT_EQ(plan.count(Call::write), 0);
    }
    EXPECT_FALSE(file_exists(kJournal));

    change_records(h, kEarlier);
    {
        FaultPlan plan;
        plan.fail_nth(Call::remove, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxclose(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 306);
    }
    for (const vxDATA &e : data::table().entries()) EXPECT_FALSE(e.in_use());
    ASSERT_TRUE(file_exists(kJournal));
    const Bytes both = expected_after(after, kEarlier);
    const Bytes got = harness.reopened();
    EXPECT_EQ(Bytes(got.begin() + 12, got.end()), Bytes(both.begin() + 12, both.end()));
}

// Under _vexasync a failed directory sync after the removal is the flush's
// durability failing (1209), the close's 304; the journal is gone already.
TEST(UpdateJournalEnd, AFailedDirectorySyncAfterTheRemoval) {
    TempDir dir;
    SyncSetting sync(1);
    const Bytes before = made();
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    change_records(h, kCrossing);
    {
        FaultPlan plan;
        plan.fail_nth(Call::sync, 4);  // journal, directory, file, directory after the removal
        _vexaerr = 0;
        EXPECT_EQ(vxflush(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1209);
        const auto syncs = plan.calls_of(Call::sync);
        ASSERT_EQ(syncs.size(), 4u);
        EXPECT_EQ(syncs[3].fd, -1);
    }
    EXPECT_FALSE(file_exists(kJournal));
    EXPECT_EQ(read_file(kName), expected_after(before, kCrossing));
    EXPECT_EQ(vxflush(h), SUCCESS);
    change_records(h, kEarlier);
    {
        FaultPlan plan;
        // The flush's three, the file's after the header, then the directory.
        plan.fail_nth(Call::sync, 5);
        _vexaerr = 0;
        EXPECT_EQ(vxclose(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 304);
        const auto syncs = plan.calls_of(Call::sync);
        ASSERT_EQ(syncs.size(), 5u);
        EXPECT_EQ(syncs[4].fd, -1);
    }
    EXPECT_FALSE(file_exists(kJournal));
}

// An insertion (a record move, whose journal has the same name) after
// crossing updates of the same stretch: the move removes the update journal
// before it creates its own, and a kill at any point leaves the file as
// before, as after the update, or as after the insertion, in that order.
std::function<int16_t(vxDATA *)> update_then_insert() {
    return [](vxDATA *h) -> int16_t {
        if (const int16_t s = change_in_turn(h, {kCrossing})) return s;
        if (const int16_t s = vxputr(h, 5, record_data(7777, kWidth).c_str())) return s;
        return vxflush(h);
    };
}

Bytes inserted_at(const Bytes &file, int recno, int value) {
    Bytes b = file;
    const std::string s = stored_record(value, kWidth);
    b.insert(b.begin() + offset_of(recno), s.begin(), s.end());
    b[4] = static_cast<uint8_t>(b[4] + 1);  // the count, below 256 in its low byte here
    return b;
}

TEST(UpdateStretch, AMoveAfterCrossingUpdatesFindsTheNameFree) {
    TempDir dir;
    const Bytes before = made();
    const Bytes updated = expected_after(before, kCrossing);
    static_assert((kRecords + 1) % 256 != 0);
    const Bytes inserted = inserted_at(updated, 5, 7777);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    change_records(h, kCrossing);
    ASSERT_EQ(vxputr(h, 5, record_data(7777, kWidth).c_str()), SUCCESS);
    ASSERT_TRUE(file_exists(kJournal)) << "the update's journal, cancelled, waits for the stretch's end";
    {
        FaultPlan plan;
        // The move cannot take the name while the update journal stays: it
        // does not begin, and the insertion waits.
        plan.fail_nth(Call::remove, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxflush(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1214);
        EXPECT_EQ(plan.count(Call::create), 0);
        EXPECT_EQ(plan.count(Call::write), 0);
    }
    EXPECT_EQ(read_file(kName), updated);
    {
        FaultPlan plan;
        ASSERT_EQ(vxflush(h), SUCCESS);
        const auto removes = plan.calls_of(Call::remove);
        const auto creates = plan.calls_of(Call::create);
        ASSERT_EQ(removes.size(), 2u) << "the update journal's, then the move's own";
        ASSERT_EQ(creates.size(), 1u);
    }
    EXPECT_FALSE(file_exists(kJournal));
    EXPECT_EQ(read_file(kName), inserted);
    ASSERT_EQ(vxclose(h), SUCCESS);

    const Operation op = update_then_insert();
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        Bytes after;
        const auto changes = harness.count_changes(before, op, &after);
        ASSERT_EQ(after, inserted);
        const std::vector<Bytes> states = {before, updated, inserted};
        std::size_t reached = 0;
        for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
            for (const bool torn : {false, true}) {
                const Change &c = changes[static_cast<std::size_t>(n - 1)];
                if (torn && (c.kind != 'w' || c.size < 2 || (!c.journal && !data::crosses_page(c.offset, c.size))))
                    continue;
                harness.run_killed(before, op, n, torn);
                const std::string at = "_vexasync " + std::to_string(setting) + " killed at change " +
                                       std::to_string(n) + (torn ? " (torn)" : "");
                const Bytes got = harness.reopened();
                std::size_t k = 0;
                while (k < states.size() && got != states[k]) ++k;
                ASSERT_LT(k, states.size()) << at << ": none of before, updated, inserted";
                EXPECT_GE(k, reached) << at << ": a later kill left an earlier state";
                reached = std::max(reached, k);
            }
        }
        EXPECT_EQ(reached, 2u) << "_vexasync " << setting;
    }
}

}  // namespace
}  // namespace vexa::test
