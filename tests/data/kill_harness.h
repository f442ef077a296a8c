// Ends a data-file operation at its Nth changing call, in a child process, so
// tests can reopen what a kill at every point of a record move or an update
// flush left.  The changing calls are counted through a seam of the test's own.
#ifndef VEXA_TESTS_DATA_KILL_HARNESS_H
#define VEXA_TESTS_DATA_KILL_HARNESS_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "data/dbf_fixture.h"
#include "frame/seam.h"
#include "vexa.h"

namespace vexa::test {

// The changing calls (create, write, truncate, sync, remove) as the counting
// run saw them, so a test can pick a kill point by what the call was.
struct Change {
    char kind;     // c create, w write, t truncate, s sync, r remove
    bool journal;  // on the journal (or its directory) rather than the data file
    int64_t size;
    int64_t offset;
};

struct Killer {
    int kill_at = 0;    // 0: never
    bool torn = false;  // a write is cut to half its bytes, then the process ends
    int seen = 0;
    int journal_fd = -1;
    std::vector<Change> changes;
};
inline Killer killer;

// Counts the call; at the kill point ends the process before it, or for a torn
// write after half of it.
inline void step(char kind, int fd, int64_t size, int64_t offset, const void *bytes = nullptr) {
    killer.changes.push_back({kind, fd == -1 || fd == killer.journal_fd, size, offset});
    if (++killer.seen != killer.kill_at) return;
    if (killer.torn && kind == 'w' && size > 1) (void)sys::posix_seam.write_at(fd, bytes, size / 2, offset);
    _exit(0);
}

inline const sys::Seam killing_seam = [] {
    sys::Seam s = sys::posix_seam;
    s.create = [](const char *path) {
        step('c', -1, 0, 0);
        const int fd = sys::posix_seam.create(path);
        if (std::string(path).ends_with("-journal")) killer.journal_fd = fd;
        return fd;
    };
    s.write = [](int fd, const void *b, int64_t n) {
        const int64_t at = sys::posix_seam.seek(fd, 0, SEEK_CUR);
        step('w', fd, n, at, b);
        return sys::posix_seam.write(fd, b, n);
    };
    s.write_at = [](int fd, const void *b, int64_t n, int64_t at) {
        step('w', fd, n, at, b);
        return sys::posix_seam.write_at(fd, b, n, at);
    };
    s.truncate = [](int fd, int64_t length) {
        step('t', fd, 0, length);
        return sys::posix_seam.truncate(fd, length);
    };
    s.sync = [](int fd) {
        step('s', fd, 0, 0);
        return sys::posix_seam.sync(fd);
    };
    s.remove = [](const char *path) {
        step('r', -1, 0, 0);
        return sys::posix_seam.remove(path);
    };
    s.sync_directory = [](const char *path) {
        step('s', -1, 0, 0);
        return sys::posix_seam.sync_directory(path);
    };
    s.open_exclusive = [](const char *path) {
        const int fd = sys::posix_seam.open_exclusive(path);
        if (std::string(path).ends_with("-journal")) killer.journal_fd = fd;
        return fd;
    };
    return s;
}();

// An operation on an open handle; it reports failure by returning nonzero.
using Operation = std::function<int16_t(vxDATA *)>;

// The kills of one data file and its journal.
struct KillHarness {
    const char *name;
    const char *journal;

    // Runs the operation on `start` in this process through the counting seam
    // (nothing killed): the changing calls it makes, and the file it leaves
    // (before any close, which would stamp the date).
    std::vector<Change> count_changes(const Bytes &start, const Operation &op, Bytes *after) const {
        write_file(name, start);
        std::remove(journal);
        killer = Killer{};
        vxDATA *h = nullptr;
        EXPECT_EQ(vxopen(name, &h), SUCCESS);
        sys::seam = killing_seam;
        EXPECT_EQ(op(h), SUCCESS);
        sys::seam = sys::posix_seam;
        *after = read_file(name);
        EXPECT_FALSE(file_exists(journal)) << "a finished operation leaves no journal";
        EXPECT_EQ(vxclose(h), SUCCESS);
        return killer.changes;
    }

    // Lays down `start`, runs the operation in a child process that ends at its
    // Nth changing call (or in the middle of it), and leaves what it left.
    void run_killed(const Bytes &start, const Operation &op, int kill_at, bool torn) const {
        write_file(name, start);
        std::remove(journal);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            killer = Killer{};
            killer.kill_at = kill_at;
            killer.torn = torn;
            sys::seam = killing_seam;
            vxDATA *h = nullptr;
            if (vxopen(name, &h) != SUCCESS) _exit(3);
            (void)op(h);
            _exit(2);  // not killed: the kill point lies beyond the operation
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended abnormally";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child was not killed at change " << kill_at;
    }

    // Opens what a kill left through the library (which finishes a half-done
    // move or puts back a torn update) and closes it again without writing:
    // the bytes now on disk.
    Bytes reopened() const {
        vxDATA *h = nullptr;
        EXPECT_EQ(vxopen(name, &h), SUCCESS) << "detail " << _vexaerr;
        if (h != nullptr) {
            EXPECT_EQ(vxclose(h), SUCCESS);
        }
        EXPECT_FALSE(file_exists(journal));
        return read_file(name);
    }
};

}  // namespace vexa::test

#endif
