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

#ifdef __SIZEOF_INT128__
using Wide = unsigned __int128;
#else
// Without a 128-bit type the pair compares as a pair (with a branch).
struct Wide {
    uint64_t high, low;
    friend bool operator<(const Wide &a, const Wide &b) { return a.high < b.high || (a.high == b.high && a.low < b.low); }
};
#endif

// A key of 4 to 16 bytes as compare_bytes reads it: two overlapping
// big-endian words of 8 bytes (`eight`, 8 to 16 bytes) or of 4 (4 to 7), the
// first word high.
template <bool eight>
[[nodiscard]] inline Wide key_words(const uint8_t *key, int n) {
    const uint64_t high = eight ? big_endian64(key) : big_endian32(key);
    const uint64_t low = eight ? big_endian64(key + n - 8) : big_endian32(key + n - 4);
#ifdef __SIZEOF_INT128__
    return Wide{high} << 64 | low;
#else
    return Wide{high, low};
#endif
}

// The halving asks "is this entry's key below the sought one?" some five
// times a node on every walk, so the question is put once per node in the
// cheapest form the key kind allows, the sought key taken apart beforehand:
// a numeric key as its double (a NaN sought is above every number, so
// exactly the entries that are not NaNs are below it; any other sought
// value has below it exactly the entries that compare less, NaNs comparing
// less than nothing), a character key of 4 to 16 bytes as its two
// overlapping big-endian words (compare_bytes' own reading of it).  Other
// lengths go through compare_bytes.
[[nodiscard]] inline SearchPlace first_not_below(const vxINDEX &e, const Node &node, int count, const uint8_t *key) {
    int pos;
    if (e.numkey != ndx::kCharacterKeys) {
        const double sought = key_value(key);
        if (std::isnan(sought))
            pos = first_failing(count, [&](int i) { return !std::isnan(key_value(node.key(i))); });
        else
            pos = first_failing(count, [&](int i) { return key_value(node.key(i)) < sought; });
    } else if (const int n = e.keylen; n >= 4 && n <= 16) {
        // The two words as one number, first word high: one comparison of
        // it orders the keys as the two words compared in turn do, without
        // a branch, so that the halving keeps its conditional move.
        if (n >= 8) {
            const Wide sought = key_words<true>(key, n);
            pos = first_failing(count, [&](int i) { return key_words<true>(node.key(i), n) < sought; });
        } else {
            const Wide sought = key_words<false>(key, n);
            pos = first_failing(count, [&](int i) { return key_words<false>(node.key(i), n) < sought; });
        }
    } else {
        pos = first_failing(count, [&](int i) { return compare_bytes(node.key(i), key, n) == kLower; });
    }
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
