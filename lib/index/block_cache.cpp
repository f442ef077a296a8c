#include "index/block_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vexa::index {

// The memory a kept block costs is documented with _vexacache.
static_assert(sizeof(BlockCache::Slot) == 528);

void BlockCache::start(long bytes) {
    release();
    const long asked = bytes <= 0 ? 0 : bytes / ndx::kBlockSize;
    uint32_t blocks = static_cast<uint32_t>(std::min<long>(asked, kMostBlocks));
    while (blocks > 0 && !take(blocks)) blocks = blocks / 2 >= kLeastBlocks ? blocks / 2 : 0;
}

bool BlockCache::take(uint32_t blocks) {
    HeapBytes slots = allocate_bytes(static_cast<std::size_t>(blocks) * sizeof(Slot));
    if (!slots) return false;
    // At most half full, so that every probe ends soon at an empty entry.
    const uint32_t entries = std::max<uint32_t>(16, std::bit_ceil(2 * blocks));
    HeapBytes table = allocate_bytes(static_cast<std::size_t>(entries) * sizeof(uint32_t));
    if (!table) return false;
    std::memset(table.get(), 0, static_cast<std::size_t>(entries) * sizeof(uint32_t));
    slot_memory_ = std::move(slots);
    table_memory_ = std::move(table);
    slots_ = reinterpret_cast<Slot *>(slot_memory_.get());
    table_ = reinterpret_cast<uint32_t *>(table_memory_.get());
    table_mask_ = entries - 1;
    table_shift_ = 32 - std::countr_zero(entries);
    capacity_ = blocks;
    return true;
}

void BlockCache::release() {
    slot_memory_.reset();
    table_memory_.reset();
    slots_ = nullptr;
    table_ = nullptr;
    table_mask_ = 0;
    table_shift_ = 0;
    capacity_ = used_ = held_ = 0;
    newest_ = oldest_ = kNone;
}

uint32_t BlockCache::position(uint32_t block) const {
    if (capacity_ == 0) return kNone;
    for (uint32_t p = home(block);; p = (p + 1) & table_mask_) {
        const uint32_t entry = table_[p];
        if (entry == 0) return kNone;
        if (slots_[entry - 1].block == block) return p;
    }
}

void BlockCache::enter(uint32_t block, uint32_t i) {
    uint32_t p = home(block);
    while (table_[p] != 0) p = (p + 1) & table_mask_;
    table_[p] = i + 1;
}

void BlockCache::erase_at(uint32_t hole) {
    table_[hole] = 0;
    // An entry after the hole whose probe passed through it moves back into
    // it, so that every entry stays reachable from its home without markers.
    for (uint32_t q = (hole + 1) & table_mask_; table_[q] != 0; q = (q + 1) & table_mask_) {
        const uint32_t h = home(slots_[table_[q] - 1].block);
        const bool passed_hole = hole <= q ? (h <= hole || h > q) : (h <= hole && h > q);
        if (!passed_hole) continue;
        table_[hole] = table_[q];
        table_[q] = 0;
        hole = q;
    }
}

void BlockCache::unlink(uint32_t i) {
    Slot &s = slots_[i];
    if (s.newer != kNone) slots_[s.newer].older = s.older; else newest_ = s.older;
    if (s.older != kNone) slots_[s.older].newer = s.newer; else oldest_ = s.newer;
    s.newer = s.older = kNone;
}

void BlockCache::link_newest(uint32_t i) {
    Slot &s = slots_[i];
    s.newer = kNone;
    s.older = newest_;
    if (newest_ != kNone) slots_[newest_].newer = i; else oldest_ = i;
    newest_ = i;
}

void BlockCache::link_oldest(uint32_t i) {
    Slot &s = slots_[i];
    s.older = kNone;
    s.newer = oldest_;
    if (oldest_ != kNone) slots_[oldest_].older = i; else newest_ = i;
    oldest_ = i;
}

BlockCache::Slot *BlockCache::find(uint32_t block) {
    if (block == 0) return nullptr;
    const uint32_t p = position(block);
    if (p == kNone) return nullptr;
    const uint32_t i = table_[p] - 1;
    if (newest_ != i) {
        unlink(i);
        link_newest(i);
    }
    return &slots_[i];
}

void BlockCache::store(uint32_t block, const void *image, bool sound) {
    if (block == 0 || capacity_ == 0) return;
    uint32_t i;
    if (Slot *kept = find(block)) {
        i = static_cast<uint32_t>(kept - slots_);
    } else {
        // A forgotten slot waits at the oldest end; a slot never used comes
        // next; only then is the least recently used block given up.
        if (oldest_ != kNone && slots_[oldest_].block == 0) {
            i = oldest_;
            unlink(i);
        } else if (used_ < capacity_) {
            i = used_++;
        } else {
            i = oldest_;
            unlink(i);
            erase_at(position(slots_[i].block));
            --held_;
        }
        slots_[i].block = block;
        enter(block, i);
        ++held_;
        link_newest(i);
    }
    std::memcpy(slots_[i].image, image, ndx::kBlockSize);
    slots_[i].sound = sound;
}

void BlockCache::drop(uint32_t block) {
    if (block == 0) return;
    const uint32_t p = position(block);
    if (p == kNone) return;
    const uint32_t i = table_[p] - 1;
    erase_at(p);
    --held_;
    Slot &s = slots_[i];
    s.block = 0;
    s.sound = false;
    unlink(i);
    link_oldest(i);
}

}  // namespace vexa::index
