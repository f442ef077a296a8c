// Sound index files laid down block by block as another program may write
// them: inner nodes may hold maxkeys keyed entries and their pointer entry,
// which the library itself never leaves behind.  Such a node's pointer entry
// overhangs its block: only its child field is inside, its record number and
// key (which carry no meaning) are cut off at the block's end.
//
// Used by the index tests and by the index fuzzer's checked mode, so it needs
// nothing beyond the standard library and the tree walker's types.
#ifndef VEXA_TESTS_INDEX_FOREIGN_TREE_H
#define VEXA_TESTS_INDEX_FOREIGN_TREE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tree_walker.h"

namespace vexa::test {

// How many entries the next node gets: a number from `low` to `high`.
using Choose = std::function<int(int low, int high)>;

struct ForeignTree {
    std::vector<uint8_t> bytes;
    int maxkeys = 0;
    int height = 0;       // levels of nodes, leaves included
    int full_inner = 0;   // inner nodes holding maxkeys keyed entries
};

namespace foreign_detail {

inline void put32(std::vector<uint8_t> &b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// One entry of a node about to be written: a child (0 in a leaf) and the pair
// it carries.
struct Slot {
    uint32_t child;
    KeyEntry pair;
};

}  // namespace foreign_detail

// A tree over `sorted` (pairs in index order, at least one; keys of `keylen`
// bytes): leaves of `choose(1, maxkeys)` entries, then levels of inner nodes
// of `choose(2, maxkeys + 1)` children each, up to a single root.  Every
// inner keyed entry carries its subtree's greatest pair; a pointer entry that
// fits its block carries its subtree's greatest pair too.
inline ForeignTree foreign_tree(int keylen, bool numeric, const std::vector<KeyEntry> &sorted, const Choose &choose) {
    using foreign_detail::Slot;
    const int entsize = keylen + 8;
    ForeignTree tree;
    tree.maxkeys = 504 / entsize;
    std::vector<std::vector<Slot>> nodes;  // block b is nodes[b - 1]
    // What each node of the level being built hands to its parent.
    std::vector<Slot> level;
    for (std::size_t at = 0; at < sorted.size();) {
        const int room = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(tree.maxkeys), sorted.size() - at));
        const int take = std::clamp(choose(1, room), 1, room);
        std::vector<Slot> leaf;
        for (int i = 0; i < take; ++i) leaf.push_back({0, sorted[at + static_cast<std::size_t>(i)]});
        at += static_cast<std::size_t>(take);
        nodes.push_back(leaf);
        level.push_back({static_cast<uint32_t>(nodes.size()), leaf.back().pair});
    }
    tree.height = 1;
    while (level.size() > 1) {
        std::vector<Slot> above;
        for (std::size_t at = 0; at < level.size();) {
            const int left = static_cast<int>(level.size() - at);
            const int most = std::min(tree.maxkeys + 1, left);
            int take = std::clamp(choose(2, most), 2, most);
            // An inner node needs two children: never leave one alone.
            if (left - take == 1) take = take > 2 ? take - 1 : 3;
            std::vector<Slot> inner(level.begin() + static_cast<std::ptrdiff_t>(at),
                                    level.begin() + static_cast<std::ptrdiff_t>(at) + take);
            at += static_cast<std::size_t>(take);
            if (take == tree.maxkeys + 1) ++tree.full_inner;
            nodes.push_back(inner);
            above.push_back({static_cast<uint32_t>(nodes.size()), inner.back().pair});
        }
        level = above;
        ++tree.height;
    }

    const auto blocks = static_cast<uint32_t>(nodes.size());
    std::vector<uint8_t> &b = tree.bytes;
    b.assign(static_cast<std::size_t>(blocks + 1) * 512, 0);
    foreign_detail::put32(b, 0, level.front().child);
    foreign_detail::put32(b, 4, blocks + 1);
    b[12] = static_cast<uint8_t>(keylen);
    b[14] = static_cast<uint8_t>(tree.maxkeys);
    b[16] = numeric ? 1 : 0;
    b[18] = static_cast<uint8_t>(entsize);
    std::memcpy(b.data() + 24, "FOREIGN", 7);
    for (uint32_t block = 1; block <= blocks; ++block) {
        const std::vector<Slot> &node = nodes[block - 1];
        const bool inner = node.front().child != 0;
        const std::size_t base = std::size_t{block} * 512;
        foreign_detail::put32(b, base, static_cast<uint32_t>(inner ? node.size() - 1 : node.size()));
        for (std::size_t i = 0; i < node.size(); ++i) {
            const std::size_t at = base + 4 + i * static_cast<std::size_t>(entsize);
            foreign_detail::put32(b, at, node[i].child);
            // A full inner node's pointer entry ends at its child field.
            if (at + static_cast<std::size_t>(entsize) > base + 512) continue;
            foreign_detail::put32(b, at + 4, static_cast<uint32_t>(node[i].pair.recno));
            std::memcpy(b.data() + at + 8, node[i].pair.key.data(), static_cast<std::size_t>(keylen));
        }
    }
    return tree;
}

// Picks from a list of sizes in turn (cycling), for trees of a chosen shape.
inline Choose sizes_in_turn(std::vector<int> leaf_sizes, std::vector<int> fanouts) {
    return [leaf_sizes, fanouts, l = std::size_t{0}, f = std::size_t{0}](int low, int high) mutable {
        const std::vector<int> &from = low == 1 ? leaf_sizes : fanouts;
        std::size_t &at = low == 1 ? l : f;
        const int size = from.empty() ? high : from[at++ % from.size()];
        return std::clamp(size, low, high);
    };
}

}  // namespace vexa::test

#endif
