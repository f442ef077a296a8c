// Key expressions: what each accepted form makes of a record, the key lengths
// a new index over it gets, and the refusals of everything outside the set.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "key_expression.h"
#include "vexa.h"

namespace {

using vexatool::KeyExpression;
using vexatool::KeyKind;

using vexatool::FieldInfo;

// Fields laid one after another, as a record holds them.
std::vector<FieldInfo> laid_out(std::vector<FieldInfo> fields) {
    // Offsets count from 0 at the first field and grow by the widths alone: NAME 0, CODE 10, AMT
    // 16, DAY 24, OK 32, NOTE 33, pad 43, 49 bytes in all. Reordering or resizing a field moves
    // the ones after it.
    std::size_t offset = 0;
    for (FieldInfo &f : fields) {
        f.offset = offset;
        offset += static_cast<std::size_t>(f.width);
    }
    return fields;
}

// The trailing 0 of an entry is a placeholder that laid_out overwrites. The lower-case "pad" is
// there so that LTRIM(PAD) shows a field matched whatever the case of its stored name.
const std::vector<FieldInfo> kFields = laid_out({{"NAME", 'C', 10, 0, 0}, {"CODE", 'C', 6, 0, 0},
                                                 {"AMT", 'N', 8, 2, 0}, {"DAY", 'D', 8, 0, 0},
                                                 {"OK", 'L', 1, 0, 0}, {"NOTE", 'M', 10, 0, 0},
                                                 {"pad", 'C', 6, 0, 0}});

// NAME, CODE, AMT, DAY, OK, NOTE, pad (a field with leading blanks).
std::string record(const std::string &day = "19890115") {
    // The pieces must keep the widths and order of kFields, so `day` has to be eight characters;
    // another length would shift OK, NOTE and pad.
    return std::string("Smith     ") + "ab12  " + "  123.45" + day + "T" + "         1" + "  x y ";
}

// The first byte of `key` goes in as the type flag and comes back as part of the eight-byte
// result, so the buffer is set up anew for every call. EXPECT is used because ASSERT cannot return
// from a function with a value.
std::string library_key(const char *text, char flag) {
    char key[8] = {flag};
    EXPECT_EQ(vxatokey(text, key), SUCCESS) << text;
    return std::string(key, 8);
}

// Rebuilds the double from a key stored low byte first: the loop starts at byte 7, which ends up
// on top. 12.0 is 0x4028000000000000, so key[7] is 0x40 and key[6] is 0x28. The cast to unsigned
// char keeps a byte above 0x7F from spreading its sign over the other bits.
double number_of(const std::string &key) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(key[static_cast<std::size_t>(i)]);
    return std::bit_cast<double>(bits);
}

struct CharacterCase {
    const char *expression;
    int width;          // the key length a new index gets
    const char *key;    // the key, before padding to `width`
};

class CharacterKeys : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterKeys, MakeTheKeyOfARecordPaddedToTheWidth) {
    const CharacterCase &c = GetParam();
    std::string error;
    auto e = KeyExpression::parse(c.expression, kFields, error);
    ASSERT_TRUE(e) << error;
    EXPECT_EQ(e->kind(), KeyKind::Character);
    EXPECT_EQ(e->width(), c.width);
    std::string key;
    const std::string r = record();
    ASSERT_TRUE(e->key(r, c.width, key, error)) << error;
    std::string expected = c.key;
    // The table leaves out the padding, so "Smith" grows to ten bytes here; for width 0 the
    // expected key stays empty.
    expected.resize(static_cast<std::size_t>(c.width), ' ');
    EXPECT_EQ(key, expected);
}

// The width follows from the expression, not from the record: TRIM(NAME)+CODE keeps 10 + 6 = 16
// although its text is nine characters. SUBSTR(CODE,3) has 6 - 2 = 4 left, and a start of 9 lies
// past the field, giving 0. RIGHT(CODE,4) counts trailing blanks and yields "12  ", while trimming
// first yields "12". STR without a length makes ten characters and no decimals; in two characters
// 123 does not fit and becomes "**".
INSTANTIATE_TEST_SUITE_P(
    Forms, CharacterKeys,
    ::testing::Values(CharacterCase{"NAME", 10, "Smith"}, CharacterCase{"name", 10, "Smith"},
                      CharacterCase{"UPPER(NAME)", 10, "SMITH"}, CharacterCase{"lower(Name)", 10, "smith"},
                      CharacterCase{"NAME+CODE", 16, "Smith     ab12"},
                      CharacterCase{"TRIM(NAME)+CODE", 16, "Smithab12"},
                      CharacterCase{" upper( trim(name) ) + code ", 16, "SMITHab12"},
                      CharacterCase{"LTRIM(PAD)", 6, "x y"}, CharacterCase{"TRIM(PAD)+CODE", 12, "  x yab12"},
                      CharacterCase{"SUBSTR(CODE,2,3)", 3, "b12"}, CharacterCase{"SUBSTR(CODE,3)", 4, "12"},
                      CharacterCase{"SUBSTR(CODE,9,2)", 0, ""}, CharacterCase{"LEFT(NAME,3)", 3, "Smi"},
                      CharacterCase{"RIGHT(CODE,4)", 4, "12  "}, CharacterCase{"RIGHT(TRIM(CODE),2)", 2, "12"},
                      CharacterCase{"STR(AMT,8,2)", 8, "  123.45"}, CharacterCase{"STR(AMT)", 10, "       123"},
                      CharacterCase{"STR(AMT,4)", 4, " 123"}, CharacterCase{"STR(AMT,2)", 2, "**"},
                      CharacterCase{"STR(VAL(SUBSTR(CODE,3,2)),3)", 3, " 12"},
                      CharacterCase{"DTOS(DAY)", 8, "19890115"}, CharacterCase{"DTOC(DAY)", 8, "01/15/89"},
                      CharacterCase{"DTOS(DAY)+UPPER(NAME)", 18, "19890115SMITH"}));

TEST(KeyExpression, CutsAKeyLongerThanTheIndexKeyLength) {
    std::string error, key;
    auto e = KeyExpression::parse("NAME+CODE", kFields, error);
    ASSERT_TRUE(e) << error;
    // The full key has 16 bytes; asked for 7, key() keeps "Smith" and two of the blanks after it.
    ASSERT_TRUE(e->key(record(), 7, key, error));
    EXPECT_EQ(key, "Smith  ");
}

TEST(KeyExpression, NumericKeysAreTheKeysVxatokeyMakes) {
    std::string error, key;
    auto amount = KeyExpression::parse("AMT", kFields, error);
    ASSERT_TRUE(amount) << error;
    EXPECT_EQ(amount->kind(), KeyKind::Numeric);
    // Width 0 stands for a key that is not text; the caller still asks for 8 bytes, the size of a
    // double.
    EXPECT_EQ(amount->width(), 0);
    ASSERT_TRUE(amount->key(record(), 8, key, error));
    EXPECT_EQ(key, library_key("  123.45", 'N'));
    auto value = KeyExpression::parse("VAL(SUBSTR(CODE,3,2))", kFields, error);
    ASSERT_TRUE(value) << error;
    ASSERT_TRUE(value->key(record(), 8, key, error));
    EXPECT_EQ(number_of(key), 12.0);
}

TEST(KeyExpression, DateKeysAreJulianDayNumbersAndABlankDateIsZero) {
    std::string error, key;
    auto day = KeyExpression::parse("day", kFields, error);
    ASSERT_TRUE(day) << error;
    EXPECT_EQ(day->kind(), KeyKind::Date);
    ASSERT_TRUE(day->key(record(), 8, key, error));
    // 2447528 is the Julian day number of 1 January 1989, so the 15th is 14 more. This pins the
    // value itself, where the comparison below only shows agreement with the library.
    EXPECT_EQ(number_of(key), 2447528.0 + 14);
    EXPECT_EQ(key, library_key("19890115", 'D'));
    ASSERT_TRUE(day->key(record("        "), 8, key, error));
    EXPECT_EQ(number_of(key), 0.0);

    auto shown = KeyExpression::parse("DTOS(DAY)+DTOC(DAY)", kFields, error);
    ASSERT_TRUE(shown) << error;
    ASSERT_TRUE(shown->key(record("        "), 16, key, error));
    // Eight blanks from DTOS, then DTOC's form with its slashes kept: 8 + 8 = 16 bytes.
    EXPECT_EQ(key, "          /  /  ");
}

TEST(KeyExpression, ADateFieldHoldingNoDateIsAnErrorNamingTheField) {
    std::string error, key;
    // Parsing succeeds because it sees only the field list; month 13 and day 45 come to light when
    // a record is read. The error is cleared in between so that the text checked comes from key().
    for (const char *expression : {"DAY", "DTOS(DAY)", "DTOC(DAY)"}) {
        auto e = KeyExpression::parse(expression, kFields, error);
        ASSERT_TRUE(e) << error;
        error.clear();
        EXPECT_FALSE(e->key(record("19891345"), 8, key, error)) << expression;
        EXPECT_NE(error.find("DAY"), std::string::npos) << error;
        EXPECT_NE(error.find("19891345"), std::string::npos) << error;
    }
}

TEST(KeyExpression, ARecordShorterThanItsFieldsIsRefused) {
    std::string error, key;
    auto e = KeyExpression::parse("CODE", kFields, error);
    ASSERT_TRUE(e) << error;
    // CODE occupies bytes 10 to 15, so a record of 12 bytes holds only its first two.
    EXPECT_FALSE(e->key(std::string(12, ' '), 6, key, error));
    EXPECT_NE(error.find("CODE"), std::string::npos) << error;
}

struct Refusal {
    const char *expression;
    const char *says;  // a part of the message
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, QuoteTheExpressionAndSayWhatIsWrong) {
    const Refusal &r = GetParam();
    std::string error;
    EXPECT_FALSE(KeyExpression::parse(r.expression, kFields, error));
    // The expression is searched for as written, which works because the cases in this table are
    // printable; bytes quoted by code have their own test below.
    EXPECT_NE(error.find(std::string("key expression \"") + r.expression + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
}

// Columns count from 1: in NAME$CODE the "$" is the fifth character. A minus is no operator here,
// so NAME-CODE fails as text left over after the complete expression NAME.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheSet, Refusals,
    ::testing::Values(Refusal{"", "missing"}, Refusal{"NAME+", "missing"}, Refusal{"UPPER(NAME", "expected \")\""},
                      Refusal{"IIF(OK,NAME,CODE)", "IIF() is not one of the functions"},
                      Refusal{"RTRIM(NAME)", "RTRIM() is not one"}, Refusal{"NOSUCH", "no field named NOSUCH"},
                      Refusal{"OK", "field OK is of type L"}, Refusal{"UPPER(NOTE)", "field NOTE is of type M"},
                      Refusal{"AMT+NAME", "left side is numeric"}, Refusal{"NAME+DAY", "right side is date"},
                      Refusal{"SUBSTR(NAME,0,2)", "at least 1"}, Refusal{"SUBSTR(NAME,CODE,2)", "whole number"},
                      Refusal{"SUBSTR(NAME,1.5,2)", "whole number"}, Refusal{"LEFT(NAME,300)", "above 254"},
                      Refusal{"UPPER(AMT)", "UPPER takes a character expression, not a numeric one"},
                      Refusal{"STR(NAME)", "STR takes a numeric expression"},
                      Refusal{"DTOS(NAME)", "DTOS takes a date expression"},
                      Refusal{"VAL(AMT)", "VAL takes a character expression"}, Refusal{"'abc'", "a constant"},
                      Refusal{"NAME NAME", "after a complete expression"}, Refusal{"A->NAME", "->"},
                      Refusal{"NAME-CODE", "after a complete expression"}, Refusal{"NAME$CODE", "\"$\" at column 5"},
                      Refusal{"STR(AMT,10,16)", "at most 15 decimals"}));

}  // namespace

namespace {

// ESC [2J would clear a terminal that printed the message, so the raw byte must not appear in it.
// The complaint names the first bad byte, \x01, right after the four letters of NAME.
TEST(KeyExpression, UnprintableBytesAreQuotedByTheirCodes) {
    std::string error;
    EXPECT_FALSE(vexatool::KeyExpression::parse(std::string("NAME\x01\x1B[2J"), kFields, error));
    EXPECT_EQ(error.find('\x1B'), std::string::npos) << error;
    EXPECT_NE(error.find("key expression \"NAME\\x01\\x1B[2J\": unexpected \"\\x01\" at column 5"), std::string::npos)
        << error;
}

}  // namespace
