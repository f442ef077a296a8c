// Index files whose inner nodes hold maxkeys keyed entries and the pointer
// entry, as other programs write them (the library itself splits a node
// before it gets there).  Such a node's pointer entry overhangs its block:
// its child field is the last thing inside.  Every operation must work on
// such trees without a byte read or written beyond a node's block, and an
// addition that lands in a full inner node splits it into halves the library
// can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/dbf_fixture.h"
#include "foreign_tree.h"
#include "ndx_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

constexpr const char *kName = "FOREIGN.NDX";

// Character keys "0001", "0002", ... padded to `keylen`, under record numbers
// 1, 2, ...: the pairs of an index in order.
std::vector<KeyEntry> numbered_pairs(int count, int keylen) {
    std::vector<KeyEntry> pairs;
    for (int i = 1; i <= count; ++i) pairs.push_back({numbered(i, keylen), i});
    return pairs;
}

// Keylen 100 (maxkeys 4): a root of four keyed entries and the pointer
// entry over five leaves of the given sizes.
ForeignTree five_leaves(const std::vector<int> &sizes) {
    int total = 0;
    for (int s : sizes) total += s;
    return foreign_tree(100, false, numbered_pairs(total, 100), sizes_in_turn(sizes, {5}));
}

void lay_down(const ForeignTree &tree) {
    std::FILE *f = std::fopen(kName, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(tree.bytes.data(), 1, tree.bytes.size(), f), tree.bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Every transfer of the index file is a whole block, two blocks (a root
// split), or the header's eight bytes of root and next node.  The journal's
// own transfers (on the descriptors its creates hand out, until closed) are
// records of their own size and not the index file's.
void expect_whole_blocks(const FaultPlan &plan) {
    std::set<int> journals;
    for (const CallRecord &c : plan.calls()) {
        if (c.kind == Call::create) journals.insert(static_cast<int>(c.result));
        if (journals.count(c.fd) != 0) {
            if (c.kind == Call::close) journals.erase(c.fd);
            continue;
        }
        if (c.kind != Call::read && c.kind != Call::write) continue;
        EXPECT_TRUE(c.asked == 512 || c.asked == 1024 || (c.kind == Call::write && c.asked == 8))
            << call_name(c.kind) << " of " << c.asked << " bytes";
    }
}

// The file against the pairs: walked from the disk, and scanned both ways and
// searched key by key through the library.
void expect_holds(vxINDEX *h, const std::vector<KeyEntry> &want, int keylen) {
    const IndexWalk walk = walk_index(kName);
    ASSERT_TRUE(walk.sound()) << walk.report();
    EXPECT_EQ(walk.file_size % 512, 0);
    EXPECT_TRUE(walk.all == want);
    const Scan forward = scan_index(h, keylen, true);
    EXPECT_TRUE(forward.entries == want);
    EXPECT_EQ(forward.status, want.empty() ? v_NOKEY : v_ENDKEY);
    const Scan backward = scan_index(h, keylen, false);
    EXPECT_TRUE(backward.entries == want);
    EXPECT_EQ(backward.status, want.empty() ? v_NOKEY : v_TOPKEY);
}

TEST(ForeignTree, TheFixtureHasAFullRootAndOverhangingPointerEntry) {
    TempDir dir;
    const ForeignTree tree = five_leaves({4, 3, 4, 2, 4});
    EXPECT_EQ(tree.maxkeys, 4);
    EXPECT_EQ(tree.height, 2);
    EXPECT_EQ(tree.full_inner, 1);
    ASSERT_EQ(tree.bytes.size(), 7u * 512);  // header, five leaves, the root
    ASSERT_NO_FATAL_FAILURE(lay_down(tree));
    const IndexWalk walk = walk_index(kName);
    ASSERT_TRUE(walk.sound()) << walk.report();
    EXPECT_EQ(walk.root, 6u);
    EXPECT_EQ(walk.nodes.at(6).entries.size(), 4u);
    EXPECT_EQ(walk.nodes.at(6).children, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // The pointer entry's child field ends the block: 4 + 4 * 108 + 4 = 440
    // bytes, the rest of the entry (104 bytes) would reach byte 544.
    EXPECT_EQ(ndx::u32(tree.bytes, 6 * 512 + 4 + 4 * 108), 5u);
    EXPECT_TRUE(walk.all == numbered_pairs(17, 100));
}

TEST(ForeignTree, WalksBothWaysAndFindsEveryKeyReadingWholeBlocksOnly) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_down(five_leaves({4, 3, 4, 2, 4})));
    const std::vector<KeyEntry> pairs = numbered_pairs(17, 100);
    vxINDEX *h = nullptr;
    FaultPlan plan;
    ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
    ASSERT_NO_FATAL_FAILURE(expect_holds(h, pairs, 100));
    for (const KeyEntry &p : pairs) {
        int32_t recno = 0;
        ASSERT_EQ(vxtkey(h, p.key.data(), &recno), SUCCESS) << p.key.substr(0, 4);
        EXPECT_EQ(recno, p.recno);
    }
    int32_t recno = 0;
    EXPECT_EQ(vxtkey(h, padded("0000", 100).data(), &recno), v_MAYBE);
    EXPECT_EQ(recno, 1);
    EXPECT_EQ(vxtkey(h, padded("0017 and more", 100).data(), &recno), v_ENDKEY);
    EXPECT_EQ(_vexaerr, 2603);
    // From the last key of the fourth leaf into the fifth, which the pointer
    // entry leads to, and back.
    ASSERT_EQ(vxtkey(h, numbered(13, 100).data(), &recno), SUCCESS);
    std::string key(100, '\0');
    ASSERT_EQ(vxnkey(h, key.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 14);
    ASSERT_EQ(vxpkey(h, key.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 13);
    ASSERT_EQ(vxiclose(h), SUCCESS);
    expect_whole_blocks(plan);
    EXPECT_EQ(plan.count(Call::write), 0) << "reading writes nothing";
}

TEST(ForeignTree, RecordsComeInKeyOrderBothWays) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_down(five_leaves({4, 3, 4, 2, 4})));
    make_file("D.DBF", one_field(10), 17);
    vxDATA *d = nullptr;
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &d), SUCCESS);
    ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
    char record[10];
    uint8_t flag = 9;
    ASSERT_EQ(vxrewind(h), SUCCESS);
    for (int i = 1; i <= 17; ++i) {
        ASSERT_EQ(vxgetnr(d, h, record, &flag), SUCCESS) << i;
        EXPECT_EQ(std::string(record, 10), record_data(i, 10));
    }
    EXPECT_EQ(vxgetnr(d, h, record, &flag), v_ENDKEY);
    EXPECT_EQ(_vexaerr, 2010);
    ASSERT_EQ(vxfwd(h), SUCCESS);
    for (int i = 17; i >= 1; --i) {
        ASSERT_EQ(vxgetpr(d, h, record, &flag), SUCCESS) << i;
        EXPECT_EQ(std::string(record, 10), record_data(i, 10));
    }
    EXPECT_EQ(vxgetpr(d, h, record, &flag), v_TOPKEY);
    EXPECT_EQ(_vexaerr, 1810);
    EXPECT_EQ(vxiclose(h), SUCCESS);
    EXPECT_EQ(vxclose(d), SUCCESS);
}

// A key added to each full leaf in turn: the leaf splits, the full root takes
// a sixth entry and splits into two inner nodes of at most four entries each
// (pointer entries counted), under a new root.
TEST(ForeignTree, AnAdditionIntoAFullRootSplitsItIntoHalvesItCanHold) {
    for (int leaf = 1; leaf <= 5; ++leaf) {
        SCOPED_TRACE("into leaf " + std::to_string(leaf));
        TempDir dir;
        // Keys 0010, 0020, ... 0200: room for new keys inside every leaf.
        std::vector<KeyEntry> pairs;
        for (int i = 1; i <= 20; ++i) pairs.push_back({numbered(10 * i, 100), i});
        ASSERT_NO_FATAL_FAILURE(lay_down(foreign_tree(100, false, pairs, sizes_in_turn({4}, {5}))));
        const KeyEntry added{numbered(40 * (leaf - 1) + 15, 100), 99};
        vxINDEX *h = nullptr;
        FaultPlan plan;
        ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
        ASSERT_EQ(vxakey(h, added.key.data(), added.recno), SUCCESS);
        std::string key(100, '\0');
        int32_t recno = 0;
        ASSERT_EQ(vxckey(h, key.data(), &recno), SUCCESS);
        EXPECT_EQ(recno, 99);
        ASSERT_EQ(vxiflsh(h), SUCCESS);
        pairs.push_back(added);
        std::sort(pairs.begin(), pairs.end(), EntryLess{false});
        ASSERT_NO_FATAL_FAILURE(expect_holds(h, pairs, 100));
        const IndexWalk walk = walk_index(kName);
        EXPECT_EQ(walk.height, 3);
        for (const auto &[block, node] : walk.nodes)
            if (node.inner) {
                EXPECT_LE(node.children.size(), 4u) << "node " << block;
            }
        ASSERT_EQ(vxiclose(h), SUCCESS);
        expect_whole_blocks(plan);
    }
}

// Keeping a full inner node while removing its keys: every pair of the
// fixture removed in a seeded order, with the file and the scans checked
// after each removal.
TEST(ForeignTree, RemovalsFromAFullRootKeepTheTreeSound) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(lay_down(five_leaves({4, 3, 4, 2, 4})));
    std::vector<KeyEntry> pairs = numbered_pairs(17, 100);
    std::vector<KeyEntry> order = pairs;
    std::shuffle(order.begin(), order.end(), std::mt19937(8));
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
    for (const KeyEntry &p : order) {
        SCOPED_TRACE(p.key.substr(0, 4));
        ASSERT_EQ(vxrmvkey(h, p.key.data(), p.recno), SUCCESS);
        pairs.erase(std::find(pairs.begin(), pairs.end(), p));
        ASSERT_EQ(vxiflsh(h), SUCCESS);
        ASSERT_NO_FATAL_FAILURE(expect_holds(h, pairs, 100));
    }
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// Seeded random additions and removals, flushes and reopens on foreign trees
// full at every inner level, checked against the pairs they must hold.
struct ForeignCase {
    const char *name;
    int keylen;
    bool numeric;
    int pairs;
    unsigned seed;
};

void PrintTo(const ForeignCase &c, std::ostream *os) { *os << c.name; }

class ForeignTreeModel : public ::testing::TestWithParam<ForeignCase> {};

std::string key_for(const ForeignCase &c, int k) {
    if (c.numeric) return key_of(k * 0.5 - 40);
    return numbered(k, c.keylen);
}

TEST_P(ForeignTreeModel, RandomAdditionsAndRemovalsMatchTheModel) {
    const ForeignCase &c = GetParam();
    TempDir dir;
    std::mt19937 rng(c.seed);
    const int keylen = c.numeric ? 8 : c.keylen;
    IndexModel model(EntryLess{c.numeric});
    for (int i = 1; model.size() < static_cast<std::size_t>(c.pairs); ++i)
        model.insert({key_for(c, static_cast<int>(rng() % 400)), static_cast<int32_t>(1 + rng() % 30)});
    // Full leaves and full inner nodes throughout: the first additions split
    // them all the way up.
    const ForeignTree tree = foreign_tree(keylen, c.numeric, entries_of(model), sizes_in_turn({}, {}));
    ASSERT_GE(tree.full_inner, 1);
    ASSERT_GE(tree.height, 3);
    ASSERT_NO_FATAL_FAILURE(lay_down(tree));
    ASSERT_TRUE(walk_index(kName).sound());

    vxINDEX *h = nullptr;
    FaultPlan plan;
    ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
    ASSERT_NO_FATAL_FAILURE(expect_holds(h, entries_of(model), keylen));
    int adds = 0, removals = 0, checks = 0;
    for (int op = 0; op < 600; ++op) {
        SCOPED_TRACE("operation " + std::to_string(op));
        const unsigned r = rng() % 100;
        if (r < 4) {
            ASSERT_EQ(vxiclose(h), SUCCESS);
            ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
            ASSERT_NO_FATAL_FAILURE(expect_holds(h, entries_of(model), keylen));
            ++checks;
        } else if (r < 8) {
            ASSERT_EQ(vxiflsh(h), SUCCESS);
            ASSERT_NO_FATAL_FAILURE(expect_holds(h, entries_of(model), keylen));
            ++checks;
        } else if (r < 55 || model.empty()) {
            const KeyEntry p{key_for(c, static_cast<int>(rng() % 400)), static_cast<int32_t>(1 + rng() % 30)};
            ASSERT_EQ(vxakey(h, p.key.data(), p.recno), SUCCESS);
            model.insert(p);
            ++adds;
        } else {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            const KeyEntry p = *it;
            ASSERT_EQ(vxrmvkey(h, p.key.data(), p.recno), SUCCESS);
            model.erase(p);
            ++removals;
            // An absent pair is refused.
            EXPECT_EQ(vxrmvkey(h, p.key.data(), p.recno), v_NOKEY);
        }
        if (rng() % 8 == 0) {
            const std::string sought = key_for(c, static_cast<int>(rng() % 400));
            int32_t recno = 0;
            const int status = vxtkey(h, sought.data(), &recno);
            const auto found = model.lower_bound({sought, INT32_MIN});
            if (model.empty()) {
                EXPECT_EQ(status, v_NOKEY);
            } else if (found == model.end()) {
                EXPECT_EQ(status, v_ENDKEY);
            } else {
                EXPECT_EQ(status, compare_keys(c.numeric, found->key, sought) == 0 ? SUCCESS : v_MAYBE);
                EXPECT_EQ(recno, found->recno);
            }
        }
    }
    ASSERT_EQ(vxiclose(h), SUCCESS);
    ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
    ASSERT_NO_FATAL_FAILURE(expect_holds(h, entries_of(model), keylen));
    ASSERT_EQ(vxiclose(h), SUCCESS);
    expect_whole_blocks(plan);
    EXPECT_GE(checks, 10);
    EXPECT_GE(adds, 100);
    EXPECT_GE(removals, 100);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ForeignTreeModel,
                         ::testing::Values(ForeignCase{"Char100", 100, false, 120, 1},
                                           ForeignCase{"Char100Again", 100, false, 90, 2},
                                           ForeignCase{"Char50", 50, false, 200, 3},
                                           ForeignCase{"Char16", 16, false, 600, 4},
                                           ForeignCase{"Numeric", 8, true, 1200, 5}),
                         [](const ::testing::TestParamInfo<ForeignCase> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::test
