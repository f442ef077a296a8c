// Running the built vexa program (and the independent readers the tool tests
// compare it with) as child processes, and building fixture files through the
// library.
#ifndef VEXA_TESTS_TOOL_RUN_H
#define VEXA_TESTS_TOOL_RUN_H

#include <optional>
#include <string>
#include <vector>

namespace vexa::test {

struct RunResult {
    int status = -1;  // exit status; 128 + signal number when killed by one
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;         // given on standard input
    std::optional<int> uid;    // run as this user (and gid) when set
    std::optional<int> gid;
    bool terminal = false;     // standard error is a pseudo-terminal (output read from it)
};

inline RunOptions with_input(std::string text) {
    RunOptions options;
    options.input = std::move(text);
    return options;
}

// Runs argv[0] (searched on PATH) with the arguments; waits for it.
RunResult run_program(const std::vector<std::string> &argv, const RunOptions &options = {});

// Runs the vexa program under test.
RunResult run_vexa(const std::vector<std::string> &args, const RunOptions &options = {});

// Runs Debian's python3 (/usr/bin/python3, which sees the Debian modules) on a
// script; the test fails when it does not exit with status 0.
std::string run_python(const std::string &script, const std::vector<std::string> &args = {});

// A field of a fixture data file; rows give each field's value as text:
// C as is, N through vxatofld, D as YYYYMMDD, L as one letter, M as the memo
// text (stored with vxputm); an empty text stores a blank field.
struct FixtureField {
    std::string name;
    char type;
    int width;
    int decimals;
};
struct FixtureRow {
    std::vector<std::string> values;
    bool deleted = false;
};
void make_data_file(const std::string &path, const std::vector<FixtureField> &fields,
                    const std::vector<FixtureRow> &rows, const std::string &memo_path = "");

std::string read_text(const std::string &path);
void write_text(const std::string &path, const std::string &text);
// Names in the directory (not . and ..), sorted.
std::vector<std::string> directory_entries(const std::string &dir = ".");

}  // namespace vexa::test

#endif
