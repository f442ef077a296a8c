// The bulk index builder against the library's key-at-a-time build of the
// same pairs: both files pass the tree walker, hold the same entries, and the
// library walks, searches and keeps changing the built file as its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "index/ndx_fixture.h"
#include "index/tree_walker.h"
#include "index_build.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using vexa::test::ndx::OpenIndex;

// Every test here starts from one list of key and record pairs, usually made by pairs_for from a
// Shape. library_build feeds the list to the library one key at a time, while bulk_build collects
// it in a KeyPairs, sorts it and only then writes the file. The resulting files are compared entry
// by entry, or checked against an ordered in-memory model. The sort comes before the write because
// pairs arrive in record order, not key order. Both builders take the same numeric flag or type,
// so that they order keys by the same rule.
struct Shape {
    const char *name;
    char type;
    int keylen;
    int pairs;
    int distinct;  // keys drawn from this many values: duplicates when below pairs
};

std::vector<KeyEntry> pairs_for(const Shape &s) {
    // The seed depends only on the shape, so both tests that use a shape see the same pairs on
    // each run; the one-pair shape gives 1 * 31 + 10 = 41.
    std::mt19937 random(static_cast<unsigned>(s.pairs * 31 + s.keylen));
    std::vector<KeyEntry> out;
    for (int r = 1; r <= s.pairs; ++r) {
        // The modulo needs distinct to be at least 1, and the result runs from 0 to distinct - 1.
        const int v = static_cast<int>(random() % static_cast<unsigned>(s.distinct));
        if (s.type == 'C') {
            // 7919 shares no factor with 100000, so different v below 100000 give different
            // numbers, in scattered order: 1 gives 7919, 2 gives 15838, 13 gives 2947. The largest
            // product stays within an int.
            std::string key = padded(std::to_string(v * 7919 % 100000), s.keylen);
            // Longer keys also vary in their last byte, which lies beyond the first eight, so a
            // comparison that stops early would show. Equal v give equal letters, which keeps
            // duplicates equal.
            if (s.keylen > 8) key[static_cast<std::size_t>(s.keylen) - 1] = static_cast<char>('A' + v % 26);
            out.push_back({key, r});
        } else {
            // Numeric and date keys lie on both sides of zero in steps a double holds exactly: 15
            // distinct values run from -1.75 to 1.75.
            out.push_back({key_of((v - s.distinct / 2) * 0.25), r});
        }
    }
    return out;
}

void library_build(const std::string &name, const Shape &s, const std::vector<KeyEntry> &pairs) {
    OpenIndex ix(name, s.type, s.keylen, "EXPR");
    for (const KeyEntry &e : pairs) ASSERT_EQ(ix.add(e.key, e.recno), SUCCESS);
}

void bulk_build(const std::string &name, const Shape &s, const std::vector<KeyEntry> &pairs) {
    // Keys that are not character keys are doubles, so their width is 8 whatever the shape says.
    const int keylen = s.type == 'C' ? s.keylen : 8;
    vexatool::KeyPairs kp(keylen);
    for (const KeyEntry &e : pairs) kp.add(e.key, e.recno);
    std::string error;
    vexatool::sort_pairs(kp, s.type != 'C');
    ASSERT_TRUE(vexatool::write_index(name, "EXPR", keylen, s.type != 'C', kp, error)) << error;
}

class BulkBuild : public ::testing::TestWithParam<Shape> {};

TEST_P(BulkBuild, MatchesTheLibrarysBuildOfTheSamePairs) {
    const Shape &s = GetParam();
    TempDir dir;
    const auto pairs = pairs_for(s);
    ASSERT_NO_FATAL_FAILURE(library_build("LIB.NDX", s, pairs));
    ASSERT_NO_FATAL_FAILURE(bulk_build("BULK.NDX", s, pairs));

    const IndexWalk lib = walk_index("LIB.NDX");
    const IndexWalk bulk = walk_index("BULK.NDX");
    ASSERT_TRUE(lib.sound()) << lib.report();
    ASSERT_TRUE(bulk.sound()) << bulk.report();
    EXPECT_EQ(bulk.all, lib.all);
    // Without this count, two builders that lost the same entries would still agree.
    EXPECT_EQ(bulk.all.size(), pairs.size());
    // The header the library would have written.
    EXPECT_EQ(bulk.keylen, lib.keylen);
    EXPECT_EQ(bulk.maxkeys, lib.maxkeys);
    EXPECT_EQ(bulk.keytype, lib.keytype);
    EXPECT_EQ(bulk.entsize, lib.entsize);
    // Every leaf at one depth, each node written once: the blocks handed out
    // are exactly the nodes.
    for (const WalkedNode *leaf : bulk.leaves()) EXPECT_EQ(leaf->depth, bulk.height - 1);
    // Block 0 is the header and nodes start at block 1, so three nodes give next node 4 and a file
    // of 2048 bytes.
    EXPECT_EQ(bulk.next_node, bulk.nodes.size() + 1);
    EXPECT_EQ(bulk.file_size, static_cast<int64_t>(bulk.next_node) * 512);
    // Splitting during single adds can leave nodes partly filled, so the library's tree may be
    // taller but must not be lower.
    EXPECT_LE(bulk.height, lib.height);

    // The library reads both alike: forward and backward scans, and a search
    // for every pair.
    OpenIndex a("LIB.NDX", s.type == 'C' ? s.keylen : 8, OpenIndex::Existing{});
    OpenIndex b("BULK.NDX", s.type == 'C' ? s.keylen : 8, OpenIndex::Existing{});
    for (bool forward : {true, false}) {
        const Scan sa = scan_index(a.h(), a.keylen(), forward);
        const Scan sb = scan_index(b.h(), b.keylen(), forward);
        EXPECT_EQ(sb.entries, sa.entries);
        EXPECT_EQ(sb.status, sa.status);
        // For an empty index the final status is only compared with the library's, not fixed here.
        if (!pairs.empty()) {
            EXPECT_EQ(sb.status, forward ? v_ENDKEY : v_TOPKEY);
        }
    }
    // Every seventh pair is looked up, 429 searches for 3000 pairs.
    for (std::size_t i = 0; i < pairs.size(); i += 7) {
        int32_t ra = 0, rb = 0;
        // Where a key has duplicates, both files must also lead to the same record number.
        EXPECT_EQ(vxtkey(b.h(), pairs[i].key.data(), &rb), vxtkey(a.h(), pairs[i].key.data(), &ra));
        EXPECT_EQ(rb, ra);
    }
}

TEST_P(BulkBuild, StaysSoundWhileTheLibraryAddsAndRemovesKeys) {
    const Shape &s = GetParam();
    TempDir dir;
    const auto pairs = pairs_for(s);
    ASSERT_NO_FATAL_FAILURE(bulk_build("BULK.NDX", s, pairs));
    const int keylen = s.type == 'C' ? s.keylen : 8;
    IndexModel model(EntryLess{s.type != 'C'});
    for (const KeyEntry &e : pairs) model.insert(e);
    {
        OpenIndex b("BULK.NDX", keylen, OpenIndex::Existing{});
        // Full nodes split at once; removals empty and bypass them.
        for (std::size_t i = 0; i < pairs.size(); i += 3) {
            // Record numbers from pairs_for end at 3000, so the offset makes a new pair under an
            // existing key: record 4 gains a twin 1000004.
            const KeyEntry added{pairs[i].key, pairs[i].recno + 1000000};
            ASSERT_EQ(b.add(added.key, added.recno), SUCCESS);
            model.insert(added);
        }
        for (std::size_t i = 0; i < pairs.size(); i += 2) {
            // The record number picks which duplicate goes. Where i is a multiple of 6 the key
            // stays, held by the added record alone.
            ASSERT_EQ(vxrmvkey(b.h(), pairs[i].key.data(), pairs[i].recno), SUCCESS);
            model.erase(pairs[i]);
        }
    }
    const IndexWalk after = walk_index("BULK.NDX");
    ASSERT_TRUE(after.sound()) << after.report();
    EXPECT_EQ(after.all, entries_of(model));
}

// A 10-byte key takes an 18-byte entry, and 508 / 18 allows 28 in a node: 28 pairs just fill one
// leaf and 29 force a second.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BulkBuild,
    ::testing::Values(Shape{"empty", 'C', 10, 0, 1}, Shape{"one", 'C', 10, 1, 1},
                      Shape{"one_full_leaf", 'C', 10, 28, 1000}, Shape{"two_leaves", 'C', 10, 29, 1000},
                      Shape{"three_levels", 'C', 10, 3000, 100000}, Shape{"duplicates", 'C', 10, 3000, 40},
                      Shape{"short_keys", 'C', 3, 2500, 500}, Shape{"eight_byte_keys", 'C', 8, 2500, 3000},
                      Shape{"long_keys", 'C', 100, 400, 1000},
                      Shape{"numeric", 'N', 8, 3000, 100000}, Shape{"numeric_duplicates", 'N', 8, 2000, 15},
                      Shape{"date", 'D', 8, 1000, 300}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BulkBuild, OrdersZerosAndNaNsAsTheLibraryDoes) {
    TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zeros of either sign are records 2, 5 and 9, and NaNs of either sign are 3, 6 and 10, so
    // ties occur in both groups.
    const std::vector<double> values = {2.5, -0.0, nan, -1e300, 0.0, -nan, std::numeric_limits<double>::infinity(),
                                        -7.0, 0.0, nan, -std::numeric_limits<double>::infinity()};
    std::vector<KeyEntry> pairs;
    for (std::size_t i = 0; i < values.size(); ++i) pairs.push_back({key_of(values[i]), static_cast<int32_t>(i + 1)});
    // The builders read only type and keylen, so the pair counts do not matter here.
    const Shape s{"special", 'N', 8, 0, 1};
    ASSERT_NO_FATAL_FAILURE(library_build("LIB.NDX", s, pairs));
    ASSERT_NO_FATAL_FAILURE(bulk_build("BULK.NDX", s, pairs));
    const IndexWalk lib = walk_index("LIB.NDX");
    const IndexWalk bulk = walk_index("BULK.NDX");
    ASSERT_TRUE(bulk.sound()) << bulk.report();
    ASSERT_EQ(bulk.all.size(), lib.all.size());
    for (std::size_t i = 0; i < lib.all.size(); ++i) {
        // The record number tells apart values whose keys compare equal, which shows the order
        // within a tie.
        EXPECT_EQ(bulk.all[i].recno, lib.all[i].recno) << i;
        EXPECT_EQ(compare_keys(true, bulk.all[i].key, lib.all[i].key), 0) << i;
    }
}

TEST(BulkBuild, SortsPairsGivenInAnyRecordOrder) {
    // Pairs come in record order when read from a data file; given in any
    // other order the sort must still order equal keys by record number.
    for (const Shape &s : {Shape{"short", 'C', 6, 3000, 50}, Shape{"long", 'C', 30, 3000, 50}, Shape{"numeric", 'N', 8, 3000, 50}}) {
        auto pairs = pairs_for(s);
        std::shuffle(pairs.begin(), pairs.end(), std::mt19937(3));
        const int keylen = s.type == 'C' ? s.keylen : 8;
        vexatool::KeyPairs kp(keylen);
        for (const KeyEntry &e : pairs) kp.add(e.key, e.recno);
        vexatool::sort_pairs(kp, s.type != 'C');
        const vexatool::KeyPairs &sorted = kp;
        // The model sorts by key and then record, whatever the insertion order, and so supplies
        // the expected result.
        IndexModel model(EntryLess{s.type != 'C'});
        for (const KeyEntry &e : pairs) model.insert(e);
        std::vector<KeyEntry> got;
        // The length is passed explicitly because a numeric key can contain zero bytes.
        for (std::size_t i = 0; i < sorted.size(); ++i)
            got.push_back({std::string(sorted.key(i), static_cast<std::size_t>(keylen)), sorted.recno(i)});
        EXPECT_EQ(got, entries_of(model)) << s.name;
    }
}

TEST(BulkBuild, RefusesWhatNoIndexHolds) {
    TempDir dir;
    // An empty set of pairs is valid, as the empty shape shows, so each refusal below comes from
    // another argument.
    vexatool::KeyPairs kp(10);
    std::string error;
    EXPECT_FALSE(vexatool::write_index("X.NDX", "", 10, false, kp, error));
    EXPECT_NE(error.find("expression"), std::string::npos);
    EXPECT_FALSE(vexatool::write_index("X.NDX", std::string(350, 'A'), 10, false, kp, error));
    vexatool::KeyPairs wide(101);
    EXPECT_FALSE(vexatool::write_index("X.NDX", "K", 101, false, wide, error));
    // A numeric key must be 8 bytes wide, so the numeric flag with length 10 is refused.
    EXPECT_FALSE(vexatool::write_index("X.NDX", "K", 10, true, kp, error));
    EXPECT_FALSE(vexatool::write_index("NO/SUCH/DIR.NDX", "K", 10, false, kp, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
