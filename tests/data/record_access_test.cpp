// Record access through the record buffer: what callers see and what reaches
// the disk, for reads, appends, inserts, changes, deletion marks and removals.
#include <gtest/gtest.h>

#include <random>

#include "data/dbf_fixture.h"
#include "support/fault_plan.h"

namespace vexa::test {
namespace {

constexpr int kWidth = 10;  // one C(10) field: records of 11 bytes

// An open file of `records` records of one C(10) field.
class Records : public ::testing::Test {
protected:
    void open_with(int records, int width = kWidth) {
        width_ = width;
        make_file("R.DBF", one_field(static_cast<uint8_t>(width)), records);
        ASSERT_EQ(vxopen("R.DBF", &h_), SUCCESS);
    }
    void TearDown() override {
        if (h_) {
            EXPECT_EQ(vxclose(h_), SUCCESS);
        }
    }
    std::string get(int recno, uint8_t *status = nullptr) {
        std::string rec(static_cast<std::size_t>(width_), '?');
        uint8_t st = 9;
        EXPECT_EQ(vxgetr(h_, recno, rec.data(), &st), SUCCESS) << "record " << recno;
        if (status) *status = st;
        return rec;
    }
    int32_t size() {
        int32_t s = -1;
        EXPECT_EQ(vxsize(h_, &s), SUCCESS);
        return s;
    }
    std::vector<std::string> on_disk() { return stored_records(read_file("R.DBF")); }
    std::string data(int i) const { return record_data(i, width_); }

    TempDir dir_;
    vxDATA *h_ = nullptr;
    int width_ = kWidth;
};

TEST_F(Records, OutOfRangeReadsAre401AndTouchNothing) {
    open_with(4);
    for (int32_t n : {0, -1, -987, 5, INT32_MIN, INT32_MAX}) {
        FaultPlan plan;
        char rec[kWidth];
        uint8_t st = 7;
        _vexaerr = 0;
        EXPECT_EQ(vxgetr(h_, n, rec, &st), v_BADREC) << n;
        EXPECT_EQ(_vexaerr, 401) << n;
        EXPECT_EQ(st, 7);
        EXPECT_TRUE(plan.calls().empty()) << n;
    }
}

TEST_F(Records, ReadsEveryRecordWithItsState) {
    open_with(100);
    for (int i = 1; i <= 100; ++i) EXPECT_EQ(get(i), data(i));
    for (int i = 100; i >= 1; i -= 7) EXPECT_EQ(get(i), data(i));
}

TEST_F(Records, AppendToAnEmptyFileSetsTheRecordNumber) {
    open_with(0);
    _vexarecno = 0;
    EXPECT_EQ(vxputr(h_, 2, data(1).c_str()), v_BADREC);
    EXPECT_EQ(_vexaerr, 501);
    EXPECT_EQ(_vexarecno, 0);
    ASSERT_EQ(vxputr(h_, -987, data(1).c_str()), SUCCESS);
    EXPECT_EQ(_vexarecno, 1);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(on_disk(), expected_records({1}, kWidth));
    EXPECT_EQ(read_file("R.DBF").back(), 0x1A);
}

TEST_F(Records, WaitingAppendsCountAndReadBackBeforeTheFlush) {
    open_with(10);
    for (int i = 11; i <= 13; ++i) ASSERT_EQ(vxputr(h_, -987, data(i).c_str()), SUCCESS);
    EXPECT_EQ(_vexarecno, 13);
    EXPECT_EQ(size(), 13);
    uint8_t st = 9;
    EXPECT_EQ(get(12, &st), data(12));
    EXPECT_EQ(st, 0);
    EXPECT_EQ(on_disk().size(), 10u);
    // Numbers beyond size + 1 are refused, size + 1 is the next append.
    EXPECT_EQ(vxputr(h_, 15, data(15).c_str()), v_BADREC);
    EXPECT_EQ(_vexaerr, 501);
    ASSERT_EQ(vxputr(h_, 14, data(14).c_str()), SUCCESS);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(on_disk(), expected_records(range(1, 14), kWidth));
}

TEST_F(Records, PutBeforeRecordOneInsertsIt) {
    open_with(5);
    ASSERT_EQ(vxputr(h_, 1, data(99).c_str()), SUCCESS);
    EXPECT_EQ(size(), 6);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(on_disk(), expected_records({99, 1, 2, 3, 4, 5}, kWidth));
    EXPECT_EQ(read_file("R.DBF").size(), 66u + 6 * 11 + 1);
}

TEST_F(Records, TwoInsertsAtRecordThreeOfFive) {
    open_with(5);
    ASSERT_EQ(vxputr(h_, 3, data(30).c_str()), SUCCESS);
    ASSERT_EQ(vxputr(h_, 4, data(40).c_str()), SUCCESS);
    // Read back from the buffer under their final numbers.
    EXPECT_EQ(get(4), data(40));
    ASSERT_EQ(vxflush(h_), SUCCESS);
    const Bytes b = read_file("R.DBF");
    EXPECT_EQ(le32(b, 4), 7u);
    EXPECT_EQ(stored_records(b), expected_records({1, 2, 30, 40, 3, 4, 5}, kWidth));
    EXPECT_EQ(b.size(), 66u + 7 * 11 + 1);
    EXPECT_EQ(b.back(), 0x1A);
    EXPECT_EQ(get(5), data(3));
}

TEST_F(Records, ReadingPastAWaitingInsertFindsShiftedNumbers) {
    open_with(5);
    ASSERT_EQ(vxputr(h_, 2, data(20).c_str()), SUCCESS);
    EXPECT_EQ(get(3), data(2));  // flushes the insert first
    EXPECT_EQ(get(6), data(5));
    EXPECT_EQ(on_disk(), expected_records({1, 20, 2, 3, 4, 5}, kWidth));
}

TEST_F(Records, DeleteRecallAndUpdate) {
    open_with(5);
    ASSERT_EQ(vxdelete(h_, 3), SUCCESS);
    uint8_t st = 9;
    EXPECT_EQ(get(3, &st), data(3));
    EXPECT_EQ(st, 1);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    Bytes b = read_file("R.DBF");
    EXPECT_EQ(b[66 + 2 * 11], '*');
    EXPECT_EQ(le32(b, 4), 5u);
    ASSERT_EQ(vxrecall(h_, 3), SUCCESS);
    EXPECT_EQ(get(3, &st), data(3));
    EXPECT_EQ(st, 0);
    ASSERT_EQ(vxdelete(h_, 4), SUCCESS);
    ASSERT_EQ(vxupdr(h_, 4, data(44).c_str()), SUCCESS);
    EXPECT_EQ(get(4, &st), data(44));
    EXPECT_EQ(st, 0);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(on_disk(), expected_records({1, 2, 3, 44, 5}, kWidth));
    for (int32_t n : {0, 6, -987}) {
        EXPECT_EQ(vxupdr(h_, n, data(1).c_str()), v_BADREC);
        EXPECT_EQ(_vexaerr, 701);
        EXPECT_EQ(vxdelete(h_, n), v_BADREC);
        EXPECT_EQ(vxrecall(h_, n), v_BADREC);
    }
}

TEST_F(Records, AnyFlagButABlankReadsAsDeleted) {
    open_with(3);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    Bytes b = read_file("R.DBF");
    b[66 + 11] = 0x00;
    write_file("R.DBF", b);
    ASSERT_EQ(vxopen("R.DBF", &h_), SUCCESS);
    uint8_t st = 9;
    get(2, &st);
    EXPECT_EQ(st, 1);
    get(1, &st);
    EXPECT_EQ(st, 0);
}

TEST_F(Records, UpdatingAWaitingAppendChangesWhatIsAppended) {
    open_with(2);
    ASSERT_EQ(vxputr(h_, -987, data(3).c_str()), SUCCESS);
    ASSERT_EQ(vxupdr(h_, 3, data(33).c_str()), SUCCESS);
    ASSERT_EQ(vxdelete(h_, 3), SUCCESS);
    EXPECT_EQ(size(), 3);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    const std::vector<std::string> want = {stored_record(1, kWidth), stored_record(2, kWidth),
                                           stored_record(33, kWidth, '*')};
    EXPECT_EQ(on_disk(), want);
}

TEST_F(Records, RemovalsCloseTheGapAtOnce) {
    open_with(10);
    ASSERT_EQ(read_file("R.DBF").size(), 66u + 10 * 11 + 1);
    // At the end, the start and in the middle: each removal leaves the file
    // ending at its end mark, with no copy of a removed record behind it.
    struct Step {
        int32_t recno;
        std::vector<int> left;
    } steps[] = {{10, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {1, {2, 3, 4, 5, 6, 7, 8, 9}}, {4, {2, 3, 4, 6, 7, 8, 9}}};
    for (const Step &step : steps) {
        ASSERT_EQ(vxrmvr(h_, step.recno), SUCCESS) << step.recno;
        const Bytes b = read_file("R.DBF");
        const std::size_t n = step.left.size();
        EXPECT_EQ(b.size(), 66 + n * 11 + 1) << "after removing " << step.recno;
        EXPECT_EQ(b.back(), 0x1A) << "after removing " << step.recno;
        EXPECT_EQ(le32(b, 4), n) << "after removing " << step.recno;
        EXPECT_EQ(on_disk(), expected_records(step.left, kWidth)) << "after removing " << step.recno;
    }
    EXPECT_EQ(size(), 7);
    EXPECT_EQ(get(4), data(6));
    for (int32_t n : {0, 8, -1}) {
        FaultPlan plan;
        EXPECT_EQ(vxrmvr(h_, n), v_BADREC);
        EXPECT_EQ(_vexaerr, 601);
        EXPECT_EQ(plan.count(Call::write), 0);
    }
}

// Files written elsewhere: one that ends without an end mark keeps ending
// without one, one with bytes behind its mark loses them with the stale
// copy.  Either way the file ends where its records (and mark) end.
TEST(Removal, CutsForeignTailsToTheRecordsLeft) {
    TempDir dir;
    struct Case {
        const char *what;
        int cut_mark;     // bytes taken off the end of a fresh file
        Bytes appended;   // bytes added behind its end mark
        std::size_t length_after;
    } cases[] = {
        {"no end mark", 1, {}, 66 + 3 * 11},
        {"bytes behind the end mark", 0, {'x', 'y', 'z'}, 66 + 3 * 11 + 1},
    };
    for (const Case &c : cases) {
        make_file("F.DBF", one_field(10), 4);
        Bytes b = read_file("F.DBF");
        b.resize(b.size() - static_cast<std::size_t>(c.cut_mark));
        b.insert(b.end(), c.appended.begin(), c.appended.end());
        write_file("F.DBF", b);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen("F.DBF", &h), SUCCESS) << c.what;
        ASSERT_EQ(vxrmvr(h, 2), SUCCESS) << c.what;
        ASSERT_EQ(vxclose(h), SUCCESS) << c.what;
        const Bytes after = read_file("F.DBF");
        EXPECT_EQ(after.size(), c.length_after) << c.what;
        EXPECT_EQ(stored_records(after), expected_records({1, 3, 4}, 10)) << c.what;
        if (c.cut_mark == 0) {
            EXPECT_EQ(after.back(), 0x1A) << c.what;
        }
    }
}

TEST_F(Records, RemovalAfterWaitingAppendsCountsThem) {
    open_with(5);
    for (int i = 6; i <= 8; ++i) ASSERT_EQ(vxputr(h_, -987, data(i).c_str()), SUCCESS);
    ASSERT_EQ(vxrmvr(h_, 7), SUCCESS);
    EXPECT_EQ(on_disk(), expected_records({1, 2, 3, 4, 5, 6, 8}, kWidth));
}

TEST_F(Records, DeletedThenRemovedIsGone) {
    open_with(4);
    ASSERT_EQ(vxdelete(h_, 2), SUCCESS);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(read_file("R.DBF")[66 + 11], '*');
    ASSERT_EQ(vxrmvr(h_, 2), SUCCESS);
    EXPECT_EQ(on_disk(), expected_records({1, 3, 4}, kWidth));
}

TEST_F(Records, FlushOfNothingWritesNothing) {
    open_with(3);
    FaultPlan plan;
    ASSERT_EQ(vxflush(h_), SUCCESS);
    get(2);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0);
    ASSERT_EQ(vxupdr(h_, 2, data(22).c_str()), SUCCESS);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 1) << "an update writes its block and no count";
    plan.reset_record();
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_TRUE(plan.calls().empty());
}

TEST_F(Records, NullArgumentsAreRefused) {
    open_with(2);
    uint8_t st = 0;
    char rec[kWidth];
    EXPECT_EQ(vxgetr(h_, 1, nullptr, &st), v_ERROR);
    EXPECT_EQ(_vexaerr, 404);
    EXPECT_EQ(vxgetr(h_, 1, rec, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 404);
    EXPECT_EQ(vxputr(h_, -987, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 502);
    EXPECT_EQ(vxupdr(h_, 1, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 704);
    EXPECT_EQ(vxsize(h_, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 1002);
    EXPECT_EQ(size(), 2);
}

// A file whose header counts more records than it holds: nothing beyond the
// bytes read is handed out, changes and moves over missing records fail.
TEST_F(Records, FileShorterThanItsCount) {
    open_with(20);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    Bytes b = read_file("R.DBF");
    put_le32(b, 4, 30);  // ten records promised but missing
    write_file("R.DBF", b);
    ASSERT_EQ(vxopen("R.DBF", &h_), SUCCESS);
    EXPECT_EQ(get(20), data(20));
    char rec[kWidth];
    uint8_t st = 0;
    EXPECT_EQ(vxgetr(h_, 25, rec, &st), v_ERROR);
    EXPECT_EQ(_vexaerr, 403);
    EXPECT_EQ(vxupdr(h_, 25, data(1).c_str()), v_ERROR);
    EXPECT_EQ(_vexaerr, 702);
    // Moves over missing records and appends behind them are refused before
    // anything is written.
    const Bytes before = read_file("R.DBF");
    EXPECT_EQ(vxrmvr(h_, 5), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1222);
    ASSERT_EQ(vxputr(h_, 5, data(50).c_str()), SUCCESS);
    EXPECT_EQ(vxflush(h_), v_ERROR);
    EXPECT_EQ(_vexaerr, 1212);
    ASSERT_EQ(vxputr(h_, -987, data(51).c_str()), SUCCESS);
    EXPECT_EQ(vxflush(h_), v_ERROR);
    EXPECT_EQ(_vexaerr, 1201);
    EXPECT_EQ(read_file("R.DBF"), before);
    EXPECT_EQ(get(3), data(3)) << "the entry goes on with a fresh buffer";
}

// Files written elsewhere may lack the end mark: records still move, and
// appends still go right behind the last record.
TEST_F(Records, AFileWithoutTheEndMark) {
    open_with(6);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    Bytes b = read_file("R.DBF");
    b.pop_back();
    write_file("R.DBF", b);
    ASSERT_EQ(vxopen("R.DBF", &h_), SUCCESS);
    ASSERT_EQ(vxrmvr(h_, 2), SUCCESS);
    ASSERT_EQ(vxputr(h_, 1, data(10).c_str()), SUCCESS);
    ASSERT_EQ(vxflush(h_), SUCCESS);
    EXPECT_EQ(on_disk(), expected_records({10, 1, 3, 4, 5, 6}, kWidth));
    ASSERT_EQ(vxputr(h_, -987, data(11).c_str()), SUCCESS);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    const Bytes after = read_file("R.DBF");
    EXPECT_EQ(stored_records(after), expected_records({10, 1, 3, 4, 5, 6, 11}, kWidth));
    EXPECT_EQ(after.size(), 66u + 7 * 11 + 1);
    EXPECT_EQ(after.back(), 0x1A);
}

TEST_F(Records, AfterAFailedFlushAFreshBufferServes) {
    open_with(3);
    ASSERT_EQ(vxputr(h_, -987, data(4).c_str()), SUCCESS);
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, 1);
        EXPECT_EQ(vxflush(h_), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1206);
    }
    // The waiting record is kept for the next flush; the entry still works.
    EXPECT_EQ(size(), 4);
    EXPECT_EQ(get(4), data(4));
    EXPECT_EQ(get(2), data(2));
    ASSERT_EQ(vxputr(h_, -987, data(5).c_str()), SUCCESS);
    ASSERT_EQ(vxupdr(h_, 1, data(11).c_str()), SUCCESS);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    EXPECT_EQ(on_disk(), expected_records({11, 2, 3, 4, 5}, kWidth));
}

TEST_F(Records, AFailedCountUpdateDoesNotWriteTheRecordsTwice) {
    open_with(3);
    ASSERT_EQ(vxputr(h_, -987, data(4).c_str()), SUCCESS);
    ASSERT_EQ(vxputr(h_, -987, data(5).c_str()), SUCCESS);
    {
        FaultPlan plan;
        plan.fail_nth(Call::seek, 2);
        EXPECT_EQ(vxflush(h_), v_ERROR);
        EXPECT_EQ(_vexaerr, 11207);
        plan.reset_record();
        EXPECT_EQ(size(), 5);
        ASSERT_EQ(vxflush(h_), SUCCESS);
        EXPECT_EQ(plan.count(Call::write), 0);
    }
    EXPECT_EQ(le32(read_file("R.DBF"), 4), 3u);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    const Bytes b = read_file("R.DBF");
    EXPECT_EQ(stored_records(b), expected_records(range(1, 5), kWidth)) << "the close writes the count";
    EXPECT_EQ(b.size(), 66u + 5 * 11 + 1);
}

// Reads that the buffer serves and reads that load it, at the edges of the
// loads: records of 42 bytes, twelve to a load.  Each load is one read call,
// and a read refused for its number makes none.
TEST_F(Records, ForwardAndBackwardReadsAtTheBufferEdges) {
    open_with(50, 41);
    FaultPlan plan;
    for (int i = 1; i <= 50; ++i) EXPECT_EQ(get(i), data(i));
    EXPECT_EQ(plan.count(Call::read), 5) << "loads at 1, 13, 25, 37 and 49";
    // In turn: each record and whether it lies outside the load before it
    // (the first or last record of a load, or one just beyond either end).
    struct Step {
        int recno;
        int loads;
    };
    for (const Step step : {Step{12, 1}, Step{23, 0}, Step{24, 1}, Step{35, 0}, Step{11, 1}, Step{22, 0},
                            Step{23, 1}, Step{1, 1}, Step{12, 0}, Step{13, 1}, Step{50, 1}, Step{49, 1},
                            Step{50, 0}}) {
        plan.reset_record();
        EXPECT_EQ(get(step.recno), data(step.recno)) << step.recno;
        EXPECT_EQ(plan.count(Call::read), step.loads) << "record " << step.recno;
    }
    for (const int32_t n : {51, 0, -1}) {
        plan.reset_record();
        char rec[41];
        uint8_t st = 7;
        EXPECT_EQ(vxgetr(h_, n, rec, &st), v_BADREC) << n;
        EXPECT_EQ(_vexaerr, 401) << n;
        EXPECT_EQ(st, 7) << n;
        EXPECT_TRUE(plan.calls().empty()) << n;
    }
    EXPECT_EQ(get(50), data(50)) << "the buffer still holds the last record";
}

// Updates walk over the edges of 12-record loads, in and out of the buffer:
// a record the update buffer holds is changed in place with no transfer, one
// outside it (just before its first, just past its last) writes the buffer
// and loads the record's; the last record, one past the count and the
// numbers below 1 are checked the same way whatever the buffer holds.
TEST_F(Records, UpdatesAtTheBufferEdges) {
    open_with(50, 41);
    std::vector<int> model = range(1, 50);
    struct Step {
        int recno;
        int reads;
        int writes;
    };
    int id = 100;
    FaultPlan plan;
    const auto update = [&](const Step step) {
        plan.reset_record();
        ASSERT_EQ(vxupdr(h_, step.recno, data(++id).c_str()), SUCCESS) << step.recno;
        model[step.recno - 1] = id;
        EXPECT_EQ(plan.count(Call::read), step.reads) << "record " << step.recno;
        EXPECT_EQ(plan.count(Call::write), step.writes) << "record " << step.recno;
        EXPECT_EQ(get(step.recno), data(id)) << step.recno;
    };
    // Loads at 12, 24, 11, 50, then 1 (a read, so the next change is a read
    // buffer's first).
    for (const Step step : {Step{12, 1, 0}, Step{23, 0, 0}, Step{12, 0, 0}, Step{23, 0, 0}, Step{24, 1, 1},
                            Step{35, 0, 0}, Step{24, 0, 0}, Step{11, 1, 1}, Step{22, 0, 0}, Step{50, 1, 1},
                            Step{50, 0, 0}})
        update(step);
    for (const int32_t n : {51, 0, -1, INT32_MIN, INT32_MAX}) {
        plan.reset_record();
        _vexaerr = 0;
        EXPECT_EQ(vxupdr(h_, n, data(1).c_str()), v_BADREC) << n;
        EXPECT_EQ(_vexaerr, 701) << n;
        EXPECT_EQ(plan.count(Call::read) + plan.count(Call::write), 0) << n;
    }
    _vexaerr = 0;
    EXPECT_EQ(vxupdr(h_, 50, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 704);
    EXPECT_EQ(get(50), data(model[49])) << "a refused update changes nothing";
    plan.reset_record();
    EXPECT_EQ(get(1), data(1));
    EXPECT_EQ(plan.count(Call::write), 1) << "the read writes the changes first";
    for (const Step step : {Step{12, 0, 0}, Step{1, 0, 0}, Step{12, 0, 0}}) update(step);

    // After an append, the new record waiting in the buffer takes the update;
    // a counted record leaves the append to the flush of its load.
    _vexarecno = 0;
    ASSERT_EQ(vxputr(h_, -987, data(60).c_str()), SUCCESS);
    ASSERT_EQ(_vexarecno, 51);
    model.push_back(60);
    ASSERT_EQ(vxupdr(h_, 51, data(61).c_str()), SUCCESS);
    model.back() = 61;
    ASSERT_EQ(vxupdr(h_, 50, data(62).c_str()), SUCCESS);
    model[49] = 62;
    ASSERT_EQ(vxupdr(h_, 51, data(63).c_str()), SUCCESS);
    model.back() = 63;
    EXPECT_EQ(size(), 51);
    for (int n = 1; n <= 51; ++n) EXPECT_EQ(get(n), data(model[n - 1])) << n;
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    EXPECT_EQ(stored_records(read_file("R.DBF")), expected_records(model, 41));
}

// A record's data reaches the caller byte for byte and nothing around it is
// written, whatever the record length: the lengths around the copy's 16-byte
// pieces, short and long ones.  Appends store exactly the caller's bytes, in
// the buffer and on disk, and each gets its own number.
TEST(RecordWidths, EveryLengthIsCopiedExactlyInBothDirections) {
    TempDir dir;
    constexpr int kRecords = 60;
    constexpr std::size_t kGuard = 48;
    for (const int width : {1, 2, 15, 16, 17, 31, 32, 33, 40, 47, 48, 49, 63, 64, 65, 100, 254}) {
        const std::string at = "width " + std::to_string(width);
        make_file("W.DBF", one_field(static_cast<uint8_t>(width)), 0);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen("W.DBF", &h), SUCCESS) << at;
        // Reads into a buffer with guard bytes on both sides.
        const auto read_back = [&](int32_t n, uint8_t *status) {
            std::string area(kGuard + static_cast<std::size_t>(width) + kGuard, '\x5A');
            uint8_t st = 9;
            EXPECT_EQ(vxgetr(h, n, area.data() + kGuard, &st), SUCCESS) << at << " record " << n;
            EXPECT_EQ(area.substr(0, kGuard), std::string(kGuard, '\x5A')) << at << " record " << n;
            EXPECT_EQ(area.substr(kGuard + static_cast<std::size_t>(width)), std::string(kGuard, '\x5A'))
                << at << " record " << n;
            *status = st;
            return area.substr(kGuard, static_cast<std::size_t>(width));
        };
        uint8_t st = 9;
        for (int i = 1; i <= kRecords; ++i) {
            _vexarecno = 0;
            ASSERT_EQ(vxputr(h, -987, record_data(i, width).c_str()), SUCCESS) << at << " record " << i;
            EXPECT_EQ(_vexarecno, i) << at;
            // The record just appended, waiting or written, reads back.
            if (i % 7 == 0) {
                EXPECT_EQ(read_back(i, &st), record_data(i, width)) << at << " record " << i;
                EXPECT_EQ(st, 0) << at;
            }
        }
        for (const int n : {3, 31, kRecords}) ASSERT_EQ(vxdelete(h, n), SUCCESS) << at;
        ASSERT_EQ(vxclose(h), SUCCESS) << at;
        const Bytes b = read_file("W.DBF");
        std::vector<std::string> want = expected_records(range(1, kRecords), width);
        for (const int n : {3, 31, kRecords}) want[n - 1][0] = '*';
        EXPECT_EQ(stored_records(b), want) << at;
        EXPECT_EQ(b.size(), 66u + kRecords * (width + 1u) + 1) << at;

        ASSERT_EQ(vxopen("W.DBF", &h), SUCCESS) << at;
        for (int i = 1; i <= kRecords; ++i) {
            EXPECT_EQ(read_back(i, &st), record_data(i, width)) << at << " record " << i;
            EXPECT_EQ(st, i == 3 || i == 31 || i == kRecords ? 1 : 0) << at << " record " << i;
        }
        for (int i = kRecords; i >= 1; i -= 5) EXPECT_EQ(read_back(i, &st), record_data(i, width)) << at;
        ASSERT_EQ(vxclose(h), SUCCESS) << at;
    }
}

// Records that a file holds beyond its count (bytes left by another program,
// or a count written short): a load takes them into the buffer, but they are
// refused like any number past the end, and an append takes the first of
// their places.
TEST_F(Records, RecordsBehindTheCountAreNotHandedOut) {
    open_with(7);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    Bytes b = read_file("R.DBF");
    put_le32(b, 4, 5);
    write_file("R.DBF", b);
    ASSERT_EQ(vxopen("R.DBF", &h_), SUCCESS);
    EXPECT_EQ(get(5), data(5));
    for (const int32_t n : {6, 7, 8}) {
        char rec[kWidth];
        uint8_t st = 7;
        _vexaerr = 0;
        EXPECT_EQ(vxgetr(h_, n, rec, &st), v_BADREC) << n;
        EXPECT_EQ(_vexaerr, 401) << n;
        EXPECT_EQ(st, 7) << n;
    }
    EXPECT_EQ(size(), 5);
    ASSERT_EQ(vxputr(h_, -987, data(60).c_str()), SUCCESS);
    EXPECT_EQ(_vexarecno, 6);
    EXPECT_EQ(get(6), data(60));
    EXPECT_EQ(get(4), data(4));
    EXPECT_EQ(get(6), data(60)) << "written by the flush before the load";
    char rec[kWidth];
    uint8_t st = 7;
    EXPECT_EQ(vxgetr(h_, 7, rec, &st), v_BADREC);
    EXPECT_EQ(_vexaerr, 401);
}

// A file cut inside a record: the whole records before the cut read, the cut
// one and those after it that the count promises are v_ERROR 403, past the
// count v_BADREC 401; the entry keeps serving.
TEST_F(Records, AFileCutInsideARecord) {
    open_with(20);
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    Bytes b = read_file("R.DBF");
    b.resize(66 + 14 * 11 + 5);
    write_file("R.DBF", b);
    ASSERT_EQ(vxopen("R.DBF", &h_), SUCCESS);
    EXPECT_EQ(size(), 20);
    EXPECT_EQ(get(14), data(14));
    struct Case {
        int32_t recno;
        int16_t status;
        int16_t detail;
    };
    for (const Case c : {Case{15, v_ERROR, 403}, Case{20, v_ERROR, 403}, Case{21, v_BADREC, 401}}) {
        char rec[kWidth];
        uint8_t st = 7;
        _vexaerr = 0;
        EXPECT_EQ(vxgetr(h_, c.recno, rec, &st), c.status) << c.recno;
        EXPECT_EQ(_vexaerr, c.detail) << c.recno;
        EXPECT_EQ(st, 7) << c.recno;
    }
    EXPECT_EQ(get(1), data(1));
    EXPECT_EQ(get(14), data(14));
}

// Appends in a row after the buffer served other work: a read, an insertion,
// a change to a waiting append.  Each numbers its record, the waiting ones
// read back, and the file ends as a model of the calls says.
TEST_F(Records, AppendsAfterOtherWorkNumberAndStoreTheirRecords) {
    open_with(30);
    std::vector<int> model = range(1, 30);
    const auto append = [&](int id) {
        _vexarecno = 0;
        ASSERT_EQ(vxputr(h_, -987, data(id).c_str()), SUCCESS) << id;
        model.push_back(id);
        EXPECT_EQ(_vexarecno, static_cast<int32_t>(model.size())) << id;
    };
    EXPECT_EQ(get(5), data(5));
    append(31);
    EXPECT_EQ(get(31), data(31));
    append(32);
    EXPECT_EQ(get(2), data(2)) << "the load writes the appends first";
    append(33);
    append(34);
    ASSERT_EQ(vxputr(h_, 1, data(40).c_str()), SUCCESS);
    model.insert(model.begin(), 40);
    append(35);
    EXPECT_EQ(get(1), data(40));
    EXPECT_EQ(get(static_cast<int>(model.size())), data(35));
    ASSERT_EQ(vxupdr(h_, static_cast<int32_t>(model.size()), data(41).c_str()), SUCCESS);
    model.back() = 41;
    for (int id = 50; id < 50 + 60; ++id) append(id);
    EXPECT_EQ(get(static_cast<int>(model.size()) - 60), data(41));
    EXPECT_EQ(size(), static_cast<int32_t>(model.size()));
    ASSERT_EQ(vxclose(h_), SUCCESS);
    h_ = nullptr;
    const Bytes b = read_file("R.DBF");
    EXPECT_EQ(stored_records(b), expected_records(model, kWidth));
    EXPECT_EQ(b.size(), 66u + model.size() * 11 + 1);
    EXPECT_EQ(b.back(), 0x1A);
}

// Seeded random operations against a model of the file's records: every
// record read, every size, and finally the bytes on disk agree.
TEST_F(Records, RandomOperationsAgreeWithAModel) {
    for (const int width : {10, 63, 200}) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            TearDown();
            h_ = nullptr;
            open_with(0, width);
            std::mt19937 rng(seed * 7919 + static_cast<uint32_t>(width));
            std::vector<std::string> model;  // stored records, flag first
            int next = 1;
            for (int step = 0; step < 1500; ++step) {
                const int op = static_cast<int>(rng() % 100);
                const int n = static_cast<int>(model.size());
                const int pick = n ? static_cast<int>(rng() % n) + 1 : 0;
                const std::string at = "seed " + std::to_string(seed) + " width " +
                                       std::to_string(width) + " step " + std::to_string(step);
                if (op < 35 || n == 0) {
                    const int where = n == 0 || op % 3 ? -987 : static_cast<int>(rng() % (n + 1)) + 1;
                    const int id = next++;
                    ASSERT_EQ(vxputr(h_, where, data(id).c_str()), SUCCESS) << at;
                    const int pos = where == -987 ? n + 1 : where;
                    model.insert(model.begin() + (pos - 1), stored_record(id, width));
                } else if (op < 65) {
                    uint8_t st = 9;
                    std::string rec(static_cast<std::size_t>(width), '?');
                    ASSERT_EQ(vxgetr(h_, pick, rec.data(), &st), SUCCESS) << at;
                    ASSERT_EQ(rec, model[pick - 1].substr(1)) << at;
                    ASSERT_EQ(st, model[pick - 1][0] == ' ' ? 0 : 1) << at;
                } else if (op < 75) {
                    const int id = next++;
                    ASSERT_EQ(vxupdr(h_, pick, data(id).c_str()), SUCCESS) << at;
                    model[pick - 1] = stored_record(id, width);
                } else if (op < 82) {
                    ASSERT_EQ(vxdelete(h_, pick), SUCCESS) << at;
                    model[pick - 1][0] = '*';
                } else if (op < 87) {
                    ASSERT_EQ(vxrecall(h_, pick), SUCCESS) << at;
                    model[pick - 1][0] = ' ';
                } else if (op < 95) {
                    ASSERT_EQ(vxrmvr(h_, pick), SUCCESS) << at;
                    model.erase(model.begin() + (pick - 1));
                } else if (op < 98) {
                    ASSERT_EQ(vxflush(h_), SUCCESS) << at;
                } else {
                    int32_t s = -1;
                    ASSERT_EQ(vxsize(h_, &s), SUCCESS);
                    ASSERT_EQ(s, n) << at;
                }
            }
            ASSERT_EQ(vxclose(h_), SUCCESS);
            h_ = nullptr;
            const Bytes b = read_file("R.DBF");
            EXPECT_EQ(stored_records(b), model) << "seed " << seed << " width " << width;
            EXPECT_EQ(b.at(66 + model.size() * (width + 1)), 0x1A);
        }
    }
}

}  // namespace
}  // namespace vexa::test
