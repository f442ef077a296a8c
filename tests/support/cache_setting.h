// _vexacache set for the life of a test and put back to its initial value.
// It is read when a file is opened, so it must be in place before the open.
#ifndef VEXA_TESTS_CACHE_SETTING_H
#define VEXA_TESTS_CACHE_SETTING_H

#include "vexa.h"

namespace vexa::test {

inline constexpr long kInitialCache = 4194304;

class CacheSetting {
public:
    explicit CacheSetting(long bytes) { _vexacache = bytes; }
    ~CacheSetting() { _vexacache = kInitialCache; }
    CacheSetting(const CacheSetting &) = delete;
    CacheSetting &operator=(const CacheSetting &) = delete;
};

}  // namespace vexa::test

#endif
