// Removing keys.  Removal does not rebalance: a node that loses its last
// entry is dropped from its parent, an inner node left with one child is
// bypassed (the child takes its place), the root is replaced by its only
// child, and an index whose last entry goes starts again as a single empty
// root.  Every inner keyed entry keeps carrying the greatest entry of its
// subtree, which the searches rely on.  Dropped blocks stay in the file,
// unreferenced.
#include <cstring>

#include "frame/frame.h"
#include "index/index_table.h"
#include "index/node_cache.h"
#include "index/node_search.h"

using namespace vexa;
using namespace vexa::index;

namespace {

// What a node visit tells the node above it.
enum class Report {
    nothing,  // the subtree changed, if at all, without touching its greatest entry
    emptied,  // the node lost its last entry: drop the entry that leads to it
    changed,  // the greatest entry under the entry that leads here changed; the
              // left save area holds the replacement entry with its child field
};

// The empty root an index starts from: node 1 with no keys, the next new node
// block 2.  Blocks 2 and on are given out again by later splits, so no level
// may keep an old image of one of them.
void start_empty(vxINDEX &e, int level) {
    for (int m = 0; m <= e.top; ++m) {
        if (m == level) continue;
        vxLEVEL &other = e.path[m];
        other.node = 0;
        other.pos = 0;
        other.state = static_cast<uint8_t>(other.state & kPositionBits);
    }
    e.root = 1;
    e.nextnode = 2;
    vxLEVEL &l = e.path[level];
    l.node = 1;
    std::memset(l.buf.get(), 0, 16);
    mark_dirty(l);
}

// The greatest entry under `block`, whose parent is held at `level`: down
// through each node's last entry, one path level per depth, to a leaf.  The
// record number and key land in the left save area, the child field is
// `block`.
int16_t greatest_below(vxINDEX &e, uint32_t block, int level) {
    uint32_t at = block;
    for (int depth = level + 1;; ++depth) {
        if (const int16_t status = load(e, depth, at)) return status;
        const Node node = node_of(e, depth);
        const int n = node.n();
        if (n == 0) return fail(v_ERROR, 1703);
        if (node.inner()) {
            at = node.child(n);
            continue;
        }
        std::memcpy(left_save, node.entry(n), e.entsize);
        putlong(static_cast<int32_t>(block), left_save + ndx::kChildOffset);
        return SUCCESS;
    }
}

// The emptied leaf under a dropped inner entry (only a leaf can empty: an
// inner node left with one child is bypassed instead) is abandoned unwritten
// once its entry is gone.  Until then it keeps its changes waiting, so that a
// removal that fails before the drop leaves nothing half done.
void abandon_emptied_child(vxINDEX &e, int level) { mark_clean(e.path[level + 1]); }

// Takes entry i out of the node at `level` (n entries, i found there).
int16_t drop_entry(vxINDEX &e, int level, int i, Report &up) {
    vxLEVEL &l = e.path[level];
    const Node node = node_of(e, level);
    const int n = node.n();
    const bool inner = node.inner();
    const bool is_root = l.node == e.root;
    if (n == 1) {
        if (is_root) {
            start_empty(e, level);
        } else {
            // The parent drops the entry that leads here.
            up = Report::emptied;
        }
        return SUCCESS;
    }

    // An inner node of two entries keeps one child once entry i goes.
    if (inner && n == 2) {
        const uint32_t remaining = node.child(i == 1 ? 2 : 1);
        if (is_root) {
            // The root's only child becomes the root.  Everything waiting is
            // written first, the emptied leaf with its last pair too, so the
            // file never holds a half-collapsed tree.
            if (const int16_t status = flush(e)) return status;
            mark_clean(l);
            // The root changes only once its child is held: a failed read
            // leaves the index as the flush wrote it, with the pair still in.
            if (const int16_t status = load(e, level, remaining)) return status;
            e.root = remaining;
            return SUCCESS;
        }
        // Bypassed: the parent leads straight to the remaining child, under
        // the greatest entry of that child's whole subtree.  The walk down
        // to it reuses the emptied leaf's level, writing the leaf back first
        // when earlier calls changed it: a walk that fails then leaves the
        // leaf, still named by this node, as those calls left it.
        if (const int16_t status = greatest_below(e, remaining, level)) return status;
        mark_clean(l);
        up = Report::changed;
        return SUCCESS;
    }

    if (i < n)
        std::memmove(node.entry(i), node.entry(i + 1),
                     static_cast<std::size_t>((n - i) * e.entsize + ndx::kTrailer));
    if (i == n) {
        // The node's greatest entry is now its entry n - 1.
        std::memcpy(left_save, node.entry(n - 1), e.entsize);
        putlong(static_cast<int32_t>(l.node), left_save + ndx::kChildOffset);
        up = Report::changed;
    }
    node.set_count(inner ? n - 2 : n - 1);
    mark_dirty(l);
    if (inner) abandon_emptied_child(e, level);
    return SUCCESS;
}

// Entry i of the inner node at `level` leads to a subtree whose greatest
// entry changed to the left save area.
void take_changed(vxINDEX &e, int level, int i, Report &up) {
    vxLEVEL &l = e.path[level];
    const Node node = node_of(e, level);
    const int n = node.n();
    const auto child = static_cast<uint32_t>(getlong(left_save + ndx::kChildOffset));
    if (i < n) {
        std::memcpy(node.entry(i), left_save, e.entsize);
        mark_dirty(l);
    } else if (child != node.child(i)) {
        // The pointer entry's key is not significant: only its child counts.
        node.set_child(i, child);
        mark_dirty(l);
    }
    putlong(static_cast<int32_t>(l.node), left_save + ndx::kChildOffset);
    if (i == n) up = Report::changed;
}

// The walk passes every entry whose key is below the key sought; the first
// of the others is found by halving (node_search.h), and the walk goes on
// entry by entry from there, through the equal keys.
int16_t remove(vxINDEX &e, uint32_t block, int level, const SoughtKey &key, int32_t recno, Report &up) {
    up = Report::nothing;
    if (const int16_t status = load(e, level, block)) return status;
    const Node node = node_of(e, level);
    const int n = node.n();
    if (n == 0) return fail(v_NOKEY, 1701);

    if (!node.inner()) {
        for (int i = first_not_below_pos(e, node, n, key); i <= n; ++i) {
            const Order order = compare_sought(e, node.key(i), key);
            if (order == kLower) continue;
            if (order == kHigher) break;
            if (node.recno(i) == recno) return drop_entry(e, level, i, up);
        }
        return fail(v_NOKEY, 1702);
    }

    // The pointer entry, n, is gone down to when every keyed entry is passed.
    for (int i = first_not_below_pos(e, node, n - 1, key); i <= n; ++i) {
        const Order order = compare_sought(e, node.key(i), key);
        if (order == kLower && i < n) continue;
        Report below = Report::nothing;
        const int16_t status = remove(e, node.child(i), level + 1, key, recno, below);
        if (status != SUCCESS) {
            // Equal keys may go on in the next subtree; the pair can lie there.
            if (status == v_NOKEY && order == kEqual) continue;
            return status;
        }
        switch (below) {
        case Report::nothing: return SUCCESS;
        case Report::emptied: return drop_entry(e, level, i, up);
        case Report::changed: take_changed(e, level, i, up); return SUCCESS;
        }
    }
    return fail(v_NOKEY, 1702);
}

}  // namespace

extern "C" {

int16_t vxrmvkey(vxINDEX *ndxfd, const char *key, int32_t recno) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (key == nullptr) return fail(v_ERROR, 1704);
    e->path[0].state = static_cast<uint8_t>(e->path[0].state & ~kPositionBits);
    // The key may lie in a buffer the removal itself writes (a save area).
    uint8_t sought[ndx::kMaxKeyLength];
    std::memcpy(sought, key, e->keylen);
    Report report = Report::nothing;
    const int16_t status = remove(*e, e->root, 0, sought_key(*e, sought), recno, report);
    // Every failure comes before the removal changed a node (a load on the
    // walk down, the flush before a root collapse, the read of the new
    // root): the path keeps the changes of earlier calls.
    e->path[0].state = static_cast<uint8_t>((e->path[0].state & ~kPositionBits) | kBeforeFirst);
    return status;
}

}  // extern "C"
