/*
 * Puts a plan between the library and the POSIX calls. While a FaultPlan lives, sys::seam points
 * at hooks; those that can fail ask the plan whether this call is due to fail, and record what the
 * library was told. The hooks are plain static functions, so they find the plan through one shared
 * pointer, set by the constructor and cleared by the destructor. The record of an undisturbed run
 * is turned into a list of faults, numbered per kind of call, and the scenario is then replayed
 * once for each of them under a fresh plan.
 */
#include "support/fault_plan.h"

#include <cstdio>
#include <stdexcept>

#include "frame/seam.h"

namespace vexa::test {
namespace {
// The plan now installed, not owned; null when none is. The hooks dereference it unchecked, so it
// must be set for as long as sys::seam points at them.
FaultPlan *active = nullptr;
}

const char *call_name(Call kind) {
    switch (kind) {
    case Call::create: return "create";
    case Call::open: return "open";
    case Call::read: return "read";
    case Call::write: return "write";
    case Call::seek: return "seek";
    case Call::truncate: return "truncate";
    case Call::sync: return "sync";
    case Call::close: return "close";
    case Call::allocate: return "allocate";
    case Call::release: return "release";
    case Call::remove: return "remove";
    }
    return "?";
}

// A write shortened to 256 on its third call reads "shorten write #3 to 256"; a lasting sync fault
// from the second reads "fail sync #2 and every later one".
std::string Injection::describe() const {
    std::string s = std::string(shorten ? "shorten " : "fail ") + call_name(kind) + " #" +
                    std::to_string(nth);
    if (shorten) s += " to " + std::to_string(keep);
    if (persistent) s += " and every later one";
    return s;
}

// Apart from release, which cannot fail, a hook that records a call also counts it once through
// should_fail. The nth record of a kind is therefore call number nth of that kind, which lets
// injections() number faults from the record alone.
struct Hooks {
    static void record(Call kind, int64_t asked, int64_t result, int fd = -1, int whence = 0,
                       bool positioned = false) {
        // CallRecord holds whence before fd, the reverse of the parameters here.
        active->calls_.push_back({kind, asked, result, whence, fd, positioned});
    }
    // The system's descriptor behind one the library names, and the number
    // the library is given for one the system handed out.
    static int real(int fd) { return active->fd_offset_ > 0 && fd >= active->fd_offset_ ? fd - active->fd_offset_ : fd; }
    // A failure (-1) is passed on unshifted, so it cannot turn into a number that looks valid.
    // With an offset of 70000, descriptor 5 is handed out as 70005 and real() takes it back to 5;
    // a number below the offset goes through real() unchanged.
    static int handed(int fd) { return fd >= 0 ? fd + active->fd_offset_ : fd; }

    static int create(const char *path) {
        int64_t keep = 0;
        // When the fault strikes, the system is not called at all, so no file is made or cut.
        int r = active->should_fail(Call::create, &keep) ? -1 : handed(sys::posix_seam.create(path));
        record(Call::create, 0, r, r);
        return r;
    }
    static int open_exclusive(const char *path) {
        int64_t keep = 0;
        int r = active->should_fail(Call::open, &keep) ? -1 : handed(sys::posix_seam.open_exclusive(path));
        record(Call::open, 0, r, r);
        return r;
    }
    static int64_t read(int fd, void *buf, int64_t n) {
        int64_t keep = 0;
        int64_t r = active->should_fail(Call::read, &keep) ? -1 : sys::posix_seam.read(real(fd), buf, n);
        record(Call::read, n, r, fd);
        return r;
    }
    static int64_t write(int fd, const void *buf, int64_t n) {
        int64_t keep = -1;
        int64_t r;
        if (active->should_fail(Call::write, &keep)) {
            // A negative keep is a plain failure. Otherwise part of the data really reaches the
            // file: 512 bytes asked with keep 256 writes and returns 256, and keep 0 returns 0
            // without a call. Capping keep at n stops a plan from reading past the caller's
            // buffer.
            r = keep < 0 ? -1 : (keep == 0 ? 0 : sys::posix_seam.write(real(fd), buf, keep < n ? keep : n));
        } else {
            r = sys::posix_seam.write(real(fd), buf, n);
        }
        record(Call::write, n, r, fd);
        return r;
    }
    static int64_t seek(int fd, int64_t offset, int whence) {
        int64_t keep = 0;
        int64_t r = active->should_fail(Call::seek, &keep) ? -1 : sys::posix_seam.seek(real(fd), offset, whence);
        record(Call::seek, offset, r, fd, whence);
        return r;
    }
    // A positioned transfer is one system call that does the work of a seek
    // and a transfer; it is recorded, and can be failed, as those two, so
    // that call records and sweeps read the same whichever form the library
    // uses.  A failed seek stands for an offset the system refused.
    static bool position(int fd, int64_t offset) {
        int64_t keep = 0;
        const bool refused = active->should_fail(Call::seek, &keep);
        // No system call is made here. The result is the offset, as a seek from the start would
        // return, and the positioned mark keeps system_calls() from counting it.
        record(Call::seek, offset, refused ? -1 : offset, fd, SEEK_SET, true);
        return !refused;
    }
    static int64_t read_at(int fd, void *buf, int64_t n, int64_t offset) {
        // After a refused position no read is counted or recorded, so the number of the next read
        // does not move.
        if (!position(fd, offset)) return sys::kBadOffset;
        int64_t keep = 0;
        int64_t r =
            active->should_fail(Call::read, &keep) ? -1 : sys::posix_seam.read_at(real(fd), buf, n, offset);
        record(Call::read, n, r, fd);
        return r;
    }
    static int64_t write_at(int fd, const void *buf, int64_t n, int64_t offset) {
        if (!position(fd, offset)) return sys::kBadOffset;
        int64_t keep = -1;
        int64_t r;
        if (active->should_fail(Call::write, &keep)) {
            r = keep < 0 ? -1
                         : (keep == 0 ? 0 : sys::posix_seam.write_at(real(fd), buf, keep < n ? keep : n, offset));
        } else {
            r = sys::posix_seam.write_at(real(fd), buf, n, offset);
        }
        record(Call::write, n, r, fd);
        return r;
    }
    static int truncate(int fd, int64_t length) {
        int64_t keep = 0;
        int r = active->should_fail(Call::truncate, &keep) ? -1 : sys::posix_seam.truncate(real(fd), length);
        record(Call::truncate, length, r, fd);
        return r;
    }
    static int sync(int fd) {
        int64_t keep = 0;
        int r = active->should_fail(Call::sync, &keep) ? -1 : sys::posix_seam.sync(real(fd));
        record(Call::sync, 0, r, fd);
        return r;
    }
    static int close(int fd) {
        int64_t keep = 0;
        // A failed close still gives the descriptor back, as POSIX close does
        // on most errors, so tests do not leak descriptors.
        int r = sys::posix_seam.close(real(fd));
        if (active->should_fail(Call::close, &keep)) r = -1;
        record(Call::close, 0, r, fd);
        return r;
    }
    static void *allocate(std::size_t n) {
        int64_t keep = 0;
        void *p = active->should_fail(Call::allocate, &keep) ? nullptr : sys::posix_seam.allocate(n);
        if (p) ++active->live_blocks_;
        // The record holds 1 or 0 in place of the pointer.
        record(Call::allocate, static_cast<int64_t>(n), p ? 1 : 0);
        return p;
    }
    static void release(void *block) {
        // The balance is meaningful for blocks taken under this plan; releasing one taken before
        // it was installed lowers the count all the same.
        if (block) --active->live_blocks_;
        sys::posix_seam.release(block);
        record(Call::release, 0, 0);
    }
    static int remove(const char *path) {
        int64_t keep = 0;
        int r = active->should_fail(Call::remove, &keep) ? -1 : sys::posix_seam.remove(path);
        record(Call::remove, 0, r);
        return r;
    }
    static int sync_directory(const char *path) {
        int64_t keep = 0;
        // Shares its counter with sync(), so "sync #2" may be a file or a directory, whichever
        // comes second.
        int r = active->should_fail(Call::sync, &keep) ? -1 : sys::posix_seam.sync_directory(path);
        record(Call::sync, 0, r);
        return r;
    }
    // The clock cannot fail; it reads the plan's date once one is set.
    static sys::Date today() {
        if (active->date_set_) return {active->year_, active->month_, active->day_};
        return sys::posix_seam.today();
    }
};

FaultPlan::FaultPlan() {
    // Thrown before anything is changed, so the plan already installed stays in force.
    if (active) throw std::logic_error("one FaultPlan at a time");
    active = this;
    sys::seam = {
        .create = Hooks::create,
        .open_exclusive = Hooks::open_exclusive,
        .read = Hooks::read,
        .write = Hooks::write,
        .seek = Hooks::seek,
        .read_at = Hooks::read_at,
        .write_at = Hooks::write_at,
        .close = Hooks::close,
        .allocate = Hooks::allocate,
        .release = Hooks::release,
        .truncate = Hooks::truncate,
        .sync = Hooks::sync,
        .today = Hooks::today,
        .remove = Hooks::remove,
        .sync_directory = Hooks::sync_directory,
    };
}

FaultPlan::~FaultPlan() {
    // The table goes back first, so that no hook can be reached once active is null.
    sys::seam = sys::posix_seam;
    active = nullptr;
}

// Call numbers run from construction or the last reset_record(), not from this call: a fault
// planned for a number already passed does not strike unless it is persistent.
void FaultPlan::inject(const Injection &injection) { planned_.push_back(injection); }

void FaultPlan::set_today(int year, int month, int day) {
    date_set_ = true;
    year_ = year;
    month_ = month;
    day_ = day;
}

// Planned faults, fired_ and the count of live blocks are kept. A fault for write #1 planned
// before this strikes the first write after it.
void FaultPlan::reset_record() {
    calls_.clear();
    for (int &c : counters_) c = 0;
}

// Counts the call even when nothing is planned, and takes the first planned fault that matches.
// For write #3, calls 1 and 2 go through and 3 fails; call 4 fails too only if the fault is
// persistent.
bool FaultPlan::should_fail(Call kind, int64_t *keep) {
    const int n = ++counters_[static_cast<int>(kind)];
    for (const Injection &p : planned_) {
        if (p.kind == kind && (p.nth == n || (p.persistent && n > p.nth))) {
            // Shortening applies to the nth call alone; a persistent fault fails the later ones
            // outright, with keep at -1 and errno set.
            fired_ = true;
            *keep = p.shorten && p.nth == n ? p.keep : -1;
            if (*keep < 0) errno = p.error;  // a short write sets none
            return true;
        }
    }
    return false;
}

std::vector<CallRecord> FaultPlan::calls_of(Call kind) const {
    std::vector<CallRecord> out;
    for (const CallRecord &c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

int FaultPlan::system_calls() const {
    int n = 0;
    // A separate seek and read add 2, a positioned read adds 1, and a positioned transfer refused
    // at its seek adds nothing.
    for (const CallRecord &c : calls_)
        n += (c.kind == Call::read || c.kind == Call::write || (c.kind == Call::seek && !c.positioned));
    return n;
}

int FaultPlan::count(Call kind) const {
    int n = 0;
    for (const CallRecord &c : calls_) n += c.kind == kind;
    return n;
}

// For a seek, a write of 512 bytes and a write of 1 this gives five faults: fail seek #1, fail
// write #1, shorten it to 256, fail write #2, shorten it to 0.
std::vector<Injection> FaultPlan::injections() const {
    std::vector<Injection> out;
    int seen[kCallKinds] = {};
    for (const CallRecord &c : calls_) {
        // A release never asks should_fail, so a fault planned for one could not strike.
        if (c.kind == Call::release) continue;
        const int n = ++seen[static_cast<int>(c.kind)];
        out.push_back({c.kind, n});
        if (c.kind == Call::write) out.push_back({Call::write, n, true, c.asked / 2});
    }
    return out;
}

std::vector<Injection> FaultPlan::persistent_injections() const {
    std::vector<Injection> out;
    int seen[kCallKinds] = {};
    for (const CallRecord &c : calls_) {
        if (c.kind == Call::release) continue;
        const int n = ++seen[static_cast<int>(c.kind)];
        out.push_back({c.kind, n, false, 0, true});
    }
    return out;
}

void sweep_faults(const std::function<void()> &prepare,
                  const std::function<void(FaultPlan &, const Injection *)> &scenario) {
    // Lives outside the block because the counting plan must be gone before the next is made; the
    // constructor refuses a second one.
    std::vector<Injection> all;
    {
        prepare();
        FaultPlan counting;
        scenario(counting, nullptr);
        // The record also covers the calls a scenario makes after heal(). Faults for those are
        // dropped by heal() before their turn, so such passes run undisturbed. Ten calls, three of
        // them writes and one a release, give 12 single faults and 9 lasting ones.
        all = counting.injections();
        const std::vector<Injection> lasting = counting.persistent_injections();
        all.insert(all.end(), lasting.begin(), lasting.end());
    }
    for (const Injection &injection : all) {
        prepare();
        // A new plan starts its counters at zero, so the nth call is the one counted before as
        // long as the scenario makes the same calls up to that point.
        FaultPlan plan;
        plan.inject(injection);
        scenario(plan, &injection);
    }
}

}  // namespace vexa::test
