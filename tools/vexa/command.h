// The table of the vexa tool's commands.
//
// Each command lives in a file of its own and enters itself in the table with
// a static Registration, so main() never has to know the list and a new
// command is one new file.
#ifndef VEXA_TOOL_COMMAND_H
#define VEXA_TOOL_COMMAND_H

#include <CLI/CLI.hpp>

#include <vector>

namespace vexatool {

// Exit statuses every command keeps to.
inline constexpr int kExitOk = 0;        // done, nothing to report
inline constexpr int kExitProblems = 1;  // done, and problems were found (check)
inline constexpr int kExitError = 2;     // could not do the job

struct Command {
    const char *name;                   // as typed: "info", "export", ...
    const char *summary;                // one line for `vexa --help`
    void (*configure)(CLI::App &sub);   // adds the command's options and arguments
    int (*run)();                       // does the job once the line is parsed
};

// Enters a command in the table; one static instance per command file.
struct Registration {
    explicit Registration(const Command &command);
};

// Every registered command, in registration order.
const std::vector<Command> &commands();

}  // namespace vexatool

#endif
