// The record move journal: the order of its calls, a process killed at every
// changing call of an insertion, a removal and appends (and torn inside every
// write), journals cut short or damaged, failures while vxopen finishes a
// move, vxcreat over a stale journal, and every call failed persistently over
// a run of operations.  Pieces are made small so a small file moves in many.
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
#include "data/record_move.h"
#include "frame/seam.h"
#include "support/fault_plan.h"
#include "support/sync_setting.h"

namespace vexa::test {
namespace {

constexpr int kWidth = 10;  // 11-byte records
constexpr int kHeader = 66;
constexpr const char *kName = "J.DBF";
constexpr const char *kJournal = "J.DBF-journal";

// The piece size for a test, with _vexasync and without, put back after it.
class PieceSize {
public:
    explicit PieceSize(int64_t bytes) : old_(data::move_settings()) {
        data::move_settings().piece = bytes;
        data::move_settings().durable_piece = bytes;
    }
    ~PieceSize() { data::move_settings() = old_; }
    PieceSize(const PieceSize &) = delete;
    PieceSize &operator=(const PieceSize &) = delete;

private:
    data::MoveSettings old_;
};

std::string data_of(int id) { return record_data(id, kWidth); }

// --- a process ended at its Nth changing call ------------------------------------

const KillHarness harness{kName, kJournal};

// A file of `records` records through the library, as bytes.
Bytes made(int records) {
    make_file(kName, one_field(kWidth), records);
    return read_file(kName);
}

int16_t insert_two_at_three(vxDATA *h) {
    if (const int16_t s = vxputr(h, 3, data_of(901).c_str())) return s;
    if (const int16_t s = vxputr(h, 4, data_of(902).c_str())) return s;
    return vxflush(h);
}

int16_t remove_third(vxDATA *h) { return vxrmvr(h, 3); }

// --- the order of calls -------------------------------------------------------------

// Insertion of two records at 7 of 8: a tail of records 7, 8 and the mark
// (23 bytes) in pieces of 10, 10 and 3 from the end.  Each piece is read,
// logged in the journal (the first with the header and the new records in
// front of it, the others in the two slots in turn), then written in place;
// then the new records, the count, and the journal goes.
TEST(MoveJournalCalls, EachPieceIsLoggedBeforeItIsWrittenInPlace) {
    TempDir dir;
    PieceSize piece(10);
    make_file(kName, one_field(kWidth), 8);
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        const Bytes before = read_file(kName);
        Bytes after;
        const auto changes = harness.count_changes(
            before,
            [](vxDATA *h) {
                if (const int16_t s = vxputr(h, 7, data_of(71).c_str())) return s;
                if (const int16_t s = vxputr(h, 8, data_of(72).c_str())) return s;
                return vxflush(h);
            },
            &after);
        std::string shape;
        for (const Change &c : changes) shape += std::string(1, c.kind) + (c.journal ? "J " : "D ");
        const int64_t header = 80 + 22;  // the journal's header and the two new records
        const int64_t slot = 32 + 10;
        if (setting == 0) {
            EXPECT_EQ(shape, "cJ wJ wD wJ wD wJ wD wD wD rJ ");
        } else {
            // The journal and its directory synced before the first write in
            // place; the file before each later record overwrites a slot; the
            // journal after each record; the file before the journal goes, the
            // directory after.
            EXPECT_EQ(shape, "cJ wJ sJ sJ wD sD wJ sJ wD sD wJ sJ wD wD wD sD rJ sJ ");
        }
        std::vector<std::pair<int64_t, int64_t>> journal_writes, data_writes;
        for (const Change &c : changes)
            if (c.kind == 'w') (c.journal ? journal_writes : data_writes).push_back({c.offset, c.size});
        EXPECT_EQ(journal_writes, (std::vector<std::pair<int64_t, int64_t>>{
                                      {0, header + slot}, {header + slot, slot}, {header, 32 + 3}}));
        // Pieces land 22 bytes up: [145,155) at 167, [135,145) at 157,
        // [132,135) at 154; then the new records at 132 and the count.
        EXPECT_EQ(data_writes, (std::vector<std::pair<int64_t, int64_t>>{
                                   {167, 10}, {157, 10}, {154, 3}, {132, 22}, {4, 4}}));
        EXPECT_EQ(stored_records(after), expected_records({1, 2, 3, 4, 5, 6, 71, 72, 7, 8}, kWidth));
        write_file(kName, before);
    }
}

// The piece sizes the library takes by itself: 128 KiB, and 1 MiB under
// _vexasync, where each piece costs two syncs.  A removal of record 3 of
// 30,000 (a tail of 329,968 bytes) reads it in three pieces, or in one, and
// its transfer buffer is one piece, the header and a slot head.
TEST(MoveJournalCalls, MovesTake128KiBPiecesAnd1MiBUnderVexasync) {
    TempDir dir;
    constexpr int kRecords = 30000;
    make_file(kName, one_field(kWidth), kRecords);
    const Bytes before = read_file(kName);
    const int64_t tail = int64_t{kRecords - 3} * (kWidth + 1) + 1;
    const int64_t kib128 = 128 * 1024;
    for (const int setting : {0, 1}) {
        write_file(kName, before);
        SyncSetting sync(setting);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen(kName, &h), SUCCESS);
        std::vector<int64_t> reads, journal_writes;
        int64_t largest_allocation = 0;
        {
            FaultPlan plan;
            ASSERT_EQ(remove_third(h), SUCCESS);
            const auto journals = plan.calls_of(Call::create);
            ASSERT_EQ(journals.size(), 1u);
            for (const CallRecord &r : plan.calls_of(Call::read)) reads.push_back(r.asked);
            for (const CallRecord &w : plan.calls_of(Call::write))
                if (w.fd == journals[0].result) journal_writes.push_back(w.asked);
            for (const CallRecord &a : plan.calls_of(Call::allocate))
                largest_allocation = std::max(largest_allocation, a.asked);
        }
        ASSERT_EQ(vxclose(h), SUCCESS);
        const std::vector<int64_t> pieces =
            setting ? std::vector<int64_t>{tail} : std::vector<int64_t>{kib128, kib128, tail - 2 * kib128};
        EXPECT_EQ(reads, pieces) << "_vexasync " << setting;
        ASSERT_EQ(journal_writes.size(), pieces.size()) << "_vexasync " << setting;
        EXPECT_EQ(journal_writes[0], 80 + 32 + pieces[0]) << "the header goes with the first piece";
        EXPECT_EQ(largest_allocation, 80 + 32 + pieces[0]) << "_vexasync " << setting;
        std::vector<int> kept = range(1, kRecords);
        kept.erase(kept.begin() + 2);
        EXPECT_EQ(stored_records(read_file(kName)), expected_records(kept, kWidth));
    }
}

// --- kills ----------------------------------------------------------------------

struct KillCase {
    const char *name;
    int records;
    Operation op;
};

class MoveKills : public ::testing::TestWithParam<KillCase> {};

// Every changing call of the operation is a kill point, before the call and
// (for writes) in the middle of it, with and without _vexasync: reopened,
// the file is byte for byte the file before or the file after the operation,
// its count matching its length.
TEST_P(MoveKills, EveryKillLeavesTheFileBeforeOrAfter) {
    const KillCase &c = GetParam();
    TempDir dir;
    PieceSize piece(64);
    const Bytes before = made(c.records);
    for (const int setting : {0, 1}) {
        SyncSetting sync(setting);
        Bytes after;
        const auto changes = harness.count_changes(before, c.op, &after);
        ASSERT_GT(changes.size(), 40u) << "a move of many pieces";
        BeforeOrAfter tally;
        for (int n = 1; n <= static_cast<int>(changes.size()); ++n) {
            for (const bool torn : {false, true}) {
                if (torn && changes[static_cast<std::size_t>(n - 1)].kind != 'w') continue;
                harness.run_killed(before, c.op, n, torn);
                const Bytes got = harness.reopened();
                const std::string at = std::string(c.name) + " _vexasync " + std::to_string(setting) +
                                       " killed at change " + std::to_string(n) + (torn ? " (torn)" : "");
                if (!tally.count(got, before, after)) {
                    ADD_FAILURE() << at << ": neither before nor after";
                    continue;
                }
                EXPECT_EQ(got.size(), kHeader + std::size_t{le32(got, 4)} * 11 + 1) << at;
            }
        }
        std::cout << "[ kills    ] " << c.name << " _vexasync " << setting << ": " << tally.points
                  << " kill points, " << tally.before << " before, " << tally.after << " after\n";
        EXPECT_GT(tally.before, 0);
        EXPECT_GT(tally.after, tally.points / 2) << "from the first write in place on, the move is finished";
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveKills,
                         ::testing::Values(KillCase{"insertion", 150, insert_two_at_three},
                                           KillCase{"removal", 150, remove_third}),
                         [](const auto &info) { return std::string(info.param.name); });

// Appends need no journal: the records go out before the count, so after a
// kill anywhere the count covers only whole records, each as written, and it
// is one of the counts the flushes write.
TEST(AppendKills, TheCountCoversOnlyWholeRecordsAsWritten) {
    TempDir dir;
    const Bytes before = made(20);
    const Operation appends = [](vxDATA *h) {
        for (int i = 21; i <= 120; ++i)  // 46 records fill the buffer: two flushes on their own
            if (const int16_t s = vxputr(h, -987, data_of(i).c_str())) return s;
        return vxflush(h);
    };
    Bytes after;
    const auto changes = harness.count_changes(before, appends, &after);
    ASSERT_EQ(changes.size(), 6u) << "three flushes of records and count";
    const std::set<uint32_t> counts = {20, 66, 112, 120};
    for (int n = 1; n <= 6; ++n)
        for (const bool torn : {false, true}) {
            harness.run_killed(before, appends, n, torn);
            const Bytes got = harness.reopened();
            const uint32_t count = le32(got, 4);
            EXPECT_TRUE(counts.contains(count)) << n << " " << torn << ": count " << count;
            EXPECT_EQ(stored_records(got), expected_records(range(1, static_cast<int>(count)), kWidth))
                << "killed at change " << n << (torn ? " (torn)" : "");
        }
}

// --- journals cut short or damaged -----------------------------------------------

// The file and journal a kill left before the Nth changing call.
struct Left {
    Bytes file;
    Bytes journal;
};

Left left_by_kill(const Bytes &before, const Operation &op, int kill_at) {
    harness.run_killed(before, op, kill_at, false);
    return {read_file(kName), read_file(kJournal)};
}

// Index (from 1) of the changing call after the k-th journal write.
int after_journal_write(const std::vector<Change> &changes, int k) {
    int seen = 0;
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (changes[i].kind == 'w' && changes[i].journal && ++seen == k) return static_cast<int>(i) + 2;
    return -1;
}

class CutJournals : public ::testing::TestWithParam<KillCase> {};

// Killed just after the journal's first record (header, new records, piece
// 0), nothing was moved: cut anywhere in the header, the journal is thrown
// away and the file stays as before; cut anywhere in the piece record, the
// header still holds the whole move and the replay carries it out from the
// start.  Killed after the second record (piece 1, slot 1) and before its
// write in place, a cut anywhere in slot 1 falls back on piece 0's record.
TEST_P(CutJournals, AtEveryByteOfTheHeaderAndOfAPieceRecord) {
    const KillCase &c = GetParam();
    TempDir dir;
    PieceSize piece(64);
    const Bytes before = made(c.records);
    Bytes after;
    const auto changes = harness.count_changes(before, c.op, &after);

    const Left first = left_by_kill(before, c.op, after_journal_write(changes, 1));
    ASSERT_EQ(first.file, before) << "nothing moved yet";
    const std::size_t header = 80 + (std::string(c.name) == "insertion" ? 22 : 0);
    ASSERT_GT(first.journal.size(), header);
    for (std::size_t cut = 0; cut < first.journal.size(); ++cut) {
        write_file(kName, first.file);
        write_file(kJournal, Bytes(first.journal.begin(), first.journal.begin() + static_cast<long>(cut)));
        EXPECT_EQ(harness.reopened(), cut < header ? before : after) << "journal cut to " << cut << " bytes";
    }

    const Left second = left_by_kill(before, c.op, after_journal_write(changes, 2));
    ASSERT_NE(second.file, before) << "piece 0 is in place";
    const std::size_t slot1 = header + 32 + 64;
    ASSERT_EQ(second.journal.size(), slot1 + 32 + 64);
    for (std::size_t cut = slot1; cut < second.journal.size(); ++cut) {
        write_file(kName, second.file);
        write_file(kJournal, Bytes(second.journal.begin(), second.journal.begin() + static_cast<long>(cut)));
        EXPECT_EQ(harness.reopened(), after) << "slot 1 cut to " << cut - slot1 << " bytes";
    }
}

// A byte changed anywhere in the newest piece record makes its check fail:
// the replay falls back on the other slot and still ends as after.  A byte
// changed in the header of a journal that has moved nothing yet makes it a
// journal that was never whole: thrown away, the file as before.
TEST_P(CutJournals, DamagedChecksFallBackOrDiscard) {
    const KillCase &c = GetParam();
    TempDir dir;
    PieceSize piece(64);
    const Bytes before = made(c.records);
    Bytes after;
    const auto changes = harness.count_changes(before, c.op, &after);
    const std::size_t header = 80 + (std::string(c.name) == "insertion" ? 22 : 0);

    // Killed after piece 2's record (slot 0) and before its write in place.
    const Left left = left_by_kill(before, c.op, after_journal_write(changes, 3));
    for (std::size_t at = header; at < header + 32 + 64; ++at) {
        Bytes damaged = left.journal;
        damaged[at] ^= 0x01;
        write_file(kName, left.file);
        write_file(kJournal, damaged);
        EXPECT_EQ(harness.reopened(), after) << "slot 0 damaged at byte " << at - header;
    }

    const Left fresh = left_by_kill(before, c.op, after_journal_write(changes, 1));
    for (std::size_t at = 0; at < header; ++at) {
        Bytes damaged = fresh.journal;
        damaged[at] ^= 0x40;
        write_file(kName, fresh.file);
        write_file(kJournal, damaged);
        EXPECT_EQ(harness.reopened(), before) << "header damaged at byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, CutJournals,
                         ::testing::Values(KillCase{"insertion", 150, insert_two_at_three},
                                           KillCase{"removal", 150, remove_third}),
                         [](const auto &info) { return std::string(info.param.name); });

// A journal whose header is whole but that describes another file (another
// record length, or a count the file never had) is refused with 209 and kept:
// replaying it would write over records it knows nothing of.
TEST(ReplayRefusals, AJournalOfAnotherFileIsKept) {
    TempDir dir;
    PieceSize piece(64);
    const Bytes before = made(150);
    Bytes after;
    const auto changes = harness.count_changes(before, remove_third, &after);
    const Left left = left_by_kill(before, remove_third, after_journal_write(changes, 3));

    struct Other {
        const char *what;
        std::function<void()> lay_down;
    };
    const std::vector<Other> others = {
        {"another record length",
         [&] {
             make_file(kName, one_field(12), 150);
             write_file(kJournal, left.journal);
         }},
        {"a count the move never had",
         [&] {
             Bytes file = left.file;
             put_le32(file, 4, 140);
             write_file(kName, file);
             write_file(kJournal, left.journal);
         }},
    };
    for (const Other &o : others) {
        o.lay_down();
        const Bytes file = read_file(kName);
        vxDATA *h = nullptr;
        _vexaerr = 0;
        EXPECT_EQ(vxopen(kName, &h), v_ERROR) << o.what;
        EXPECT_EQ(_vexaerr, 209) << o.what;
        EXPECT_EQ(h, nullptr) << o.what;
        EXPECT_TRUE(file_exists(kJournal)) << o.what;
        EXPECT_EQ(read_file(kName), file) << o.what << ": nothing written";
    }
}

// --- failures while vxopen finishes a move -----------------------------------------

struct ReplayCase {
    const char *name;
    Operation op;
    int journal_write;  // the kill falls inside the write in place after this journal write
};

class ReplayFaults : public ::testing::TestWithParam<ReplayCase> {};

// Each call of a vxopen that finds a half-done move failed in turn, and from
// it on: the open fails with the detail of the step (208 to 215, or the
// open's own), the journal stays (only a failed directory sync after it was
// removed has none left), and once the calls work again the next vxopen ends
// with the file as after.
TEST_P(ReplayFaults, FailTheOpenAndKeepTheJournal) {
    const ReplayCase &c = GetParam();
    TempDir dir;
    PieceSize piece(64);
    const Bytes before = made(150);
    Bytes after;
    const auto changes = harness.count_changes(before, c.op, &after);
    // Torn inside the write in place that follows the chosen journal record.
    harness.run_killed(before, c.op, after_journal_write(changes, c.journal_write), true);
    const Left left{read_file(kName), read_file(kJournal)};
    ASSERT_NE(left.file, before);
    ASSERT_NE(left.file, after);

    const std::map<Call, std::set<int>> allowed = {
        {Call::open, {202, 208}},           {Call::read, {203, 204, 208, 210}},
        {Call::seek, {207, 208, 210, 211}}, {Call::write, {211}},
        {Call::truncate, {212}},            {Call::sync, {213}},
        {Call::remove, {214}},              {Call::allocate, {3301, 3401, 215}},
    };
    EXPECT_GT(harness.sweep_replay_faults(left.file, left.journal, allowed, after), 20);
}

INSTANTIATE_TEST_SUITE_P(Moves, ReplayFaults,
                         ::testing::Values(ReplayCase{"insertion", insert_two_at_three, 4},
                                           ReplayCase{"removal", remove_third, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- vxcreat over a stale journal --------------------------------------------------

TEST(StaleJournal, VxcreatRemovesItBeforeMakingTheFile) {
    TempDir dir;
    PieceSize piece(64);
    const Bytes before = made(150);
    Bytes after;
    const auto changes = harness.count_changes(before, remove_third, &after);
    (void)left_by_kill(before, remove_third, after_journal_write(changes, 3));
    ASSERT_TRUE(file_exists(kJournal));
    {
        FaultPlan plan;
        ASSERT_EQ(vxcreat(kName, 1, one_field(kWidth).data()), SUCCESS);
        const auto &calls = plan.calls();
        ASSERT_GE(calls.size(), 2u);
        std::vector<Call> order;
        for (const CallRecord &r : calls)
            if (r.kind == Call::remove || r.kind == Call::create) order.push_back(r.kind);
        EXPECT_EQ(order, (std::vector<Call>{Call::remove, Call::create})) << "the journal goes first";
    }
    EXPECT_FALSE(file_exists(kJournal));
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    int32_t size = -1;
    ASSERT_EQ(vxsize(h, &size), SUCCESS);
    EXPECT_EQ(size, 0) << "the new file, nothing replayed over it";
    ASSERT_EQ(vxclose(h), SUCCESS);
    EXPECT_EQ(read_file(kName).size(), static_cast<std::size_t>(kHeader + 1));
}

// --- a handle whose move failed --------------------------------------------------

// After an insertion's move failed part way, the handle writes nothing more:
// a later append is refused at its flush (1207) and the close reports it, the
// header is left alone, and the next vxopen finishes the insertion; the
// refused append is not in the file.
TEST(UnfinishedMove, TheHandleWritesNothingMoreUntilReopened) {
    TempDir dir;
    PieceSize piece(64);
    const Bytes before = made(150);
    Bytes after;
    (void)harness.count_changes(before, insert_two_at_three, &after);
    write_file(kName, before);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(kName, &h), SUCCESS);
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, 4);  // piece 1's write in place
        EXPECT_EQ(insert_two_at_three(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1214);
    }
    EXPECT_TRUE(file_exists(kJournal));
    const Bytes half = read_file(kName);
    ASSERT_EQ(vxputr(h, -987, data_of(999).c_str()), SUCCESS);
    _vexaerr = 0;
    EXPECT_EQ(vxflush(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1207);
    ASSERT_EQ(vxputr(h, -987, data_of(998).c_str()), SUCCESS);
    _vexaerr = 0;
    EXPECT_EQ(vxclose(h), v_WTFAIL) << "the waiting append is lost, and the close says so";
    EXPECT_EQ(_vexaerr, 1207);
    EXPECT_EQ(read_file(kName), half) << "nothing written over the half-moved file";
    EXPECT_EQ(harness.reopened(), after);
}

// Under _vexasync, each sync of a move and the journal's removal failed in
// turn: the sync before the first write in place fails the move with nothing
// moved (1214, 1224: the insertion's records wait for the close, the removal
// is not made); later ones leave the journal for the next vxopen; the
// syncs at the end give 1217 or 603, the removal 1218 or 604, the directory
// sync after it 1219 or 605 with the operation complete.  Reopened, the file
// is before or after, and no journal is left.
TEST(DurableMoveFaults, EverySyncAndTheRemovalFailedInTurn) {
    struct Case {
        const char *name;
        Operation op;
        int16_t piece_detail, sync_detail, remove_detail, directory_detail;
    };
    const Case cases[] = {{"insertion", insert_two_at_three, 1214, 1217, 1218, 1219},
                          {"removal", remove_third, 1224, 603, 604, 605}};
    TempDir dir;
    PieceSize piece(256);
    const Bytes before = made(150);
    SyncSetting sync;
    for (const Case &c : cases) {
        Bytes after;
        const auto changes = harness.count_changes(before, c.op, &after);
        int syncs = 0;
        for (const Change &ch : changes) syncs += ch.kind == 's';
        ASSERT_GT(syncs, 8) << c.name;
        for (int nth = 1; nth <= syncs + 1; ++nth) {
            const bool removal_call = nth == syncs + 1;
            write_file(kName, before);
            vxDATA *h = nullptr;
            ASSERT_EQ(vxopen(kName, &h), SUCCESS);
            int16_t status = 0;
            {
                FaultPlan plan;
                if (removal_call) {
                    plan.fail_nth(Call::remove, 1);
                } else {
                    plan.fail_nth(Call::sync, nth);
                }
                _vexaerr = 0;
                status = c.op(h);
            }
            const std::string at = std::string(c.name) + (removal_call ? " remove" : " sync " + std::to_string(nth));
            EXPECT_EQ(status, v_WTFAIL) << at;
            std::set<int16_t> want = {c.piece_detail};
            if (nth == syncs - 1) want = {c.sync_detail};
            if (nth == syncs) want = {c.directory_detail};
            if (removal_call) want = {c.remove_detail};
            EXPECT_TRUE(want.contains(_vexaerr)) << at << ": detail " << _vexaerr;
            // The first two syncs (the journal, its directory) come before
            // anything moved: the journal is taken away again.
            EXPECT_EQ(file_exists(kJournal), nth > 2 && nth != syncs) << at;
            (void)vxclose(h);
            const Bytes got = harness.reopened();
            // An insertion refused before anything moved keeps its records
            // waiting, and the close writes them; a refused removal is not made.
            const bool refused_removal = nth <= 2 && std::string(c.name) == "removal";
            EXPECT_EQ(got, refused_removal ? before : after) << at;
        }
    }
}

// --- persistent failures over a run of operations ------------------------------------

// The records a run of operations leaves, by record id.
struct Step {
    const char *what;
    Operation op;
    std::function<void(std::vector<int> &)> model;
};

const std::vector<Step> &steps() {
    static const std::vector<Step> all = {
        {"append three",
         [](vxDATA *h) {
             for (int id : {501, 502, 503})
                 if (const int16_t s = vxputr(h, -987, data_of(id).c_str())) return s;
             return vxflush(h);
         },
         [](std::vector<int> &m) { m.insert(m.end(), {501, 502, 503}); }},
        {"insert two at 5",
         [](vxDATA *h) {
             if (const int16_t s = vxputr(h, 5, data_of(601).c_str())) return s;
             if (const int16_t s = vxputr(h, 6, data_of(602).c_str())) return s;
             return vxflush(h);
         },
         [](std::vector<int> &m) { m.insert(m.begin() + 4, {601, 602}); }},
        {"remove 10", [](vxDATA *h) { return vxrmvr(h, 10); }, [](std::vector<int> &m) { m.erase(m.begin() + 9); }},
        {"update 7",
         [](vxDATA *h) {
             if (const int16_t s = vxupdr(h, 7, data_of(777).c_str())) return s;
             return vxflush(h);
         },
         [](std::vector<int> &m) { m[6] = 777; }},
        {"remove 1", [](vxDATA *h) { return vxrmvr(h, 1); }, [](std::vector<int> &m) { m.erase(m.begin()); }},
        {"insert one at 2",
         [](vxDATA *h) {
             if (const int16_t s = vxputr(h, 2, data_of(801).c_str())) return s;
             return vxflush(h);
         },
         [](std::vector<int> &m) { m.insert(m.begin() + 1, 801); }},
    };
    return all;
}

// Every call of the run failed once, and from it on (a full disk, a device
// gone): the run stops at the first operation that fails and the handle is
// closed.  Once the calls work again, the file reopens holding every
// operation that reported success, and the failed one either whole or not at
// all; its count matches its records and no journal is left.
TEST(PersistentFaults, EveryOperationReportedDoneSurvivesAndTheFailedOneIsBeforeOrAfter) {
    TempDir dir;
    PieceSize piece(32);
    const Bytes pristine = made(40);
    vxDATA *h = nullptr;
    int passes = 0, failed_runs = 0;
    sweep_faults(
        [&] {
            write_file(kName, pristine);
            std::remove(kJournal);
            ASSERT_EQ(vxopen(kName, &h), SUCCESS);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            ++passes;
            std::vector<int> model = range(1, 40);
            std::vector<int> if_done = model;
            std::string failed;
            for (const Step &s : steps()) {
                if_done = model;
                s.model(if_done);
                if (s.op(h) != SUCCESS) {
                    failed = s.what;
                    break;
                }
                model = if_done;
            }
            (void)vxclose(h);
            plan.heal();
            const std::string at = (inj ? inj->describe() : "no fault") + (failed.empty() ? "" : ", failed: " + failed);
            if (!failed.empty()) ++failed_runs;
            const Bytes got = harness.reopened();
            const auto records = stored_records(got);
            const auto kept = expected_records(model, kWidth);
            const auto done = expected_records(if_done, kWidth);
            EXPECT_TRUE(records == kept || (!failed.empty() && records == done))
                << at << ": " << records.size() << " records, " << kept.size() << " reported done";
            EXPECT_GE(got.size(), kHeader + records.size() * 11) << at;
        });
    EXPECT_GT(passes, 100);
    EXPECT_GT(failed_runs, 50);
}

}  // namespace
}  // namespace vexa::test
