// The record buffer seen from outside, through the seam's call record: when
// records reach the disk, how loads are placed, how moves are cut into
// pieces, and that record operations take no heap memory.
#include <gtest/gtest.h>

#include "data/data_table.h"
#include "data/dbf_fixture.h"
#include "data/record_read.h"
#include "support/fault_plan.h"

namespace vexa::test {
namespace {

// The calls of a kind made on one descriptor: a move's calls on the data
// file, its journal's left aside (the journal's own tests look at those).
std::vector<CallRecord> on(const FaultPlan &plan, Call kind, int fd) {
    std::vector<CallRecord> out;
    for (const CallRecord &c : plan.calls_of(kind))
        if (c.fd == fd) out.push_back(c);
    return out;
}

TEST(BufferCalls, The46thAppendOfElevenByteRecordsWritesAllOfThemAndTheMark) {
    TempDir dir;
    make_file("A.DBF", one_field(10), 0);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("A.DBF", &h), SUCCESS);
    FaultPlan plan;
    for (int i = 1; i <= 45; ++i) ASSERT_EQ(vxputr(h, -987, record_data(i, 10).c_str()), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0) << "45 records wait in the buffer";
    ASSERT_EQ(vxputr(h, -987, record_data(46, 10).c_str()), SUCCESS);
    const auto writes = plan.calls_of(Call::write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].asked, 46 * 11 + 1) << "46 records and the 0x1A in one write";
    EXPECT_EQ(writes[1].asked, 4) << "then the count";
    const auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[0].asked, 66);
    EXPECT_EQ(seeks[1].asked, 4);
    EXPECT_EQ(plan.system_calls(), 2) << "two positioned writes, no separate seeks";
    const Bytes b = read_file("A.DBF");
    EXPECT_EQ(le32(b, 4), 46u);
    EXPECT_EQ(stored_records(b), expected_records(range(1, 46), 10));
    EXPECT_EQ(b.size(), 66u + 46 * 11 + 1);
    ASSERT_EQ(vxclose(h), SUCCESS);
}

// Records of 42 bytes: twelve to a 512-byte buffer.  Each twelfth append
// costs one data write and one count write, and no record operation takes
// heap memory.
TEST(BufferCalls, TwelveFortyTwoByteAppendsPerDataWriteAndNoAllocation) {
    TempDir dir;
    const std::vector<vxFIELD> fs = {field("NAME", 'C', 20), field("AMOUNT", 'N', 12, 2), field("DAY", 'D', 8),
                                     field("FLAG", 'L', 1)};
    make_file("B.DBF", fs, 0);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("B.DBF", &h), SUCCESS);
    FaultPlan plan;
    for (int i = 1; i <= 12 * 50; ++i) {
        ASSERT_EQ(vxputr(h, -987, record_data(i, 41).c_str()), SUCCESS);
        EXPECT_EQ(plan.count(Call::write), 2 * (i / 12)) << "after append " << i;
    }
    for (const CallRecord &w : plan.calls_of(Call::write)) EXPECT_TRUE(w.asked == 12 * 42 + 1 || w.asked == 4);
    char rec[41];
    uint8_t st = 0;
    for (int i = 1; i <= 600; i += 5) ASSERT_EQ(vxgetr(h, i, rec, &st), SUCCESS);
    for (int i = 1; i <= 600; i += 3) ASSERT_EQ(vxupdr(h, i, rec), SUCCESS);
    ASSERT_EQ(vxdelete(h, 7), SUCCESS);
    ASSERT_EQ(vxrecall(h, 7), SUCCESS);
    ASSERT_EQ(vxputr(h, 3, rec), SUCCESS);
    ASSERT_EQ(vxflush(h), SUCCESS);
    EXPECT_EQ(plan.count(Call::allocate), 1) << "only the insert's move takes its transfer buffer";
    EXPECT_EQ(plan.live_blocks(), 0);
    ASSERT_EQ(vxclose(h), SUCCESS);
}

// Record length 64 (bufsize 512, perbuf 7, 8 records per load), 100 records.
TEST(BufferCalls, BackwardReadsLoadTheBlockEndingAtTheRecord) {
    TempDir dir;
    make_file("K.DBF", one_field(63), 100);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("K.DBF", &h), SUCCESS);
    char rec[63];
    uint8_t st = 9;
    FaultPlan plan;
    ASSERT_EQ(data::readrec(h, 50, data::Direction::backward, rec, &st), SUCCESS);
    EXPECT_EQ(std::string(rec, 63), record_data(50, 63));
    auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].asked, 66 + 43 * 64) << "the load starts at record 44";
    ASSERT_EQ(plan.count(Call::read), 1);
    EXPECT_EQ(plan.calls_of(Call::read)[0].asked, 512);
    // Records 44 to 51 are now in the buffer, in either direction.
    for (int i = 51; i >= 44; --i) {
        ASSERT_EQ(data::readrec(h, i, data::Direction::backward, rec, &st), SUCCESS);
        EXPECT_EQ(std::string(rec, 63), record_data(i, 63));
    }
    ASSERT_EQ(vxgetr(h, 51, rec, &st), SUCCESS);
    EXPECT_EQ(plan.count(Call::seek), 1);
    ASSERT_EQ(data::readrec(h, 43, data::Direction::backward, rec, &st), SUCCESS);
    EXPECT_EQ(plan.calls_of(Call::seek).back().asked, 66 + 36 * 64) << "43 loads 37 to 44";

    plan.reset_record();
    ASSERT_EQ(data::readrec(h, 5, data::Direction::backward, rec, &st), SUCCESS);
    EXPECT_EQ(std::string(rec, 63), record_data(5, 63));
    EXPECT_EQ(plan.calls_of(Call::seek).at(0).asked, 66) << "5 loads 1 to 8";
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(vxgetr(h, i, rec, &st), SUCCESS);
    EXPECT_EQ(plan.count(Call::seek), 1);
    ASSERT_EQ(vxgetr(h, 9, rec, &st), SUCCESS);
    EXPECT_EQ(plan.count(Call::seek), 2);
    ASSERT_EQ(vxclose(h), SUCCESS);
}

TEST(BufferCalls, ForwardReadOfTheLastRecordLoadsOnlyWhatExists) {
    TempDir dir;
    make_file("F.DBF", one_field(63), 100);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("F.DBF", &h), SUCCESS);
    char rec[63];
    uint8_t st = 9;
    FaultPlan plan;
    ASSERT_EQ(vxgetr(h, 100, rec, &st), SUCCESS);
    EXPECT_EQ(std::string(rec, 63), record_data(100, 63));
    const auto reads = plan.calls_of(Call::read);
    ASSERT_GE(reads.size(), 1u);
    EXPECT_EQ(reads[0].asked, 512);
    EXPECT_EQ(reads[0].result, 65) << "record 100 and the end mark";
    // Only record 100 is held: 99 needs a load of its own.
    ASSERT_EQ(vxgetr(h, 99, rec, &st), SUCCESS);
    EXPECT_EQ(plan.count(Call::seek), 2);
    ASSERT_EQ(vxclose(h), SUCCESS);
}

TEST(BufferCalls, RemovingRecordOneOfAThousandMoves99901BytesInOnePieceOfItsOwnSize) {
    TempDir dir;
    make_file("M.DBF", one_field(99), 1000);
    const Bytes before = read_file("M.DBF");
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("M.DBF", &h), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(vxrmvr(h, 1), SUCCESS);
    const int fd = h->fd;
    const auto reads = on(plan, Call::read, fd);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].asked, 99901);
    EXPECT_EQ(reads[0].result, 99901);
    const auto writes = on(plan, Call::write, fd);
    ASSERT_EQ(writes.size(), 2u) << "the piece and the count";
    EXPECT_EQ(writes[0].asked, 99901);
    EXPECT_EQ(writes.back().asked, 4);
    // A positioned read and a positioned write per piece, the positioning at
    // the records before the move and back at the kept records after it, the
    // count's positioned write, and the journal's one positioned write.
    EXPECT_EQ(plan.system_calls(), 2 + 2 + 1 + 1);
    EXPECT_EQ(plan.count(Call::allocate), 1);
    EXPECT_EQ(plan.calls_of(Call::allocate)[0].asked, 99901 + 80 + 32)
        << "a buffer no larger than the tail and its journal record";
    EXPECT_EQ(plan.live_blocks(), 0) << "the transfer buffer is given back";
    const auto cuts = plan.calls_of(Call::truncate);
    ASSERT_EQ(cuts.size(), 1u) << "the stale copy of record 1000 is cut off";
    EXPECT_EQ(cuts[0].asked, 66 + 999 * 100 + 1);
    const Bytes after = read_file("M.DBF");
    EXPECT_EQ(after.size(), before.size() - 100);
    EXPECT_EQ(le32(after, 4), 999u);
    EXPECT_EQ(stored_records(after), expected_records(range(2, 1000), 99));
    EXPECT_EQ(after[66 + 999 * 100], 0x1A);
    ASSERT_EQ(vxclose(h), SUCCESS);
}

TEST(BufferCalls, RemovingTheLastOfTenMovesOnlyTheMark) {
    TempDir dir;
    make_file("T.DBF", one_field(10), 10);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("T.DBF", &h), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(vxrmvr(h, 10), SUCCESS);
    const auto reads = on(plan, Call::read, h->fd);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].asked, 1);
    const auto writes = on(plan, Call::write, h->fd);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].asked, 1);
    // The piece is read at 176 (behind record 10) and written 11 bytes lower.
    bool wrote_at_165 = false;
    const auto &calls = plan.calls();
    for (std::size_t i = 0; i + 1 < calls.size(); ++i)
        if (calls[i].kind == Call::seek && calls[i + 1].kind == Call::write && calls[i + 1].asked == 1)
            wrote_at_165 = calls[i].asked == 165;
    EXPECT_TRUE(wrote_at_165);
    const Bytes b = read_file("T.DBF");
    EXPECT_EQ(le32(b, 4), 9u);
    EXPECT_EQ(b[165], 0x1A);
    EXPECT_EQ(b.size(), 66u + 9 * 11 + 1) << "nothing is left behind the end mark";
    ASSERT_EQ(vxclose(h), SUCCESS);
}

TEST(BufferCalls, TwoInsertsAtThreeOfFiveMoveTheTailOnceAndWriteTheGap) {
    TempDir dir;
    make_file("I.DBF", one_field(10), 5);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("I.DBF", &h), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(vxputr(h, 3, record_data(30, 10).c_str()), SUCCESS);
    ASSERT_EQ(vxputr(h, 4, record_data(40, 10).c_str()), SUCCESS);
    EXPECT_TRUE(plan.calls().empty());
    ASSERT_EQ(vxflush(h), SUCCESS);
    // Tail of records 3 to 5 and the mark: 34 bytes, moved up by 22.
    const auto reads = on(plan, Call::read, h->fd);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].asked, 34);
    const auto writes = on(plan, Call::write, h->fd);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].asked, 34);
    EXPECT_EQ(writes[1].asked, 22);
    EXPECT_EQ(writes[2].asked, 4);
    const auto seeks = on(plan, Call::seek, h->fd);
    std::vector<int64_t> offsets;
    for (const auto &s : seeks) offsets.push_back(s.asked);
    EXPECT_EQ(offsets, (std::vector<int64_t>{66, 88, 110, 88, 4}));
    EXPECT_EQ(stored_records(read_file("I.DBF")), expected_records({1, 2, 30, 40, 3, 4, 5}, 10));
    ASSERT_EQ(vxclose(h), SUCCESS);
}

}  // namespace
}  // namespace vexa::test
