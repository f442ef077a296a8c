#include "frame/side_file.h"

#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/seam.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"

namespace {

using vexa::test::Call;
using vexa::test::FaultPlan;

bool exists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

TEST(JournalName, SitsBesideTheFileUnderItsName) {
    vexa::test::TempDir dir;
    char name[vexa::kMaxSideName];
    ASSERT_TRUE(vexa::journal_name("/data/2026/sales.dbf", name));
    EXPECT_STREQ(name, "/data/2026/sales.dbf-journal");
    // A relative name is the working directory's, as the open saw it.
    ASSERT_TRUE(vexa::journal_name("SALES.NDX", name));
    EXPECT_EQ(std::string(name), dir.path() + "/SALES.NDX-journal");
    ASSERT_TRUE(vexa::journal_name("sub/../S.DBF", name));
    EXPECT_EQ(std::string(name), dir.path() + "/sub/../S.DBF-journal");
}

TEST(JournalName, StaysBesideTheFileWhenTheProgramChangesDirectory) {
    vexa::test::TempDir dir;
    ASSERT_EQ(::mkdir("elsewhere", 0777), 0);
    vexa::test::write_file("SALES.NDX", {0});
    vexa::test::write_file("elsewhere/SALES.NDX", {0});
    char name[vexa::kMaxSideName];
    ASSERT_TRUE(vexa::journal_name("SALES.NDX", name));
    ASSERT_EQ(::chdir("elsewhere"), 0);
    vexa::test::write_file(name, {1});
    EXPECT_FALSE(exists("SALES.NDX-journal")) << "not beside the other file of that name";
    EXPECT_TRUE(exists((dir.path() + "/SALES.NDX-journal").c_str()));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
}

TEST(JournalName, RefusesAPathWithNoRoomForTheSuffix) {
    char name[vexa::kMaxSideName];
    const std::string longest(vexa::kMaxSideName - sizeof vexa::kJournalSuffix, 'a');
    ASSERT_TRUE(vexa::journal_name(longest.c_str(), name));
    EXPECT_EQ(std::string(name).size(), vexa::kMaxSideName - 1);
    const std::string too_long = longest + "b";
    EXPECT_FALSE(vexa::journal_name(too_long.c_str(), name));
    EXPECT_STREQ(name, "");
}

TEST(Checksum, TellsApartTheDamageAJournalRecordCanSuffer) {
    std::vector<unsigned char> record(1000);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 7 + 3);
    const uint64_t whole = vexa::checksum(record.data(), record.size());
    EXPECT_EQ(vexa::checksum(record.data(), record.size()), whole);
    // Cut short, at a word boundary and inside a word.
    EXPECT_NE(vexa::checksum(record.data(), 992), whole);
    EXPECT_NE(vexa::checksum(record.data(), 997), whole);
    // Zeros in place of the tail, as a file extended but never written reads.
    std::vector<unsigned char> zeroed = record;
    std::fill(zeroed.begin() + 512, zeroed.end(), 0);
    EXPECT_NE(vexa::checksum(zeroed.data(), zeroed.size()), whole);
    // Two words swapped: the same sum, a different running sum.
    std::vector<unsigned char> swapped = record;
    std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
    EXPECT_NE(vexa::checksum(swapped.data(), swapped.size()), whole);
    // One bit.
    std::vector<unsigned char> flipped = record;
    flipped[999] ^= 0x10;
    EXPECT_NE(vexa::checksum(flipped.data(), flipped.size()), whole);
    // A seed separates records with the same bytes.
    EXPECT_NE(vexa::checksum(record.data(), record.size(), 1), whole);
    // All zeros of different lengths.
    const std::vector<unsigned char> zeros(64, 0);
    EXPECT_NE(vexa::checksum(zeros.data(), 32), vexa::checksum(zeros.data(), 64));
}

// Every single bit flipped, in records of several lengths, changes the
// check: a journal record damaged in one bit is never taken for whole.
TEST(Checksum, EverySingleBitFlipIsSeen) {
    for (const std::size_t n : {std::size_t{7}, std::size_t{64}, std::size_t{96}, std::size_t{131}}) {
        std::vector<unsigned char> record(n);
        for (std::size_t i = 0; i < n; ++i) record[i] = static_cast<unsigned char>(i * 37 + 11);
        const uint64_t whole = vexa::checksum(record.data(), n, 5);
        for (std::size_t bit = 0; bit < n * 8; ++bit) {
            record[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_NE(vexa::checksum(record.data(), n, 5), whole) << n << " bytes, bit " << bit;
            record[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        }
    }
}

TEST(SeamRemove, DeletesTheNameAndReportsOneThatIsMissing) {
    vexa::test::TempDir dir;
    vexa::test::write_file("J", {1, 2, 3});
    EXPECT_EQ(vexa::sys::remove("J"), 0);
    EXPECT_FALSE(exists("J"));
    EXPECT_EQ(vexa::sys::remove("J"), -1);
    EXPECT_EQ(errno, ENOENT);
    vexa::sys::failed_call_errno = 0;  // the failure was the test's, not a call's to report
}

TEST(SeamSyncDirectory, WorksForBareNamesAndPaths) {
    vexa::test::TempDir dir;
    vexa::test::write_file("J", {1});
    EXPECT_EQ(vexa::sys::sync_directory("J"), 0);
    EXPECT_EQ(vexa::sys::sync_directory((dir.path() + "/J").c_str()), 0);
    EXPECT_EQ(vexa::sys::sync_directory("/J"), 0);  // the root directory
    EXPECT_EQ(vexa::sys::sync_directory("missing-dir/J"), -1);
    vexa::sys::failed_call_errno = 0;
}

TEST(SeamRemove, IsRecordedAndCanBeFailed) {
    vexa::test::TempDir dir;
    vexa::test::write_file("J", {1});
    FaultPlan plan;
    plan.fail_nth(Call::remove, 1, EACCES);
    EXPECT_EQ(vexa::sys::remove("J"), -1);
    EXPECT_TRUE(exists("J"));
    EXPECT_EQ(vexa::sys::remove("J"), 0);
    EXPECT_FALSE(exists("J"));
    ASSERT_EQ(plan.count(Call::remove), 2);
    EXPECT_EQ(plan.calls_of(Call::remove)[0].result, -1);
    plan.fail_nth(Call::sync, 1);
    EXPECT_EQ(vexa::sys::sync_directory("J"), -1);
    EXPECT_EQ(plan.calls_of(Call::sync).at(0).fd, -1);
    vexa::sys::failed_call_errno = 0;
}

}  // namespace
