#include "frame/frame.h"

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/seam.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"

namespace {

using vexa::test::Call;
using vexa::test::FaultPlan;

TEST(Failure, SetsTheDetailThatOutlivesLaterSuccess) {
    EXPECT_EQ(vexa::fail(v_BADREC, 401), v_BADREC);
    EXPECT_EQ(_vexaerr, 401);
    const int16_t later = SUCCESS;  // a successful operation touches nothing
    EXPECT_EQ(later, SUCCESS);
    EXPECT_EQ(_vexaerr, 401);
}

TEST(Failure, TheFirstDetailStandsWhenOneFailureLeadsToAnother) {
    const int16_t flushed = vexa::fail(v_WTFAIL, 1203);
    EXPECT_EQ(vexa::fail_after(flushed, v_ERROR, 302), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1203);
    EXPECT_EQ(vexa::fail_after(SUCCESS, v_ERROR, 302), v_ERROR);
    EXPECT_EQ(_vexaerr, 302);
}

TEST(ByteOrder, LongsAreLittleEndian) {
    const uint8_t in[4] = {1, 2, 3, 4};
    EXPECT_EQ(vexa::getlong(in), 67305985);
    uint8_t out[4] = {9, 9, 9, 9};
    vexa::putlong(5, out);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    vexa::putlong(-987, out);
    EXPECT_EQ(vexa::getlong(out), -987);
    const uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(vexa::getlong(high), 2147483647);
    const uint8_t two[2] = {0x41, 0x01};
    EXPECT_EQ(vexa::getshort(two), 0x141);
}

class Transfers : public ::testing::Test {
protected:
    vexa::test::TempDir dir;
    int fd = -1;
    void open_file_of(int bytes) {
        vexa::test::write_file("f", vexa::test::Bytes(bytes, 'x'));
        fd = ::open("f", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(Transfers, LongreadAsksInPiecesAndStopsAtEndOfFile) {
    open_file_of(30000);
    std::vector<char> buf(40000);
    FaultPlan plan;
    EXPECT_EQ(vexa::longread(fd, buf.data(), 40000), 30000);
    const auto reads = plan.calls_of(Call::read);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].asked, 27648);
    EXPECT_EQ(reads[0].result, 27648);
    EXPECT_EQ(reads[1].asked, 12352);
    EXPECT_EQ(reads[1].result, 2352);
    EXPECT_EQ(reads[2].asked, 10000);
    EXPECT_EQ(reads[2].result, 0);
    EXPECT_EQ(vexa::longread(fd, buf.data(), 100), 0) << "from end of file";
}

TEST_F(Transfers, LongreadReportsAnError) {
    open_file_of(100);
    char buf[100];
    FaultPlan plan;
    plan.fail_nth(Call::read, 1);
    EXPECT_EQ(vexa::longread(fd, buf, 100), -1);
}

TEST_F(Transfers, LongwriteCarriesOnAfterAShortWrite) {
    open_file_of(0);
    std::vector<char> data(30000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    {
        FaultPlan plan;
        plan.shorten_nth_write(1, 1000);
        EXPECT_EQ(vexa::longwrite(fd, data.data(), 30000), 30000);
        const auto writes = plan.calls_of(Call::write);
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0].asked, 27648);
        EXPECT_EQ(writes[0].result, 1000);
        EXPECT_EQ(writes[1].asked, 27648);
        EXPECT_EQ(writes[2].asked, 30000 - 1000 - 27648);
    }
    const auto back = vexa::test::read_file("f");
    ASSERT_EQ(back.size(), 30000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), reinterpret_cast<const uint8_t *>(data.data())));
}

TEST_F(Transfers, LongwriteFailsWhenAWriteStoresNothing) {
    open_file_of(0);
    char data[100] = {};
    {
        FaultPlan plan;
        plan.shorten_nth_write(1, 0);
        EXPECT_EQ(vexa::longwrite(fd, data, 100), -1);
    }
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, 1);
        EXPECT_EQ(vexa::longwrite(fd, data, 100), -1);
    }
}

// Positioned transfers leave the file offset alone, carry on after a short
// write at the right place, and tell a refused offset from a failed transfer.
TEST_F(Transfers, PositionedTransfersWorkAtTheirOffsetAndLeaveTheFileOffset) {
    open_file_of(1000);
    std::vector<char> data(600);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    {
        FaultPlan plan;
        plan.shorten_nth_write(1, 100);
        EXPECT_EQ(vexa::longwrite_at(fd, data.data(), 600, 512), 600);
        const auto writes = plan.calls_of(Call::write);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[1].asked, 500);
        const auto seeks = plan.calls_of(Call::seek);
        ASSERT_EQ(seeks.size(), 2u);
        EXPECT_EQ(seeks[1].asked, 612) << "the rest goes after what was stored";
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the file offset did not move";
    std::vector<char> back(700, 0);
    EXPECT_EQ(vexa::longread_at(fd, back.data(), 700, 512), 600) << "short only at end of file";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    {
        FaultPlan plan;
        plan.fail_nth(Call::seek, 1);
        EXPECT_EQ(vexa::longread_at(fd, back.data(), 10, 0), vexa::sys::kBadOffset);
        EXPECT_EQ(vexa::longwrite_at(fd, data.data(), 10, 0), 10) << "only the first positioning fails";
    }
    {
        FaultPlan plan;
        plan.fail_nth(Call::read, 1);
        EXPECT_EQ(vexa::longread_at(fd, back.data(), 10, 0), -1);
        plan.fail_nth(Call::write, 1);
        EXPECT_EQ(vexa::longwrite_at(fd, data.data(), 10, 0), -1);
    }
    EXPECT_EQ(vexa::sys::posix_seam.read_at(fd, back.data(), 10, -1), vexa::sys::kBadOffset);
}

TEST(Today, MatchesTheLocalDate) {
    std::time_t before = std::time(nullptr);
    uint8_t month = 0, day = 0, year = 0;
    vexa::today(&month, &day, &year);
    std::tm local{};
    localtime_r(&before, &local);
    // Guard the rare run that straddles midnight.
    if (local.tm_mday != day) {
        before = std::time(nullptr);
        localtime_r(&before, &local);
    }
    EXPECT_EQ(month, local.tm_mon + 1);
    EXPECT_EQ(day, local.tm_mday);
    EXPECT_EQ(year, static_cast<uint8_t>(local.tm_year));
}

TEST(Seam, ExclusiveOpenRefusesASecondOpen) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", {1, 2, 3});
    const int first = vexa::sys::open_exclusive("f");
    ASSERT_GE(first, 0);
    EXPECT_EQ(vexa::sys::open_exclusive("f"), -1);
    vexa::sys::close(first);
    const int again = vexa::sys::open_exclusive("f");
    EXPECT_GE(again, 0);
    vexa::sys::close(again);
}

TEST(Seam, FaultPlanRecordsAndRestores) {
    {
        FaultPlan plan;
        plan.fail_nth(Call::allocate, 2);
        void *a = vexa::sys::allocate(10);
        void *b = vexa::sys::allocate(20);
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_EQ(plan.live_blocks(), 1);
        vexa::sys::release(a);
        EXPECT_EQ(plan.live_blocks(), 0);
        EXPECT_TRUE(plan.fired());
        EXPECT_EQ(plan.count(Call::allocate), 2);
    }
    void *c = vexa::sys::allocate(10);
    EXPECT_NE(c, nullptr);
    vexa::sys::release(c);
}

}  // namespace
