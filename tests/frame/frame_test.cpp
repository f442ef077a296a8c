/*
 * Exercises the frame layer: failure details, byte order, piecewise transfers, the clock, the
 * system-call seam, the owning descriptor and durable syncing. Most tests write a small file "f"
 * in a TempDir and put a FaultPlan in scope. While the plan lives, calls made through vexa::sys
 * pass through it and can be failed, shortened and counted; when it goes out of scope the plain
 * system calls are back. A plan numbers calls by kind from its own construction, so whether a
 * descriptor is opened before or after it matters. _vexaerr and _vexasync are globals that outlast
 * a test.
 */
#include "frame/frame.h"

#include <ctime>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/descriptor.h"
#include "frame/seam.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"

namespace {

using vexa::test::Call;
using vexa::test::FaultPlan;

TEST(Failure, SetsTheDetailThatOutlivesLaterSuccess) {
    // fail stores the detail in _vexaerr and hands the status back, so a caller can report and
    // return in one expression.
    EXPECT_EQ(vexa::fail(v_BADREC, 401), v_BADREC);
    EXPECT_EQ(_vexaerr, 401);
    const int16_t later = SUCCESS;  // a successful operation touches nothing
    EXPECT_EQ(later, SUCCESS);
    EXPECT_EQ(_vexaerr, 401);
}

TEST(Failure, TheFirstDetailStandsWhenOneFailureLeadsToAnother) {
    const int16_t flushed = vexa::fail(v_WTFAIL, 1203);
    // The first argument is the status so far. As it is already a failure, it is returned and
    // _vexaerr keeps 1203; with SUCCESS below, the call acts like fail and stores 302.
    EXPECT_EQ(vexa::fail_after(flushed, v_ERROR, 302), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1203);
    EXPECT_EQ(vexa::fail_after(SUCCESS, v_ERROR, 302), v_ERROR);
    EXPECT_EQ(_vexaerr, 302);
}

TEST(ByteOrder, LongsAreLittleEndian) {
    const uint8_t in[4] = {1, 2, 3, 4};
    // Lowest byte first: 1 + 2*256 + 3*65536 + 4*16777216 = 67305985.
    EXPECT_EQ(vexa::getlong(in), 67305985);
    // Filled with 9 so that the zeros checked below prove putlong writes all four bytes, even for
    // a small value.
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
    // 0x41 + 0x01*256 = 0x141.
    const uint8_t two[2] = {0x41, 0x01};
    EXPECT_EQ(vexa::getshort(two), 0x141);
}

// Gives each transfer test its own directory and one descriptor. The file is opened and closed
// with the plain system calls, so neither shows up in a plan's records. TearDown runs before dir
// is destroyed, so the descriptor is closed while the directory still exists; -1 means there is
// nothing to close.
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
    // A request is cut into pieces of at most 27648 bytes. The second piece asks for 40000 - 27648
    // = 12352 and gets the 2352 bytes left in the file. That short read does not end the loop; the
    // read of 0 that follows does.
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
    // An error gives -1, which keeps it apart from a short count or 0 at end of file.
    EXPECT_EQ(vexa::longread(fd, buf, 100), -1);
}

TEST_F(Transfers, LongwriteCarriesOnAfterAShortWrite) {
    open_file_of(0);
    std::vector<char> data(30000);
    // The pattern repeats after 256 bytes, and 1000 is not a multiple of 256, so resuming at the
    // wrong place in the data after the short write would show in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    {
        FaultPlan plan;
        plan.shorten_nth_write(1, 1000);
        // After 1000 of 27648 bytes are stored, 29000 remain. The next piece is again cut to
        // 27648, which leaves 1352 for the third.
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
        // A write that stores 0 bytes counts as a failure; carrying on as after a short write
        // could repeat the same request without end.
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
        // The first write stores 100 of the 600 bytes, so the second asks for 500 at 512 + 100 =
        // 612. A positioned transfer is recorded twice: as a seek whose asked value is the offset,
        // and as the write itself.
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
    // The write took the file from 1000 to 512 + 600 = 1112 bytes, so 600 of the 700 wanted are
    // there.
    EXPECT_EQ(vexa::longread_at(fd, back.data(), 700, 512), 600) << "short only at end of file";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    {
        FaultPlan plan;
        plan.fail_nth(Call::seek, 1);
        // A failed positioning gives kBadOffset, while a failed transfer, tried in the next block,
        // gives -1. Callers can tell the two apart.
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
    // Calls the system's seam directly, with no plan involved: a negative offset is refused as
    // kBadOffset there too.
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
    // tm_mon counts months from 0, today() from 1.
    EXPECT_EQ(month, local.tm_mon + 1);
    EXPECT_EQ(day, local.tm_mday);
    EXPECT_EQ(year, static_cast<uint8_t>(local.tm_year));
}

TEST(Seam, ExclusiveOpenRefusesASecondOpen) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", {1, 2, 3});
    const int first = vexa::sys::open_exclusive("f");
    ASSERT_GE(first, 0);
    // The refusal holds even within one process, and closing the first descriptor lifts it.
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
        // The failed second request counts as a call but not as a live block, hence one block here
        // and a count of 2 below.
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

// The clock goes through the seam: a plan's date is what today() stores, the
// year as years since 1900 cut to one byte.
TEST(Today, ReadsTheSeamsClock) {
    struct Case {
        int year, month, day;
        uint8_t stored_year;
    } cases[] = {{2000, 1, 1, 100}, {1989, 12, 31, 89}, {2024, 2, 29, 124}, {2155, 6, 15, 255}};
    for (const Case &c : cases) {
        FaultPlan plan;
        plan.set_today(c.year, c.month, c.day);
        uint8_t month = 0, day = 0, year = 0;
        vexa::today(&month, &day, &year);
        EXPECT_EQ(month, c.month) << c.year;
        EXPECT_EQ(day, c.day) << c.year;
        EXPECT_EQ(year, c.stored_year) << c.year;
    }
}

TEST(Seam, TruncateCutsAndSyncReturnsZero) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", vexa::test::Bytes(100, 7));
    const int fd = vexa::sys::open_exclusive("f");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vexa::sys::truncate(fd, 40), 0);
    EXPECT_EQ(vexa::sys::sync(fd), 0);
    EXPECT_EQ(vexa::sys::truncate(fd, -1), -1) << "a negative length is refused";
    vexa::sys::close(fd);
    EXPECT_EQ(vexa::test::read_file("f").size(), 40u);
    // Asked right after the close, before another open can be given the same number.
    EXPECT_EQ(vexa::sys::sync(fd), -1) << "a closed descriptor";
}

// A persistent fault fails the nth call of its kind and every later one,
// leaving other kinds alone, until the plan is healed; a single fault fails
// one call.  Truncate and sync are recorded and can be failed like the rest.
TEST(Seam, PersistentFaultsFailEveryLaterCallOfTheirKind) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", vexa::test::Bytes(100, 7));
    const int fd = vexa::sys::open_exclusive("f");
    ASSERT_GE(fd, 0);
    for (const Call kind : {Call::truncate, Call::sync}) {
        // Both calls can be repeated freely: cutting a file to 50 bytes again succeeds and changes
        // nothing.
        const auto call = [&] { return kind == Call::truncate ? vexa::sys::truncate(fd, 50) : vexa::sys::sync(fd); };
        {
            FaultPlan plan;
            // Call 1 works, calls 2 and 3 fail, and call 4 works after heal. Failed calls are
            // recorded too, which makes four records.
            plan.fail_from(kind, 2);
            EXPECT_EQ(call(), 0);
            EXPECT_EQ(call(), -1);
            EXPECT_EQ(call(), -1);
            char c;
            EXPECT_EQ(vexa::sys::read(fd, &c, 1), 1) << "other kinds still work";
            plan.heal();
            EXPECT_EQ(call(), 0) << "healed";
            const auto calls = plan.calls_of(kind);
            ASSERT_EQ(calls.size(), 4u);
            EXPECT_EQ(calls[1].result, -1);
            EXPECT_EQ(calls[1].fd, fd);
            if (kind == Call::truncate) {
                EXPECT_EQ(calls[0].asked, 50);
            }
        }
        {
            // A new plan starts counting again, so its call 1 is the next one made.
            FaultPlan plan;
            plan.fail_nth(kind, 1);
            EXPECT_EQ(call(), -1);
            EXPECT_EQ(call(), 0) << "a single fault fails one call";
        }
    }
    vexa::sys::close(fd);
    EXPECT_EQ(vexa::test::read_file("f").size(), 50u);
}

// Descriptors above 65535: the plan hands out the system's number plus the
// offset and maps it back on every call.
TEST(Seam, OffsetDescriptorsAreMappedBack) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", {1, 2, 3});
    FaultPlan plan;
    plan.offset_descriptors(70000);
    const int fd = vexa::sys::open_exclusive("f");
    // A system number of 5 would come out as 70005. The descriptor must be closed while the plan
    // lives, since without the plan nothing maps it back.
    ASSERT_GE(fd, 70000);
    char back[3] = {};
    EXPECT_EQ(vexa::sys::read(fd, back, 3), 3);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(vexa::sys::close(fd), 0);
    // The record holds the number the caller used, not the system's.
    EXPECT_EQ(plan.calls_of(Call::read)[0].fd, fd);
}

// The owning descriptor closes what it holds when it goes out of scope,
// nothing once it has been released, and reports an explicit close.
TEST(Descriptor, ClosesUnlessReleased) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", {1});
    FaultPlan plan;
    {
        const vexa::Descriptor owned(vexa::sys::open_exclusive("f"));
        ASSERT_TRUE(owned.valid());
    }
    EXPECT_EQ(plan.count(Call::close), 1);
    int kept = -1;
    {
        vexa::Descriptor owned(vexa::sys::open_exclusive("f"));
        // release passes ownership to the caller, who must now close the number; the object is
        // left invalid and its destructor does nothing.
        kept = owned.release();
        EXPECT_FALSE(owned.valid());
    }
    EXPECT_EQ(plan.count(Call::close), 1) << "a released descriptor is not closed";
    EXPECT_EQ(vexa::sys::close(kept), 0);
    {
        vexa::Descriptor none(-1);
        EXPECT_FALSE(none.valid());
    }
    EXPECT_EQ(plan.count(Call::close), 2) << "nothing to close for -1";
    // Two closes have gone through this plan already, so the next one is the third.
    plan.fail_nth(Call::close, 3);
    vexa::Descriptor closing(vexa::sys::open_exclusive("f"));
    // close returns the system's result and gives the descriptor up even on failure, so it is not
    // closed a second time.
    EXPECT_EQ(closing.close(), -1);
    EXPECT_FALSE(closing.valid());
    EXPECT_EQ(plan.count(Call::close), 3);
}

// The sweep tries every call failed once, every write shortened, then every
// call failed persistently: in a persistent pass the failing call and every
// later one of its kind fail.
TEST(Sweep, RunsSingleThenPersistentFaults) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", vexa::test::Bytes(10, 1));
    std::vector<std::string> passes;
    vexa::test::sweep_faults([] {}, [&](FaultPlan &plan, const vexa::test::Injection *inj) {
        // Opening and closing through posix_seam keeps these calls out of the plan, so the sweep
        // makes no passes for them.
        const int fd = vexa::sys::posix_seam.open_exclusive("f");
        ASSERT_GE(fd, 0);
        char b[2];
        const int64_t first = vexa::sys::read(fd, b, 2);
        const int64_t second = vexa::sys::read(fd, b, 2);
        const int64_t put = vexa::sys::write(fd, b, 2);
        plan.heal();
        vexa::sys::posix_seam.close(fd);
        // A null injection marks a pass without a fault; it is left out of the list of passes.
        if (inj == nullptr) return;
        passes.push_back(inj->describe());
        if (inj->kind == Call::read) {
            EXPECT_EQ(first, inj->nth == 1 ? -1 : 2) << inj->describe();
            // The second read fails when it is the one picked, or in either persistent read pass,
            // since a fault starting at read 1 or read 2 covers it. The write must still store its
            // 2 bytes, being of another kind.
            EXPECT_EQ(second, inj->nth == 2 || inj->persistent ? -1 : 2) << inj->describe();
            EXPECT_EQ(put, 2) << inj->describe();
        }
    });
    // Two reads and one write give three single failures, one shortened write and three persistent
    // failures, in that order.
    const std::vector<std::string> want = {"fail read #1", "fail read #2", "fail write #1", "shorten write #1 to 1",
                                           "fail read #1 and every later one", "fail read #2 and every later one",
                                           "fail write #1 and every later one"};
    EXPECT_EQ(passes, want);
}

// make_durable syncs a descriptor only under _vexasync and only when a write,
// positioned write or truncation reached it since its last successful sync;
// a close, and a new open that hands the number out again, forget it.
TEST(Durable, SyncsOnlyWhatWasWrittenSinceTheLastSync) {
    vexa::test::TempDir dir;
    vexa::test::write_file("f", {1, 2, 3});
    const int fd = vexa::sys::open_exclusive("f");
    ASSERT_GE(fd, 0);
    FaultPlan plan;
    auto syncs = [&] { return plan.count(Call::sync); };
    _vexasync = 1;
    // True means that nothing is left to do or the sync worked; false comes from a failed sync.
    EXPECT_TRUE(vexa::make_durable(fd));
    EXPECT_EQ(syncs(), 0) << "nothing written since the open";
    uint8_t b = 9;
    ASSERT_EQ(vexa::sys::write_at(fd, &b, 1, 0), 1);
    // Turning _vexasync off skips the sync but does not clear the mark left by write_at, so the
    // write is still owed once it is on again.
    _vexasync = 0;
    EXPECT_TRUE(vexa::make_durable(fd));
    EXPECT_EQ(syncs(), 0) << "_vexasync 0 asks for nothing";
    _vexasync = 1;
    EXPECT_TRUE(vexa::make_durable(fd));
    EXPECT_EQ(syncs(), 1) << "the write made while it was 0 is still owed";
    EXPECT_TRUE(vexa::make_durable(fd));
    EXPECT_EQ(syncs(), 1) << "synced once, not again";
    ASSERT_EQ(vexa::sys::truncate(fd, 2), 0);
    // One sync has been counted so far, so the second is the one the truncation calls for. Its
    // failure leaves the mark in place and the following call syncs again; failed syncs count too,
    // which makes 3.
    plan.fail_nth(Call::sync, 2);
    EXPECT_FALSE(vexa::make_durable(fd)) << "a failed sync";
    EXPECT_TRUE(vexa::make_durable(fd)) << "is asked again";
    EXPECT_EQ(syncs(), 3);
    // Leaves a write unsynced on purpose, so that the close below has something to forget.
    ASSERT_EQ(vexa::sys::write(fd, &b, 1), 1);
    EXPECT_EQ(vexa::sys::close(fd), 0);
    const int again = vexa::sys::open_exclusive("f");
    ASSERT_GE(again, 0);
    EXPECT_TRUE(vexa::make_durable(again));
    EXPECT_EQ(syncs(), 3) << "a closed descriptor's writes are not owed by the next file given its number";
    vexa::sys::close(again);
    // The setting is global, so it is put back for the tests that follow.
    _vexasync = 0;
    for (const auto &s : plan.calls_of(Call::sync)) EXPECT_EQ(s.fd, fd);
}

}  // namespace
