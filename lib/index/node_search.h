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

// The first of the node's `count` keyed entries whose key is not below
// `key`, count + 1 when every key is below it, and how that entry's key
// stands against `key` (kEqual or kHigher; kHigher for count + 1).
struct SearchPlace {
    int pos;
    Order order;
};

[[nodiscard]] inline SearchPlace first_not_below(const vxINDEX &e, const Node &node, int count, const uint8_t *key) {
    int low = 1;
    int high = count + 1;
    Order at_high = kHigher;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const Order order = compare(e, node.key(mid), key);
        if (order == kLower) {
            low = mid + 1;
        } else {
            high = mid;
            at_high = order;
        }
    }
    return {low, at_high};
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
    int low = 1;
    int high = count + 1;
    bool same = false;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        const Order order = compare(e, node.key(mid), key);
        bool pass = order == kLower;
        bool holds = false;
        if (order == kEqual) {
            const int32_t r = node.recno(mid);
            pass = r != 0 && r < recno;
            holds = r == recno;
        }
        if (pass) {
            low = mid + 1;
        } else {
            high = mid;
            same = holds;
        }
    }
    return {low, same};
}

}  // namespace vexa::index

#endif
