// How a vexa command gives up: one exception type carrying a finished message
// that names the file, the call and what went wrong, caught once in main(),
// printed as "vexa: MESSAGE" on standard error, exit status 2 (kExitError).
//
// Commands never print their own fatal errors and never exit(): they throw
// through these helpers, so destructors run and temporary output files are
// removed (see output_file.h), which keeps "nothing half-written" true on every
// path out of a command.
#ifndef VEXA_TOOL_FAILURE_H
#define VEXA_TOOL_FAILURE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexatool {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string &message) : std::runtime_error(message) {}
};

// The library's text for a failed call's status and its _vexaerr detail: its
// sentence from vxstrerror, the system's reason when _vexaoserr holds one, and
// the numbers, e.g. "<sentence> (No such file or directory) [status v_ERROR,
// detail 202]".  The one place that turns a library failure into words.
std::string library_text(int16_t status, int16_t detail);

// The name of a status code ("v_NODBF"), or its number for the unnamed ones.
std::string status_name(int16_t status);

// A library call that did not return SUCCESS: "FILE: CALL: TEXT", with the
// detail taken from _vexaerr at the time of the throw. `call` names the
// library function ("vxopen"); `file` is the name as the user gave it.
[[noreturn]] void fail_library(std::string_view file, std::string_view call, int16_t status);

// Throws through fail_library() unless status is SUCCESS.
inline void require(int16_t status, std::string_view file, std::string_view call) {
    if (status != 0) {
        fail_library(file, call, status);
    }
}

// A failed system call ("open", "rename", ...): "FILE: CALL: strerror(err)".
[[noreturn]] void fail_system(std::string_view file, std::string_view call, int err);

// Any other reason to give up: "FILE: MESSAGE" (or just MESSAGE when file is empty).
[[noreturn]] void fail(std::string_view file, std::string_view message);

// Prints the failure on standard error as main() does.
void report_failure(const Failure &failure);

}  // namespace vexatool

#endif
