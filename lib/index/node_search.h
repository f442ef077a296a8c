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

#include <cmath>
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

// A searched key as many comparisons in a row want it: a numeric key's
// double taken from its bytes once, not again for every stored key met.
struct SoughtKey {
    const uint8_t *bytes;
    double value;
    bool numeric;
    bool nan;
};

[[nodiscard]] inline SoughtKey sought_key(const vxINDEX &e, const uint8_t *key) {
    if (e.numkey == ndx::kCharacterKeys) return {key, 0, false, false};
    const double value = key_value(key);
    return {key, value, true, std::isnan(value)};
}

// compare(e, stored, sought.bytes), the sought key's half done: a NaN is
// equal to every NaN and above every number, so a NaN stored key is higher
// than any number sought without a test of its own (both comparisons with it
// are false).
[[nodiscard]] inline Order compare_sought(const vxINDEX &e, const uint8_t *stored, const SoughtKey &sought) {
    if (!sought.numeric) return compare_bytes(stored, sought.bytes, e.keylen);
    const double value = key_value(stored);
    if (sought.nan) return std::isnan(value) ? kEqual : kLower;
    return value < sought.value ? kLower : value == sought.value ? kEqual : kHigher;
}

// first_not_below(e, node, count, key).pos for a key converted once.
[[nodiscard]] inline int first_not_below_pos(const vxINDEX &e, const Node &node, int count, const SoughtKey &key) {
    return first_failing(count, [&](int i) { return compare_sought(e, node.key(i), key) == kLower; });
}

// The entry (key, recno) goes before: the first keyed entry whose key is
// higher, or equal with a record number that is 0, not below recno; count + 1
// when there is none.  A record number of 0 comes after every other under an
// equal key.  The last keyed entry is tried first: keys added in ascending
// order pass every entry of each node on their way, and on a node in order
// an entry passed by the last is passed by all.
[[nodiscard]] inline int insertion_pos(const vxINDEX &e, const Node &node, int count, const SoughtKey &key,
                                       int32_t recno) {
    const auto passes = [&](int i) {
        const Order order = compare_sought(e, node.key(i), key);
        const int32_t r = node.recno(i);
        return order == kLower || (order == kEqual && r != 0 && r < recno);
    };
    if (count > 0 && passes(count)) return count + 1;
    return first_failing(count, passes);
}

// The same with whether the entry found holds key and recno already (`same`).
struct InsertPlace {
    int pos;
    bool same;
};

[[nodiscard]] inline bool holds_pair(const vxINDEX &e, const Node &node, int count, int pos, const SoughtKey &key,
                                     int32_t recno) {
    return pos <= count && compare_sought(e, node.key(pos), key) == kEqual && node.recno(pos) == recno;
}

[[nodiscard]] inline InsertPlace insertion_place(const vxINDEX &e, const Node &node, int count, const uint8_t *key,
                                                 int32_t recno) {
    const SoughtKey sought = sought_key(e, key);
    const int pos = insertion_pos(e, node, count, sought, recno);
    return {pos, holds_pair(e, node, count, pos, sought, recno)};
}

}  // namespace vexa::index

#endif
