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

// The check, word by word as its comment defines it: a running sum of the
// little-endian words (the last one padded with zeros) and a running sum of
// that, mixed.  The library takes eight words at a time; every length and
// start around its rounds must give this very value, or journals written
// before would no longer read back.
uint64_t word_by_word(const unsigned char *p, std::size_t n, uint64_t seed) {
    const auto mix = [](uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDu;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53u;
        h ^= h >> 33;
        return h;
    };
    uint64_t a = seed ^ 0x9E3779B97F4A7C15u ^ n;
    uint64_t b = 0x6A09E667F3BCC909u;
    for (std::size_t i = 0; i < n; i += 8) {
        uint64_t word = 0;
        for (std::size_t k = 0; k < 8 && i + k < n; ++k) word |= static_cast<uint64_t>(p[i + k]) << (8 * k);
        a += word;
        b += a;
    }
    if (n % 8 == 0) b += a;  // the empty tail word still counts
    return mix(a ^ mix(b));
}

TEST(Checksum, EqualsTheWordByWordSumsAtEveryLengthAndStart) {
    std::vector<unsigned char> bytes((1 << 20) + 77);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    for (std::size_t start = 0; start < 3; ++start) {
        for (std::size_t n = 0; n <= 600; ++n) {
            const uint64_t seed = n * 0x9E37u + start;
            ASSERT_EQ(vexa::checksum(bytes.data() + start, n, seed), word_by_word(bytes.data() + start, n, seed))
                << n << " bytes from " << start;
        }
    }
    // Whole pieces as a record move logs them, and the end of the buffer.
    for (const std::size_t n : {std::size_t{131072}, std::size_t{131072 + 13}, std::size_t{1 << 20}, bytes.size()})
        EXPECT_EQ(vexa::checksum(bytes.data(), n, 7), word_by_word(bytes.data(), n, 7)) << n << " bytes";
    // All-ones words carry through every lane's sums.
    const std::vector<unsigned char> ones(4096 + 24, 0xFF);
    EXPECT_EQ(vexa::checksum(ones.data(), ones.size(), 3), word_by_word(ones.data(), ones.size(), 3));
}

// Values the word-by-word build of the check wrote: journals on disk keep
// them, so a faster build must reproduce them exactly.
TEST(Checksum, KeepsTheValuesEarlierJournalsHold) {
    std::vector<unsigned char> record(1000);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i * 7 + 3);
    EXPECT_EQ(vexa::checksum(record.data(), 1000), 0xFBF26925205DA048u);
    EXPECT_EQ(vexa::checksum(record.data(), 999, 0x0123456789ABCDEFu), 0x8398054373A3871Bu);
    std::vector<unsigned char> big((1 << 20) + 5);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 131 + i / 4096);
    EXPECT_EQ(vexa::checksum(big.data(), big.size(), 42), 0x83B490199357FFE3u);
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
