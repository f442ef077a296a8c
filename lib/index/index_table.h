// The table of open index files, what an entry owns, and the node layout as
// the tree routines see it.  An index handle (vxINDEX *) is the address of one
// of the table's ten entries.
#ifndef VEXA_INDEX_INDEX_TABLE_H
#define VEXA_INDEX_INDEX_TABLE_H

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "frame/handle_table.h"
#include "frame/heap.h"
#include "index/block_cache.h"
#include "index/index_journal.h"
#include "index/ndx_format.h"
#include "vexa.h"

namespace vexa::index {

// Levels of the path: the deepest tree the library works with.
inline constexpr int kLevels = 32;
// `top` when no level holds a node buffer.
inline constexpr int kNoLevel = -1;

// Level state bits.  Loaded and dirty are kept on every level; the position
// bits only on level 0.
inline constexpr uint8_t kLoaded = 0x01;
inline constexpr uint8_t kDirty = 0x1E;
inline constexpr uint8_t kBeforeFirst = 0x80;
inline constexpr uint8_t kAfterLast = 0x40;
// A node image in memory: the 512 bytes of its block and slack behind them.
// An inner node may hold maxkeys keyed entries and its pointer entry; the
// pointer entry's child field still lies inside the block, but its record
// number and key (which carry no meaning) and the child field of the slot
// after it fall beyond.  The slack lets every entry be handled alike; only
// the first kBlockSize bytes are ever read from or written to the file, and
// the slack is zero whenever an image is read.
inline constexpr int kNodeSlack = ndx::kSaveArea;
inline constexpr int kNodeImage = ndx::kBlockSize + kNodeSlack;

// A search found the index empty: the position is on no entry at all.
inline constexpr uint8_t kNowhere = 0x20;
inline constexpr uint8_t kPositionBits = kBeforeFirst | kAfterLast | kNowhere;

}  // namespace vexa::index

// One level of a handle's path: the node cached for one depth of the tree and
// the entry of it that lies on the current path.
struct vxLEVEL {
    uint32_t node = 0;       // block number held; 0 = none
    int pos = 0;             // 1-based entry on the path
    vexa::HeapBytes buf;     // kNodeImage-byte node image, kept until the path is reset
    uint8_t state = 0;       // kLoaded, kDirty; position bits on level 0
};

struct vxINDEX {
    int fd = -1;
    uint8_t flags = 0;       // 0 = entry free
    uint32_t diskroot = 0;   // root and next node as the header holds them
    uint32_t disknext = 0;
    uint32_t root = 0;
    uint32_t nextnode = 0;
    uint8_t keylen = 0;
    uint8_t entsize = 0;
    uint8_t maxkeys = 0;
    uint8_t numkey = 0;      // 0 character keys, 1 numeric or date keys
    std::array<vxLEVEL, vexa::index::kLevels> path{};
    int leaf = 0;            // the level holding the leaf of the position
    int top = vexa::index::kNoLevel;  // deepest level whose buffer is in use
    vexa::HeapBytes curkey;  // keylen + 1 bytes
    int32_t currecno = 0;
    // A step leaves the current key where it found it, in the entry `pos` of
    // the leaf's level, and curkey is written from there only when the key is
    // asked for (settle_current_key).  Every operation that changes a node
    // either writes curkey itself or leaves the position at an end first.
    bool key_in_path = false;
    // Whole or partial 512-byte blocks the file holds: no child may name a
    // block at or beyond it.
    int64_t blocks = 0;
    // Images of blocks as the file holds them, kept past the path.  Mutable:
    // remembering what a read or write moved changes no state of the index,
    // so the routines that only read or write keep taking a const entry.
    mutable vexa::index::BlockCache kept;
    // The rollback journal guards every write to the file, those of routines
    // that only read the tree's state (the node writes take the handle as
    // const) included.
    mutable vexa::index::Journal journal;

    bool in_use() const { return flags != 0; }
};

namespace vexa::index {

// Detail of a handle that is not an open index of the table.
inline constexpr int16_t kBadHandle = 1590;

// The table itself, initialised before any code runs: no guard is tested on
// the way to it, and the handle check below inlines into every operation.
extern constinit HandleTable<vxINDEX> index_files;

inline HandleTable<vxINDEX> &table() { return index_files; }

// The entry ndxfd designates, or nullptr with detail 1590 set.
[[nodiscard]] inline vxINDEX *chkndx(const vxINDEX *ndxfd) { return index_files.validate(ndxfd); }

// The library-wide storage the tree routines share: the block that headers
// and out-of-path nodes are read into, and the two entry save areas that hand
// entries from a node to its parent.
extern uint8_t scratch_block[kNodeImage];
extern uint8_t left_save[ndx::kSaveArea];
extern uint8_t right_save[ndx::kSaveArea];

// A node image with the entry size of its index.
struct Node {
    uint8_t *bytes;
    int entsize;

    int count() const { return bytes[ndx::kCountOffset]; }
    void set_count(int count) const { bytes[ndx::kCountOffset] = static_cast<uint8_t>(count); }
    uint8_t *entry(int i) const { return bytes + ndx::kEntriesOffset + (i - 1) * entsize; }
    // The node is inner when it has keys and its first entry leads somewhere.
    bool inner() const { return count() != 0 && child(1) != 0; }
    // Entries to work with: an inner node's pointer entry included.
    int n() const { return inner() ? count() + 1 : count(); }
    uint32_t child(int i) const { return static_cast<uint32_t>(getlong(entry(i))); }
    void set_child(int i, uint32_t block) const {
        putlong(static_cast<int32_t>(block), entry(i) + ndx::kChildOffset);
    }
    int32_t recno(int i) const { return getlong(entry(i) + ndx::kRecnoOffset); }
    const uint8_t *key(int i) const { return entry(i) + ndx::kKeyOffset; }
};

// A zeroed node image (kNodeImage bytes), or an empty one when memory ran out.
[[nodiscard]] inline HeapBytes allocate_node() {
    HeapBytes image = allocate_bytes(kNodeImage);
    if (image) std::memset(image.get(), 0, kNodeImage);
    return image;
}

// Zeroes the slack of an image whose first kBlockSize bytes were just
// replaced, so that nothing of the node held before lingers behind them.
inline void clear_slack(void *image) {
    // Copied from zeros rather than set: the compiler makes this a few
    // vector stores, where a memset of this size becomes a string
    // instruction whose start costs more than the stores (every load of a
    // level pays it).
    static constexpr uint8_t kZeros[kNodeSlack] = {};
    std::memcpy(static_cast<uint8_t *>(image) + ndx::kBlockSize, kZeros, kNodeSlack);
}

inline Node node_of(const vxINDEX &e, int level) {
    return Node{reinterpret_cast<uint8_t *>(e.path[level].buf.get()), e.entsize};
}

inline bool is_dirty(const vxLEVEL &l) { return (l.state & kDirty) != 0; }
inline void mark_dirty(vxLEVEL &l) { l.state |= kDirty; }
inline void mark_clean(vxLEVEL &l) { l.state = static_cast<uint8_t>(l.state & ~kDirty); }

// Copies a key of n bytes (1 to 100).  Keys of 4 to 16 bytes, every numeric
// key and most character keys, move as two overlapping words: the compiler
// otherwise expands a copy whose length it knows to be below 256 into a string
// instruction that costs more than a whole step through a leaf.
inline void copy_key(void *to, const void *from, std::size_t n) {
    auto *d = static_cast<unsigned char *>(to);
    const auto *s = static_cast<const unsigned char *>(from);
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, s, 8);
        std::memcpy(&tail, s + n - 8, 8);
        std::memcpy(d, &head, 8);
        std::memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, s, 4);
        std::memcpy(&tail, s + n - 4, 4);
        std::memcpy(d, &head, 4);
        std::memcpy(d + n - 4, &tail, 4);
    } else {
        std::memmove(d, s, n);
    }
}

// Writes an entry: child, record number, key bytes.
inline void write_entry(uint8_t *dest, uint32_t child, int32_t recno, const uint8_t *key, int keylen) {
    putlong(static_cast<int32_t>(child), dest + ndx::kChildOffset);
    putlong(recno, dest + ndx::kRecnoOffset);
    std::memmove(dest + ndx::kKeyOffset, key, static_cast<std::size_t>(keylen));
}

// How a stored entry's key stands against a searched key.
enum Order { kLower = 0, kEqual = 1, kHigher = 2 };

// Eight or four bytes as one unsigned number, the first byte the least
// (little) or the most (big) significant: one load, swapped when the machine
// keeps its numbers the other way round.
[[nodiscard]] inline uint64_t little_endian64(const uint8_t *bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

[[nodiscard]] inline uint64_t big_endian64(const uint8_t *bytes) {
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

[[nodiscard]] inline uint32_t big_endian32(const uint8_t *bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap32(value);
    return value;
}

// The double of an 8-byte little-endian key.
[[nodiscard]] inline double key_value(const uint8_t *key) { return std::bit_cast<double>(little_endian64(key)); }

// How `a` stands against `b`, both n bytes (1 to 100), compared as unsigned
// bytes from the first, as memcmp does: the bytes read as big-endian numbers
// compare as the bytes do.  Eight bytes at a time; the last piece is the
// last eight bytes, overlapping bytes already found equal.  Inline and
// without a library call, because every walk compares keys in every node it
// passes.
[[nodiscard]] inline Order compare_bytes(const uint8_t *a, const uint8_t *b, int n) {
    const auto order = [](uint64_t x, uint64_t y) { return x < y ? kLower : x == y ? kEqual : kHigher; };
    if (n < 8) {
        if (n >= 4) {
            const uint32_t x = big_endian32(a), y = big_endian32(b);
            if (x != y) return order(x, y);
            return order(big_endian32(a + n - 4), big_endian32(b + n - 4));
        }
        for (int i = 0; i < n; ++i)
            if (a[i] != b[i]) return a[i] < b[i] ? kLower : kHigher;
        return kEqual;
    }
    for (int i = 0; i + 8 < n; i += 8) {
        const uint64_t x = big_endian64(a + i), y = big_endian64(b + i);
        if (x != y) return order(x, y);
    }
    return order(big_endian64(a + n - 8), big_endian64(b + n - 8));
}

// Character keys compare as unsigned bytes over the key length; numeric keys
// as doubles, with -0 equal to +0 and every NaN equal to every other NaN and
// above every number, so that any bytes stay in one total order.  Inline:
// every walk compares once for each entry it passes, and a call per entry
// cost scans of full nodes (ascending additions) more than the comparing.
[[nodiscard]] inline Order compare(const vxINDEX &e, const uint8_t *entry_key, const uint8_t *key) {
    if (e.numkey == ndx::kCharacterKeys) return compare_bytes(entry_key, key, e.keylen);
    const double stored = key_value(entry_key);
    const double sought = key_value(key);
    const bool stored_nan = std::isnan(stored);
    const bool sought_nan = std::isnan(sought);
    if (stored_nan || sought_nan) return stored_nan == sought_nan ? kEqual : stored_nan ? kHigher : kLower;
    return stored < sought ? kLower : stored == sought ? kEqual : kHigher;
}

// Writes curkey from the path when a step left the current key there.
inline void settle_current_key(vxINDEX &e) {
    if (!e.key_in_path) return;
    e.key_in_path = false;
    if (e.leaf < 0 || e.leaf >= kLevels) return;
    const vxLEVEL &l = e.path[static_cast<std::size_t>(e.leaf)];
    if (!l.buf) return;
    const Node node = node_of(e, e.leaf);
    if (l.pos < 1 || l.pos > node.n()) return;
    copy_key(e.curkey.get(), node.key(l.pos), e.keylen);
}

// Discards the whole path and positions the handle before the first key.
// Nothing is written: changes held only in the path are lost.
void reset_path(vxINDEX &e);

}  // namespace vexa::index

#endif
