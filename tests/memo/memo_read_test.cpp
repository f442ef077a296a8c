// Reading memos back: the memo field, the location read, the characters
// delivered, the limit, and every failure of vxgetm.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memo_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::memo;

class MemoRead : public ::testing::Test {
protected:
    TempDir dir;
    OpenMemo memo;
    // Exactly _vexamemolimit bytes on the heap, so an overrun is caught by
    // the sanitizer build; filled with a marker to see what was written.
    std::vector<char> area = std::vector<char>(5000, '#');

    void open_file(const Bytes &file) {
        memo.close();
        write_file("T.DBT", file);
        ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    }
    int16_t get(const std::string &field) { return vxgetm(memo.handle, field.c_str(), area.data()); }
    std::string text() const { return std::string(area.data()); }
};

struct FieldCase {
    const char *what;
    std::string field;
    int16_t status;
    int16_t detail;   // when the status is not SUCCESS
    int64_t offset;   // where the read starts, when it succeeds
};

class FieldCases : public MemoRead, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldCases, ReadsTheLocationOrRefusesTheField) {
    const FieldCase &c = GetParam();
    const CacheSetting uncached(0);  // where the file itself is read
    open_file(dbt_file(2, {{1, stored("one")}}));
    FaultPlan plan;
    _vexaerr = 0;
    EXPECT_EQ(get(c.field), c.status);
    const auto seeks = plan.calls_of(Call::seek);
    if (c.status == SUCCESS) {
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].asked, c.offset);
        EXPECT_EQ(seeks[0].whence, SEEK_SET);
    } else {
        EXPECT_EQ(_vexaerr, c.detail);
        EXPECT_TRUE(plan.calls().empty()) << "nothing read";
        EXPECT_EQ(area[0], '#');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Memo, FieldCases,
    ::testing::Values(
        FieldCase{"right_aligned", "         1", SUCCESS, 0, 512},
        FieldCase{"blanks_anywhere", "      1 2 ", SUCCESS, 0, 12 * 512},
        FieldCase{"left_aligned", "12        ", SUCCESS, 0, 12 * 512},
        FieldCase{"leading_zeros", "0000000001", SUCCESS, 0, 512},
        FieldCase{"ten_blanks_read_the_header", "          ", SUCCESS, 0, 0},
        FieldCase{"past_four_gigabytes", "   8388608", SUCCESS, 0, int64_t{1} << 32},
        FieldCase{"largest_block", "2147483647", SUCCESS, 0, int64_t{2147483647} * 512},
        FieldCase{"trailing_letter", "       12a", v_ERROR, 4301, 0},
        FieldCase{"sign", "        -1", v_ERROR, 4301, 0},
        FieldCase{"nul_byte", std::string("    \0    1", 10), v_ERROR, 4301, 0},
        FieldCase{"tab", "\t        1", v_ERROR, 4301, 0},
        FieldCase{"past_the_largest_block", "2147483648", v_ERROR, 4306, 0},
        FieldCase{"ten_nines", "9999999999", v_ERROR, 4306, 0},
        FieldCase{"would_wrap_to_block_one", "4294967297", v_ERROR, 4306, 0}),
    [](const auto &info) { return info.param.what; });

TEST_F(MemoRead, APlaceBeyondTheEndIsAnEmptyMemo) {
    open_file(dbt_file(2, {{1, stored("one")}}));
    for (const char *far : {"         9", "   8388609", "2147483647"}) {
        std::fill(area.begin(), area.end(), '#');
        ASSERT_EQ(get(far), SUCCESS) << far;
        EXPECT_EQ(area[0], '\0') << far;
    }
}

TEST_F(MemoRead, TenBlanksReadTheHeaderUpToTheFirstEndMark) {
    ASSERT_EQ(vxmcreat("NEW.DBT"), SUCCESS);
    open_file(read_file("NEW.DBT"));
    ASSERT_EQ(get(kBlankField), SUCCESS);
    // 512 characters: the header's 1, then zeros; the NUL after them.
    EXPECT_EQ(area[0], '\x01');
    for (int i = 1; i <= 512; ++i) ASSERT_EQ(area[static_cast<std::size_t>(i)], '\0') << i;
    EXPECT_EQ(area[513], '#') << "nothing past the NUL";
}

TEST_F(MemoRead, DeliversBytesWithTheirHighBitsCleared) {
    open_file(dbt_file(2, {{1, Bytes{'A', 0xC1, 0x8D, 0x0A, 0xFF, 0xBA, 0x1A, 0x1A}}}));
    ASSERT_EQ(get(field_of(1)), SUCCESS);
    EXPECT_EQ(text(), "AA\r\n\x7F:");
}

// Seeded memos of every byte but the end mark (0x9A among them, which reads
// as 0x1A but ends nothing), their end marks at every place of a 32-byte
// piece and around block and line boundaries, read with and without the
// cache: the bytes up to the mark with their high bits cleared, and nothing
// of the area written past the NUL.
TEST_F(MemoRead, TheEndMarkIsFoundWhereverItStands) {
    std::mt19937 rng(512);
    std::vector<std::pair<int, Bytes>> memos;
    std::vector<std::string> expected;
    int block = 1;
    for (int i = 0; i < 160; ++i) {
        const std::size_t length = i < 100 ? static_cast<std::size_t>(i) : 500 + rng() % 4200;
        Bytes bytes;
        std::string text;
        for (std::size_t k = 0; k < length; ++k) {
            uint8_t b = static_cast<uint8_t>(1 + rng() % 255);
            if (b == 0x1A) b = 0x9A;
            if (b == 0x80) b = 0x81;  // it would read as a NUL, which a C string cannot show
            bytes.push_back(b);
            text += static_cast<char>(b & 0x7F);
        }
        bytes.push_back(0x1A);
        // Every other memo has only the one end mark.
        if (i % 2 == 0) bytes.push_back(0x1A);
        memos.push_back({block, bytes});
        expected.push_back(text);
        block += static_cast<int>((bytes.size() + 511) / 512);
    }
    const Bytes file = dbt_file(block, memos);
    for (const long setting : {0L, 131072L, 4194304L}) {
        const CacheSetting cache(setting);
        open_file(file);
        for (std::size_t i = 0; i < memos.size(); ++i) {
            std::fill(area.begin(), area.end(), '#');
            ASSERT_EQ(get(field_of(memos[i].first)), SUCCESS) << setting << " " << i;
            ASSERT_EQ(text(), expected[i]) << setting << " " << i;
            EXPECT_EQ(area[expected[i].size() + 1], '#') << "nothing past the NUL: " << setting << " " << i;
        }
    }
}

TEST_F(MemoRead, ASingleEndMarkEndsTheMemo) {
    open_file(dbt_file(2, {{1, Bytes{'a', 'b', 0x1A, 'c', 'd', 0x1A, 0x1A}}}));
    ASSERT_EQ(get(field_of(1)), SUCCESS);
    EXPECT_EQ(text(), "ab");
}

TEST_F(MemoRead, TheEndOfTheFileEndsAMemoWithoutEndMark) {
    open_file(dbt_file(2, {{1, bytes_of(std::string(700, 'z'))}}));
    ASSERT_EQ(get(field_of(1)), SUCCESS);
    EXPECT_EQ(text(), std::string(700, 'z'));
}

TEST_F(MemoRead, AMemoRunsOnThroughTheFollowingBlocks) {
    Bytes long_memo;
    for (int i = 0; i < 1500; ++i) long_memo.push_back(static_cast<uint8_t>('a' + i % 26));
    Bytes expected_text = long_memo;
    long_memo.push_back(0x1A);
    long_memo.push_back(0x1A);
    const CacheSetting uncached(0);  // the file's own reads
    open_file(dbt_file(6, {{1, stored("first")}, {2, long_memo}}));
    ASSERT_EQ(get(field_of(1)), SUCCESS) << "the library's read buffer taken";
    FaultPlan plan;
    ASSERT_EQ(get(field_of(2)), SUCCESS);
    EXPECT_EQ(text(), std::string(expected_text.begin(), expected_text.end()));
    // Three blocks, the end mark in the third: one positioned read of 4 KiB.
    const auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_TRUE(seeks[0].positioned);
    EXPECT_EQ(seeks[0].asked, 2 * 512);
    ASSERT_EQ(plan.count(Call::read), 1);
    EXPECT_EQ(plan.calls_of(Call::read)[0].asked, 4096);
    EXPECT_EQ(plan.system_calls(), 1);
    EXPECT_EQ(plan.count(Call::allocate), 0) << "no heap block per call";
    EXPECT_EQ(plan.live_blocks(), 0);
}

// Past the first 4 KiB the read goes on in further pieces, never asking for
// more than the caller's area can still take.
TEST_F(MemoRead, ALongerMemoTakesOneMoreReadPerFourKibibytes) {
    const std::string long_text(4999, 'q');
    const CacheSetting uncached(0);  // the file's own reads
    open_file(dbt_file(12, {{1, stored(long_text)}}));
    ASSERT_EQ(get(field_of(1)), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(get(field_of(1)), SUCCESS);
    EXPECT_EQ(text(), long_text);
    const auto reads = plan.calls_of(Call::read);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].asked, 4096);
    EXPECT_EQ(reads[1].asked, 5000 - 4096);
    const auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[0].asked, 512);
    EXPECT_EQ(seeks[1].asked, 512 + 4096);
    EXPECT_EQ(plan.count(Call::allocate), 0);
}

// The read buffer is taken from the heap by the first vxgetm that needs it;
// in a fresh process (the death-test child) that call can be refused, and
// the next one asks again.
TEST(MemoReadBuffer, NoMemoryForItIsStatusTwelveAndNothingRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TempDir dir;
            write_file("T.DBT", dbt_file(2, {{1, stored("one")}}));
            const CacheSetting uncached(0);  // a file with a cache reads into it
            OpenMemo memo;
            if (memo.open("T.DBT") != SUCCESS) std::_Exit(2);
            std::vector<char> area(5000, '#');
            {
                FaultPlan plan;
                plan.fail_nth(Call::allocate, 1);
                const int16_t status = vxgetm(memo.handle, field_of(1).c_str(), area.data());
                if (status != 12 || _vexaerr != 4303) std::_Exit(3);
                if (area[0] != '#' || plan.count(Call::read) != 0) std::_Exit(4);
                plan.heal();
                if (vxgetm(memo.handle, field_of(1).c_str(), area.data()) != SUCCESS) std::_Exit(5);
                if (std::string(area.data()) != "one" || plan.count(Call::allocate) != 2) std::_Exit(6);
                if (vxgetm(memo.handle, field_of(1).c_str(), area.data()) != SUCCESS) std::_Exit(7);
                if (plan.count(Call::allocate) != 2) std::_Exit(8);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoRead, FourThousandNineHundredNinetyNineCharactersFit) {
    open_file(dbt_file(12, {{1, stored(std::string(4999, 'm'))}}));
    ASSERT_EQ(get(field_of(1)), SUCCESS);
    EXPECT_EQ(text(), std::string(4999, 'm'));
}

TEST_F(MemoRead, FiveThousandCharactersDoNot) {
    for (std::size_t n : {5000u, 5001u, 5120u, 9000u}) {
        open_file(dbt_file(20, {{1, stored(std::string(n, 'm'))}}));
        std::fill(area.begin(), area.end(), '#');
        _vexaerr = 0;
        EXPECT_EQ(get(field_of(1)), v_ERROR) << n;
        EXPECT_EQ(_vexaerr, 4305) << n;
        // The area is filled and not terminated.
        EXPECT_EQ(std::string(area.begin(), area.end()), std::string(5000, 'm')) << n;
    }
    // The same for a memo that the end of the file ends.
    open_file(dbt_file(20, {{1, bytes_of(std::string(5000, 'm'))}}));
    EXPECT_EQ(get(field_of(1)), v_ERROR);
    EXPECT_EQ(_vexaerr, 4305);
}

TEST_F(MemoRead, FollowsTheLimitSetting) {
    SettingsGuard settings;
    open_file(dbt_file(2, {{1, stored("abcdef")}}));
    _vexamemolimit = 7;
    ASSERT_EQ(get(field_of(1)), SUCCESS);
    EXPECT_EQ(text(), "abcdef");
    _vexamemolimit = 6;
    EXPECT_EQ(get(field_of(1)), v_ERROR);
    EXPECT_EQ(_vexaerr, 4305);
    for (int16_t none : {int16_t{0}, int16_t{-5}}) {
        _vexamemolimit = none;
        std::fill(area.begin(), area.end(), '#');
        EXPECT_EQ(get(field_of(1)), v_ERROR);
        EXPECT_EQ(_vexaerr, 4305);
        EXPECT_EQ(area[0], '#') << "no room, nothing stored";
    }
}

TEST_F(MemoRead, RoundTripsWhatVxputmStored) {
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    struct Case {
        std::string text;
        std::string back;
    } cases[] = {
        {"abc", "abc"},
        {std::string(66, 'x') + "\r\n" + "tail", std::string(66, 'x') + "\r\ntail"},
        {std::string(66, 'x'), std::string(66, 'x') + "\r\n"},
        {"one\r\ntwo\r\n\r\nthree", "one\r\ntwo\r\n\r\nthree"},
        {"caf\xC3\xA9", "cafC)"},  // high bits cleared on the way back
    };
    std::string six_hundred = std::string(600, 'y');
    std::string with_breaks;
    for (std::size_t i = 1; i <= 600; ++i) {
        with_breaks += 'y';
        if (i % 66 == 0) with_breaks += "\r\n";
    }
    std::vector<std::pair<std::string, std::string>> all;
    for (const Case &c : cases) all.emplace_back(c.text, c.back);
    all.emplace_back(six_hundred, with_breaks);
    std::vector<std::string> fields;
    for (const auto &[in, back] : all) {
        char field[10];
        ASSERT_EQ(vxputm(memo.handle, in.c_str(), field), SUCCESS);
        fields.emplace_back(field, 10);
    }
    ASSERT_EQ(memo.close(), SUCCESS);
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(get(fields[i]), SUCCESS) << i;
        EXPECT_EQ(text(), all[i].second) << i;
    }
}

TEST_F(MemoRead, RefusesHandlesNotOpenAndNullArguments) {
    open_file(dbt_file(2, {{1, stored("one")}}));
    vxMEMO *closed = memo.handle;
    EXPECT_EQ(vxgetm(memo.handle, nullptr, area.data()), v_ERROR);
    EXPECT_EQ(_vexaerr, 4307);
    EXPECT_EQ(vxgetm(memo.handle, field_of(1).c_str(), nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 4307);
    ASSERT_EQ(memo.close(), SUCCESS);
    for (vxMEMO *bad : {static_cast<vxMEMO *>(nullptr), closed}) {
        _vexaerr = 0;
        EXPECT_EQ(vxgetm(bad, field_of(1).c_str(), area.data()), v_ERROR);
        EXPECT_EQ(_vexaerr, 4290);
        EXPECT_EQ(area[0], '#');
    }
}

TEST(MemoReadFaults, EveryFailureOfItsCalls) {
    TempDir dir;
    std::string long_text;
    for (int i = 0; i < 1300; ++i) long_text += static_cast<char>('a' + i % 26);
    write_file("T.DBT", dbt_file(4, {{1, stored(long_text)}}));
    // The file's own reads; through the cache the sweep is in memo_cache_test.
    const CacheSetting uncached(0);
    OpenMemo memo;
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    const Bytes before = read_file("T.DBT");
    std::vector<char> area(5000);
    // The library's read buffer is had before the sweep: its one allocation
    // and the failure of it have their own test.
    ASSERT_EQ(vxgetm(memo.handle, field_of(1).c_str(), area.data()), SUCCESS);
    sweep_faults([&] { std::fill(area.begin(), area.end(), '#'); },
                 [&](FaultPlan &plan, const Injection *fault) {
                     const std::string what = fault ? fault->describe() : "no fault";
                     _vexaerr = 0;
                     const int16_t status = vxgetm(memo.handle, field_of(1).c_str(), area.data());
                     plan.heal();
                     EXPECT_EQ(plan.count(Call::allocate), 0) << "no heap block per call: " << what;
                     EXPECT_EQ(plan.count(Call::write), 0) << what;
                     if (!fault) {
                         ASSERT_EQ(status, SUCCESS);
                         EXPECT_EQ(std::string(area.data()), long_text);
                         return;
                     }
                     switch (fault->kind) {
                     case Call::seek:
                         EXPECT_EQ(status, v_ERROR) << what;
                         EXPECT_EQ(_vexaerr, 4302) << what;
                         EXPECT_EQ(area[0], '#') << what;
                         break;
                     case Call::read: {
                         EXPECT_EQ(status, v_ERROR) << what;
                         EXPECT_EQ(_vexaerr, 4304) << what;
                         // Partly filled: the pieces read before the failing one.
                         const std::size_t filled = static_cast<std::size_t>(fault->nth - 1) * 4096;
                         EXPECT_EQ(std::string(area.data(), filled), long_text.substr(0, filled)) << what;
                         EXPECT_EQ(area[filled], '#') << what;
                         break;
                     }
                     default:
                         ADD_FAILURE() << "unexpected call " << what;
                     }
                 });
    EXPECT_EQ(read_file("T.DBT"), before);
}

}  // namespace
