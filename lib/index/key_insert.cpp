// Adding keys: one walk from the root to a leaf, an in-place insertion or a
// split of each full node met on the way back up, and a new root when the
// root splits.  Every inner keyed entry keeps the key and record number of
// the greatest entry of its subtree, and the path is left on the new entry.
#include <algorithm>
#include <array>
#include <cstring>

#include "frame/frame.h"
#include "frame/heap.h"
#include "index/index_table.h"
#include "index/node_cache.h"
#include "index/node_search.h"

using namespace vexa;
using namespace vexa::index;

namespace {

// What a node visit tells the node above it.
struct Carry {
    bool replace = false;     // the entry that led here becomes the left save area
    bool add = false;         // and the right save area goes in right after it
    bool went_right = false;  // the path to the new entry runs through the new node
};

// The highest block number a split may give a new node and the root above it.
constexpr uint32_t kLastNewBlock = 0xFFFFFFFDu;

// The greatest entry under `block`: down through each node's last entry to a
// leaf.  Nodes on the path are used as cached (they may be newer than the
// file); others are read into the scratch block without entering the path.
int16_t greatest_entry(vxINDEX &e, uint32_t block, uint8_t *out) {
    for (int depth = 0; depth < kLevels; ++depth) {
        if (block == 0 || block >= e.blocks) return fail(v_ERROR, 11633);
        const uint8_t *image = cached_image(e, block);
        if (image == nullptr) {
            if (const int16_t status = read_node(e, block, scratch_block, 11631, 11632, 11633, Keep::kAll))
                return status;
            image = scratch_block;
        }
        const Node node{const_cast<uint8_t *>(image), e.entsize};
        if (node.inner()) {
            block = node.child(node.n());
            continue;
        }
        if (node.count() == 0) return fail(v_ERROR, 11633);
        std::memcpy(out, node.entry(node.count()), e.entsize);
        return SUCCESS;
    }
    return fail(v_ERROR, 11633);
}

// The buffers a chain of splits needs: a work block for every full node from
// the leaf up, and the new root's path buffer when the chain reaches the root.
struct SplitBuffers {
    std::array<HeapBytes, kLevels> work;
    HeapBytes root_buf;
    // Split nodes whose new entry went into the new half: their shortened
    // images, written once the whole insertion has worked (finish_splits).
    struct Deferred {
        uint32_t block = 0;
        HeapBytes image;
    };
    std::array<Deferred, kLevels> deferred;
    int deferred_count = 0;
    // Of those, how many a write was tried for: their blocks may hold the
    // shortened images on disk.
    int deferred_tried = 0;
    // The handle as it was before the chain's first change (see undo).
    bool saved = false;
    uint32_t root = 0;
    uint32_t nextnode = 0;
    int64_t blocks = 0;
    int top = kNoLevel;
    int leaf = 0;
    // Levels first_imaged to imaged - 1 have their images saved.
    int first_imaged = 0;
    int imaged = 0;
    // Levels 0 to top, written by save_path before anything reads them.
    struct Level {
        uint32_t node = 0;
        int pos = 0;
        uint8_t state = 0;
    };
    std::array<Level, kLevels> level;

    // Gives every buffer back and forgets the saved path: the set is empty
    // again for the next insertion.
    void clear() {
        for (HeapBytes &w : work) w.reset();
        root_buf.reset();
        for (int i = 0; i < deferred_count; ++i) deferred[static_cast<std::size_t>(i)] = Deferred{};
        deferred_count = 0;
        deferred_tried = 0;
        saved = false;
    }
};

// The one set, used by one insertion at a time (as the scratch block and the
// save areas are) and empty between insertions.  Kept here rather than built
// by each vxakey: setting up and tearing down its arrays cost more than the
// insertion itself for every key that splits nothing, which is most of them.
constinit SplitBuffers split_set;

// The node images of the path before a chain of splits changed them: every
// level of the chain and the two above it, the only ones whose entries the
// chain changes (see save_path).  Library-wide, as the
// scratch block is, so that saving them costs no allocation that could fail.
uint8_t saved_images[kLevels][kNodeImage];

// Saves what a chain of splits from the leaf up to level `highest` changes
// in the handle before it changes anything: root, next node, the path's
// levels, and the images of the levels the chain changes.  Those are the
// split nodes, the node above the highest (which takes the new node's entry
// without splitting, having room) and the one above that (whose entry takes
// the new greatest entry when the new node's entry went in last); the
// levels above keep their images.  A chain that reaches the root changes
// every level.
void save_path(const vxINDEX &e, int leaf_level, int highest, SplitBuffers &spare) {
    spare.saved = true;
    spare.root = e.root;
    spare.nextnode = e.nextnode;
    spare.blocks = e.blocks;
    spare.top = e.top;
    spare.leaf = e.leaf;
    for (int m = 0; m <= e.top; ++m) {
        const vxLEVEL &l = e.path[m];
        spare.level[static_cast<std::size_t>(m)] = {l.node, l.pos, l.state};
    }
    spare.first_imaged = std::max(0, highest - 2);
    spare.imaged = leaf_level + 1;
    for (int m = spare.first_imaged; m <= leaf_level; ++m)
        std::memcpy(saved_images[m], e.path[m].buf.get(), kNodeImage);
}

// Puts the handle back as save_path found it, after a chain of splits failed
// part way: the changes of earlier calls waiting in the path are kept, and
// the pair is not added.  New nodes the chain wrote are left unreferenced
// (later splits give their numbers out again).  A split node whose shortened
// image may have reached the file is marked changed, so that its whole image
// goes back at the next flush or close.
void undo(vxINDEX &e, const SplitBuffers &spare) {
    if (e.root != spare.root) {
        // The root split moved every level one deeper under the new root.
        std::rotate(e.path.begin(), e.path.begin() + 1, e.path.begin() + e.top + 1);
        vxLEVEL &gone = e.path[static_cast<std::size_t>(e.top)];
        gone.buf.reset();
        gone.node = 0;
        gone.pos = 0;
        gone.state = 0;
    }
    for (int m = 0; m <= spare.top; ++m) {
        vxLEVEL &l = e.path[static_cast<std::size_t>(m)];
        const SplitBuffers::Level &was = spare.level[static_cast<std::size_t>(m)];
        l.node = was.node;
        l.pos = was.pos;
        l.state = was.state;
    }
    for (int m = spare.first_imaged; m < spare.imaged; ++m)
        std::memcpy(e.path[m].buf.get(), saved_images[m], kNodeImage);
    for (int i = 0; i < spare.deferred_tried; ++i)
        for (int m = 0; m < spare.imaged; ++m)
            if (e.path[m].node == spare.deferred[static_cast<std::size_t>(i)].block) mark_dirty(e.path[m]);
    e.root = spare.root;
    e.nextnode = spare.nextnode;
    e.blocks = spare.blocks;
    e.top = spare.top;
    e.leaf = spare.leaf;
}

// Everything that can refuse a chain of splits for want of memory, block
// numbers or depth is settled before the first of them writes a block, so
// such a refusal leaves the file and the path untouched.  A read or write
// that fails part way leaves only new nodes that nothing names yet: the split
// nodes keep their old images on disk until the whole insertion has worked,
// and the path is put back as it was (save_path, undo).  A write failing
// among those last images, when two or more wait, leaves the file unfinished
// until the next flush writes the split nodes whole again.
int16_t reserve_splits(vxINDEX &e, int leaf_level, SplitBuffers &spare) {
    int highest = leaf_level;
    while (highest > 0 && node_of(e, highest - 1).n() >= e.maxkeys) --highest;
    const bool reaches_root = highest == 0 && e.path[0].node == e.root;
    const uint64_t splits = static_cast<uint64_t>(leaf_level - highest + 1);
    if (e.nextnode + splits - 1 > kLastNewBlock) return fail(v_ERROR, 1610);
    // A root split deepens every path level by one.
    if (reaches_root && e.top >= kLevels - 1) return fail(v_ERROR, 1611);
    for (int level = leaf_level; level >= highest; --level) {
        const bool root = reaches_root && level == 0;
        HeapBytes &work = spare.work[static_cast<std::size_t>(level)];
        work = allocate_bytes(root ? 2 * ndx::kBlockSize : ndx::kBlockSize);
        if (!work) return fail(kNoMemory, 1601);
    }
    if (reaches_root) {
        spare.root_buf = allocate_node();
        if (!spare.root_buf) return fail(kNoMemory, 1609);
    }
    save_path(e, leaf_level, highest, spare);
    return SUCCESS;
}

// Splits the full node at `level` while inserting `entry` at position p.
// The node holds n == maxkeys entries, or maxkeys + 1 for an inner node that
// another program filled up to maxkeys keyed entries; with maxkeys at least
// 4 (vxiopen refuses fewer), the n + 1 entries then still fall into two
// halves of at most maxkeys entries each.  `keep` says whether the entry
// inserted lies on the path to the new key (else the path runs through the
// entry before it).
int16_t split(vxINDEX &e, int level, int p, const uint8_t *entry, bool keep, SplitBuffers &spare,
              Carry &up) {
    vxLEVEL &l = e.path[level];
    const Node old = node_of(e, level);
    const uint32_t n_block = l.node;
    const bool is_root = n_block == e.root;
    const bool inner = old.inner();
    const int n = old.n();
    const int es = e.entsize;
    const uint32_t new_block = e.nextnode;

    const int work_size = is_root ? 2 * ndx::kBlockSize : ndx::kBlockSize;
    HeapBytes work = std::move(spare.work[static_cast<std::size_t>(level)]);
    HeapBytes root_buf = is_root ? std::move(spare.root_buf) : HeapBytes{};
    // reserve_splits obtained these for every node of the chain.
    if (!work || (is_root && !root_buf)) return fail(kNoMemory, is_root && work ? 1609 : 1601);
    auto *w = reinterpret_cast<uint8_t *>(work.get());
    std::memset(w, 0, static_cast<std::size_t>(work_size));
    const Node fresh{w, es};

    int h = n / 2;
    if (p > h + 1 && n % 2 == 1) ++h;
    std::memcpy(fresh.entry(1), old.entry(h + 1), static_cast<std::size_t>((n - h) * es + ndx::kTrailer));
    putlong(inner ? h - 1 : h, old.bytes + ndx::kCountOffset);
    putlong(inner ? n - h - 1 : n - h, fresh.bytes + ndx::kCountOffset);

    const bool entry_right = p > h;
    const Node &target = entry_right ? fresh : old;
    const int at = entry_right ? p - h : p;
    const int target_n = entry_right ? n - h : h;  // entries before the insertion
    std::memmove(target.entry(at + 1), target.entry(at),
                 static_cast<std::size_t>((target_n - at + 1) * es + ndx::kTrailer));
    std::memcpy(target.entry(at), entry, static_cast<std::size_t>(es));
    target.set_count(target.count() + 1);

    const int old_n = entry_right ? h : h + 1;
    const int fresh_n = entry_right ? n - h + 1 : n - h;
    // The path runs through the inserted entry when it lies on it, else
    // through the entry before it, which is the old node's last entry when
    // the inserted one came first in the new node.
    const bool path_right = keep ? entry_right : entry_right && at > 1;

    if (is_root) {
        const Node top_node{w + ndx::kBlockSize, es};
        putlong(1, top_node.bytes + ndx::kCountOffset);
        std::memcpy(top_node.entry(1), old.entry(old_n), static_cast<std::size_t>(es));
        top_node.set_child(1, n_block);
        std::memcpy(top_node.entry(2), fresh.entry(fresh_n), static_cast<std::size_t>(es));
        top_node.set_child(2, new_block);
        up = Carry{};
    } else {
        std::memcpy(left_save, old.entry(old_n), static_cast<std::size_t>(es));
        putlong(static_cast<int32_t>(n_block), left_save);
        if (inner) {
            if (const int16_t status = greatest_entry(e, fresh.child(fresh_n), right_save)) return status;
        } else {
            std::memcpy(right_save, fresh.entry(fresh_n), static_cast<std::size_t>(es));
        }
        putlong(static_cast<int32_t>(new_block), right_save);
        up.replace = true;
        up.add = true;
    }
    up.went_right = path_right;

    if (const int16_t status = put_blocks(e, new_block, w, work_size, 1605, 1606)) return status;
    e.blocks = std::max<int64_t>(e.blocks, static_cast<int64_t>(new_block) + (is_root ? 2 : 1));

    if (path_right) {
        // The level takes over the new node; the split node's shortened image
        // waits in the work block until the splits above have worked too.
        // Written now, a failure above would leave it on disk without the
        // entries it gave away while no parent yet names the new node.
        auto *image = reinterpret_cast<uint8_t *>(l.buf.get());
        std::swap_ranges(image, image + ndx::kBlockSize, w);
        clear_slack(image);
        spare.deferred[static_cast<std::size_t>(spare.deferred_count++)] = {n_block, std::move(work)};
        forget_elsewhere(e, level, new_block);
        l.node = new_block;
        l.state = static_cast<uint8_t>(kLoaded | (l.state & kPositionBits));
        l.pos = keep ? at : at - 1;
    } else {
        mark_dirty(l);
        l.pos = entry_right ? old_n : keep ? at : at - 1;
    }

    if (is_root) {
        std::rotate(e.path.begin(), e.path.begin() + e.top + 1, e.path.begin() + e.top + 2);
        ++e.top;
        ++e.leaf;
        const uint32_t root_block = new_block + 1;
        vxLEVEL &r = e.path[0];
        r.buf = std::move(root_buf);
        std::memcpy(r.buf.get(), w + ndx::kBlockSize, ndx::kBlockSize);
        forget_elsewhere(e, 0, root_block);
        r.node = root_block;
        r.pos = path_right ? 2 : 1;
        r.state = kLoaded;
        e.root = root_block;
        e.nextnode = root_block + 1;
    } else {
        e.nextnode = new_block + 1;
    }
    return SUCCESS;
}

// Writes the split nodes that gave their new entry to the new half, lowest
// first, now that every split of the insertion has worked.
int16_t finish_splits(vxINDEX &e, SplitBuffers &spare) {
    for (int i = 0; i < spare.deferred_count; ++i) {
        const SplitBuffers::Deferred &d = spare.deferred[static_cast<std::size_t>(i)];
        spare.deferred_tried = i + 1;
        if (const int16_t status = put_blocks(e, d.block, d.image.get(), ndx::kBlockSize, 1607, 1608))
            return status;
    }
    return SUCCESS;
}

// Copies one entry (12 to 108 bytes, a multiple of 4).  Inline for the
// common sizes: a library call for every entry moved costs more than the
// move itself, and an addition moves two or three.
inline void copy_entry(uint8_t *to, const uint8_t *from, int size) {
    const auto n = static_cast<std::size_t>(size);
    if (n <= 16) {
        copy_key(to, from, n);
    } else if (n <= 32) {
        uint8_t head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else {
        std::memcpy(to, from, n);
    }
}

// Puts `entry` in at position p of the node at `level` (block `block`,
// entries after p moving up), or splits the node when it is full.  `after`
// says that p lies beyond the node's last entry; `keep` whether the entry
// lies on the path to the new key.  `up` tells the level above what changed.
int16_t place_entry(vxINDEX &e, int level, uint32_t block, int p, bool after, const uint8_t *entry, bool keep,
                    SplitBuffers *&spare, Carry &up) {
    up = Carry{};
    const Node node = node_of(e, level);
    const bool inner = node.inner();
    const int n = node.n();
    if (n >= e.maxkeys) {
        // A split starts at the leaf; the nodes above it split in turn.  The
        // buffers are taken only now: most insertions split nothing.
        if (!inner) {
            spare = &split_set;
            if (const int16_t status = reserve_splits(e, level, *spare)) return status;
        }
        // Only a split below leads to one here, so the set is taken; without
        // it the split finds no work block and refuses.
        if (spare == nullptr) spare = &split_set;
        return split(e, level, p, entry, keep, *spare, up);
    }

    if (!after)
        std::memmove(node.entry(p + 1), node.entry(p), static_cast<std::size_t>((n - p + 1) * e.entsize + ndx::kTrailer));
    copy_entry(node.entry(p), entry, e.entsize);
    if (after) {
        // The node's greatest entry is the new one: the parent takes it over.
        copy_entry(left_save, entry, e.entsize);
        putlong(static_cast<int32_t>(block), left_save);
        putlong(0, node.entry(p + 1));
        up.replace = true;
    }
    node.set_count(inner ? n : n + 1);
    if (keep) e.path[level].pos = p;
    mark_dirty(e.path[level]);
    return SUCCESS;
}

// Inserts (key, recno): down from the root to the leaf, each level's entry on
// the way noted, then back up for as long as a level changes the one above
// it (a new greatest entry, a split).
int16_t insert(vxINDEX &e, const uint8_t *key, int32_t recno, SplitBuffers *&spare) {
    const SoughtKey sought = sought_key(e, key);
    // The node each level holds and the entry of it the walk went through.
    uint32_t blocks[kLevels];
    int places[kLevels];
    uint32_t block = e.root;
    int level = 0;
    for (;; ++level) {
        // A level already holding the node keeps it (load would too); the
        // call is made only for the work a load does.
        if (level >= kLevels || block == 0 || e.path[level].node != block || (e.path[level].state & kLoaded) == 0)
            if (const int16_t status = load(e, level, block)) return status;
        const Node node = node_of(e, level);
        const int count = node.count();
        const int p = insertion_pos(e, node, count, sought, recno);
        e.path[level].pos = p;
        e.leaf = std::max(e.leaf, level);
        blocks[level] = block;
        places[level] = p;
        if (!node.inner()) {
            if (holds_pair(e, node, count, p, sought, recno)) return SUCCESS;
            break;
        }
        block = node.child(p);
    }

    // The entry to insert at the leaf.  Cleared whole first: an entry longer
    // than its fields has padding that must be zeros in the file.
    uint8_t entry[ndx::kSaveArea];
    std::memset(entry, 0, sizeof entry);
    putlong(0, entry + ndx::kChildOffset);
    putlong(recno, entry + ndx::kRecnoOffset);
    copy_key(entry + ndx::kKeyOffset, key, e.keylen);
    Carry up;
    {
        const int p = places[level];
        if (const int16_t status =
                place_entry(e, level, blocks[level], p, p > node_of(e, level).count(), entry, true, spare, up))
            return status;
    }
    while (up.replace && --level >= 0) {
        // The entry that led down now carries the subtree's new greatest
        // entry, or the split node's: the left save area.
        const Node node = node_of(e, level);
        int p = places[level];
        copy_entry(node.entry(p), left_save, e.entsize);
        if (!up.add) {
            mark_dirty(e.path[level]);
            return SUCCESS;
        }
        // A split below: its new node's entry (the right save area) goes in
        // right after.
        const bool keep = up.went_right;
        std::memset(entry, 0, e.entsize);
        std::memcpy(entry, right_save, ndx::kEntryOverhead + static_cast<std::size_t>(e.keylen));
        ++p;
        if (const int16_t status = place_entry(e, level, blocks[level], p, p > node.n(), entry, keep, spare, up))
            return status;
    }
    return SUCCESS;
}

}  // namespace

extern "C" {

int16_t vxakey(vxINDEX *ndxfd, const char *key, int32_t recno) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (key == nullptr) return fail(v_ERROR, 11602);
    if (recno <= 0) return fail(v_BADREC, 11601);
    // The nodes change below; the current key must not depend on them.
    settle_current_key(*e);
    // The key is copied first: a caller may hand over a buffer that the
    // insertion itself uses (a save area).
    uint8_t sought[ndx::kMaxKeyLength];
    copy_key(sought, key, e->keylen);
    e->path[0].state = static_cast<uint8_t>(e->path[0].state & ~kPositionBits);
    e->leaf = 0;
    SplitBuffers *spare = nullptr;
    const uint32_t root = e->root;
    const uint32_t nextnode = e->nextnode;
    int16_t status = insert(*e, sought, recno, spare);
    if (spare != nullptr) {
        if (status == SUCCESS) status = finish_splits(*e, *spare);
        // A failure on the walk down, or a refusal before the first split,
        // comes before anything changed; a chain of splits that failed part
        // way is undone.  Either way the path keeps the changes of earlier
        // calls, and the index its former root.
        if (status != SUCCESS && spare->saved) undo(*e, *spare);
        spare->clear();
    }
    if (status != SUCCESS) {
        e->root = root;
        e->nextnode = nextnode;
        e->leaf = 0;
        e->path[0].state = static_cast<uint8_t>((e->path[0].state & ~kPositionBits) | kBeforeFirst);
        return status;
    }
    copy_key(e->curkey.get(), sought, e->keylen);
    e->key_in_path = false;
    e->currecno = recno;
    return SUCCESS;
}

}  // extern "C"
