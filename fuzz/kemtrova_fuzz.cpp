// Any bytes typed at kemtrova: the program must answer them, never crash,
// hang or write past a buffer, and end every run with nothing left open.
//
// Each input is one whole session on standard input, run in-process in a
// scratch directory that is emptied after every run and removed at exit.
// Typed file names are confined to that directory: the library's create and
// open refuse any name with a '/' in it, so a session cannot reach (or
// truncate) a file elsewhere.  Files the screens may grow are capped by a
// file size limit (writes past it fail with EFBIG and the library reports
// them), and inputs are kept short so that no session can ask for a million
// records.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "data/data_table.h"
#include "frame/seam.h"
#include "index/index_table.h"
#include "kemtrova.h"
#include "memo/memo_table.h"

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr rlim_t kMaxFileSize = 32 << 20;

std::string home;
std::string scratch;

int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Everything the session left in the scratch directory (the current one).
void empty_scratch_directory() {
    for (const auto &e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
}

void remove_scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

bool inside_scratch(const char *path) { return path != nullptr && std::strchr(path, '/') == nullptr; }

int confined_create(const char *path) { return inside_scratch(path) ? vexa::sys::posix_seam.create(path) : -1; }
int confined_open(const char *path) { return inside_scratch(path) ? vexa::sys::posix_seam.open_exclusive(path) : -1; }
int confined_remove(const char *path) { return inside_scratch(path) ? vexa::sys::posix_seam.remove(path) : -1; }

template <typename Entry>
bool any_in_use(vexa::HandleTable<Entry> &table) {
    for (const Entry &e : table.entries())
        if (e.in_use()) return true;
    return false;
}

}  // namespace

// The sessions run in a scratch directory of their own; the fuzzer itself
// stays where it was started, so relative corpus paths keep working, and a
// finding is saved there too (unless a prefix was given).
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    home = std::filesystem::current_path().string();
    char made[] = "/tmp/kemtrova-fuzz-XXXXXX";
    if (!mkdtemp(made)) std::abort();
    scratch = made;
    std::atexit(remove_scratch_directory);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit size{kMaxFileSize, kMaxFileSize};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) std::abort();
    vexa::sys::seam.create = confined_create;
    vexa::sys::seam.open_exclusive = confined_open;
    vexa::sys::seam.remove = confined_remove;

    static std::vector<std::string> kept;
    static std::vector<char *> args;
    bool prefixed = false;
    for (int i = 0; i < *argc; ++i) {
        kept.emplace_back((*argv)[i]);
        prefixed = prefixed || kept.back().rfind("-artifact_prefix=", 0) == 0;
    }
    if (!prefixed) kept.push_back("-artifact_prefix=" + home + "/");
    for (std::string &a : kept) args.push_back(a.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(kept.size());
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return -1;
    std::FILE *typed = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!typed) std::abort();
    const int descriptors = open_descriptors();
    if (chdir(scratch.c_str()) != 0) std::abort();

    // The library's variables as a fresh process has them (the program
    // resets its own state in run()), so a finding replays alone.
    _vexaerr = 0;
    _vexarecno = 0;
    const int16_t limit = _vexamemolimit;
    const int16_t width = _vexamemowidth;

    kemtrova::console_input = typed;
    char program[] = "kemtrova";
    char *argv[] = {program, nullptr};
    const int status = kemtrova::run(1, argv);
    kemtrova::console_input = stdin;
    std::fclose(typed);

    // Choice 99 ends a session only with every file closed; the end of input
    // closes, through the library, whatever is still open.
    if (status != 0 && status != kemtrova::kEndOfInputStatus) std::abort();
    if (kemtrova::dbffd || kemtrova::ndxfd || kemtrova::dbtfd) std::abort();
    if (any_in_use(vexa::data::table()) || any_in_use(vexa::index::table()) || any_in_use(vexa::memo::table()))
        std::abort();
    if (open_descriptors() != descriptors) std::abort();
    // No screen changes the memo settings.
    if (_vexamemolimit != limit || _vexamemowidth != width) std::abort();
    empty_scratch_directory();
    if (chdir(home.c_str()) != 0) std::abort();
    return 0;
}
