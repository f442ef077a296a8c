/*
 * Keeps block images in a fixed array of slots, tied together by a hash table that finds a slot by
 * block number and a linked list that orders slots by use. Lookups go through position; stores
 * pick a slot with choose and hand it over with claim, which updates table, list and counts
 * together. No file is written here: the owner asks victim which slot is in the way, writes it out
 * if dirty, calls mark_written, and then stores.
 */
#include "index/block_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vexa::index {

// The memory a kept block costs is documented with _vexacache.
static_assert(sizeof(BlockCache::Slot) == 528);

void BlockCache::start(long bytes) {
    // Dirty images still held are discarded here, and take relies on the counters and list ends
    // this resets.
    release();
    const long asked = bytes <= 0 ? 0 : bytes / ndx::kBlockSize;
    // Refused memory halves the request: 100 blocks become 50, 25, 12, and then none, since 6 is
    // below kLeastBlocks.
    uint32_t blocks = static_cast<uint32_t>(std::min<long>(asked, kMostBlocks));
    while (blocks > 0 && !take(blocks)) blocks = blocks / 2 >= kLeastBlocks ? blocks / 2 : 0;
}

bool BlockCache::take(uint32_t blocks) {
    // The three allocations stay in locals until all have succeeded, so a refusal leaves the
    // members as release set them.
    HeapBytes slots = allocate_bytes(static_cast<std::size_t>(blocks) * sizeof(Slot));
    if (!slots) return false;
    // At most half full, so that every probe ends soon at an empty entry.
    const uint32_t entries = std::max<uint32_t>(16, std::bit_ceil(2 * blocks));
    HeapBytes table = allocate_bytes(static_cast<std::size_t>(entries) * sizeof(uint32_t));
    if (!table) return false;
    HeapBytes list = allocate_bytes((static_cast<std::size_t>(blocks) + kListExtra) * sizeof(uint32_t));
    if (!list) return false;
    // Zero marks an empty entry, so the table must be cleared; a slot's bookkeeping is written
    // when claim hands it out.
    std::memset(table.get(), 0, static_cast<std::size_t>(entries) * sizeof(uint32_t));
    slot_memory_ = std::move(slots);
    table_memory_ = std::move(table);
    list_memory_ = std::move(list);
    list_ = reinterpret_cast<uint32_t *>(list_memory_.get());
    slots_ = reinterpret_cast<Slot *>(slot_memory_.get());
    table_ = reinterpret_cast<uint32_t *>(table_memory_.get());
    table_mask_ = entries - 1;
    // For 1000 blocks the table has 2048 entries, the mask is 2047 and the shift 21, so home takes
    // the top 11 hash bits.
    table_shift_ = 32 - std::countr_zero(entries);
    capacity_ = blocks;
    round_length_ = std::max<uint32_t>(1, blocks / 4);
    return true;
}

void BlockCache::release() {
    slot_memory_.reset();
    table_memory_.reset();
    list_memory_.reset();
    list_ = nullptr;
    slots_ = nullptr;
    table_ = nullptr;
    table_mask_ = 0;
    table_shift_ = 0;
    capacity_ = used_ = held_ = dirty_ = 0;
    newest_ = oldest_ = kNone;
    round_length_ = 1;
    round_moves_ = 0;
    round_ = 0;
}

uint32_t BlockCache::position(uint32_t block) const {
    // Without a table the shift is 0, and tag would shift by a negative amount.
    if (capacity_ == 0) return kNone;
    const uint32_t t = tag(block);
    for (uint32_t p = home(block);; p = (p + 1) & table_mask_) {
        const uint32_t entry = table_[p];
        if (entry == 0) return kNone;
        // Tags of different blocks can agree, so the slot's own block number decides.
        if ((entry & ~kSlotMask) == t && slots_[slot_of(entry)].block == block) return p;
    }
}

// The block must not be in the table already, as no duplicate is looked for.
void BlockCache::enter(uint32_t block, uint32_t i) {
    uint32_t p = home(block);
    while (table_[p] != 0) p = (p + 1) & table_mask_;
    table_[p] = tag(block) | (i + 1);
}

void BlockCache::erase_at(uint32_t hole) {
    table_[hole] = 0;
    // An entry after the hole whose probe passed through it moves back into
    // it, so that every entry stays reachable from its home without markers.
    for (uint32_t q = (hole + 1) & table_mask_; table_[q] != 0; q = (q + 1) & table_mask_) {
        const uint32_t h = home(slots_[slot_of(table_[q])].block);
        // The second form covers a probe that wrapped past the table's end. With 16 entries, hole
        // 14 and q 1, an entry with home 13 moves back, while one with home 15 or 0 stays, because
        // its probe never reached 14.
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
    s.round = round_;
    // The slot is stamped before the count advances, so the move that fills a round still belongs
    // to it: with 16 slots, the fourth move carries the old number.
    if (++round_moves_ >= round_length_) {
        round_moves_ = 0;
        ++round_;
    }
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
    const uint32_t i = slot_of(table_[p]);
    // Moved to the newest end in this round: it stays (block_cache.h).
    if (newest_ != i && slots_[i].round != round_) {
        unlink(i);
        link_newest(i);
    }
    return &slots_[i];
}

BlockCache::Slot *BlockCache::peek(uint32_t block) const {
    if (block == 0) return nullptr;
    const uint32_t p = position(block);
    return p == kNone ? nullptr : &slots_[slot_of(table_[p])];
}

uint32_t BlockCache::choose() const {
    // A forgotten slot waits at the oldest end; a slot never used comes
    // next; only then is a block given up: the least recently used clean one
    // among the oldest few, else the least recently used.
    if (oldest_ != kNone && slots_[oldest_].block == 0) return oldest_;
    if (used_ < capacity_) return used_;
    uint32_t i = oldest_;
    for (uint32_t looked = 0; looked < kCleanScan && i != kNone; ++looked, i = slots_[i].newer)
        if (!slots_[i].dirty) return i;
    return oldest_;
}

// The caller has made sure that slot i is not dirty, as dirty_ is not adjusted here.
void BlockCache::claim(uint32_t i, uint32_t block) {
    if (i == used_) {
        ++used_;
    } else {
        unlink(i);
        if (slots_[i].block != 0) {
            // This must come before the slot's block number is overwritten, because position
            // compares against it.
            erase_at(position(slots_[i].block));
            --held_;
        }
    }
    slots_[i].block = block;
    slots_[i].dirty = false;
    enter(block, i);
    ++held_;
    link_newest(i);
}

// Changes nothing, so a store that follows picks the same slot as long as the order is left alone.
// Once the oldest slot, returned dirty, is marked written, it is the first clean one choose meets.
BlockCache::Slot *BlockCache::victim(uint32_t block) {
    if (capacity_ == 0 || block == 0 || position(block) != kNone) return nullptr;
    const uint32_t i = choose();
    return i == used_ || slots_[i].block == 0 ? nullptr : &slots_[i];
}

void BlockCache::store(uint32_t block, const void *image, bool sound) {
    if (block == 0 || capacity_ == 0) return;
    Slot *slot = find(block);
    if (slot == nullptr) {
        const uint32_t i = choose();
        // The test against used_ comes first because a slot never handed out has no bookkeeping to
        // read.
        if (i != used_ && slots_[i].dirty) return;
        claim(i, block);
        slot = &slots_[i];
    } else if (slot->dirty) {
        slot->dirty = false;
        --dirty_;
    }
    std::memcpy(slot->image, image, ndx::kBlockSize);
    slot->sound = sound;
}

bool BlockCache::store_dirty(uint32_t block, const void *image) {
    if (block == 0 || capacity_ == 0) return false;
    Slot *slot = find(block);
    if (slot == nullptr) {
        const uint32_t i = choose();
        if (i != used_ && slots_[i].dirty) return false;
        claim(i, block);
        slot = &slots_[i];
    }
    // A block changed again before it is written counts once in dirty_.
    if (!slot->dirty) {
        slot->dirty = true;
        ++dirty_;
    }
    std::memcpy(slot->image, image, ndx::kBlockSize);
    slot->sound = false;
    return true;
}

void BlockCache::mark_written(Slot &slot) {
    if (!slot.dirty) return;
    slot.dirty = false;
    --dirty_;
}

const uint32_t *BlockCache::dirty_blocks(const uint32_t *extra, int extra_count, int &n) {
    n = 0;
    // Without a cache there is no list memory, so the result is null and n is 0 even when extra
    // blocks are given.
    if (list_ == nullptr) return nullptr;
    for (uint32_t i = 0; i < used_ && static_cast<uint32_t>(n) < dirty_; ++i)
        if (slots_[i].block != 0 && slots_[i].dirty) list_[n++] = slots_[i].block;
    for (int k = 0; k < extra_count && k < static_cast<int>(kListExtra); ++k) list_[n++] = extra[k];
    // Dirty blocks 9 and 4 with extras 4 and 12 sort to 4, 4, 9, 12 and end as 4, 9, 12 with n =
    // 3.
    std::sort(list_, list_ + n);
    n = static_cast<int>(std::unique(list_, list_ + n) - list_);
    return list_;
}

void BlockCache::drop(uint32_t block) {
    if (block == 0) return;
    const uint32_t p = position(block);
    if (p == kNone) return;
    const uint32_t i = slot_of(table_[p]);
    erase_at(p);
    --held_;
    Slot &s = slots_[i];
    if (s.dirty) --dirty_;
    s.block = 0;
    s.sound = false;
    s.dirty = false;
    unlink(i);
    // At the oldest end, with block 0, the slot is the first that choose hands out again; used_
    // never shrinks for it.
    link_oldest(i);
}

}  // namespace vexa::index
