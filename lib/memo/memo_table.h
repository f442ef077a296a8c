// The table of open memo files.  A memo handle (vxMEMO *) is the address of
// one of its ten entries.
#ifndef VEXA_MEMO_MEMO_TABLE_H
#define VEXA_MEMO_MEMO_TABLE_H

#include <cstdint>

#include "frame/handle_table.h"
#include "memo/memo_cache.h"
#include "vexa.h"

struct vxMEMO {
    int fd = -1;
    uint8_t inuse = 0;      // 0: free; 1: in use
    int32_t openfree = 0;   // next free block as the header held it at open
    // Where the next memo goes: the larger of openfree and the blocks the
    // file held at open, advanced by each store, which writes it to the
    // header as it goes.
    int32_t nextfree = 0;
    // A store's header write failed: the header may not hold nextfree, so
    // vxmclose writes it.
    bool headerlag = false;
    // The file's blocks kept in memory, _vexacache bytes as it was at open.
    vexa::memo::MemoCache cache;
    bool in_use() const { return inuse != 0; }
};

namespace vexa::memo {

// Detail of an invalid memo handle, whichever operation was given it.
inline constexpr int16_t kBadHandle = 4290;

HandleTable<vxMEMO> &table();

// The blocks a memo file of `length` bytes already holds, the header block
// included: its length rounded up to whole blocks, at most the last block
// number.  No memo may start below it, whatever the header says.
[[nodiscard]] int32_t blocks_held(int64_t length);

// The entry dbtfd designates, or nullptr with detail 4290 set.
[[nodiscard]] inline vxMEMO *chkdbt(const vxMEMO *dbtfd) { return table().validate(dbtfd); }

}  // namespace vexa::memo

#endif
