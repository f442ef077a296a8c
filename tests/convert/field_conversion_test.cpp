// vxatofld, vxfldtoa and vxstrcpy on tables of texts and the fields they give.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa.h"

namespace {

// A field area larger than any width used here, filled with a mark so that a
// byte written beyond the width, or any byte written on a refusal, shows.
constexpr char kMark = '#';
constexpr std::size_t kArea = 80;

struct Field {
    char bytes[kArea];
    Field() { std::memset(bytes, kMark, sizeof bytes); }
    std::string first(std::size_t n) const { return std::string(bytes, n); }
    bool untouched_from(std::size_t from) const {
        for (std::size_t i = from; i < kArea; ++i)
            if (bytes[i] != kMark) return false;
        return true;
    }
};

struct Accepted {
    const char *text;
    int16_t width;
    int16_t decimal;
    const char *field;
};

void PrintTo(const Accepted &c, std::ostream *os) {
    *os << '"' << c.text << "\" w" << c.width << " d" << c.decimal;
}

class AtofldAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(AtofldAccepts, WritesExactlyWidthBytes) {
    const Accepted &c = GetParam();
    ASSERT_EQ(std::strlen(c.field), static_cast<std::size_t>(c.width));
    _vexaerr = 4242;
    Field out;
    EXPECT_EQ(vxatofld(c.text, c.width, c.decimal, out.bytes), SUCCESS);
    EXPECT_EQ(out.first(static_cast<std::size_t>(c.width)), c.field);
    EXPECT_TRUE(out.untouched_from(static_cast<std::size_t>(c.width))) << "no NUL, nothing past the width";
    EXPECT_EQ(_vexaerr, 4242) << "success leaves the detail alone";
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, AtofldAccepts,
    ::testing::Values(Accepted{"12.345", 8, 2, "   12.34"}, Accepted{"-0.5", 6, 2, " -0.50"},
                      Accepted{"007", 5, 0, "    7"}, Accepted{"5.", 6, 1, "   5.0"},
                      Accepted{".25", 5, 2, "  .25"}, Accepted{"-0", 4, 1, " 0.0"}));

INSTANTIATE_TEST_SUITE_P(
    ZeroField, AtofldAccepts,
    ::testing::Values(Accepted{"0", 7, 2, "   0.00"}, Accepted{"000", 4, 0, "   0"},
                      Accepted{"0.000", 6, 3, " 0.000"}, Accepted{"-0", 3, 0, "  0"},
                      Accepted{"+0", 5, 1, "  0.0"}, Accepted{"+", 4, 0, "   0"},
                      Accepted{"-", 6, 2, "  0.00"}, Accepted{"0.", 2, 0, " 0"},
                      Accepted{"-000.000", 1, 0, "0"}, Accepted{"  0", 4, 2, "0.00"},
                      // A zero has one integer digit whatever the text's length.
                      Accepted{"-00000000.0000", 4, 2, "0.00"}));

INSTANTIATE_TEST_SUITE_P(
    SameFieldAsPlainText, AtofldAccepts,
    ::testing::Values(Accepted{"+42", 5, 0, "   42"}, Accepted{"42", 5, 0, "   42"},
                      Accepted{"00.5", 5, 2, " 0.50"}, Accepted{"0.5", 5, 2, " 0.50"},
                      Accepted{"5.", 4, 0, "   5"}, Accepted{"5", 4, 0, "   5"},
                      Accepted{"   17", 3, 0, " 17"}, Accepted{"+-3", 3, 0, " -3"},
                      // Zeros before a sign come before the number: "0-5" is -5.
                      Accepted{"0-5", 4, 0, "  -5"}, Accepted{"00+5", 4, 0, "   5"}));

INSTANTIATE_TEST_SUITE_P(
    DecimalsAndIntegerRoom, AtofldAccepts,
    ::testing::Values(Accepted{"9.99", 3, 0, "  9"},           // decimals dropped, not rounded
                      Accepted{"1.999", 6, 2, "  1.99"},       // cut, not rounded
                      Accepted{"0.25", 4, 2, "0.25"},          // width = decimal + 2
                      Accepted{"3.5", 8, 4, "  3.5000"},       // padded with zeros
                      Accepted{"-007", 5, 0, " -007"},         // zeros after the minus stay
                      Accepted{"-00.5", 6, 2, "-00.50"},
                      Accepted{"123", 3, 0, "123"},            // exactly fills
                      Accepted{"-12", 3, 0, "-12"},
                      Accepted{"12.5", 4, 1, "12.5"},
                      Accepted{".5", 2, 0, " 0"},              // no integer digits: a 0, not blanks
                      Accepted{".05", 4, 1, "  .0"},
                      Accepted{"0.05", 4, 1, " 0.0"}));        // a non-zero text cut to zeros

// Texts of 64 characters are the longest accepted, leading blanks included.
TEST(Atofld, AcceptsSixtyFourCharacters) {
    const std::string text = std::string(60, ' ') + "1234";
    Field out;
    ASSERT_EQ(vxatofld(text.c_str(), 6, 0, out.bytes), SUCCESS);
    EXPECT_EQ(out.first(6), "  1234");
    const std::string digits = std::string(63, '0') + "7";
    ASSERT_EQ(vxatofld(digits.c_str(), 2, 0, out.bytes), SUCCESS);
    EXPECT_EQ(out.first(2), " 7");
}

struct Refused {
    std::string text;
    int16_t width;
    int16_t decimal;
    int16_t detail;
};

void PrintTo(const Refused &c, std::ostream *os) {
    *os << '"' << c.text << "\" w" << c.width << " d" << c.decimal << " -> " << c.detail;
}

class AtofldRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(AtofldRefuses, WithItsDetailAndTheFieldUntouched) {
    const Refused &c = GetParam();
    _vexaerr = 0;
    Field out;
    EXPECT_EQ(vxatofld(c.text.c_str(), c.width, c.decimal, out.bytes), v_ERROR);
    EXPECT_EQ(_vexaerr, c.detail);
    EXPECT_TRUE(out.untouched_from(0));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, AtofldRefuses,
    ::testing::Values(Refused{"5", 0, 0, 10801}, Refused{"5", -3, 0, 10801},
                      Refused{"5", 5, -1, 10801}, Refused{"", 0, 0, 10801},  // before the text
                      Refused{"5", 3, 2, 10802}, Refused{"0", 1, 1, 10802},
                      Refused{"123", 4, 2, 10803}, Refused{"-1.5", 4, 2, 10803},
                      Refused{"1000", 3, 0, 10803}, Refused{"-100", 3, 0, 10803}));

INSTANTIATE_TEST_SUITE_P(
    TheScan, AtofldRefuses,
    ::testing::Values(
        Refused{"", 5, 0, 10804}, Refused{"     ", 5, 0, 10804}, Refused{std::string(70, ' '), 5, 0, 10804},
        Refused{"\t5", 5, 0, 10812},  // a tab is not a leading blank
        Refused{"5 ", 5, 0, 10812}, Refused{"1 2", 5, 0, 10812}, Refused{"5\t", 5, 0, 10812},
        Refused{"1e5", 5, 0, 10806}, Refused{"12:30", 5, 0, 10806}, Refused{"x", 5, 0, 10806},
        Refused{"5\x7f", 5, 0, 10806}, Refused{"$5", 5, 0, 10812}, Refused{"1,000", 5, 0, 10812},
        Refused{"5\xe9", 5, 0, 10812}, Refused{"\x80", 5, 0, 10812}, Refused{"5\x01", 5, 0, 10812},
        Refused{"-.5", 5, 2, 10808}, Refused{".", 5, 0, 10809}, Refused{"+.", 5, 0, 10809},
        Refused{"  .", 5, 0, 10809}, Refused{"--5", 5, 0, 10810}, Refused{"++5", 5, 0, 10811},
        Refused{"1.2.3", 5, 0, 10807}, Refused{"..", 5, 0, 10807},
        // The first failing test decides: a letter before a second point.
        Refused{"1.a.", 5, 0, 10806}, Refused{"-5-", 5, 0, 10810}, Refused{"+5+", 5, 0, 10811},
        // A sign after the number has started.
        Refused{"12-", 5, 0, 10812}, Refused{"1+2", 5, 0, 10812}, Refused{"5.-3", 5, 1, 10812},
        Refused{".-5", 5, 1, 10812}, Refused{"-+5", 5, 0, 10812}, Refused{"0.-5", 5, 1, 10812},
        Refused{"5.+", 5, 0, 10812}, Refused{"-0+", 5, 0, 10812}));

INSTANTIATE_TEST_SUITE_P(
    Length, AtofldRefuses,
    ::testing::Values(Refused{std::string(64, '1') + "5", 5, 0, 10805},
                      Refused{std::string(64, '1') + "x", 5, 0, 10805},  // whatever the 65th is
                      Refused{std::string(64, ' ') + "5", 5, 0, 10805},
                      Refused{std::string(63, ' ') + "5 ", 5, 0, 10805},
                      // A refusal within the first 64 comes first.
                      Refused{std::string(10, '1') + "x" + std::string(60, '1'), 5, 0, 10806}));

TEST(Atofld, RefusesNullAreas) {
    char field[8];
    _vexaerr = 0;
    EXPECT_EQ(vxatofld(nullptr, 5, 0, field), v_ERROR);
    EXPECT_EQ(_vexaerr, 10813);
    _vexaerr = 0;
    EXPECT_EQ(vxatofld("5", 5, 0, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 10813);
}

TEST(Atofld, LeavesTheDetailOfAnEarlierFailureAfterSuccess) {
    Field out;
    ASSERT_EQ(vxatofld("x", 5, 0, out.bytes), v_ERROR);
    ASSERT_EQ(vxatofld("5", 5, 0, out.bytes), SUCCESS);
    EXPECT_EQ(_vexaerr, 10806);
}

struct Fldtoa {
    std::string field;
    int16_t width;
    const char *text;  // nullptr: refused
    int16_t detail;
};

void PrintTo(const Fldtoa &c, std::ostream *os) {
    *os << '"' << c.field << "\" w" << c.width << " -> " << (c.text ? c.text : "refused");
}

class FldtoaCases : public ::testing::TestWithParam<Fldtoa> {};

TEST_P(FldtoaCases, CopiesWhatFollowsTheBlanks) {
    const Fldtoa &c = GetParam();
    // The field sits at the very end of its area, so a read past the width
    // falls outside the allocation and the sanitizer catches it.
    std::vector<char> area(c.field.begin(), c.field.end());
    Field out;
    _vexaerr = 0;
    const int16_t status = vxfldtoa(area.data(), c.width, out.bytes);
    if (c.text == nullptr) {
        EXPECT_EQ(status, v_ERROR);
        EXPECT_EQ(_vexaerr, c.detail);
        EXPECT_TRUE(out.untouched_from(0));
        return;
    }
    EXPECT_EQ(status, SUCCESS);
    const std::size_t n = std::strlen(c.text);
    EXPECT_EQ(std::string(out.bytes, n), c.text);
    EXPECT_EQ(out.bytes[n], '\0');
    EXPECT_TRUE(out.untouched_from(n + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FldtoaCases,
    ::testing::Values(Fldtoa{"   12.50  ", 10, "12.50  ", 0}, Fldtoa{"    7", 5, "7", 0},
                      Fldtoa{"abc", 3, "abc", 0}, Fldtoa{"  -0.50", 7, "-0.50", 0},
                      Fldtoa{" a b ", 5, "a b ", 0},           // blanks inside and after stay
                      Fldtoa{"12345", 3, "123", 0},           // only width bytes are looked at
                      Fldtoa{"          ", 10, nullptr, 10852}, Fldtoa{" ", 1, nullptr, 10852},
                      Fldtoa{"   5", 3, nullptr, 10852},      // the 5 lies beyond the width
                      Fldtoa{"5", 0, nullptr, 10851}, Fldtoa{"5", -1, nullptr, 10851}));

TEST(Fldtoa, CopiesBytesAsTheyStandNulIncluded) {
    const char field[4] = {' ', 'a', '\0', 'b'};
    char out[8];
    std::memset(out, kMark, sizeof out);
    ASSERT_EQ(vxfldtoa(field, 4, out), SUCCESS);
    EXPECT_EQ(std::string(out, 4), std::string("a\0b\0", 4));
}

TEST(Fldtoa, RefusesNullAreas) {
    char out[8];
    _vexaerr = 0;
    EXPECT_EQ(vxfldtoa(nullptr, 5, out), v_ERROR);
    EXPECT_EQ(_vexaerr, 10853);
    EXPECT_EQ(vxfldtoa("  5", 3, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 10853);
}

// A field made by vxatofld reads back as its significant text.
TEST(FieldRoundTrip, AtofldThenFldtoa) {
    Field field;
    ASSERT_EQ(vxatofld("  -0042.5", 10, 3, field.bytes), SUCCESS);
    EXPECT_EQ(field.first(10), " -0042.500");
    char text[16];
    ASSERT_EQ(vxfldtoa(field.bytes, 10, text), SUCCESS);
    EXPECT_STREQ(text, "-0042.500");
}

struct Strcpy {
    char adjmode;
    int16_t length;
    const char *source;
    const char *result;
};

void PrintTo(const Strcpy &c, std::ostream *os) {
    if (c.adjmode >= ' ' && c.adjmode <= '~')
        *os << c.adjmode;
    else
        *os << "byte " << int{c.adjmode};
    *os << " length " << c.length << " \"" << (c.source ? c.source : "(null)") << '"';
}

class StrcpyCases : public ::testing::TestWithParam<Strcpy> {};

TEST_P(StrcpyCases, FillsExactlyLengthBytes) {
    const Strcpy &c = GetParam();
    Field out;
    vxstrcpy(out.bytes, c.adjmode, c.length, c.source);
    const auto n = static_cast<std::size_t>(c.length);
    EXPECT_EQ(out.first(n), c.result);
    EXPECT_TRUE(out.untouched_from(n)) << "no NUL, nothing past the length";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrcpyCases,
    ::testing::Values(Strcpy{'R', 5, "abcdefg", "cdefg"}, Strcpy{'L', 5, "abcdefg", "abcde"},
                      Strcpy{'R', 5, "ab", "   ab"}, Strcpy{'L', 5, "ab", "ab   "},
                      Strcpy{'r', 4, "xy", "  xy"}, Strcpy{'l', 4, "xy", "xy  "},
                      Strcpy{'Q', 4, "xy", "xy  "},  // anything but R is left alignment
                      Strcpy{'\0', 3, "xyz", "xyz"}, Strcpy{'R', 3, "xyz", "xyz"},
                      Strcpy{'R', 5, "", "     "}, Strcpy{'L', 5, "", "     "},
                      Strcpy{'x', 5, "", "     "}, Strcpy{'R', 0, "abc", ""},
                      Strcpy{'L', 0, "abc", ""}));

TEST(Strcpy, ReadsNoFurtherThanTheSourceNul) {
    // A source exactly as long as its own allocation: a read past the NUL
    // would be caught by the sanitizer.
    std::vector<char> source{'a', 'b', '\0'};
    Field out;
    vxstrcpy(out.bytes, 'L', 6, source.data());
    EXPECT_EQ(out.first(6), "ab    ");
    vxstrcpy(out.bytes, 'R', 6, source.data());
    EXPECT_EQ(out.first(6), "    ab");
}

TEST(Strcpy, NullAreasAreLeftAlone) {
    Field out;
    vxstrcpy(nullptr, 'L', 5, "abc");  // nothing to write into
    vxstrcpy(out.bytes, 'L', 5, nullptr);
    EXPECT_EQ(out.first(5), "     ");  // a missing source is an empty one
    EXPECT_TRUE(out.untouched_from(5));
}

}  // namespace
