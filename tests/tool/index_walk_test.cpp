// The index walker: files the library wrote, also after removals, are sound
// and give back every entry; every kind of damage is reported as a problem,
// and nothing read from a damaged file is used before it is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "index/ndx_fixture.h"
#include "index/tree_walker.h"
#include "failure.h"
#include "index_walk.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using vexa::test::ndx::OpenIndex;
using vexa::test::ndx::put32;
using vexa::test::ndx::u32;

// Record numbers 1..n under keys "0000".."n" added in a shuffled order.
std::vector<int> shuffled(int n, unsigned seed = 7) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    // The fixed seed repeats the same tree on each run, and the shuffle makes splits happen
    // throughout it instead of only at its right edge.
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

// With the default key length a node takes 28 entries of 18 bytes, a layout the damage cases below
// depend on. The function returns void because ASSERT_EQ leaves by a plain return; callers wrap it
// in ASSERT_NO_FATAL_FAILURE to stop as well.
void make_index(const std::string &name, int n, int keylen = 10) {
    OpenIndex ix(name, 'C', keylen, "UPPER(NAME)");
    // The key is made from the record number, so key order and record order agree whatever the
    // order of adding.
    for (int r : shuffled(n)) ASSERT_EQ(ix.add(numbered(r, keylen), r), SUCCESS);
}

// Depth counts from 0 at the root, so a draw_depth of 1 covers the root and its children.
vexatool::IndexWalk walk(const std::string &name, int draw_depth = -1) {
    return vexatool::walk_index_file(name, {true, draw_depth});
}

// Joining the lines lets one find search all the problems, and gives failed checks a readable
// message.
std::string all_problems(const vexatool::IndexWalk &w) {
    std::string s;
    for (const std::string &p : w.problems) s += p + "\n";
    return s;
}

TEST(IndexWalk, ALibraryIndexIsSoundAndGivesBackEveryEntryInOrder) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_index("A.NDX", 2000));
    const vexatool::IndexWalk w = walk("A.NDX", 1);
    EXPECT_TRUE(w.sound()) << all_problems(w);
    EXPECT_EQ(w.header.expression, "UPPER(NAME)");
    EXPECT_EQ(w.header.key_length, 10);
    EXPECT_EQ(w.header.max_keys, 28);
    // A wrong size must end the test here, since the loop indexes by position.
    ASSERT_EQ(w.entries.size(), 2000u);
    for (std::size_t i = 0; i < w.entries.size(); ++i) {
        // The key is read with an explicit length of 10 rather than up to a terminator.
        EXPECT_EQ(std::string(w.entries.key(i), 10), numbered(static_cast<int>(i) + 1, 10));
        EXPECT_EQ(w.entries.recno(i), static_cast<int32_t>(i) + 1);
    }
    // The same shape the test walker sees.
    const IndexWalk model = walk_index("A.NDX");
    ASSERT_TRUE(model.sound()) << model.report();
    EXPECT_EQ(static_cast<int>(w.levels.size()), model.height);
    EXPECT_EQ(w.nodes_reached, static_cast<int64_t>(model.nodes.size()));
    int64_t leaf_entries = 0;
    for (const auto *leaf : model.leaves()) leaf_entries += static_cast<int64_t>(leaf->entries.size());
    // The last level is the deepest. In a tree that has only grown all leaves are there, so its
    // count must equal the leaf total; keys in inner nodes are not part of it.
    EXPECT_EQ(w.levels.back().entries, leaf_entries);
    ASSERT_FALSE(w.drawn.empty());
    EXPECT_EQ(w.drawn.front().block, w.header.root);
    // An inner node has one child more than it has keys, because the pointer entry after the last
    // key carries a child too.
    EXPECT_EQ(w.drawn.front().children.size(), static_cast<std::size_t>(w.drawn.front().count) + 1);
    for (const vexatool::DrawnNode &d : w.drawn) EXPECT_LE(d.depth, 1);
}

TEST(IndexWalk, WhatRemovalsLeaveIsSound) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_index("A.NDX", 1500));
    {
        OpenIndex ix("A.NDX", 10, OpenIndex::Existing{});
        // Whole leaves emptied and branches bypassed: blocks left unreached,
        // leaves at different depths.
        for (int r = 100; r <= 1400; ++r) {
            // Keeping every 50th key leaves gaps of 49 removed keys, more than the 28 a leaf can
            // hold, so some leaves lose all their entries. Of the 1500 keys, 1274 go and 226 stay.
            if (r % 50 == 0) continue;
            ASSERT_EQ(vxrmvkey(ix.h(), numbered(r, 10).data(), r), SUCCESS) << r;
        }
    }
    const vexatool::IndexWalk w = walk("A.NDX");
    EXPECT_TRUE(w.sound()) << all_problems(w);
    // Without blocks left over, the removals would not have produced the state this test is about.
    EXPECT_GT(w.blocks_unused, 0);
    const IndexWalk model = walk_index("A.NDX");
    ASSERT_TRUE(model.sound()) << model.report();
    ASSERT_EQ(w.entries.size(), model.all.size());
    for (std::size_t i = 0; i < model.all.size(); ++i) {
        EXPECT_EQ(std::string(w.entries.key(i), 10), model.all[i].key);
        EXPECT_EQ(w.entries.recno(i), model.all[i].recno);
    }
}

TEST(IndexWalk, AnEmptyIndexIsSound) {
    TempDir dir;
    ASSERT_EQ(vxicreat("E.NDX", "CODE", 6, 'C'), SUCCESS);
    const vexatool::IndexWalk w = walk("E.NDX");
    EXPECT_TRUE(w.sound()) << all_problems(w);
    EXPECT_EQ(w.entries.size(), 0u);
}

TEST(IndexWalk, AnInnerNodeWithMaxkeysKeysAndItsPointerEntryIsSound) {
    // keylen 100: 4 entries of 108 bytes a node.  Other programs fill an
    // inner node with 4 keyed entries plus the pointer entry's child field.
    TempDir dir;
    // Leaves take blocks 1 to 5 and the root block 6, so the next node is 7.
    Bytes b = ndx::hand_made(100, 4, 0, 108, 6, 7, 6);
    auto entry = [&](uint32_t block, int i, uint32_t child, int32_t recno) {
        // Entries count from 1 and follow the 4-byte key count. Entry 4 of block 6 starts at 3072
        // + 4 + 3 * 108 = 3400, with its child at +0, record number at +4 and key at +8.
        const std::size_t at = block * 512 + 4 + static_cast<std::size_t>(i - 1) * 108;
        put32(b, at, child);
        put32(b, at + 4, static_cast<uint32_t>(recno));
        const std::string key = numbered(recno, 100);
        std::copy(key.begin(), key.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
    };
    for (uint32_t leaf = 1; leaf <= 5; ++leaf) {
        put32(b, leaf * 512, 1);
        entry(leaf, 1, 0, static_cast<int32_t>(leaf));
    }
    put32(b, 6 * 512, 4);
    // Each keyed entry repeats the only, and so the greatest, entry of the leaf it points to; leaf
    // 5 is reached through the pointer entry alone.
    for (int i = 1; i <= 4; ++i) entry(6, i, static_cast<uint32_t>(i), i);
    // This field lies at 3508 to 3511, inside the block that ends at 3584. A whole fifth entry
    // would run to 3616, so the walker must not require room for one.
    put32(b, 6 * 512 + 4 + 4 * 108, 5);  // the pointer entry: its child field only
    write_file("F.NDX", b);
    const vexatool::IndexWalk w = walk("F.NDX");
    EXPECT_TRUE(w.sound()) << all_problems(w);
    // Only leaf entries count: the root's four keys are copies and would otherwise make it nine.
    EXPECT_EQ(w.entries.size(), 5u);
}

// One kind of damage: what is changed in a sound library file of 2000 keys
// (three levels), and a part of the line that must report it.
struct Damage {
    const char *name;
    // The model is the walk of the undamaged file, used to find which blocks and entries to
    // change.
    std::function<void(Bytes &, const IndexWalk &)> change;
    const char *says;
};

// The entry number starts at 1, and at() throws if the block or child does not exist.
uint32_t first_child(const IndexWalk &m, uint32_t block, int entry = 1) {
    return m.nodes.at(block).children.at(static_cast<std::size_t>(entry - 1));
}
// The 18 bytes are child, record number and a 10-byte key, so this fits only files with that key
// length. Entry 2 of block 1 is at 512 + 4 + 18 = 534.
std::size_t entry_at(uint32_t block, int i) { return block * 512 + 4 + static_cast<std::size_t>(i - 1) * 18; }
// The fourth leaf in the walk's order; it lies below the root, where an empty node is an error.
uint32_t a_leaf(const IndexWalk &m) { return m.leaves().at(3)->block; }

// Header cases change one field each: 29 is one more than the 28 keys allowed, an entry size of 12
// is below the 18 needed, and 40 entries of 18 bytes take 720, more than a block.
const Damage kDamages[] = {
    {"root outside", [](Bytes &b, const IndexWalk &m) { put32(b, 0, m.next_node + 5); }, "header: root"},
    {"next node 1", [](Bytes &b, const IndexWalk &) { put32(b, 4, 1); }, "header: next node 1"},
    {"next node beyond the file", [](Bytes &b, const IndexWalk &) { put32(b, 4, 100000); }, "but the file has"},
    {"key type 2", [](Bytes &b, const IndexWalk &) { b[16] = 2; }, "header: key type 2"},
    {"key length 0", [](Bytes &b, const IndexWalk &) { b[12] = 0; }, "header: key length 0"},
    {"entry size too small", [](Bytes &b, const IndexWalk &) { b[18] = 12; }, "header: entry size 12"},
    {"nodes that do not fit", [](Bytes &b, const IndexWalk &) { b[14] = 40; }, "do not fit a block"},
    {"expression without end", [](Bytes &b, const IndexWalk &) { std::fill(b.begin() + 24, b.begin() + 512, 'X'); },
     "no end"},
    {"empty expression", [](Bytes &b, const IndexWalk &) { b[24] = 0; }, "expression is empty"},
    {"count above maxkeys",
     [](Bytes &b, const IndexWalk &m) { put32(b, a_leaf(m) * 512, 29); }, "counts 29 keys"},
    {"count far above a block", [](Bytes &b, const IndexWalk &m) { put32(b, a_leaf(m) * 512, 70000); },
     "counts 70000 keys"},
    {"child beyond the blocks handed out",
     [](Bytes &b, const IndexWalk &m) { put32(b, entry_at(m.root, 1), m.next_node); }, "outside the blocks handed out"},
    {"child reached twice",
     [](Bytes &b, const IndexWalk &m) { put32(b, entry_at(m.root, 2), first_child(m, m.root, 1)); },
     "already reached"},
    {"child pointing back at the root",
     [](Bytes &b, const IndexWalk &m) {
         const uint32_t inner = first_child(m, m.root);
         // This closes a loop, so a walker that did not remember visited blocks would never
         // finish.
         put32(b, entry_at(inner, 1), m.root);
     },
     "already reached from"},
    {"inner entry without a child",
     [](Bytes &b, const IndexWalk &m) {
         const uint32_t inner = first_child(m, m.root);
         // The number of children is also the 1-based number of the last one, so the final child
         // link is the one cleared.
         const std::size_t n = m.nodes.at(inner).children.size();
         put32(b, entry_at(inner, static_cast<int>(n)), 0);
     },
     "has no child"},
    {"entries out of order",
     [](Bytes &b, const IndexWalk &m) {
         const uint32_t leaf = a_leaf(m);
         // Whole entries change places, key and record number together, so each stays valid and
         // only their order is wrong.
         std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(entry_at(leaf, 2)),
                          b.begin() + static_cast<std::ptrdiff_t>(entry_at(leaf, 3)),
                          b.begin() + static_cast<std::ptrdiff_t>(entry_at(leaf, 3)));
     },
     "out of order"},
    {"duplicate pair",
     [](Bytes &b, const IndexWalk &m) {
         const uint32_t leaf = a_leaf(m);
         // Entry 3 becomes an exact copy of entry 2. Equal keys are allowed with rising record
         // numbers, but an equal pair is not, so the order check must be strict.
         std::copy(b.begin() + static_cast<std::ptrdiff_t>(entry_at(leaf, 2)),
                   b.begin() + static_cast<std::ptrdiff_t>(entry_at(leaf, 3)),
                   b.begin() + static_cast<std::ptrdiff_t>(entry_at(leaf, 3)));
     },
     "out of order"},
    {"inner key not the greatest",
     [](Bytes &b, const IndexWalk &m) {
         const uint32_t inner = first_child(m, m.root);
         // The key begins at +8. Only its first byte changes, so the child link and record number
         // still match the subtree.
         b[entry_at(inner, 1) + 8] = '9';
     },
     "is not the greatest entry of its subtree"},
    {"inner record number not the greatest",
     [](Bytes &b, const IndexWalk &m) { put32(b, entry_at(m.root, 1) + 4, 99999); },
     "is not the greatest entry of its subtree"},
    {"empty node below the root", [](Bytes &b, const IndexWalk &m) { put32(b, a_leaf(m) * 512, 0); }, "is empty"},
    {"leaf entry with a child", [](Bytes &b, const IndexWalk &m) { put32(b, entry_at(a_leaf(m), 2), 3); },
     "of a leaf points to a child"},
    {"leaf trailer not zero",
     [](Bytes &b, const IndexWalk &m) {
         const WalkedNode &leaf = m.nodes.at(a_leaf(m));
         // The slot after the last entry exists even in a full leaf: 28 entries end at offset 508,
         // which leaves just the four bytes written here.
         put32(b, entry_at(leaf.block, static_cast<int>(leaf.entries.size()) + 1), 3);
     },
     "after its last entry"},
    {"file cut short", [](Bytes &b, const IndexWalk &m) { b.resize((m.next_node - 3) * 512); }, "beyond the end"},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, IsReportedAsAProblem) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_index("A.NDX", 2000));
    const IndexWalk model = walk_index("A.NDX");
    ASSERT_TRUE(model.sound()) << model.report();
    // Several changes take the root's first child as an inner node, which is true only with three
    // levels.
    ASSERT_EQ(model.height, 3);
    Bytes b = read_file("A.NDX");
    // The model was taken before the change, so its positions are those of the sound file.
    GetParam().change(b, model);
    write_file("A.NDX", b);
    const vexatool::IndexWalk w = walk("A.NDX");
    EXPECT_FALSE(w.sound());
    // One change may cause several problems, so the expected text may be in any of them.
    EXPECT_NE(all_problems(w).find(GetParam().says), std::string::npos) << all_problems(w);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged, ::testing::ValuesIn(kDamages), [](const auto &info) {
    std::string name = info.param.name;
    // Test names may not contain spaces, so "key type 2" becomes "key_type_2".
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(IndexWalk, AFileShorterThanItsHeaderIsAProblemAndAMissingFileAnError) {
    TempDir dir;
    write_file("S.NDX", Bytes(300, 0));
    const vexatool::IndexWalk w = walk("S.NDX");
    // Exactly one problem is expected, and it must exist before it is indexed below.
    ASSERT_EQ(w.problems.size(), 1u);
    EXPECT_NE(w.problems[0].find("less than its 512-byte header"), std::string::npos);
    EXPECT_THROW(vexatool::walk_index_file("NONE.NDX", {}), vexatool::Failure);
}

TEST(IndexWalk, RandomBytesGiveProblemsAndNeverACrash) {
    TempDir dir;
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        // The header is consistent, with root 1 and eight node blocks, so the walk gets past it
        // and into the random nodes.
        Bytes b = ndx::hand_made(10, 28, 0, 18, 1, 9, 8);
        // Starting at 512 spares the header. About three bytes in four become zero and the rest
        // stay below 10, so child numbers often name real blocks and the walk goes deeper.
        for (std::size_t i = 512; i < b.size(); ++i) b[i] = static_cast<uint8_t>(random() % 4 == 0 ? random() % 10 : 0);
        write_file("R.NDX", b);
        const vexatool::IndexWalk w = vexatool::walk_index_file("R.NDX", {true, 3});
        // Whatever the bytes, the walk ends, and a tree of random children
        // is never taken for sound.
        if (w.nodes_reached > 1) {
            // If only the root was reached, the bytes may happen to form a valid empty tree, so
            // that case is left open.
            EXPECT_FALSE(w.sound());
        }
    }
}

}  // namespace
