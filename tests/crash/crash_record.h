// The record layout of the crash-test data file and its keys.
#ifndef VEXA_TESTS_CRASH_CRASH_RECORD_H
#define VEXA_TESTS_CRASH_CRASH_RECORD_H

#include <cstdio>
#include <string>

#include "vexa.h"
#include "workload.h"

namespace vexa::crash {

// ID N 8, NAME C 24, NOTE M 10: the record as vxputr takes it, without the
// deletion flag.
inline constexpr int kIdWidth = 8;
inline constexpr int kMemoOffset = kIdWidth + kNameLength;
inline constexpr int kMemoWidth = 10;
inline constexpr int kRecordLength = kMemoOffset + kMemoWidth;

inline std::string record_bytes(const Version &version, const char *memo_field) {
    char id[kIdWidth + 1];
    std::snprintf(id, sizeof id, "%*d", kIdWidth, static_cast<int>(version.id));
    std::string record(id, kIdWidth);
    record += version.name;
    record.append(memo_field, kMemoWidth);
    return record;
}

// The numeric index's key of an ID, as the library's own conversion makes it.
inline std::string id_key(int32_t id) {
    char key[8] = {};
    vxatokey(std::to_string(id).c_str(), key);
    return std::string(key, 8);
}

}  // namespace vexa::crash

#endif
