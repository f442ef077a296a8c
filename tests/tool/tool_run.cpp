/*
 * Runs programs as child processes with their output captured, and builds data files through the
 * library for the tests to work on. run_program does the process work; run_vexa and run_python put
 * their program in front of the arguments and hand over to it. make_data_file turns rows of text
 * into fixed-width records, appends them and closes the file, so a program started afterwards can
 * open it. The remaining helpers read and write whole files and list a directory.
 */
#include "tool/tool_run.h"

#include <vexa.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexa::test {

// Forks a child with its standard streams on pipes, feeds it the input while collecting its
// output, and reaps it once both output streams have ended. Failures before the fork throw;
// failures in the child show up as exit status 126 or 127.
RunResult run_program(const std::vector<std::string> &argv, const RunOptions &options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int terminal_main = -1, terminal_side = -1;
    if (options.terminal && openpty(&terminal_main, &terminal_side, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // Only standard error moves to the pseudo-terminal; standard input and output stay pipes.
        dup2(options.terminal ? terminal_side : err_pipe[1], 2);
        // The copies on 0, 1 and 2 remain. If the child kept the writing end of its own input
        // pipe, it would never see the end of that input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        if (options.terminal) {
            close(terminal_main);
            close(terminal_side);
        }
        // The group has to change first, because after setuid has given up root, setgid would be
        // refused.
        if (options.gid && setgid(static_cast<gid_t>(*options.gid)) != 0) {
            _exit(126);
        }
        if (options.uid && setuid(static_cast<uid_t>(*options.uid)) != 0) {
            _exit(126);
        }
        std::vector<char *> args;
        for (const std::string &arg : argv) {
            // execvp wants pointers to non-const characters but does not change them; the strings
            // stay alive in argv.
            args.push_back(const_cast<char *>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(127);
    }
    // The parent drops the child's ends; while it held a writing end open, reading would never
    // reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.terminal) {
        close(terminal_side);
    }
    // A child may quit without reading all its input. Ignoring the signal turns that into a write
    // error, handled below, where it would otherwise kill the test process. The setting stays in
    // force after the call.
    signal(SIGPIPE, SIG_IGN);
    RunResult result;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once gives the child an empty input instead of a wait.
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0];
    int err_fd = options.terminal ? terminal_main : err_pipe[0];
    if (options.terminal) {
        close(err_pipe[0]);
    }
    // A descriptor of -1 means closed. The loop depends on the two outputs alone, so unsent input
    // does not keep it going.
    while (out_fd >= 0 || err_fd >= 0) {
        std::vector<pollfd> polls;
        if (in_fd >= 0) polls.push_back({in_fd, POLLOUT, 0});
        if (out_fd >= 0) polls.push_back({out_fd, POLLIN, 0});
        if (err_fd >= 0) polls.push_back({err_fd, POLLIN, 0});
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (const pollfd &p : polls) {
            // Any event counts, hang-up and error included: the read or write that follows then
            // reports the condition and leads to the close.
            if (p.revents == 0) continue;
            if (p.fd == in_fd) {
                ssize_t n = write(in_fd, options.input.data() + written, options.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A write may take just part of the input, so written marks where the next one
                // starts. Closing after the last byte, or after an error, is what tells the child
                // that its input has ended.
                if (n < 0 || written == options.input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char chunk[65536];
            ssize_t n = read(p.fd, chunk, sizeof chunk);
            std::string &sink = p.fd == out_fd ? result.out : result.err;
            if (n > 0) {
                sink.append(chunk, static_cast<std::size_t>(n));
            } else {
                // EOF (or EIO on a pseudo-terminal whose other side closed)
                close(p.fd);
                (p.fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // Still open when the child closed its outputs before taking all the input.
    if (in_fd >= 0) close(in_fd);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by signal 9 is reported as 137, as a shell would do.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_vexa(const std::vector<std::string> &args, const RunOptions &options) {
    std::vector<std::string> argv{VEXA_TOOL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

std::string run_python(const std::string &script, const std::vector<std::string> &args) {
    // Arguments after the script reach it as sys.argv[1] and onwards.
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = run_program(argv);
    // A non-fatal check, so the output is still returned to the caller.
    EXPECT_EQ(result.status, 0) << "python3 failed:\n" << result.err << result.out;
    return result.out;
}

// A failed ASSERT only returns from this function, so callers need ASSERT_NO_FATAL_FAILURE to stop
// as well.
void make_data_file(const std::string &path, const std::vector<FixtureField> &fields,
                    const std::vector<FixtureRow> &rows, const std::string &memo_path) {
    std::vector<vxFIELD> descriptors(fields.size());
    int width = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::memset(&descriptors[i], 0, sizeof descriptors[i]);
        std::strncpy(descriptors[i].name, fields[i].name.c_str(), 10);
        descriptors[i].type = fields[i].type;
        descriptors[i].width = static_cast<uint8_t>(fields[i].width);
        descriptors[i].decimal = static_cast<uint8_t>(fields[i].decimals);
        // Dates, logicals and memo references have fixed widths of 8, 1 and 10, whatever the
        // fixture says. The same rule sets w below, and the two must agree or fields would run
        // past the record: C 12 with D, L and M makes 31.
        width += fields[i].type == 'D' ? 8 : fields[i].type == 'L' ? 1 : fields[i].type == 'M' ? 10 : fields[i].width;
    }
    ASSERT_EQ(vxcreat(path.c_str(), static_cast<uint8_t>(fields.size()), descriptors.data()), SUCCESS);
    vxMEMO *memo = nullptr;
    if (!memo_path.empty()) {
        ASSERT_EQ(vxmcreat(memo_path.c_str()), SUCCESS);
        ASSERT_EQ(vxmopen(memo_path.c_str(), &memo), SUCCESS);
    }
    vxDATA *data = nullptr;
    ASSERT_EQ(vxopen(path.c_str(), &data), SUCCESS);
    int32_t recno = 0;
    for (const FixtureRow &row : rows) {
        // Starts as all spaces, so an empty value is stored as a blank field by leaving its place
        // alone.
        std::string record(static_cast<std::size_t>(width), ' ');
        std::size_t offset = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FixtureField &field = fields[i];
            // at() throws if a row has fewer values than there are fields.
            const std::string &value = row.values.at(i);
            int w = field.type == 'D' ? 8 : field.type == 'L' ? 1 : field.type == 'M' ? 10 : field.width;
            char *out = record.data() + offset;
            if (!value.empty()) {
                switch (field.type) {
                case 'N':
                    ASSERT_EQ(vxatofld(value.c_str(), static_cast<int16_t>(w), static_cast<int16_t>(field.decimals), out),
                              SUCCESS)
                        << value;
                    break;
                case 'M': {
                    ASSERT_NE(memo, nullptr);
                    char stored[11];
                    ASSERT_EQ(vxputm(memo, value.c_str(), stored), SUCCESS);
                    // The memo text goes to the memo file, and the record keeps the 10-character
                    // reference that vxputm returned.
                    std::memcpy(out, stored, 10);
                    break;
                }
                default:
                    // Longer text is cut to the field and shorter text keeps the blanks behind it:
                    // AB in a field of 5 is stored with three spaces.
                    std::memcpy(out, value.data(), std::min<std::size_t>(value.size(), static_cast<std::size_t>(w)));
                }
            }
            offset += static_cast<std::size_t>(w);
        }
        ASSERT_EQ(vxputr(data, -987, record.data()), SUCCESS);
        // Records are numbered from 1 in the order they are added, so the count is the number of
        // the row just written, which vxdelete needs.
        ++recno;
        if (row.deleted) {
            ASSERT_EQ(vxdelete(data, recno), SUCCESS);
        }
    }
    ASSERT_EQ(vxclose(data), SUCCESS);
    if (memo != nullptr) {
        ASSERT_EQ(vxmclose(memo), SUCCESS);
    }
}

std::string read_text(const std::string &path) {
    // Binary mode keeps every byte as it is. A file that cannot be opened reads as empty text, not
    // as an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> directory_entries(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator gives names in no fixed order; sorting lets tests compare against a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vexa::test
