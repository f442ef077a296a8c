// The calls that change files or make them durable, read from a fault plan's
// call record and labelled by the file they touch, so a test can pin the order
// in which an index and its journal are written, synced and removed.
#ifndef VEXA_TESTS_INDEX_JOURNAL_CALLS_H
#define VEXA_TESTS_INDEX_JOURNAL_CALLS_H

#include <string>

#include "support/fault_plan.h"

namespace vexa::test {

// One letter a call, in order: on the index file `index_fd` w (write),
// t (truncate), s (sync), c (close); on any other descriptor (the journal)
// W, T, S, C; D a directory sync, R a removal.  Reads, seeks, opens, creates
// and heap calls are left out.
inline std::string file_calls(const FaultPlan &plan, int index_fd) {
    std::string shape;
    for (const CallRecord &c : plan.calls()) {
        const bool index = c.fd == index_fd;
        switch (c.kind) {
        case Call::write: shape += index ? 'w' : 'W'; break;
        case Call::truncate: shape += index ? 't' : 'T'; break;
        case Call::sync: shape += c.fd < 0 ? 'D' : index ? 's' : 'S'; break;
        case Call::close: shape += index ? 'c' : 'C'; break;
        case Call::remove: shape += 'R'; break;
        default: break;
        }
    }
    return shape;
}

}  // namespace vexa::test

#endif
