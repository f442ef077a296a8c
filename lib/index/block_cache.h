// A bounded cache of 512-byte block images for one open index file, kept
// beside the path levels so that nodes read once need not be read again, and
// so that changed nodes need not be written each time they leave the path.
//
// A slot is clean or dirty.  A clean slot holds what the file holds: it
// entered after its block was read from the file or written to it whole.  A
// dirty slot holds a change the file does not have yet: a node the path gave
// up (its level reused) or a split made, kept here instead of being written.
// The owner writes a dirty slot back before its slot is given to another
// block (victim, mark_written) and writes every dirty slot at a flush or
// close (dirty_blocks), so changes wait in memory until then, as they wait
// in the path levels.  A clean slot that takes a change (store_dirty) held
// the last copy in memory of the file's block: the owner hands it to the
// index's journal first (stage_old_image), which would otherwise read it
// back from the file before the block is overwritten.  A dirty slot is never given up unwritten: a clean
// store that would need its slot is not kept, and a failed write back leaves
// it dirty for the next flush.
//
// Memory: each block kept costs one Slot (the 512 bytes of the image and 16
// bytes of bookkeeping), in the lookup table 8 to 16 bytes (4-byte entries,
// the table a power of two at least twice as long as the slots), and 4 bytes
// of the list a flush sorts the dirty blocks in.  All are taken when the
// index is opened, one block each, so no call after the open takes heap for
// the cache; a slot's memory is first touched when a block goes into it, so a
// small file makes only its own blocks resident.  When the memory is refused
// the cache asks for half as many blocks, down to kLeastBlocks, and then does
// without: never a failed call.
//
// Replacement is least recently used, except that a clean slot among the
// kCleanScan least recently used is given up before a dirty one (its loss
// costs a read later, a dirty one's a write now), and that a slot found again
// soon after it last went to the newest end stays where it is: a doubly
// linked list through the slots (slot numbers, not pointers), found by block
// number through an open addressing table with linear probing and
// backward-shift deletion.
//
// "Soon" is counted in rounds of a quarter of the capacity moves to the
// newest end: a slot moved there in the current round has at most that many
// slots ahead of it, far from the oldest end where slots are given up, so
// moving it again would change no choice the cache is about to make.  The
// nodes near the root, found on every walk, then cost no list surgery (three
// slots' bookkeeping, each on its own cache line) at each use.
//
// A table entry holds the slot number + 1 in its low kSlotBits bits and, in
// the bits above, a few bits of the block's hash that its home position does
// not use: a probe passes entries of other blocks without reading their
// slots (a slot's bookkeeping lies on a line of its own), which is most of
// what a lookup that misses (every leaf a scan reads) costs.
#ifndef VEXA_INDEX_BLOCK_CACHE_H
#define VEXA_INDEX_BLOCK_CACHE_H

#include <array>
#include <cstdint>

#include "frame/heap.h"
#include "index/ndx_format.h"

namespace vexa::index {

class BlockCache {
public:
    struct Slot {
        uint8_t image[ndx::kBlockSize];
        uint32_t block;  // 0: the slot holds nothing (block 0, the header, is never kept)
        uint32_t newer;  // neighbours in the recency list, kNone at its ends
        uint32_t older;
        bool sound;      // the image passed the node check since it was stored
        bool dirty;      // the image is newer than the file's block
        uint16_t round;  // the round (low bits) in which it last went to the newest end
    };

    // The most blocks one cache holds, whatever the setting asks for.
    static constexpr uint32_t kMostBlocks = uint32_t{1} << 24;
    // Fewer blocks than this are not tried when memory for more was refused.
    static constexpr uint32_t kLeastBlocks = 8;
    // Least recently used slots looked through for a clean one to give up.
    static constexpr uint32_t kCleanScan = 8;
    // Blocks beyond the cache's own that a flush list has room for (the
    // path levels' dirty nodes).
    static constexpr uint32_t kListExtra = 40;

    // Empty, able to hold `bytes` / 512 blocks (none for 0 or below), or as
    // many as the memory that could be had holds.
    void start(long bytes);
    // Gives the memory back; the cache then holds and keeps nothing.
    void release();

    // The image of `block`, made the most recently used, or nullptr.
    [[nodiscard]] Slot *find(uint32_t block);
    // The same without touching the recency order.
    [[nodiscard]] Slot *peek(uint32_t block) const;
    // Keeps `image` (512 bytes) as what the file holds at `block`, clean, in
    // place of the block victim names.  Not kept when that block is dirty.
    // Block 0 is not kept.
    void store(uint32_t block, const void *image, bool sound);
    // Keeps `image` as a change to `block` the file does not have yet.  The
    // owner has written back the dirty block victim named, if any; false,
    // keeping nothing, when it has not (or for block 0 or no cache).
    [[nodiscard]] bool store_dirty(uint32_t block, const void *image);
    // The block whose slot a store of `block` would take, or nullptr when
    // `block` is held or a slot is free.
    [[nodiscard]] Slot *victim(uint32_t block);
    // The owner wrote the dirty slot's image to the file whole.
    void mark_written(Slot &slot);
    // Forgets `block`, if held, dirty or not: the caller holds a newer image.
    void drop(uint32_t block);

    // The dirty blocks, in ascending order, followed by the `extra` blocks
    // given (at most kListExtra), duplicates removed: a list in memory taken
    // at start, valid until the next call.  Sets n to its length.
    const uint32_t *dirty_blocks(const uint32_t *extra, int extra_count, int &n);

    // Blocks it can hold (0: no cache), blocks it holds, dirty blocks.
    uint32_t capacity() const { return capacity_; }
    uint32_t held() const { return held_; }
    uint32_t dirty() const { return dirty_; }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // A table entry: slot + 1 (up to kMostBlocks) below, hash bits above.
    static constexpr int kSlotBits = 25;
    static constexpr uint32_t kSlotMask = (uint32_t{1} << kSlotBits) - 1;
    static constexpr int kTagBits = 32 - kSlotBits;
    static_assert(kMostBlocks <= kSlotMask);

    // Takes the memory for `blocks` blocks; false, holding nothing, if refused.
    bool take(uint32_t blocks);
    static uint32_t hash(uint32_t block) { return block * 0x9E3779B1u; }
    uint32_t home(uint32_t block) const { return hash(block) >> table_shift_; }
    // The hash bits just below those of the home, in an entry's place for
    // them.  The table has at most 2 * kMostBlocks entries, so table_shift_
    // is never below kTagBits.
    uint32_t tag(uint32_t block) const { return (hash(block) >> (table_shift_ - kTagBits)) << kSlotBits; }
    static uint32_t slot_of(uint32_t entry) { return (entry & kSlotMask) - 1; }
    // Where `block` stands in the lookup table, or kNone.
    uint32_t position(uint32_t block) const;
    // The slot a store of a block not held takes.
    uint32_t choose() const;
    // Makes slot i, chosen by choose(), hold `block` as the newest.
    void claim(uint32_t i, uint32_t block);
    void enter(uint32_t block, uint32_t i);
    void erase_at(uint32_t hole);
    void unlink(uint32_t i);
    void link_newest(uint32_t i);
    void link_oldest(uint32_t i);

    HeapBytes slot_memory_;
    HeapBytes table_memory_;
    HeapBytes list_memory_;
    Slot *slots_ = nullptr;
    uint32_t *table_ = nullptr;  // slot number + 1 per entry, 0 = empty
    uint32_t *list_ = nullptr;   // capacity_ + kListExtra entries
    uint32_t table_mask_ = 0;
    int table_shift_ = 0;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;  // slots [used_, capacity_) were never handed out
    uint32_t held_ = 0;
    uint32_t dirty_ = 0;
    uint32_t newest_ = kNone;
    uint32_t oldest_ = kNone;
    uint32_t round_length_ = 1;  // moves to the newest end a round: a quarter of the capacity, at least 1
    uint32_t round_moves_ = 0;   // made in the current round
    uint16_t round_ = 0;         // the current round (low bits)
};

}  // namespace vexa::index

#endif
