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
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/dbf_fixture.h"
#include "frame/frame.h"
#include "frame/seam.h"
#include "support/fault_plan.h"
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

// How the files reopened after a sweep's kills came out: as before the
// operation, as after it, or neither.
struct BeforeOrAfter {
    int points = 0, before = 0, after = 0;

    // Counts one reopened file; false when it is neither before nor after.
    bool count(const Bytes &got, const Bytes &as_before, const Bytes &as_after) {
        ++points;
        if (got == as_before) return ++before, true;
        if (got == as_after) return ++after, true;
        return false;
    }
};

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

    // Every call of a vxopen that finds `file` and `left_journal` (what a kill
    // left) failed in turn, once and from it on: the open fails with a detail
    // that `allowed` gives for the failed call's kind, with that detail's
    // status; a failure of the replay keeps the journal (a failed directory
    // sync, 213, may come after its removal; the open's own failures after a
    // finished replay find it gone); and the next vxopen, the calls working
    // again, ends with `final`, as does an open that succeeded (only the
    // journal's close, whose outcome does not matter by then, may fail without
    // failing it).  The number of passes whose open failed.
    int sweep_replay_faults(const Bytes &file, const Bytes &left_journal,
                            const std::map<Call, std::set<int>> &allowed, const Bytes &final) const {
        int failures = 0;
        sweep_faults(
            [&] {
                write_file(name, file);
                write_file(journal, left_journal);
            },
            [&](FaultPlan &plan, const Injection *inj) {
                vxDATA *h = nullptr;
                _vexaerr = 0;
                const int16_t status = vxopen(name, &h);
                plan.heal();
                const std::string at = inj ? inj->describe() : "no fault";
                if (status == SUCCESS) {
                    if (inj && plan.fired()) {
                        EXPECT_EQ(inj->kind, Call::close) << at << ": succeeded";
                    }
                    ASSERT_EQ(vxclose(h), SUCCESS) << at;
                    EXPECT_EQ(read_file(name), final) << at;
                    EXPECT_FALSE(file_exists(journal)) << at;
                    return;
                }
                ++failures;
                ASSERT_NE(inj, nullptr);
                EXPECT_EQ(h, nullptr) << at;
                const auto kinds = allowed.find(inj->kind);
                ASSERT_NE(kinds, allowed.end()) << at << ": failed vxopen with " << _vexaerr;
                EXPECT_TRUE(kinds->second.contains(_vexaerr)) << at << ": detail " << _vexaerr;
                const int16_t expected =
                    _vexaerr == 215 ? kNoMemory : (_vexaerr >= 211 && _vexaerr <= 214 ? v_WTFAIL : v_ERROR);
                EXPECT_EQ(status, expected) << at;
                if (_vexaerr >= 208 && _vexaerr <= 215 && _vexaerr != 213) {
                    EXPECT_TRUE(file_exists(journal)) << at << ": the journal stays";
                }
                EXPECT_EQ(plan.live_blocks(), 0) << at;
                EXPECT_EQ(reopened(), final) << at << ": the next open ends the same way";
            });
        return failures;
    }
};

}  // namespace vexa::test

#endif
