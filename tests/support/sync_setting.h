// _vexasync set for the life of a test, and the order of the calls that
// change files or make them durable, read from a fault plan's call record.
#ifndef VEXA_TESTS_SYNC_SETTING_H
#define VEXA_TESTS_SYNC_SETTING_H

#include <string>

#include "support/fault_plan.h"
#include "vexa.h"

namespace vexa::test {

// Sets _vexasync and puts it back to 0, the library's initial value.
class SyncSetting {
public:
    explicit SyncSetting(int value = 1) { _vexasync = value; }
    ~SyncSetting() { _vexasync = 0; }
    SyncSetting(const SyncSetting &) = delete;
    SyncSetting &operator=(const SyncSetting &) = delete;
};

// The writes (w), truncations (t), syncs (s) and closes (c) recorded, in
// order, one letter each; reads, seeks and heap calls are left out.  A sync's
// place in the string says what it covers: "wws" syncs both writes, "wsw"
// leaves the last one unsynced.
inline std::string change_calls(const FaultPlan &plan) {
    std::string shape;
    for (const CallRecord &c : plan.calls()) {
        switch (c.kind) {
        case Call::write: shape += 'w'; break;
        case Call::truncate: shape += 't'; break;
        case Call::sync: shape += 's'; break;
        case Call::close: shape += 'c'; break;
        default: break;
        }
    }
    return shape;
}

}  // namespace vexa::test

#endif
