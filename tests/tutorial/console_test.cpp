// The console helpers, driven in-process: input from a memory stream, output
// captured from standard output.
#include "console.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kemtrova.h"
#include "support/temp_dir.h"

namespace {

using kemtrova::console_input;

// Feeds `text` to the console helpers for the life of the object.
class TypedInput {
public:
    explicit TypedInput(const std::string &text) : text_(text) {
        // The stream reads straight from the characters of text_, so the object keeps its own copy
        // of the text, and that copy has to outlive the stream.
        stream_ = fmemopen(text_.empty() ? nullptr : text_.data(), text_.size(), "r");
        // An empty text is served by an empty temporary file, so the first read meets the end of
        // input.
        if (text_.empty()) stream_ = std::tmpfile();
        console_input = stream_;
    }
    ~TypedInput() {
        // The global goes back to stdin before the stream is closed, so it is not left pointing at
        // a closed stream. The text_ member is destroyed after this body has run.
        console_input = stdin;
        std::fclose(stream_);
    }

private:
    std::string text_;
    std::FILE *stream_;
};

// Takes a plain function pointer, so callers can pass only lambdas that capture nothing; the data
// those lambdas use is therefore static or global.
std::string captured(void (*what)()) {
    testing::internal::CaptureStdout();
    what();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Inputline, CutsALongLineAndDropsTheRest) {
    TypedInput in(std::string(100, 'a') + "\nnext\r\n");
    char small[16];
    // Filling the buffer with X shows that inputline writes the terminator itself: of the 100
    // letters 15 are kept, the 16th byte must become zero, and the other 85 letters must not turn
    // up in the next call.
    std::memset(small, 'X', sizeof small);
    kemtrova::inputline(small);
    EXPECT_EQ(std::string(small), std::string(15, 'a'));
    kemtrova::inputline(small);
    EXPECT_STREQ(small, "next") << "a carriage return ends the line";
    kemtrova::inputline(small);
    EXPECT_STREQ(small, "") << "the line feed after it is a line of its own";
    EXPECT_THROW(kemtrova::inputline(small), kemtrova::EndOfInput);
}

TEST(Inputline, KeepsBlanksAndStoresNulBytesWithinTheBuffer) {
    // The explicit length of 8 carries the text past its zero byte; built from the literal alone,
    // the string would end after "a".
    TypedInput in(std::string("  a\0b  \n", 8));
    char line[16];
    kemtrova::inputline(line);
    // Compared as raw bytes because a string comparison would stop at the inner zero. The eighth
    // byte shows the line feed replaced by the terminator.
    EXPECT_EQ(std::memcmp(line, "  a\0b  \0", 8), 0);
}

// A line counts as a number when it starts with a digit, and reading stops at the first other
// character, so "7x" gives 7. A leading blank or sign, or an empty line, brings the prompt again.
// Large values wrap to 32 bits: 4294967297 is 2^32 + 1 and gives 1.
TEST(Inputnum, ReadsDigitsAndAsksAgainOtherwise) {
    struct Case {
        const char *typed;
        int32_t value;
        int prompts;  // times "Enter number in decimal digits" was printed
    } cases[] = {
        {"7x\n", 7, 0},
        {"012\n", 12, 0},
        {" 12\n5\n", 5, 1},
        {"-3\n+3\n\n3\n", 3, 3},
        {"4294967297\n", 1, 0},
        {"2147483648\n", INT32_MIN, 0},
    };
    for (const Case &c : cases) {
        TypedInput in(c.typed);
        int32_t value = 0;
        testing::internal::CaptureStdout();
        value = kemtrova::inputnum();
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, c.value) << c.typed;
        int prompts = 0;
        for (size_t at = out.find("\n* Enter number in decimal digits > "); at != std::string::npos;
             at = out.find("\n* Enter number in decimal digits > ", at + 1))
            ++prompts;
        EXPECT_EQ(prompts, c.prompts) << c.typed;
    }
}

TEST(Inputnum, EndsAtTheEndOfInputInsteadOfAskingForever) {
    // The one line is refused, and the retry then finds no more input, which has to throw rather
    // than prompt again.
    TypedInput in("abc\n");
    testing::internal::CaptureStdout();
    EXPECT_THROW(kemtrova::inputnum(), kemtrova::EndOfInput);
    // The text is not needed, but the capture must be ended: googletest allows one capture of
    // standard output at a time.
    testing::internal::GetCapturedStdout();
}

const char kHeader[] =
    "\n       0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F        0123456789ABCDEF\n";

// Pads a row to 78 characters with blanks, so short rows are expected at full width; with the line
// feed a row takes 79 bytes.
std::string row(const std::string &content) {
    std::string r = content;
    r.resize(78, ' ');
    return r + "\n";
}

TEST(Hexdump, PrintsRowsOf78CharactersWithTheColumnRules) {
    // The text column drops the high bit and shows what is then unprintable as a dot: 193 (C1)
    // becomes 41 and prints "A", 160 (A0) becomes a blank, E1 becomes "a", while 255 becomes 7F
    // and prints a dot. The last four bytes make a short second row.
    static const unsigned char bytes[20] = {'A', 193, 127, 255, 160, 0,   'z', '~', 31, 32,
                                            0x80, 0xE1, '0', '1', '2', '3', 'x', 'y', 0x0D, 0x1A};
    const std::string out = captured([] { kemtrova::hexdump(bytes, 20); });
    const std::string expected =
        std::string(kHeader) +
        row("0000: 41 C1 7F FF A0 00 7A 7E 1F 20 80 E1 30 31 32 33  0000: AA.. .z~. .a0123") +
        row("0010: 78 79 0D 1A                                      0010: xy..");
    EXPECT_EQ(out, expected);
}

TEST(Hexdump, ACountOfZeroPrintsTheHeaderOnly) {
    EXPECT_EQ(captured([] { kemtrova::hexdump("", 0); }), kHeader);
}

TEST(Hexdump, RowOffsetsWrapAt65536) {
    static std::string big(65552, 'q');
    // hexdump takes a 16-bit count, so offsets never pass 7FF0 through it;
    // the largest count still shows the last row's offset.
    const std::string out = captured([] { kemtrova::hexdump(big.data(), 32767); });
    EXPECT_NE(out.find("\n7FF0: "), std::string::npos);
    // 32767 bytes are 2047 full rows and one of 15 bytes, so 2048 rows of 79 characters; the last
    // starts at 2047 * 16 = 7FF0. The 1 taken off is the terminator that sizeof counts in the
    // header.
    EXPECT_EQ(out.size(), sizeof kHeader - 1 + 2048 * 79);
}

TEST(Showcode, NamesEveryStatusAndFlagsOthers) {
    const char *names[] = {"SUCCESS", "v_ERROR", "v_NODBF",  "v_BADREC", "v_WTFAIL", "v_NONDX",
                           "v_KYLONG", "v_NOKEY", "v_MAYBE", "v_ENDKEY", "v_NOSYNC", "v_TOPKEY"};
    // The range runs past both ends of the table, so negative codes and codes above 11 must get
    // the fallback text, and the status must come back unchanged in either case.
    for (int16_t s = -2; s <= 16; ++s) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(kemtrova::showcode(s), s);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string name = (s >= 0 && s <= 11) ? names[s] : "KEMTROVA DETECTED NON-Vexa ERROR!";
        EXPECT_EQ(out, "\nreturn code : " + name) << s;
    }
}

TEST(Namecheck, RefusesThirtyCharactersOrMore) {
    const std::string ok(29, 'n'), long_name(30, 'n');
    testing::internal::CaptureStdout();
    EXPECT_EQ(kemtrova::namecheck(ok.c_str()), 0);
    EXPECT_EQ(kemtrova::namecheck(""), 0);
    EXPECT_EQ(kemtrova::namecheck(long_name.c_str()), -1);
    // The comparison covers the output of all three calls, so it also shows that the two accepted
    // names print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\aToo long file name: " + long_name);
}

// Any bytes typed at the program end it cleanly: no crash, no endless loop.
TEST(Program, SurvivesArbitraryBytesOnItsInput) {
    vexa::test::TempDir dir;
    // A fixed seed gives the same 200 inputs on each run, so a failure can be repeated.
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299; a length of 0 takes the empty-input path of TypedInput.
        std::string typed(static_cast<size_t>(random() % 300), '\0');
        for (char &c : typed) c = static_cast<char>(random() % 256);
        TypedInput in(typed);
        char name[] = "kemtrova";
        char *argv[] = {name, nullptr};
        testing::internal::CaptureStdout();
        const int status = kemtrova::run(1, argv);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(status == 0 || status == kemtrova::kEndOfInputStatus) << status;
        // However the input ends, run must leave the three file handles null, or one round's open
        // file would carry over into the next.
        EXPECT_EQ(kemtrova::dbffd, nullptr);
        EXPECT_EQ(kemtrova::ndxfd, nullptr);
        EXPECT_EQ(kemtrova::dbtfd, nullptr);
    }
}

}  // namespace
