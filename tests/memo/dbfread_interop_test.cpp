// Independence check: a data file with memo fields and its memo file, both
// written by the library, read back by Debian's python3-dbfread.  Every memo
// must come back as stored, line breaks included.
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "memo_fixture.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;

// Prints, for every record and memo field, the record number, the field
// name and the memo's bytes in hexadecimal ("-" for an empty memo).  latin-1
// maps every byte to one character, so stored line breaks survive as they are.
constexpr const char *kReader = R"PY(
import sys
try:
    import dbfread
except ImportError as e:
    print("cannot import dbfread:", e)
    sys.exit(3)
table = dbfread.DBF("NOTES.DBF", encoding="latin-1")
for recno, record in enumerate(table, start=1):
    for name in ("BODY", "EXTRA"):
        value = record[name]
        print(recno, name, value.encode("latin-1").hex() if value else "-")
)PY";

// The Debian interpreter is the one python3-dbfread installs into; another
// python3 first on the PATH (a private build, say) would not see it.  The
// reader is a requirement of the test suite (CI installs it): without it the
// test fails rather than skips.
constexpr const char *kPython = "/usr/bin/python3";

struct ReaderRun {
    int status = -1;
    std::string output;
};

ReaderRun run_reader() {
    const std::string command = std::string(kPython) + " -c '" + kReader + "' 2>&1";
    ReaderRun run;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Hex digits of bytes with their high bits cleared.
std::string cleared(const std::string &hex_digits) {
    static const char digits[] = "0123456789abcdef";
    std::string out = hex_digits;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        const int high = static_cast<int>(std::string_view(digits).find(out[i]));
        out[i] = digits[high & 7];
    }
    return out;
}

// A text as a dBASE reader sees it once stored: every CR LF, and a break
// after every 66 characters of a line, as the stored pair 0x8D 0x0A.
std::string as_stored(const std::string &text) {
    std::string out;
    int column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\x8D\n";
            ++i;
            column = 0;
            continue;
        }
        out += text[i];
        if (++column == 66) {
            if (text.compare(i + 1, 2, "\r\n") != 0) out += "\x8D\n";
            column = 0;
        }
    }
    return out;
}

std::string long_text() {
    std::string s;
    for (int line = 0; line < 30; ++line) {
        s += "Line " + std::to_string(line) + " of a memo that spans several blocks of the file";
        s += line % 3 == 0 ? std::string(80, '=') : "\r\n";
    }
    return s;
}

TEST(DbfreadInterop, ReadsEveryMemoTheLibraryWrote) {
    TempDir dir;
    const vxFIELD fields[] = {{"NAME", 'C', 12, 0}, {"BODY", 'M', 10, 0}, {"EXTRA", 'M', 10, 0}};
    ASSERT_EQ(vxcreat("NOTES.DBF", 3, fields), SUCCESS);
    ASSERT_EQ(vxmcreat("NOTES.DBT"), SUCCESS);
    vxDATA *data = nullptr;
    vxMEMO *memo = nullptr;
    ASSERT_EQ(vxopen("NOTES.DBF", &data), SUCCESS);
    ASSERT_EQ(vxmopen("NOTES.DBT", &memo), SUCCESS);

    const std::vector<std::pair<std::string, std::string>> memos = {
        {"abc", ""},
        {"two lines\r\nof text", "exactly sixty-six: " + std::string(47, '6')},
        {std::string(66, 'a') + "\r\nafter a full line", std::string(600, 'w')},
        {long_text(), "short"},
        {"", "only the second field"},
    };
    std::vector<std::string> stored_fields;  // BODY and EXTRA of each record, in order
    for (const auto &[body, extra] : memos) {
        char record[12 + 10 + 10];
        std::memset(record, ' ', sizeof record);
        std::memcpy(record, "memo row", 8);
        ASSERT_EQ(vxputm(memo, body.c_str(), record + 12), SUCCESS);
        ASSERT_EQ(vxputm(memo, extra.c_str(), record + 22), SUCCESS);
        ASSERT_EQ(vxputr(data, -987, record), SUCCESS);
        stored_fields.emplace_back(record + 12, 10);
        stored_fields.emplace_back(record + 22, 10);
    }
    ASSERT_EQ(vxmclose(memo), SUCCESS);
    ASSERT_EQ(vxclose(data), SUCCESS);

    const ReaderRun run = run_reader();
    ASSERT_EQ(run.status, 0) << kPython << " with dbfread must be installed (Debian package python3-dbfread):\n"
                             << run.output;
    std::map<std::string, std::string> seen;
    std::istringstream lines(run.output);
    std::string recno, name, value;
    while (lines >> recno >> name >> value) seen[recno + " " + name] = value;
    ASSERT_EQ(seen.size(), memos.size() * 2) << run.output;
    for (std::size_t i = 0; i < memos.size(); ++i) {
        const std::string row = std::to_string(i + 1);
        const auto expect = [](const std::string &text) { return text.empty() ? std::string("-") : hex(as_stored(text)); };
        EXPECT_EQ(seen[row + " BODY"], expect(memos[i].first)) << "record " << row;
        EXPECT_EQ(seen[row + " EXTRA"], expect(memos[i].second)) << "record " << row;
    }

    // The library's own reading of each field agrees with the reader's, once
    // the reader's bytes have their high bits cleared (stored breaks as CR LF).
    ASSERT_EQ(vxmopen("NOTES.DBT", &memo), SUCCESS);
    std::vector<char> text(static_cast<std::size_t>(_vexamemolimit));
    for (std::size_t i = 0; i < stored_fields.size(); ++i) {
        const std::string key = std::to_string(i / 2 + 1) + (i % 2 == 0 ? " BODY" : " EXTRA");
        const std::string &field = stored_fields[i];
        if (field == std::string(10, ' ')) {
            EXPECT_EQ(seen[key], "-") << key;
            continue;
        }
        ASSERT_EQ(vxgetm(memo, field.c_str(), text.data()), SUCCESS) << key;
        EXPECT_EQ(hex(text.data()), cleared(seen[key])) << key;
    }
    EXPECT_EQ(vxmclose(memo), SUCCESS);
}

}  // namespace
