/*
 * Builds the messages for failed commands and throws them as Failure. The library variant adds the
 * status name and the detail code to the library's own sentence, the system variant adds the
 * strerror() text, and the plain one takes a ready message. The text is complete before the throw,
 * so report_failure() only adds the program prefix.
 */
#include "failure.h"

#include <vexa.h>

#include <cstdio>
#include <cstring>

namespace vexatool {

// The status is the index into the table, so the order of the names must follow the numeric codes:
// 2 gives "v_NODBF", while 12 or -1 falls outside and comes back as its digits.
std::string status_name(int16_t status) {
    static const char *const names[] = {"SUCCESS",  "v_ERROR",  "v_NODBF", "v_BADREC",
                                        "v_WTFAIL", "v_NONDX",  "v_KYLONG", "v_NOKEY",
                                        "v_MAYBE",  "v_ENDKEY", "v_NOSYNC", "v_TOPKEY"};
    if (status >= 0 && status < static_cast<int16_t>(sizeof names / sizeof names[0])) {
        return names[status];
    }
    return std::to_string(status);
}

std::string library_text(int16_t status, int16_t detail) {
    std::string text = vxstrerror(status, detail);
    // The system's reason, when a system call is behind the failure.
    if (_vexaoserr != 0) text += std::string(" (") + std::strerror(_vexaoserr) + ")";
    return text + " [status " + status_name(status) + ", detail " + std::to_string(detail) + "]";
}

void fail_library(std::string_view file, std::string_view call, int16_t status) {
    std::string message(file);
    message += ": ";
    message += call;
    message += ": ";
    message += library_text(status, _vexaerr);
    throw Failure(message);
}

void fail_system(std::string_view file, std::string_view call, int err) {
    std::string message(file);
    message += ": ";
    message += call;
    message += ": ";
    message += std::strerror(err);
    throw Failure(message);
}

void fail(std::string_view file, std::string_view message) {
    std::string text(file);
    if (!text.empty()) {
        text += ": ";
    }
    text += message;
    throw Failure(text);
}

void report_failure(const Failure &failure) {
    std::fprintf(stderr, "vexa: %s\n", failure.what());
}

}  // namespace vexatool
