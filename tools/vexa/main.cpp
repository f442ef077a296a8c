// vexa: inspect, convert, check, rebuild and pack dBASE III files.
//
// main() knows no command by name: every command file enters itself in the
// table below through a static Registration, and main builds one subcommand
// per entry, parses the line and runs the one chosen.
#include "command.h"
#include "failure.h"
#include "progress.h"

#include <cstdio>
#include <exception>
#include <new>

namespace vexatool {

namespace {

// A function-local table, so registrations from other files' static
// initialisers find it constructed whatever the order of initialisation.
std::vector<Command> &table() {
    static std::vector<Command> commands;
    return commands;
}

}  // namespace

Registration::Registration(const Command &command) { table().push_back(command); }

const std::vector<Command> &commands() { return table(); }

}  // namespace vexatool

int main(int argc, char **argv) {
    using namespace vexatool;

    CLI::App app{"vexa: inspect, convert, check, rebuild and pack dBASE III files (.DBF, .NDX, .DBT)",
                 "vexa"};
    app.set_version_flag("--version", std::string("vexa ") + VEXA_TOOL_VERSION);
    app.require_subcommand(1);
    // Options of the main program (--quiet) may also follow the command.
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "Show no progress bar");
    app.footer("Run `vexa COMMAND --help` for the options of one command.\n"
               "Exit status: 0 done, 1 problems found (check), 2 the job could not be done.");

    std::vector<std::pair<CLI::App *, const Command *>> chosen;
    for (const Command &command : commands()) {
        CLI::App *sub = app.add_subcommand(command.name, command.summary);
        command.configure(*sub);
        chosen.emplace_back(sub, &command);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int status = app.exit(e);  // prints help, the version, or the usage error
        return status == 0 ? kExitOk : kExitError;
    }
    set_quiet(quiet);

    for (const auto &[sub, command] : chosen) {
        if (!sub->parsed()) {
            continue;
        }
        try {
            return command->run();
        } catch (const Failure &failure) {
            report_failure(failure);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "vexa: %s: out of memory\n", command->name);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vexa: %s: %s\n", command->name, e.what());
        }
        return kExitError;
    }
    return kExitError;  // require_subcommand(1) makes this unreachable
}
