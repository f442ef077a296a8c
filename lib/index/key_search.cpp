// Finding keys and moving through an index: an exact or nearest search, the
// current entry, one step forward or back, and the two ends.
//
// The position lives in the path: level 0's before-first and after-last bits,
// or, with neither set, the nodes of levels 0 to `leaf` with the entry of each
// that lies on the way to the current key.  A step stays inside the current
// leaf without reading anything; it climbs through the nodes already held and
// loads only the nodes of the neighbouring subtree it descends into.
#include <cstring>

#include "frame/frame.h"
#include "index/index_handle.h"
#include "index/index_table.h"
#include "index/node_cache.h"
#include "index/node_search.h"

using namespace vexa;
using namespace vexa::index;

namespace {

void set_position(vxINDEX &e, uint8_t bits) {
    vxLEVEL &root = e.path[0];
    root.state = static_cast<uint8_t>((root.state & ~kPositionBits) | bits);
}

bool has_position(const vxINDEX &e, uint8_t bit) { return (e.path[0].state & bit) != 0; }

// What a failed walk leaves behind: the position goes back before the first
// key, but the cached nodes stay, and with them every change waiting in the
// path.  A failed load leaves each level either holding its node as it was
// or holding nothing (node_cache.h), so a search or a step, which changes no
// node itself, has nothing to undo: the waiting changes reach the file at
// the next flush or close as if the failure had not happened.
int16_t after_failure(vxINDEX &e, int16_t status) {
    if (status == v_ERROR || status == v_WTFAIL || status == kNoMemory) {
        set_position(e, kBeforeFirst);
    }
    return status;
}

// The node a step works on must be one the path holds; anything else means
// the position was lost, and the step refuses rather than read a stale level.
bool held(const vxINDEX &e, int level) {
    if (level < 0 || level >= kLevels) return false;
    const vxLEVEL &l = e.path[level];
    return (l.state & kLoaded) != 0 && l.buf;
}

// The first (`forward`) or last entry of the subtree of `block`, whose root
// is held at `level`.  `empty_detail` names an empty root.
int16_t descend_to_end(vxINDEX &e, uint32_t block, int level, bool forward, int16_t empty_detail,
                       const uint8_t *&found) {
    for (;; ++level) {
        if (const int16_t status = load(e, level, block, Keep::kInnerOnly)) return status;
        const Node node = node_of(e, level);
        const int n = node.n();
        if (n == 0) {
            // An empty node is a sound empty index only at the top; below the
            // root it means the file's tree is damaged.
            if (block == e.root && level == 0) return fail(v_NOKEY, empty_detail);
            return fail(v_ERROR, empty_detail);
        }
        const int pos = forward ? 1 : n;
        e.path[level].pos = pos;
        if (node.child(pos) != 0) {
            block = node.child(pos);
            continue;
        }
        set_position(e, 0);
        e.leaf = level;
        found = node.entry(pos);
        return SUCCESS;
    }
}

// One entry forward (`forward`) or back from the current position.
int16_t step(vxINDEX &e, bool forward, const uint8_t *&found) {
    const uint8_t from_end = forward ? kBeforeFirst : kAfterLast;
    const uint8_t to_end = forward ? kAfterLast : kBeforeFirst;
    const int16_t end_detail = forward ? 2010 : 1810;
    const int16_t empty_detail = forward ? 2020 : 1820;
    const int16_t end_status = forward ? v_ENDKEY : v_TOPKEY;

    // A search that found the index empty left no entry to step from: the
    // step starts from the end it moves away from, as after a rewind.
    if (has_position(e, from_end) || has_position(e, kNowhere)) {
        const int16_t status = descend_to_end(e, e.root, 0, forward, empty_detail, found);
        // An empty index leaves the position where it was, at that end.
        if (status == v_NOKEY) set_position(e, from_end);
        return status;
    }
    if (has_position(e, to_end)) return fail(end_status, end_detail);

    for (int level = e.leaf; level >= 0; --level) {
        if (!held(e, level)) return fail(v_ERROR, static_cast<int16_t>(end_detail + 1));
        const Node node = node_of(e, level);
        const int n = node.n();
        vxLEVEL &l = e.path[level];
        int pos = l.pos;
        if (forward) {
            if (pos <= n) ++pos;
            if (pos > n) {
                l.pos = pos;
                continue;
            }
        } else {
            if (pos > 0) --pos;
            if (pos < 1) {
                l.pos = pos;
                continue;
            }
        }
        l.pos = pos;
        if (const uint32_t child = node.child(pos); child != 0)
            return descend_to_end(e, child, level + 1, forward, empty_detail, found);
        e.leaf = level;
        found = node.entry(pos);
        return SUCCESS;
    }
    set_position(e, to_end);
    return fail(end_status, end_detail);
}

// The common step: the next (`forward`) or previous entry lies in the leaf
// the position is in.  Its entry, with the level moved onto it exactly as the
// full step would, or nullptr when the full step is needed: at an end, on no
// entry, or when the step would leave the leaf or go down.  Nodes were checked
// as they were loaded; nothing is checked again here.
[[gnu::always_inline]] inline const uint8_t *step_in_leaf(vxINDEX &e, bool forward) {
    const int leaf = e.leaf;
    if ((e.path[0].state & kPositionBits) != 0 || !held(e, leaf)) return nullptr;
    vxLEVEL &l = e.path[static_cast<std::size_t>(leaf)];
    const Node node = node_of(e, leaf);
    const int count = node.count();
    const int from = l.pos;
    const int pos = forward ? from + 1 : from - 1;
    // Both entries among the keyed ones, the new one without a child: the
    // full step would neither climb nor go down.  Forward that is 1 <= pos <=
    // count, one unsigned comparison; back it is 1 <= pos < count (from, one
    // above pos, no further than count).
    const bool inside = forward ? static_cast<unsigned>(pos - 1) < static_cast<unsigned>(count)
                                : pos >= 1 && pos < count;
    if (!inside || node.child(pos) != 0) return nullptr;
    l.pos = pos;
    return node.entry(pos);
}

// What a step hands over: the record number, and the key when `key` is not
// null.  The key also stays in the path until it is asked for (vxckey): one
// copy per step.
[[gnu::always_inline]] inline int16_t hand_over(vxINDEX &e, const uint8_t *found, char *key, int32_t *recno) {
    const int32_t number = getlong(found + ndx::kRecnoOffset);
    e.key_in_path = true;
    e.currecno = number;
    if (key != nullptr) copy_key(key, found + ndx::kKeyOffset, e.keylen);
    *recno = number;
    return SUCCESS;
}

// The full step, kept out of line so that the common step inside the leaf
// does not pay for the registers and checks of the rare one.  One copy per
// direction: the step's statuses and details are then constants rather than
// chosen at every leaf change.
template <bool kForward>
[[gnu::noinline]] int16_t move_far(vxINDEX &e, char *key, int32_t *recno) {
    const uint8_t *found = nullptr;
    if (const int16_t status = step(e, kForward, found)) return after_failure(e, status);
    return hand_over(e, found, key, recno);
}

// Inline in each entry point, so that the step inside the leaf knows its
// direction and whether a key is wanted without testing them.
template <bool kForward>
[[gnu::always_inline]] inline int16_t move(vxINDEX &e, char *key, int32_t *recno) {
    const uint8_t *found = step_in_leaf(e, kForward);
    if (found == nullptr) return move_far<kForward>(e, key, recno);
    return hand_over(e, found, key, recno);
}

// Down from the root to the first entry whose key is equal to or higher than
// `key`.  Every inner key is the greatest key of its subtree, so the walk
// meets the leftmost entry of an equal key: the lowest record number.
int16_t search(vxINDEX &e, const uint8_t *key, int32_t *recno) {
    uint32_t block = e.root;
    for (int level = 0;; ++level) {
        if (const int16_t status = load(e, level, block)) return status;
        const Node node = node_of(e, level);
        const int count = node.count();
        if (count == 0) {
            set_position(e, kNowhere);
            return fail(v_NOKEY, 2601);
        }
        const auto [i, order] = first_not_below(e, node, count, key);
        e.path[level].pos = i;
        if (node.inner()) {
            block = node.child(i);
            continue;
        }
        if (i > count) {
            set_position(e, kAfterLast);
            return fail(v_ENDKEY, 2603);
        }
        e.leaf = level;
        e.currecno = node.recno(i);
        copy_key(e.curkey.get(), node.key(i), e.keylen);
        e.key_in_path = false;
        *recno = e.currecno;
        return order == kEqual ? SUCCESS : fail(v_MAYBE, 2602);
    }
}

}  // namespace

extern "C" {

int16_t vxtkey(vxINDEX *ndxfd, const char *key, int32_t *recno) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (key == nullptr || recno == nullptr) return fail(v_ERROR, 2604);
    set_position(*e, 0);
    // The key may lie in a buffer the walk itself writes (curkey).
    uint8_t sought[ndx::kMaxKeyLength];
    copy_key(sought, key, e->keylen);
    return after_failure(*e, search(*e, sought, recno));
}

int16_t vxckey(vxINDEX *ndxfd, char *key, int32_t *recno) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (key == nullptr || recno == nullptr) return fail(v_ERROR, 1904);
    if (has_position(*e, kBeforeFirst)) return fail(v_TOPKEY, 1901);
    if (has_position(*e, kAfterLast)) return fail(v_ENDKEY, 1902);
    // A search that found the index empty is on no entry at all.
    if (has_position(*e, kNowhere)) return fail(v_NOKEY, 1903);
    settle_current_key(*e);
    copy_key(key, e->curkey.get(), e->keylen);
    *recno = e->currecno;
    return SUCCESS;
}

int16_t vxnkey(vxINDEX *ndxfd, char *key, int32_t *recno) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (key == nullptr || recno == nullptr) return fail(v_ERROR, 2030);
    return move<true>(*e, key, recno);
}

int16_t vxpkey(vxINDEX *ndxfd, char *key, int32_t *recno) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (key == nullptr || recno == nullptr) return fail(v_ERROR, 1830);
    return move<false>(*e, key, recno);
}

int16_t vxrewind(vxINDEX *ndxfd) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    set_position(*e, kBeforeFirst);
    return SUCCESS;
}

int16_t vxfwd(vxINDEX *ndxfd) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    set_position(*e, kAfterLast);
    return SUCCESS;
}

}  // extern "C"

namespace vexa::index {

int16_t step_to_record(vxINDEX *ndxfd, bool forward, int32_t *recno) {
    vxINDEX *e = chkndx(ndxfd);
    if (e == nullptr) return v_ERROR;
    if (recno == nullptr) return fail(v_ERROR, forward ? 2030 : 1830);
    return forward ? move<true>(*e, nullptr, recno) : move<false>(*e, nullptr, recno);
}

}  // namespace vexa::index
