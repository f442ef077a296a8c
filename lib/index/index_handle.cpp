// The index handle table, the handle check and the path reset that every
// tree routine shares.
#include <cstring>

#include "index/index_handle.h"
#include "index/index_table.h"

namespace vexa::index {

uint8_t scratch_block[kNodeImage];
uint8_t left_save[ndx::kSaveArea];
uint8_t right_save[ndx::kSaveArea];

constinit HandleTable<vxINDEX> index_files(kBadHandle);

bool is_open(const vxINDEX *ndxfd) { return table().check(ndxfd) != nullptr; }

void reset_path(vxINDEX &e) {
    for (vxLEVEL &l : e.path) {
        l.node = 0;
        l.pos = 0;
        l.buf.reset();
        l.state = 0;
    }
    e.leaf = 0;
    e.top = kNoLevel;
    e.key_in_path = false;
    e.path[0].state = kBeforeFirst;
}

}  // namespace vexa::index
