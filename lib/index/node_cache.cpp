#include "index/node_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "frame/seam.h"

namespace vexa::index {
namespace {

int64_t block_offset(uint32_t block) { return static_cast<int64_t>(block) * ndx::kBlockSize; }

// After a write of `size` bytes from block `block` on: the blocks it wrote
// whole are kept as written; when it failed or stopped short, what the file
// now holds there is not known, so every block it touched is forgotten.
void remember_written(const vxINDEX &e, uint32_t block, const void *bytes, int32_t size, bool whole) {
    const auto *at = static_cast<const uint8_t *>(bytes);
    for (int32_t done = 0; done < size; done += ndx::kBlockSize, ++block) {
        if (whole && size - done >= ndx::kBlockSize)
            e.kept.store(block, at + done, false);
        else
            e.kept.drop(block);
    }
}

// Writes a dirty slot's image to its block: it is clean once the whole of it
// reached the file, and stays dirty otherwise, so that the change is not
// lost and the next flush tries again.
int16_t write_slot(const vxINDEX &e, BlockCache::Slot &slot, int16_t seek_detail, int16_t short_detail) {
    const uint32_t block = slot.block;
    if (const int16_t status = guard_write(e.journal, e, block, ndx::kBlockSize, short_detail)) return status;
    const int32_t put = longwrite_at(e.fd, slot.image, ndx::kBlockSize, block_offset(block));
    if (put == sys::kBadOffset) return fail(v_ERROR, seek_detail);
    if (put != ndx::kBlockSize) return fail(v_WTFAIL, short_detail);
    e.kept.mark_written(slot);
    note_written(e.journal, block_offset(block) + ndx::kBlockSize);
    return SUCCESS;
}

int16_t read_from_file(const vxINDEX &e, uint32_t block, void *bytes, int16_t seek_detail, int16_t short_detail) {
    const int32_t got = longread_at(e.fd, bytes, ndx::kBlockSize, block_offset(block));
    if (got == sys::kBadOffset) return fail(v_ERROR, seek_detail);
    if (got != ndx::kBlockSize) return fail(v_ERROR, short_detail);
    return SUCCESS;
}

}  // namespace

int16_t write_blocks(const vxINDEX &e, uint32_t block, const void *bytes, int32_t size,
                     int16_t seek_detail, int16_t short_detail) {
    if (const int16_t status = guard_write(e.journal, e, block, size, short_detail)) return status;
    const int32_t put = longwrite_at(e.fd, bytes, size, block_offset(block));
    remember_written(e, block, bytes, size, put == size);
    if (put == sys::kBadOffset) return fail(v_ERROR, seek_detail);
    if (put != size) return fail(v_WTFAIL, short_detail);
    note_written(e.journal, block_offset(block) + size);
    return SUCCESS;
}

int16_t put_blocks(const vxINDEX &e, uint32_t block, const void *bytes, int32_t size, int16_t seek_detail,
                   int16_t short_detail) {
    if (e.kept.capacity() == 0) return write_blocks(e, block, bytes, size, seek_detail, short_detail);
    const auto *at = static_cast<const uint8_t *>(bytes);
    for (int32_t done = 0; done < size; done += ndx::kBlockSize, ++block) {
        if (const BlockCache::Slot *held = e.kept.peek(block); held != nullptr) {
            // A clean slot is about to take the change in place: the last
            // copy in memory of what the file holds, which the journal will
            // want before the block is overwritten.
            if (!held->dirty)
                if (const int16_t status = stage_old_image(e.journal, block, held->image, short_detail))
                    return status;
        } else if (BlockCache::Slot *victim = e.kept.victim(block); victim != nullptr && victim->dirty) {
            if (const int16_t status = write_slot(e, *victim, seek_detail, short_detail)) return status;
        }
        if (!e.kept.store_dirty(block, at + done))
            if (const int16_t status = write_blocks(e, block, at + done, ndx::kBlockSize, seek_detail, short_detail))
                return status;
    }
    return SUCCESS;
}

int16_t read_block(const vxINDEX &e, uint32_t block, void *bytes, int16_t seek_detail, int16_t short_detail) {
    if (const BlockCache::Slot *hit = e.kept.find(block)) {
        std::memcpy(bytes, hit->image, ndx::kBlockSize);
        return SUCCESS;
    }
    if (const int16_t status = read_from_file(e, block, bytes, seek_detail, short_detail)) return status;
    e.kept.store(block, bytes, false);
    return SUCCESS;
}

namespace {

// read_node's work, inline in the load of a level, which every walk makes
// for each node below the root.
[[gnu::always_inline]] inline int16_t read_node_image(const vxINDEX &e, uint32_t block, uint8_t *bytes,
                                                      int16_t seek_detail, int16_t short_detail,
                                                      int16_t unsound_detail, Keep keep) {
    if (BlockCache::Slot *hit = e.kept.find(block)) {
        std::memcpy(bytes, hit->image, ndx::kBlockSize);
        // An image the library wrote is checked once, at its first use here.
        if (!hit->sound) [[unlikely]] {
            if (!node_is_sound(e, bytes)) return fail(v_ERROR, unsound_detail);
            hit->sound = true;
        }
        return SUCCESS;
    }
    if (const int16_t status = read_from_file(e, block, bytes, seek_detail, short_detail)) return status;
    if (!node_is_sound(e, bytes)) return fail(v_ERROR, unsound_detail);
    if (keep == Keep::kAll || Node{bytes, e.entsize}.inner()) e.kept.store(block, bytes, true);
    return SUCCESS;
}

}  // namespace

int16_t read_node(const vxINDEX &e, uint32_t block, uint8_t *bytes, int16_t seek_detail, int16_t short_detail,
                  int16_t unsound_detail, Keep keep) {
    return read_node_image(e, block, bytes, seek_detail, short_detail, unsound_detail, keep);
}

bool node_is_sound(const vxINDEX &e, const uint8_t *bytes) {
    const Node node{const_cast<uint8_t *>(bytes), e.entsize};
    // A leaf holds at most maxkeys entries; an inner node at most maxkeys
    // keyed entries, its pointer entry coming on top (its child field still
    // lies inside the block).
    if (node.count() > e.maxkeys) return false;
    const bool inner = node.inner();
    const int n = node.n();
    // Every node read from the file passes here, a scan's leaves each once:
    // the child fields are gathered without a branch per entry (whether a
    // field is 0 does not depend on its byte order).
    const uint8_t *child = node.entry(1) + ndx::kChildOffset;
    const std::size_t step = static_cast<std::size_t>(e.entsize);
    if (!inner) {
        // Two entries a turn, into two words, so that the loads do not wait
        // on one another.
        uint32_t any = 0, more = 0;
        int i = 0;
        for (; i + 1 < n; i += 2, child += 2 * step) {
            uint32_t first, second;
            std::memcpy(&first, child, sizeof first);
            std::memcpy(&second, child + step, sizeof second);
            any |= first;
            more |= second;
        }
        if (i < n) {
            uint32_t last;
            std::memcpy(&last, child, sizeof last);
            any |= last;
        }
        return (any | more) == 0;
    }
    bool zero = false;
    for (int i = 0; i < n; ++i, child += step) {
        uint32_t field;
        std::memcpy(&field, child, sizeof field);
        zero |= field == 0;
    }
    return !zero;
}

const uint8_t *cached_image(const vxINDEX &e, uint32_t block) {
    for (int m = 0; m <= e.top; ++m) {
        const vxLEVEL &l = e.path[m];
        if (l.node == block && (l.state & kLoaded) != 0)
            return reinterpret_cast<const uint8_t *>(l.buf.get());
    }
    return nullptr;
}

void forget_elsewhere(vxINDEX &e, int keep, uint32_t block) {
    for (int m = 0; m <= e.top; ++m) {
        if (m == keep || e.path[m].node != block) continue;
        vxLEVEL &l = e.path[m];
        l.node = 0;
        l.pos = 0;
        l.state = static_cast<uint8_t>(l.state & kPositionBits);
    }
}

int16_t load_node(vxINDEX &e, int level, uint32_t block, Keep keep) {
    if (level >= kLevels) return fail(v_ERROR, 2708);
    vxLEVEL &l = e.path[level];
    if (block != 0 && l.node == block && (l.state & kLoaded) != 0) return SUCCESS;
    // The levels above are the walk that leads here: meeting one of their
    // nodes again means the file's tree has a cycle.
    for (int m = 0; m < level; ++m)
        if (e.path[m].node == block && (e.path[m].state & kLoaded) != 0) return fail(v_ERROR, 2709);
    if (block == 0 || block >= e.blocks) return fail(v_ERROR, 2706);

    if (is_dirty(l)) {
        if (const int16_t status = put_blocks(e, l.node, l.buf.get(), ndx::kBlockSize, 2701, 2702))
            return status;
        mark_clean(l);
    }
    for (int m = level + 1; m <= e.top; ++m) {
        vxLEVEL &other = e.path[m];
        if (other.node != block || (other.state & kLoaded) == 0) continue;
        std::swap(l.buf, other.buf);
        l.node = block;
        l.pos = 1;
        l.state = static_cast<uint8_t>(kLoaded | (other.state & kDirty));
        other.node = 0;
        other.pos = 0;
        other.state = 0;
        return SUCCESS;
    }
    if (!l.buf) {
        l.buf = allocate_node();
        if (!l.buf) return fail(kNoMemory, 2703);
    }
    // Until the read has worked the level holds nothing: its node, clean now,
    // is on disk, and every other level keeps what it holds, so a failure
    // here costs no change waiting in the path.
    l.node = 0;
    l.pos = 0;
    l.state = static_cast<uint8_t>(l.state & kPositionBits);
    auto *image = reinterpret_cast<uint8_t *>(l.buf.get());
    if (const int16_t status = read_node_image(e, block, image, 2704, 2705, 2707, keep)) return status;
    clear_slack(image);
    l.node = block;
    l.pos = 1;
    l.state = kLoaded;
    e.top = std::max(e.top, level);
    return SUCCESS;
}

namespace {

// The level of the path holding `block` changed, or nullptr.
vxLEVEL *dirty_level(vxINDEX &e, uint32_t block) {
    for (int m = 0; m <= e.top; ++m)
        if (e.path[m].node == block && is_dirty(e.path[m])) return &e.path[m];
    return nullptr;
}

// Without a block cache: the changed levels, deepest first.
int16_t write_levels(vxINDEX &e, bool header_changes) {
    uint32_t overwritten[kLevels + 1];
    int n = 0;
    for (int m = e.top; m >= 0; --m)
        if (is_dirty(e.path[m])) overwritten[n++] = e.path[m].node;
    if (header_changes) overwritten[n++] = 0;
    if (n > 0)
        if (const int16_t status = save_old_images(e.journal, e, overwritten, n, n > 1 || !header_changes ? 2802 : 12803))
            return status;
    int16_t status = SUCCESS;
    for (int m = e.top; m >= 0; --m) {
        vxLEVEL &l = e.path[m];
        if (!is_dirty(l) || status != SUCCESS) continue;
        status = write_blocks(e, l.node, l.buf.get(), ndx::kBlockSize, 2801, 2802);
        if (status == SUCCESS) mark_clean(l);
    }
    return status;
}

// With one: every changed block, of the levels and of the cache, once and in
// block order (a level's image being the newer where both hold a block).
int16_t write_changed_blocks(vxINDEX &e, bool header_changes) {
    uint32_t extra[kLevels + 1];
    int extras = 0;
    for (int m = 0; m <= e.top; ++m)
        if (is_dirty(e.path[m])) extra[extras++] = e.path[m].node;
    if (header_changes) extra[extras++] = 0;
    int n = 0;
    const uint32_t *blocks = e.kept.dirty_blocks(extra, extras, n);
    if (n == 0) return SUCCESS;
    // The old images of all of them, the header's included, go to the
    // journal before the first block is written.
    if (const int16_t status = save_old_images(e.journal, e, blocks, n, n > 1 || !header_changes ? 2802 : 12803))
        return status;
    for (int k = 0; k < n; ++k) {
        const uint32_t block = blocks[k];
        if (block == 0) continue;  // the header, written after every node
        if (vxLEVEL *l = dirty_level(e, block)) {
            if (const int16_t status = write_blocks(e, block, l->buf.get(), ndx::kBlockSize, 2801, 2802))
                return status;
            mark_clean(*l);
        } else if (BlockCache::Slot *slot = e.kept.peek(block); slot != nullptr && slot->dirty) {
            if (const int16_t status = write_slot(e, *slot, 2801, 2802)) return status;
        }
    }
    return SUCCESS;
}

}  // namespace

int16_t flush(vxINDEX &e) {
    // The old images of every block the flush overwrites go to the journal
    // first (under _vexasync then synced once).
    const bool header_changes = e.root != e.diskroot || e.nextnode != e.disknext;
    const int16_t status = e.kept.capacity() == 0 ? write_levels(e, header_changes)
                                                  : write_changed_blocks(e, header_changes);
    if (status != SUCCESS) return status;
    if (!header_changes) return SUCCESS;
    uint8_t numbers[8];
    putlong(static_cast<int32_t>(e.root), numbers);
    putlong(static_cast<int32_t>(e.nextnode), numbers + 4);
    if (const int16_t saved = guard_write(e.journal, e, 0, sizeof numbers, 12803)) return saved;
    const bool whole = longwrite_at(e.fd, numbers, sizeof numbers, ndx::kRootOffset) == sizeof numbers;
    note_header_written(e.journal, numbers, whole);
    if (!whole) return fail(v_WTFAIL, 12803);
    e.diskroot = e.root;
    e.disknext = e.nextnode;
    return SUCCESS;
}

}  // namespace vexa::index
