// The memo read and write screens driven in-process: the field built from a
// typed number (wrapped numbers included), and a typed memo longer than the
// memo buffer, stored cut to the library's limit.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "console.h"
#include "kemtrova.h"
#include "screens.h"
#include "support/temp_dir.h"

namespace {

using vexa::test::Bytes;
using vexa::test::TempDir;

// Feeds `text` to the screens for the life of the object.
class TypedInput {
public:
    explicit TypedInput(const std::string &text) : text_(text) {
        stream_ = fmemopen(text_.data(), text_.size(), "r");
        kemtrova::console_input = stream_;
    }
    ~TypedInput() {
        kemtrova::console_input = stdin;
        std::fclose(stream_);
    }
    TypedInput(const TypedInput &) = delete;
    TypedInput &operator=(const TypedInput &) = delete;

private:
    std::string text_;
    std::FILE *stream_;
};

// A fresh memo file, open as the tutorial's memo file.
class MemoScreen : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        kemtrova::reset_state();
        ASSERT_EQ(vxmcreat(kemtrova::dbtname), SUCCESS);
        ASSERT_EQ(vxmopen(kemtrova::dbtname, &kemtrova::dbtfd), SUCCESS);
    }
    void TearDown() override {
        if (kemtrova::dbtfd) {
            EXPECT_EQ(vxmclose(kemtrova::dbtfd), SUCCESS);
        }
        kemtrova::dbtfd = nullptr;
    }
    // Runs a screen on the typed text; its status and what it printed.
    std::pair<int16_t, std::string> run(int16_t (*screen)(), const std::string &typed) {
        TypedInput in(typed);
        testing::internal::CaptureStdout();
        const int16_t status = screen();
        std::fflush(stdout);
        return {status, testing::internal::GetCapturedStdout()};
    }
};

const std::string kReset =
    "\n\nYou entered a 0 or negative number.   The number is reset to 1 for further processing";

struct LocationCase {
    const char *typed;
    bool reset;         // the reset message is shown
    const char *field;  // the field shown between brackets
};

TEST_F(MemoScreen, TheFieldBuiltFromATypedNumber) {
    char field[10];
    ASSERT_EQ(vxputm(kemtrova::dbtfd, "first memo", field), SUCCESS);
    const LocationCase cases[] = {
        {"1\n", false, "         1"},
        {"123\n", false, "       123"},
        {"0\n", true, "         1"},
        {"2147483647\n", false, "2147483647"},  // ten digits fill the field
        {"2147483648\n", true, "         1"},   // wraps to the lowest number
        {"4294967295\n", true, "         1"},   // wraps to -1
        {"4294967297\n", false, "         1"},  // wraps to 1
    };
    for (const LocationCase &c : cases) {
        const auto [status, shown] = run(kemtrova::tvxgetm, c.typed);
        EXPECT_EQ(status, SUCCESS) << c.typed;
        const std::string prompt = "\n\nEnter a memo location number of your choice > ";
        const std::size_t after = shown.find(prompt);
        ASSERT_NE(after, std::string::npos) << c.typed;
        const std::string expected = (c.reset ? kReset : "") + "\nfields contents: [" + c.field + "]" +
                                     "\nMEMO READ:\n[" + (c.field == std::string("         1") ? "first memo" : "") +
                                     "]";
        EXPECT_EQ(shown.substr(after + prompt.size()), expected) << c.typed;
    }
}

TEST_F(MemoScreen, AMemoLineLongerThanTheBufferIsCutAndStoredToTheLimit) {
    // 6000 characters typed: the buffer (limit plus 100) keeps 5099, the
    // library stores what vxgetm can give back in 5000 bytes: the first 4853,
    // with a line break after every 66 (4999 bytes).
    const auto [status, shown] = run(kemtrova::tvxputm, std::string(6000, 'q') + "\nnext\n");
    ASSERT_EQ(status, SUCCESS);
    EXPECT_NE(shown.find("\nfield returned: [         1] <== Use this as the contents of a memo field"),
              std::string::npos)
        << shown;
    ASSERT_EQ(vxmclose(kemtrova::dbtfd), SUCCESS);
    kemtrova::dbtfd = nullptr;
    const Bytes file = vexa::test::read_file(kemtrova::dbtname);
    Bytes expected(file.begin(), file.begin() + 512);
    for (int i = 1; i <= 4853; ++i) {
        expected.push_back('q');
        if (i % 66 == 0) expected.insert(expected.end(), {0x8D, 0x0A});
    }
    expected.insert(expected.end(), {0x1A, 0x1A});
    EXPECT_EQ(file, expected);
    EXPECT_EQ(file[0], 11) << "5001 bytes fill 10 blocks after the first";
}

TEST_F(MemoScreen, TheRestOfALongMemoLineIsNotTakenForTheNextAnswer) {
    TypedInput in(std::string(6000, 'q') + "\nnext\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(kemtrova::tvxputm(), SUCCESS);
    char line[16];
    kemtrova::inputline(line);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(line, "next");
}

}  // namespace
