// vxatokey and vxkeytoa: numeric and date keys, as tables of texts and the
// key bits or texts they give.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "vexa.h"

namespace {

// Guard value for bytes a conversion has no business writing; the checks below look for it past
// the end of a key or text.
constexpr char kMark = '#';

// Key bytes in the order stored: little-endian.
uint64_t bits_of(const char *key) {
    uint64_t bits = 0;
    // Byte 7 goes in first and is shifted up, so key[0] ends as the lowest eight bits. Without the
    // cast to unsigned char, a byte such as 0x99 would be sign-extended where char is signed, and
    // its ones would overwrite the higher bytes already gathered.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
    return bits;
}

// Inverse of bits_of. Exactly eight bytes are written, lowest first and with no NUL: 1.0 is
// 0x3FF0000000000000, so key[0] to key[5] are 0, key[6] is 0xF0 and key[7] is 0x3F.
void key_of(double value, char *key) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8) key[i] = static_cast<char>(bits & 0xFF);
}

// Input and output of vxatokey share this area: byte 0 carries the type flag in, and a successful
// call overwrites it with the low byte of the key. A KeyArea therefore serves one conversion; a
// second call on it would take key bits for its flag. The last eight bytes are a guard.
struct KeyArea {
    char bytes[16];
    explicit KeyArea(char flag) {
        std::memset(bytes, kMark, sizeof bytes);
        bytes[0] = flag;
    }
    // Meaningful only after a successful conversion; until then the bytes are the flag and marks.
    double value() const { return std::bit_cast<double>(bits_of(bytes)); }
    bool tail_untouched() const {
        for (std::size_t i = 8; i < sizeof bytes; ++i)
            if (bytes[i] != kMark) return false;
        return true;
    }
};

// --- vxatokey, numbers -------------------------------------------------

struct NumberText {
    const char *text;
    // Expected results are bit patterns, not doubles, because 0.0 == -0.0 holds for doubles and
    // would hide a wrongly signed zero.
    uint64_t bits;
};

class AtokeyNumber : public ::testing::TestWithParam<NumberText> {};

TEST_P(AtokeyNumber, GivesTheseBits) {
    const NumberText &c = GetParam();
    KeyArea key('N');
    // Seeded so that the last check can tell "left alone" from "set to zero" on success.
    _vexaerr = 777;
    ASSERT_EQ(vxatokey(c.text, key.bytes), SUCCESS);
    EXPECT_EQ(bits_of(key.bytes), c.bits) << std::hexfloat << key.value();
    EXPECT_TRUE(key.tail_untouched());
    EXPECT_EQ(_vexaerr, 777);
}

constexpr uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// The first three rows expect the double just below the nearest one: 0.5 itself is
// 0x3FE0000000000000 and the nearest double to 0.1 is 0x3FB999999999999A. A correctly rounding
// routine such as strtod would fail them, so it can't be swapped in without changing the keys
// produced.
INSTANTIATE_TEST_SUITE_P(
    OneTenthConstant, AtokeyNumber,
    ::testing::Values(NumberText{"0.5", 0x3FDFFFFFFFFFFFFF}, NumberText{".5", 0x3FDFFFFFFFFFFFFF},
                      NumberText{"0.1", 0x3FB9999999999999},
                      // These land on the nearest doubles all the same.
                      NumberText{"1.25", bits(1.25)}, NumberText{"2.5", bits(2.5)},
                      NumberText{"123.45", bits(123.45)}, NumberText{"99.99", bits(99.99)}));

// Reading stops at the first character that doesn't fit and keeps what came before, still with
// SUCCESS: "12abc" gives 12, "1,5" gives 1, and "abc" gives 0. This is looser than vxatofld, which
// refuses letters, commas and a leading tab.
INSTANTIATE_TEST_SUITE_P(
    TheForm, AtokeyNumber,
    ::testing::Values(NumberText{"  -12.5", bits(-12.5)}, NumberText{"+0042.50", bits(42.5)},
                      NumberText{"\t 7", bits(7.0)}, NumberText{"1.5e3", bits(1.5)},
                      NumberText{"12abc", bits(12.0)}, NumberText{"", bits(0.0)},
                      NumberText{"abc", bits(0.0)}, NumberText{"19890101", bits(19890101.0)},
                      NumberText{"5.", bits(5.0)}, NumberText{"1,5", bits(1.0)},
                      NumberText{"+-5", bits(0.0)},  // one sign only
                      // Plain zero for a negated zero: a key of zero bytes.
                      NumberText{"-", bits(0.0)}, NumberText{"- 5", bits(0.0)},
                      NumberText{"-0", bits(0.0)}, NumberText{"-0.000", bits(0.0)},
                      NumberText{"1e400", bits(1.0)}));  // no exponent is read

TEST(AtokeyNumber, TextBeyondADoubleIsInfinite) {
    // 9 followed by 400 zeros is 9e400, past the largest double of about 1.8e308. Overflow is not
    // a refusal: the status stays SUCCESS and the sign is kept.
    const std::string huge = std::string(1, '9') + std::string(400, '0');
    KeyArea key('N');
    ASSERT_EQ(vxatokey(huge.c_str(), key.bytes), SUCCESS);
    EXPECT_EQ(key.value(), std::numeric_limits<double>::infinity());
    KeyArea negative('N');
    ASSERT_EQ(vxatokey(("-" + huge).c_str(), negative.bytes), SUCCESS);
    EXPECT_EQ(negative.value(), -std::numeric_limits<double>::infinity());
    // A long fraction only ever adds less and less.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    KeyArea small('N');
    ASSERT_EQ(vxatokey(tiny.c_str(), small.bytes), SUCCESS);
    // The text stands for 1e-401, below the smallest positive double, so the test accepts zero or
    // a tiny remainder instead of fixing exact bits.
    EXPECT_GE(small.value(), 0.0);
    EXPECT_LT(small.value(), 1e-300);
}

TEST(AtokeyNumber, EveryFlagButDMeansNumber) {
    // An int counter, since a char could not reach 256 and the loop would not end.
    for (int flag = 0; flag < 256; ++flag) {
        if (flag == 'D' || flag == 'd') continue;
        KeyArea key(static_cast<char>(flag));
        // The text is also a valid date, so a flag wrongly taken for a date would succeed with
        // 2447528 and be caught by the value check.
        ASSERT_EQ(vxatokey("19890101", key.bytes), SUCCESS);
        EXPECT_EQ(key.value(), 19890101.0) << flag;
    }
}

// --- vxatokey, dates ---------------------------------------------------

struct DateText {
    const char *text;
    // Zero can serve as the refusal sign because the lowest day expected in the table is 1721426.
    double day;  // 0: refused
};

class AtokeyDate : public ::testing::TestWithParam<DateText> {};

TEST_P(AtokeyDate, GivesTheDayNumberOrRefuses) {
    const DateText &c = GetParam();
    for (char flag : {'D', 'd'}) {
        // Built anew for each flag, because a successful pass has replaced the flag with key
        // bytes.
        KeyArea key(flag);
        _vexaerr = 555;
        const int16_t status = vxatokey(c.text, key.bytes);
        if (c.day == 0) {
            EXPECT_EQ(status, 15);
            EXPECT_EQ(_vexaerr, 12901);
            EXPECT_EQ(key.bytes[0], flag) << "the key stays unwritten";
            // Starts at 1, as byte 0 still holds the flag rather than a mark.
            for (int i = 1; i < 8; ++i) EXPECT_EQ(key.bytes[i], kMark);
        } else {
            EXPECT_EQ(status, SUCCESS);
            EXPECT_EQ(key.value(), c.day);
            EXPECT_EQ(_vexaerr, 555) << "success leaves the detail as it was";
        }
        EXPECT_TRUE(key.tail_untouched());
    }
}

// Day numbers are Julian day numbers with Gregorian leap years carried back to year 1. 1900 has no
// 29 February, so 19000228 and 19000301 are neighbours (2415079, 2415080), while in 2000 the 29th
// lies between (2451604, then 2451605). The first eight characters must be digits, so a leading
// blank or the letter O in "198901O1" refuses.
INSTANTIATE_TEST_SUITE_P(
    Table, AtokeyDate,
    ::testing::Values(DateText{"00010101", 1721426}, DateText{"99991231", 5373484},
                      DateText{"19890101", 2447528}, DateText{"20000229", 2451604},
                      DateText{"20000301", 2451605}, DateText{"19000228", 2415079},
                      DateText{"19000301", 2415080}, DateText{"20240229", 2460370},
                      DateText{"19890101 and more", 2447528},  // past the eighth: not read
                      DateText{"19000229", 0}, DateText{"21000229", 0}, DateText{"19890431", 0},
                      DateText{"19890230", 0}, DateText{"19890631", 0}, DateText{"19890931", 0},
                      DateText{"19891131", 0}, DateText{"19890132", 0}, DateText{"19890100", 0},
                      DateText{"19890001", 0}, DateText{"19891301", 0}, DateText{"00000101", 0},
                      DateText{"1989013", 0}, DateText{" 19890101", 0}, DateText{"1989-1-1", 0},
                      DateText{"", 0}, DateText{"198901O1", 0}, DateText{"19a90101", 0}));

TEST(AtokeyDate, ReadsNothingPastAShortTextsNul) {
    // Exactly as long as its allocation: the sanitizer sees any overread.
    std::vector<char> text{'1', '9', '8', '9', '\0'};
    KeyArea key('D');
    EXPECT_EQ(vxatokey(text.data(), key.bytes), 15);
}

TEST(Atokey, RefusesNullAreas) {
    KeyArea key('N');
    _vexaerr = 0;
    EXPECT_EQ(vxatokey(nullptr, key.bytes), v_ERROR);
    EXPECT_EQ(_vexaerr, 12902);
    // Cleared again so that the second check cannot pass on the detail left by the first call.
    _vexaerr = 0;
    EXPECT_EQ(vxatokey("5", nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 12902);
}

// --- vxkeytoa, numbers -------------------------------------------------

struct NumberKey {
    double value;
    unsigned char decimals;
    const char *text;
};

// Hexfloat shows the exact double, which matters for rows one step away from a tie. The int
// conversion keeps the unsigned char count from printing as a character.
void PrintTo(const NumberKey &c, std::ostream *os) {
    *os << std::hexfloat << c.value << " with " << int(c.decimals) << " decimals";
}

class KeytoaNumber : public ::testing::TestWithParam<NumberKey> {};

// Sets up the two input bytes vxkeytoa reads from its output area, the decimals count in text[0]
// and the flag in text[1], which the result then overwrites. The checks are EXPECT, not ASSERT,
// because a fatal assertion can't be used in a function that returns a value.
std::string shown(double value, unsigned char decimals, char flag = 'N') {
    char key[8];
    key_of(value, key);
    char text[200];
    std::memset(text, kMark, sizeof text);
    text[0] = static_cast<char>(decimals);
    text[1] = flag;
    EXPECT_EQ(vxkeytoa(key, text), SUCCESS);
    // Bounded, so a missing NUL gives n = 200 and fails the next check instead of reading past the
    // array.
    const std::size_t n = strnlen(text, sizeof text);
    EXPECT_LT(n, 125u) << "sign, 63 digits, point, 59 decimals and the NUL at most";
    for (std::size_t i = n + 1; i < sizeof text; ++i) EXPECT_EQ(text[i], kMark) << "byte " << i;
    return std::string(text, n);
}

TEST_P(KeytoaNumber, Writes) {
    const NumberKey &c = GetParam();
    _vexaerr = 321;
    EXPECT_EQ(shown(c.value, c.decimals), c.text);
    EXPECT_EQ(_vexaerr, 321);
}

// 0.49999999999999994 is the largest double below 0.5. Adding 0.5 and cutting would give 1,
// because the sum itself rounds to 1.0; the row demands "0".
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, KeytoaNumber,
    ::testing::Values(NumberKey{0, 2, "0.00"}, NumberKey{5, 2, "5.00"}, NumberKey{123.456, 2, "123.46"},
                      NumberKey{-7.3, 2, "-7.30"}, NumberKey{0.25, 2, "0.25"}, NumberKey{0.004, 2, "0.00"},
                      NumberKey{0.005, 2, "0.01"}, NumberKey{1234567.891, 3, "1234567.891"},
                      NumberKey{123.456, 0, "123"}, NumberKey{0.49999999999999994, 0, "0"},
                      NumberKey{0.5, 0, "1"}));

// Ties go away from zero: 2.5 gives "3" and 0.125 gives "0.13", where printf usually rounds ties
// to even. A carry may add a digit, as 9.996 becomes "10.00". The double for 0.95 lies slightly
// below 0.95, yet "1.0" is expected: ten times it rounds to exactly 9.5, a tie. A negative value
// keeps its minus even when it rounds to "-0.00".
INSTANTIATE_TEST_SUITE_P(
    Rounding, KeytoaNumber,
    ::testing::Values(NumberKey{9.996, 2, "10.00"}, NumberKey{0.996, 2, "1.00"}, NumberKey{0.0096, 2, "0.01"},
                      NumberKey{0.125, 2, "0.13"}, NumberKey{2.5, 0, "3"}, NumberKey{99.99, 1, "100.0"},
                      NumberKey{0.7, 0, "1"}, NumberKey{-0.004, 2, "-0.00"}, NumberKey{-0.7, 0, "-1"},
                      NumberKey{999.9999, 3, "1000.000"}, NumberKey{0.0004, 3, "0.000"},
                      NumberKey{0.0005, 3, "0.001"}, NumberKey{1e-300, 5, "0.00000"},
                      NumberKey{0.1, 0, "0"}, NumberKey{0.95, 1, "1.0"}, NumberKey{19.95, 0, "20"}));

// Up to 59 decimals are honoured; 60 and 255 fall back to two, so 1.5 gives "1.50". Unlike a small
// negative value, -0.0 loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Decimals, KeytoaNumber,
    ::testing::Values(NumberKey{5, 0, "5"}, NumberKey{0, 0, "0"}, NumberKey{-0.0, 0, "0"},
                      NumberKey{-0.0, 3, "0.000"}, NumberKey{1.5, 60, "1.50"}, NumberKey{1.5, 255, "1.50"},
                      NumberKey{1.5, 59, "1.50000000000000000000000000000000000000000000000000000000000"},
                      NumberKey{12, 1, "12.0"}, NumberKey{-3, 4, "-3.0000"}));

// Whole numbers come out with every digit exact, far beyond 2^53.
INSTANTIATE_TEST_SUITE_P(
    LargeWholeNumbers, KeytoaNumber,
    ::testing::Values(NumberKey{9007199254740993.0, 0, "9007199254740992"},
                      NumberKey{1e23, 0, "99999999999999991611392"},
                      NumberKey{1.5467971044811945e+39, 0, "1546797104481194481636300244142421704704"},
                      NumberKey{-1e22, 1, "-10000000000000000000000.0"},
                      NumberKey{9.9999999999999995e61, 0,
                                "99999999999999992084218144295482124579792562202350734542897152"}));

// 10^62 and above do not fit 63 digits: a mantissa with the decimals and an
// exponent, rounded the same way.
INSTANTIATE_TEST_SUITE_P(
    BeyondSixtyTwoDigits, KeytoaNumber,
    ::testing::Values(NumberKey{1e62, 2, "1.00E+62"}, NumberKey{-1.5e62, 0, "-1E+62"},
                      NumberKey{1.5e62, 1, "1.5E+62"}, NumberKey{1.7976931348623157e308, 3, "1.798E+308"},
                      NumberKey{9.9999e70, 2, "1.00E+71"},
                      NumberKey{1.7976931348623157e308, 59,
                                "1.79769313486231570814527423731704356798070567525844996598917E+308"},
                      NumberKey{std::numeric_limits<double>::infinity(), 2, "inf"},
                      NumberKey{-std::numeric_limits<double>::infinity(), 2, "-inf"},
                      NumberKey{std::numeric_limits<double>::quiet_NaN(), 2, "nan"}));

// The generated digits of every whole number below 2^53 are its digits, and a
// key made from them converts back to the same double.
TEST(KeytoaNumber, WholeNumbersRoundTripThroughText) {
    // A fixed seed makes the xorshift sequence the same on every run. It must not be zero, or the
    // shifts and XORs would yield zero forever.
    uint64_t seed = 88172645463325252u;
    for (int i = 0; i < 20000; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        // Shifts of 11 to 60 leave between 53 and 4 bits. The values thus vary widely in length,
        // and none exceeds what a double holds exactly, so the cast back to uint64_t below loses
        // nothing.
        const auto whole = static_cast<double>(seed >> (11 + i % 50));
        const std::string text = shown(whole, 0);
        EXPECT_EQ(text, std::to_string(static_cast<uint64_t>(whole)));
        KeyArea key('N');
        ASSERT_EQ(vxatokey(text.c_str(), key.bytes), SUCCESS);
        EXPECT_EQ(key.value(), whole) << text;
    }
}

// The fraction of a double with a few integer digits is exact in 59 decimals:
// while ten times the fraction stays exact, every generated digit is the
// binary value's own.
TEST(KeytoaNumber, FiftyNineDecimalsShowTheBinaryFraction) {
    // 1234 takes 11 of the 53 mantissa bits, leaving 42 for the fraction. Ten times such a
    // fraction needs at most 46 bits, so no step rounds and the true binary value appears, padded
    // with zeros.
    EXPECT_EQ(shown(1234.1, 59), "1234.09999999999990905052982270717620849609375000000000000000000");
    // 0.1 is 0.1000000000000000055...; ten times it rounds to exactly 1, so
    // the digits after the 1 are zeros.
    EXPECT_EQ(shown(-0.1, 59), "-0.1" + std::string(58, '0'));
}

TEST(Keytoa, RefusesNullAreas) {
    char key[8] = {};
    char text[16] = {};
    _vexaerr = 0;
    EXPECT_EQ(vxkeytoa(nullptr, text), v_ERROR);
    EXPECT_EQ(_vexaerr, 12912);
    _vexaerr = 0;
    EXPECT_EQ(vxkeytoa(key, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 12912);
}

// --- vxkeytoa, dates ---------------------------------------------------

std::string shown_date(double day, char flag, int16_t &status) {
    char key[8];
    key_of(day, key);
    char text[32];
    std::memset(text, kMark, sizeof text);
    text[0] = 2;
    text[1] = flag;
    status = vxkeytoa(key, text);
    // A date is eight digits and a NUL, nine bytes in all, so marks must survive from index 9 on.
    for (std::size_t i = 9; i < sizeof text; ++i) EXPECT_EQ(text[i], kMark) << "byte " << i;
    // A refusal is expected to come back as "", which requires a NUL in text[0]; otherwise the 2
    // put there would be returned. So vxkeytoa empties its text on refusal, whereas vxatokey
    // leaves its key unwritten.
    return std::string(text, strnlen(text, 9));
}

struct DateKey {
    double day;
    const char *text;  // "": refused
};

class KeytoaDate : public ::testing::TestWithParam<DateKey> {};

TEST_P(KeytoaDate, WritesTheDateOrRefuses) {
    const DateKey &c = GetParam();
    for (char flag : {'D', 'd'}) {
        _vexaerr = 99;
        int16_t status = -1;
        EXPECT_EQ(shown_date(c.day, flag, status), c.text);
        if (*c.text == '\0') {
            EXPECT_EQ(status, 15);
            EXPECT_EQ(_vexaerr, 12911);
        } else {
            EXPECT_EQ(status, SUCCESS);
            EXPECT_EQ(_vexaerr, 99);
        }
    }
}

// The range applies before the fraction is dropped: 5373484.5 is refused although cutting it would
// give the valid 5373484, and 1721425.9 is not rounded up into range. NaN compares false with
// everything, so a test of the form "below low or above high" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, KeytoaDate,
    ::testing::Values(DateKey{2447528, "19890101"}, DateKey{1721426, "00010101"},
                      DateKey{5373484, "99991231"}, DateKey{2451604, "20000229"},
                      DateKey{2460370, "20240229"}, DateKey{2415079, "19000228"},
                      DateKey{2415080, "19000301"}, DateKey{1721425, ""}, DateKey{5373485, ""},
                      DateKey{0, ""}, DateKey{-2447528, ""}, DateKey{1721425.9, ""},
                      DateKey{5373484.5, ""}, DateKey{std::numeric_limits<double>::quiet_NaN(), ""},
                      DateKey{std::numeric_limits<double>::infinity(), ""},
                      // Between two day numbers: the day that has begun.
                      DateKey{2447528.5, "19890101"}, DateKey{2447528.999, "19890101"},
                      DateKey{1721426.25, "00010101"}, DateKey{5373483.75, "99991230"}));

// Every date the keys can hold survives the trip to text and back, and the
// day after each is the next number.
TEST(DateKeys, EveryDayRoundTrips) {
    // Sorts just before "00010101", so the first comparison holds. Fixed-width digits with the
    // year first make strcmp order match date order.
    char previous[9] = "00001231";
    for (int32_t day = 1721426; day <= 5373484; ++day) {
        char key[8];
        key_of(day, key);
        char text[16];
        // Set again on each pass, since the date text overwrites both the count and the flag.
        text[0] = 0;
        text[1] = 'D';
        ASSERT_EQ(vxkeytoa(key, text), SUCCESS) << day;
        // Checked before strcmp, which relies on this NUL.
        ASSERT_EQ(text[8], '\0');
        ASSERT_GT(std::strcmp(text, previous), 0) << day << " " << text << " after " << previous;
        // Nine bytes, to take the NUL along for the next strcmp.
        std::memcpy(previous, text, 9);
        char back[8];
        back[0] = 'D';
        ASSERT_EQ(vxatokey(text, back), SUCCESS) << day << " " << text;
        ASSERT_EQ(std::bit_cast<double>(bits_of(back)), static_cast<double>(day)) << text;
    }
    EXPECT_STREQ(previous, "99991231");
}

}  // namespace
