// Where a key stands among the keyed entries of one node: the entry a search
// goes to and the entry an insertion goes before.  The entries of a node are
// in index order, so each of the two questions divides them into a run of
// entries to pass and a run of entries to stop at, and the first entry of the
// second run is found by halving instead of entry by entry.  Ties fall as a
// walk from the first entry would settle them: equal keys (-0 and +0, any two
// NaNs) stop a search at the leftmost of them, and an insertion passes equal
// keys of lower record numbers.  Only the keyed entries are compared: an
// inner node's pointer entry is the answer when every key is passed, and its
// key bytes, which carry no meaning, are never read.  On a damaged node whose
// keys are out of order the answer is still an entry from 1 to count + 1.
#ifndef VEXA_INDEX_NODE_SEARCH_H
#define VEXA_INDEX_NODE_SEARCH_H

#include <cstdint>

#include "index/index_table.h"

namespace vexa::index {

// The first entry from 1 to count + 1 for which `passes` is false, given
// that it is true for a run of entries from the first and false for the
// rest.  The range is halved with a conditional move rather than a branch
// on the comparison: whether an entry passes is as likely as not, and a
// mispredicted branch per halving costs more than walking a node of cached
// keys from the start.
template <typename Passes>
[[nodiscard]] inline int first_failing(int count, Passes passes) {
    if (count == 0) return 1;
    int base = 1;
    int length = count;
    while (length > 1) {
        const int half = length / 2;
        base = passes(base + half - 1) ? base + half : base;
        length -= half;
    }
    return passes(base) ? base + 1 : base;
}

// The first of the node's `count` keyed entries whose key is not below
// `key`, count + 1 when every key is below it, and how that entry's key
// stands against `key` (kEqual or kHigher; kHigher for count + 1).
struct SearchPlace {
    int pos;
    Order order;
};

[[nodiscard]] inline SearchPlace first_not_below(const vxINDEX &e, const Node &node, int count, const uint8_t *key) {
    const int pos = first_failing(count, [&](int i) { return compare(e, node.key(i), key) == kLower; });
    return {pos, pos <= count ? compare(e, node.key(pos), key) : kHigher};
}

// The entry (key, recno) goes before: the first keyed entry whose key is
// higher, or equal with a record number that is 0, not below recno; count + 1
// when there is none.  A record number of 0 comes after every other under an
// equal key.  `same` says that the entry found holds key and recno already.
struct InsertPlace {
    int pos;
    bool same;
};

[[nodiscard]] inline InsertPlace insertion_place(const vxINDEX &e, const Node &node, int count, const uint8_t *key,
                                                 int32_t recno) {
    const int pos = first_failing(count, [&](int i) {
        const Order order = compare(e, node.key(i), key);
        const int32_t r = node.recno(i);
        return order == kLower || (order == kEqual && r != 0 && r < recno);
    });
    const bool same = pos <= count && compare(e, node.key(pos), key) == kEqual && node.recno(pos) == recno;
    return {pos, same};
}

}  // namespace vexa::index

#endif
