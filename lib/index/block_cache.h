// A bounded cache of 512-byte block images for one open index file, kept
// beside the path levels so that nodes read once need not be read again.
//
// It is write-through by construction: an image enters only after it was
// read from the file or written to it successfully, and a write that fails or
// stops short drops the blocks it touched, so every image held is what the
// file holds.  Changes still wait in the path levels as before; the cache
// never decides what reaches the disk or when.
//
// Memory: each block kept costs one Slot (the 512 bytes of the image and 16
// bytes of bookkeeping) and, in the lookup table, 8 to 16 bytes (4-byte
// entries, the table a power of two at least twice as long as the slots).
// Both are taken when the index is opened, in one block each, so no call
// after the open takes heap for the cache; a slot's memory is first touched
// when a block goes into it, so a small file makes only its own blocks
// resident.  When the memory is refused the cache asks for half as many
// blocks, down to kLeastBlocks, and then does without: never a failed call.
//
// Replacement is least recently used: a doubly linked list through the slots
// (slot numbers, not pointers), found by block number through an open
// addressing table with linear probing and backward-shift deletion.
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
    };

    // The most blocks one cache holds, whatever the setting asks for.
    static constexpr uint32_t kMostBlocks = uint32_t{1} << 24;
    // Fewer blocks than this are not tried when memory for more was refused.
    static constexpr uint32_t kLeastBlocks = 8;

    // Empty, able to hold `bytes` / 512 blocks (none for 0 or below), or as
    // many as the memory that could be had holds.
    void start(long bytes);
    // Gives the memory back; the cache then holds and keeps nothing.
    void release();

    // The image of `block`, made the most recently used, or nullptr.
    [[nodiscard]] Slot *find(uint32_t block);
    // Keeps `image` (512 bytes) as what the file holds at `block`, in place
    // of the least recently used block when full.  Block 0 is not kept.
    void store(uint32_t block, const void *image, bool sound);
    // Forgets `block`, if held.
    void drop(uint32_t block);

    // Blocks it can hold (0: no cache) and blocks it holds.
    uint32_t capacity() const { return capacity_; }
    uint32_t held() const { return held_; }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // Takes the memory for `blocks` blocks; false, holding nothing, if refused.
    bool take(uint32_t blocks);
    uint32_t home(uint32_t block) const { return (block * 0x9E3779B1u) >> table_shift_; }
    // Where `block` stands in the lookup table, or kNone.
    uint32_t position(uint32_t block) const;
    void enter(uint32_t block, uint32_t i);
    void erase_at(uint32_t hole);
    void unlink(uint32_t i);
    void link_newest(uint32_t i);
    void link_oldest(uint32_t i);

    HeapBytes slot_memory_;
    HeapBytes table_memory_;
    Slot *slots_ = nullptr;
    uint32_t *table_ = nullptr;  // slot number + 1 per entry, 0 = empty
    uint32_t table_mask_ = 0;
    int table_shift_ = 0;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;  // slots [used_, capacity_) were never handed out
    uint32_t held_ = 0;
    uint32_t newest_ = kNone;
    uint32_t oldest_ = kNone;
};

}  // namespace vexa::index

#endif
