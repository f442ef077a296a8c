// A replacement for the library's file, heap and clock seam that records every
// call and can make a chosen call fail, once or from that call on, so tests can
// assert how many system calls an operation makes and drive every failure
// point.  It can also set today's date and hand out descriptors above 65535.
#ifndef VEXA_TESTS_FAULT_PLAN_H
#define VEXA_TESTS_FAULT_PLAN_H

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa::test {

// A directory sync is recorded as a sync with no descriptor (fd -1).
enum class Call { create, open, read, write, seek, truncate, sync, close, allocate, release, remove };
inline constexpr int kCallKinds = 11;

const char *call_name(Call kind);

struct CallRecord {
    Call kind;
    int64_t asked;   // bytes asked (read, write, allocate), the offset (seek); 0 otherwise
    int64_t result;  // what the call returned (bytes moved, new offset, 0/-1; 1/0 for allocate)
    int whence = 0;  // seek only
    int fd = -1;     // the descriptor the library named (create, open: the one handed back)
    // A seek that is the positioning half of one positioned transfer (pread,
    // pwrite): the pair cost one system call.
    bool positioned = false;
};

// One planned fault: call number `nth` (from 1) of `kind` fails with errno
// `error`, or, for a write with `shorten` set, stores only `keep` bytes of
// those asked (a short write sets no errno).  A persistent fault fails every
// call of its kind from the nth on, as a full disk or a device gone would,
// until the plan is healed.
struct Injection {
    Call kind;
    int nth;
    bool shorten = false;
    int64_t keep = 0;
    bool persistent = false;
    int error = EIO;
    std::string describe() const;
};

// Installs itself as the seam on construction and restores POSIX on
// destruction.  Only one may be alive at a time.
class FaultPlan {
public:
    FaultPlan();
    ~FaultPlan();
    FaultPlan(const FaultPlan &) = delete;
    FaultPlan &operator=(const FaultPlan &) = delete;

    void inject(const Injection &injection);
    void fail_nth(Call kind, int nth, int error = EIO) { inject({.kind = kind, .nth = nth, .error = error}); }
    void shorten_nth_write(int nth, int64_t keep) { inject({Call::write, nth, true, keep}); }
    void fail_from(Call kind, int nth, int error = EIO) {
        inject({.kind = kind, .nth = nth, .persistent = true, .error = error});
    }
    // Drops every planned fault, fired or not: the device is back, so a test
    // can check what the failed operation left with the calls working.
    void heal() { planned_.clear(); }

    // The date the library's clock reads from now on.
    void set_today(int year, int month, int day);
    // Descriptors handed to the library are the system's plus `offset`, and
    // are mapped back on every call, as a process with that many files open
    // would see them.
    void offset_descriptors(int offset) { fd_offset_ = offset; }
    // Forgets the calls recorded so far and restarts the per-kind counters
    // that planned faults refer to.
    void reset_record();
    const std::vector<CallRecord> &calls() const { return calls_; }
    std::vector<CallRecord> calls_of(Call kind) const;
    int count(Call kind) const;
    // Reads, writes and seeks as system calls: a positioned transfer, recorded
    // as a seek and a transfer, counts once.
    int system_calls() const;
    // Whether a planned fault has been triggered.
    bool fired() const { return fired_; }
    // Heap blocks taken through the seam and not given back.
    int64_t live_blocks() const { return live_blocks_; }

    // Every fault worth trying for a scenario whose calls were recorded:
    // each call failed in turn, and each write also shortened to half (or to 0
    // for writes of 1 byte: stores nothing).
    std::vector<Injection> injections() const;
    // Each recorded call failed persistently: it and every later call of its
    // kind fail.
    std::vector<Injection> persistent_injections() const;

private:
    friend struct Hooks;
    bool should_fail(Call kind, int64_t *keep);

    std::vector<CallRecord> calls_;
    std::vector<Injection> planned_;
    int counters_[kCallKinds] = {};
    bool fired_ = false;
    int64_t live_blocks_ = 0;
    int fd_offset_ = 0;
    bool date_set_ = false;
    int year_ = 0, month_ = 0, day_ = 0;
};

// Runs `scenario` once under a recording plan to learn its calls, then once per
// injection with that fault planned: every call failed once (and every write
// shortened), then every call failed persistently.  `prepare` runs before each
// pass, outside the plan (e.g. lays down fixture files); `scenario` gets the
// plan and the injection (nullptr on the counting pass) and makes its own
// assertions, healing the plan once the operation under test is done so its
// checks of what is left run with working calls.  The first failure of a
// persistent fault is the call a single fault would fail, so both kinds of
// pass expect the same first detail.
void sweep_faults(const std::function<void()> &prepare,
                  const std::function<void(FaultPlan &, const Injection *)> &scenario);

}  // namespace vexa::test

#endif
