// The index handle table, the handle check, the path reset and the key
// comparison that every tree routine shares.
#include <bit>
#include <cmath>
#include <cstring>

#include "index/index_handle.h"
#include "index/index_table.h"

namespace vexa::index {

uint8_t scratch_block[ndx::kBlockSize];
uint8_t left_save[ndx::kSaveArea];
uint8_t right_save[ndx::kSaveArea];

HandleTable<vxINDEX> &table() {
    static HandleTable<vxINDEX> entries;
    return entries;
}

vxINDEX *chkndx(const vxINDEX *ndxfd) {
    vxINDEX *e = table().check(ndxfd);
    if (e == nullptr) _vexaerr = kBadHandle;
    return e;
}

bool is_open(const vxINDEX *ndxfd) { return table().check(ndxfd) != nullptr; }

char *left_save_area(vxINDEX *) { return reinterpret_cast<char *>(left_save); }

int key_length(const vxINDEX *ndxfd) {
    const vxINDEX *e = table().check(ndxfd);
    return e == nullptr ? 0 : e->keylen;
}

void reset_path(vxINDEX &e) {
    for (vxLEVEL &l : e.path) {
        l.node = 0;
        l.pos = 0;
        l.buf.reset();
        l.state = 0;
    }
    e.cur = 0;
    e.leaf = 0;
    e.top = kNoLevel;
    e.path[0].state = kBeforeFirst;
}

namespace {

double key_value(const uint8_t *key) {
    uint64_t bits = 0;
    for (int i = ndx::kNumericKeyLength - 1; i >= 0; --i) bits = bits << 8 | key[i];
    return std::bit_cast<double>(bits);
}

}  // namespace

Order compare(const vxINDEX &e, const uint8_t *entry_key, const uint8_t *key) {
    if (e.numkey == ndx::kCharacterKeys) {
        const int c = std::memcmp(entry_key, key, e.keylen);
        return c < 0 ? kLower : c == 0 ? kEqual : kHigher;
    }
    const double stored = key_value(entry_key);
    const double sought = key_value(key);
    const bool stored_nan = std::isnan(stored);
    const bool sought_nan = std::isnan(sought);
    if (stored_nan || sought_nan) return stored_nan == sought_nan ? kEqual : stored_nan ? kHigher : kLower;
    return stored < sought ? kLower : stored == sought ? kEqual : kHigher;
}

}  // namespace vexa::index
