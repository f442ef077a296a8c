// Removing keys: absent pairs and empty indexes, greatest entries of leaves,
// emptied and bypassed nodes, the root collapse and the empty index that
// starts again, and the failures that pass through.  The tree is checked by
// reading the file straight from the disk.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "index/index_table.h"
#include "journal_calls.h"
#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

// An index of its own, with a model of the pairs it should hold.
class Index {
public:
    Index(const char *name, char type, int keylen) : name_(name), model_(EntryLess{type != 'C'}) {
        keylen_ = type == 'C' ? keylen : 8;
        EXPECT_EQ(vxicreat(name, "K", static_cast<uint8_t>(keylen), type), SUCCESS);
        open();
    }
    ~Index() {
        if (h_ != nullptr) vxiclose(h_);
    }
    Index(const Index &) = delete;
    Index &operator=(const Index &) = delete;

    void open() { ASSERT_EQ(vxiopen(name_.c_str(), &h_), SUCCESS); }
    void close() {
        ASSERT_EQ(vxiclose(h_), SUCCESS);
        h_ = nullptr;
    }
    vxINDEX *h() const { return h_; }
    int keylen() const { return keylen_; }
    IndexModel &model() { return model_; }
    const std::string &name() const { return name_; }

    void add(const std::string &key, int32_t recno) {
        ASSERT_EQ(vxakey(h_, key.data(), recno), SUCCESS);
        model_.insert({key, recno});
    }
    void add_numbered(int from, int to) {
        for (int i = from; i <= to; ++i) ASSERT_NO_FATAL_FAILURE(add(numbered(i, keylen_), i));
    }
    void remove(const KeyEntry &pair) {
        ASSERT_EQ(vxrmvkey(h_, pair.key.data(), pair.recno), SUCCESS) << pair.key << "/" << pair.recno;
        model_.erase(pair);
    }
    void remove_all(const std::vector<KeyEntry> &pairs) {
        for (const KeyEntry &p : pairs) ASSERT_NO_FATAL_FAILURE(remove(p));
    }
    // Flushes, then the file and both scans must hold exactly the model.
    IndexWalk flush_and_check() {
        EXPECT_EQ(vxiflsh(h_), SUCCESS);
        IndexWalk walk = walk_index(name_);
        EXPECT_TRUE(walk.sound()) << walk.report();
        const std::vector<KeyEntry> expected = entries_of(model_);
        EXPECT_TRUE(walk.all == expected) << walk.all.size() << " entries in the file, " << expected.size()
                                          << " expected";
        EXPECT_TRUE(scan_index(h_, keylen_, true).entries == expected);
        EXPECT_TRUE(scan_index(h_, keylen_, false).entries == expected);
        return walk;
    }
    // Position before the first key: vxckey says so and vxnkey gives the
    // first entry.
    void expect_before_first() {
        std::string key(static_cast<std::size_t>(keylen_), '\0');
        int32_t recno = 0;
        EXPECT_EQ(vxckey(h_, key.data(), &recno), v_TOPKEY);
        EXPECT_EQ(_vexaerr, 1901);
        const int status = vxnkey(h_, key.data(), &recno);
        if (model_.empty()) {
            EXPECT_EQ(status, v_NOKEY);
            EXPECT_EQ(_vexaerr, 2020);
        } else {
            EXPECT_EQ(status, SUCCESS);
            EXPECT_TRUE((KeyEntry{key, recno} == *model_.begin()));
        }
    }

private:
    std::string name_;
    vxINDEX *h_ = nullptr;
    int keylen_ = 0;
    IndexModel model_;
};

std::vector<KeyEntry> subtree_entries(const IndexWalk &w, uint32_t block) {
    const WalkedNode &n = w.nodes.at(block);
    return {w.all.begin() + static_cast<std::ptrdiff_t>(n.first), w.all.begin() + static_cast<std::ptrdiff_t>(n.last)};
}

TEST(KeyRemove, AbsentPairsGive1702AndChangeNothingButThePosition) {
    TempDir dir;
    Index ix("A.NDX", 'C', 10);
    for (int i = 1; i <= 80; ++i) ASSERT_NO_FATAL_FAILURE(ix.add(padded("K" + std::to_string(100 + i), 10), i));
    ASSERT_NO_FATAL_FAILURE(ix.add(padded("K105", 10), 200));
    ASSERT_GE(ix.flush_and_check().height, 2);
    const Bytes before = read_file("A.NDX");

    struct Absent {
        const char *why;
        std::string key;
        int32_t recno;
    };
    const std::vector<Absent> absent = {
        {"present key, another record", padded("K105", 10), 7},
        {"present key, record between its two", padded("K105", 10), 100},
        {"below every key", padded("A", 10), 1},
        {"between two keys", padded("K1050", 10), 5},
        {"a key differing only in its padding", std::string("K105\0\0\0\0\0\0", 10), 5},
        {"above every key", padded("Z", 10), 1},
        {"record number 0", padded("K110", 10), 0},
        {"record number -1", padded("K110", 10), -1},
    };
    FaultPlan plan;
    for (const Absent &a : absent) {
        SCOPED_TRACE(a.why);
        int32_t recno = 0;
        ASSERT_EQ(vxtkey(ix.h(), padded("K150", 10).data(), &recno), SUCCESS);
        EXPECT_EQ(vxrmvkey(ix.h(), a.key.data(), a.recno), v_NOKEY);
        EXPECT_EQ(_vexaerr, 1702);
        ix.expect_before_first();
    }
    EXPECT_EQ(plan.count(Call::write), 0) << "a removal that finds nothing writes nothing";
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0) << "and leaves nothing to flush";
    EXPECT_EQ(read_file("A.NDX"), before);
}

TEST(KeyRemove, AnEmptyIndexGives1701) {
    for (const char type : {'C', 'N'}) {
        SCOPED_TRACE(type);
        TempDir dir;
        Index ix("E.NDX", type, 12);
        const Bytes before = read_file("E.NDX");
        const std::string key = type == 'C' ? padded("X", 12) : key_of(1.0);
        EXPECT_EQ(vxrmvkey(ix.h(), key.data(), 1), v_NOKEY);
        EXPECT_EQ(_vexaerr, 1701);
        ix.expect_before_first();
        ASSERT_NO_FATAL_FAILURE(ix.close());
        EXPECT_EQ(read_file("E.NDX"), before);
    }
}

// Each removal takes the last entry of a leaf, so the inner entries above it
// must come to name the leaf's new last entry; every remaining key is then
// searched for, before any flush, through the changed nodes in the path.
TEST(KeyRemove, RemovingTheGreatestEntryOfALeafKeepsEveryKeyFindable) {
    TempDir dir;
    Index ix("G.NDX", 'C', 100);
    ASSERT_NO_FATAL_FAILURE(ix.add_numbered(1, 40));
    const IndexWalk walk = ix.flush_and_check();
    ASSERT_GE(walk.height, 3);
    int removed = 0;
    for (const WalkedNode *leaf : walk.leaves()) {
        if (leaf->entries.size() < 2) continue;
        SCOPED_TRACE("last entry of leaf " + std::to_string(leaf->block));
        ASSERT_NO_FATAL_FAILURE(ix.remove(leaf->entries.back()));
        ++removed;
        for (const KeyEntry &e : ix.model()) {
            int32_t recno = 0;
            ASSERT_EQ(vxtkey(ix.h(), e.key.data(), &recno), SUCCESS) << e.key.substr(0, 4);
            ASSERT_EQ(recno, e.recno);
        }
        int32_t recno = 0;
        const int status = vxtkey(ix.h(), leaf->entries.back().key.data(), &recno);
        EXPECT_TRUE(status == v_MAYBE || status == v_ENDKEY) << "the removed key is gone";
    }
    EXPECT_GE(removed, 10);
    ix.flush_and_check();
}

struct Order {
    const char *name;
    std::function<std::vector<KeyEntry>(std::vector<KeyEntry>)> arrange;
};

std::vector<Order> removal_orders() {
    auto shuffled = [](unsigned seed) {
        return [seed](std::vector<KeyEntry> v) {
            std::mt19937 rng(seed);
            std::shuffle(v.begin(), v.end(), rng);
            return v;
        };
    };
    return {
        {"ascending", [](std::vector<KeyEntry> v) { return v; }},
        {"descending",
         [](std::vector<KeyEntry> v) {
             std::reverse(v.begin(), v.end());
             return v;
         }},
        {"every other, then the rest",
         [](std::vector<KeyEntry> v) {
             std::vector<KeyEntry> out;
             for (std::size_t i = 0; i < v.size(); i += 2) out.push_back(v[i]);
             for (std::size_t i = 1; i < v.size(); i += 2) out.push_back(v[i]);
             return out;
         }},
        {"from the middle outwards",
         [](std::vector<KeyEntry> v) {
             std::vector<KeyEntry> out;
             const std::size_t mid = v.size() / 2;
             for (std::size_t d = 0; out.size() < v.size(); ++d) {
                 if (mid + d < v.size()) out.push_back(v[mid + d]);
                 if (d > 0 && d <= mid) out.push_back(v[mid - d]);
             }
             return out;
         }},
        {"random 1", shuffled(1)},
        {"random 2", shuffled(2)},
    };
}

// An index emptied in any order is a new index again, except that the file
// keeps its length: root 1, next node 2, node 1 with no keys; what is added
// next builds the same tree as in a newly created index, on the reused blocks.
TEST(KeyRemove, RemovingEveryEntryInAnyOrderStartsTheIndexAgain) {
    struct Kind {
        char type;
        int keylen;
        int keys;
    };
    for (const Kind kind : {Kind{'C', 100, 60}, Kind{'N', 8, 800}}) {
        for (const Order &order : removal_orders()) {
            for (const bool flush_before_adding : {true, false}) {
                SCOPED_TRACE(std::string(1, kind.type) + ", " + order.name +
                             (flush_before_adding ? ", flushed before adding" : ", added at once"));
                TempDir dir;
                Index ix("R.NDX", kind.type, kind.keylen);
                for (int i = 1; i <= kind.keys; ++i) {
                    const int k = (i * 37) % kind.keys;  // not in ascending order
                    ASSERT_NO_FATAL_FAILURE(
                        ix.add(kind.type == 'C' ? numbered(k, kind.keylen) : key_of(k * 0.5 - 20), i));
                }
                ASSERT_GE(ix.flush_and_check().height, 3);
                const auto length = read_file("R.NDX").size();
                ASSERT_NO_FATAL_FAILURE(ix.remove_all(order.arrange(entries_of(ix.model()))));
                ix.expect_before_first();
                if (flush_before_adding) {
                    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
                    const Bytes b = read_file("R.NDX");
                    ASSERT_EQ(b.size(), length) << "the file keeps its length";
                    const IndexWalk w = walk_index("R.NDX");
                    EXPECT_TRUE(w.sound()) << w.report();
                    EXPECT_EQ(w.root, 1u);
                    EXPECT_EQ(w.next_node, 2u);
                    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 512, b.begin() + 512 + 12), std::vector<uint8_t>(12, 0))
                        << "node 1: count 0, no child, no record";
                    int32_t recno = 0;
                    EXPECT_EQ(vxtkey(ix.h(), std::string(static_cast<std::size_t>(ix.keylen()), 'A').data(), &recno),
                              v_NOKEY);
                    EXPECT_EQ(_vexaerr, 2601);
                }

                // The same additions into a new index give the same tree.
                Index fresh("F.NDX", kind.type, kind.keylen);
                for (int i = 1; i <= 40; ++i) {
                    const std::string key = kind.type == 'C' ? numbered(100 - i, kind.keylen) : key_of(-i);
                    ASSERT_NO_FATAL_FAILURE(ix.add(key, i));
                    ASSERT_NO_FATAL_FAILURE(fresh.add(key, i));
                }
                const IndexWalk again = ix.flush_and_check();
                const IndexWalk anew = fresh.flush_and_check();
                EXPECT_EQ(again.root, anew.root);
                EXPECT_EQ(again.next_node, anew.next_node);
                ASSERT_EQ(again.nodes.size(), anew.nodes.size());
                for (const auto &[block, node] : anew.nodes) {
                    ASSERT_EQ(again.nodes.count(block), 1u) << "node " << block;
                    EXPECT_TRUE(again.nodes.at(block).entries == node.entries) << "node " << block;
                    EXPECT_EQ(again.nodes.at(block).children, node.children) << "node " << block;
                }
            }
        }
    }
}

// One key under many record numbers fills several leaves; every pair of it
// can be removed, wherever it lies, and the search always finds the lowest
// record number left.
TEST(KeyRemove, EachPairOfAKeySpreadOverSeveralLeavesCanBeRemoved) {
    for (const char type : {'C', 'N'}) {
        SCOPED_TRACE(type);
        TempDir dir;
        Index ix("D.NDX", type, 10);
        auto key = [&](int which) { return type == 'C' ? padded(std::string(1, static_cast<char>('A' + which)), 10) : key_of(which); };
        const std::string same = key(1);
        std::vector<int32_t> recnos(150);
        std::iota(recnos.begin(), recnos.end(), 1);
        std::mt19937 rng(7);
        std::shuffle(recnos.begin(), recnos.end(), rng);
        for (int i = 1; i <= 20; ++i) ASSERT_NO_FATAL_FAILURE(ix.add(key(0), i));
        for (const int32_t r : recnos) ASSERT_NO_FATAL_FAILURE(ix.add(same, r));
        for (int i = 1; i <= 20; ++i) ASSERT_NO_FATAL_FAILURE(ix.add(key(2), i));
        const IndexWalk walk = ix.flush_and_check();
        int leaves_with_it = 0;
        for (const WalkedNode *leaf : walk.leaves())
            leaves_with_it += std::any_of(leaf->entries.begin(), leaf->entries.end(),
                                          [&](const KeyEntry &e) { return e.key == same; });
        ASSERT_GE(leaves_with_it, 4);

        std::shuffle(recnos.begin(), recnos.end(), rng);
        for (std::size_t i = 0; i < recnos.size(); ++i) {
            ASSERT_NO_FATAL_FAILURE(ix.remove({same, recnos[i]}));
            int32_t recno = 0;
            const int status = vxtkey(ix.h(), same.data(), &recno);
            const auto left = ix.model().lower_bound({same, INT32_MIN});
            if (left->key == same) {
                ASSERT_EQ(status, SUCCESS);
            } else {
                ASSERT_EQ(status, v_MAYBE);
            }
            ASSERT_EQ(recno, left->recno);
            if (i == 70) {
                EXPECT_EQ(vxrmvkey(ix.h(), same.data(), recnos[3]), v_NOKEY) << "removed before";
                EXPECT_EQ(_vexaerr, 1702);
            }
            if (i % 25 == 0) ix.flush_and_check();
        }
        ix.flush_and_check();
        EXPECT_EQ(ix.model().size(), 40u);
    }
}

// Numbers that are one key under different bytes (both zeros; NaNs of other
// bits and signs), each under many record numbers so that they spread over
// several leaves and inner nodes: every pair is removed by another spelling
// of its key, a removed or never added record number gives 1702, and the
// file and both scans hold the model after each round.
TEST(KeyRemove, EqualNumbersOfOtherBytesAreRemovedByAnySpelling) {
    struct Spelling {
        const char *what;
        std::vector<double> stored;  // added in turn
        std::vector<double> removed_by;
    };
    const Spelling cases[] = {
        {"zeros", {0.0, -0.0}, {-0.0, 0.0}},
        {"NaNs", {std::nan(""), -std::nan(""), std::nan("77")}, {std::nan("3"), std::nan(""), -std::nan("1")}},
    };
    for (const Spelling &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Index ix("Z.NDX", 'N', 8);
        for (int i = 1; i <= 40; ++i) ASSERT_NO_FATAL_FAILURE(ix.add(key_of(-1.0 - i), i));
        for (int32_t r = 1; r <= 900; ++r)
            ASSERT_NO_FATAL_FAILURE(ix.add(key_of(c.stored[static_cast<std::size_t>(r) % c.stored.size()]), r));
        for (int i = 1; i <= 40; ++i) ASSERT_NO_FATAL_FAILURE(ix.add(key_of(c.what[0] == 'z' ? 1.0 + i : HUGE_VAL), i));
        ASSERT_GE(ix.flush_and_check().height, 3);
        std::vector<int32_t> order(900);
        std::iota(order.begin(), order.end(), 1);
        std::mt19937 rng(11);
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int32_t r = order[i];
            const std::string by = key_of(c.removed_by[i % c.removed_by.size()]);
            EXPECT_EQ(vxrmvkey(ix.h(), by.data(), r + 1000), v_NOKEY) << "never added";
            EXPECT_EQ(_vexaerr, 1702);
            ASSERT_EQ(vxrmvkey(ix.h(), by.data(), r), SUCCESS) << "record " << r;
            ix.model().erase({key_of(c.stored[static_cast<std::size_t>(r) % c.stored.size()]), r});
            EXPECT_EQ(vxrmvkey(ix.h(), by.data(), r), v_NOKEY) << "removed before";
            EXPECT_EQ(_vexaerr, 1702);
            if (i % 100 == 99) ix.flush_and_check();
        }
        EXPECT_EQ(ix.model().size(), 80u);
        ix.flush_and_check();
    }
}

// The first inner node below the root that satisfies `fits`.
const WalkedNode *find_node(const IndexWalk &w, const std::function<bool(const WalkedNode &)> &fits) {
    for (const auto &[block, node] : w.nodes)
        if (fits(node)) return &node;
    return nullptr;
}

TEST(KeyRemove, ALeafEmptiedInTheMiddleOfAThreeLevelTreeLeavesItsParent) {
    TempDir dir;
    Index ix("M.NDX", 'C', 100);
    // Keys 1 to 22 in order make a three-level tree whose last node above
    // the leaves has four children.
    ASSERT_NO_FATAL_FAILURE(ix.add_numbered(1, 22));
    const IndexWalk before = ix.flush_and_check();
    ASSERT_EQ(before.height, 3);
    const WalkedNode *parent = find_node(before, [&](const WalkedNode &n) {
        return n.inner && n.depth == 1 && n.children.size() >= 3 && !before.nodes.at(n.children[1]).inner;
    });
    ASSERT_NE(parent, nullptr);
    const uint32_t middle = parent->children[1];
    ASSERT_NO_FATAL_FAILURE(ix.remove_all(subtree_entries(before, middle)));
    const IndexWalk after = ix.flush_and_check();
    EXPECT_EQ(after.height, 3);
    EXPECT_EQ(after.nodes.count(middle), 0u) << "the emptied leaf is no longer reached";
    const WalkedNode &p = after.nodes.at(parent->block);
    std::vector<uint32_t> expected = parent->children;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(p.children, expected);
    EXPECT_EQ(p.entries.size(), parent->entries.size() - 1);
    EXPECT_EQ(read_file("M.NDX").size(), static_cast<std::size_t>(before.file_size));
}

// An inner node left with one child is replaced in its parent by that child,
// and the parent's entry carries the greatest entry of the child's whole
// subtree, whether the child is a leaf or an inner node, and whichever of the
// two children goes.
TEST(KeyRemove, AnInnerNodeLeftWithOneChildIsBypassed) {
    struct Case {
        const char *name;
        bool inner_children;
        bool remove_first;
    };
    for (const Case c : {Case{"leaves, the first goes", false, true}, Case{"leaves, the last goes", false, false},
                         Case{"inner nodes, the first goes", true, true},
                         Case{"inner nodes, the last goes", true, false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Index ix("B.NDX", 'C', 100);
        ASSERT_NO_FATAL_FAILURE(ix.add_numbered(1, 90));
        const IndexWalk before = ix.flush_and_check();
        ASSERT_GE(before.height, 4);
        // A node with two children under a keyed entry of its parent, so the
        // parent's key must change when the last child goes.
        const WalkedNode *x = find_node(before, [&](const WalkedNode &n) {
            if (!n.inner || n.parent == 0 || n.children.size() != 2) return false;
            const WalkedNode &parent = before.nodes.at(n.parent);
            if (n.parent_entry > static_cast<int>(parent.entries.size())) return false;
            const WalkedNode &a = before.nodes.at(n.children[0]);
            const WalkedNode &b = before.nodes.at(n.children[1]);
            if (a.inner != c.inner_children || b.inner != c.inner_children) return false;
            return !c.inner_children || before.nodes.at(n.children[c.remove_first ? 1 : 0]).entries.size() >= 1;
        });
        ASSERT_NE(x, nullptr);
        const uint32_t gone = x->children[c.remove_first ? 0 : 1];
        const uint32_t stays = x->children[c.remove_first ? 1 : 0];
        ASSERT_NO_FATAL_FAILURE(ix.remove_all(subtree_entries(before, gone)));
        const IndexWalk after = ix.flush_and_check();
        EXPECT_EQ(after.nodes.count(x->block), 0u) << "the node with one child is bypassed";
        const WalkedNode &parent = after.nodes.at(x->parent);
        ASSERT_EQ(parent.children.size(), before.nodes.at(x->parent).children.size());
        EXPECT_EQ(parent.children[static_cast<std::size_t>(x->parent_entry - 1)], stays);
        const std::vector<KeyEntry> kept = subtree_entries(before, stays);
        EXPECT_TRUE(parent.entries[static_cast<std::size_t>(x->parent_entry - 1)] == kept.back())
            << "the parent's entry names the greatest entry under the child";
        EXPECT_TRUE(subtree_entries(after, stays) == kept);
        EXPECT_EQ(after.nodes.at(stays).depth, before.nodes.at(stays).depth - 1);
    }
}

// Keys 1 to 8 (maxkeys 4): leaves 1 {1 2}, 2 {3 4} and 4 {5 6 7 8} under the
// root, block 3.  Emptying leaf 2 takes an entry from the root; emptying leaf 1
// then leaves the root one child, which becomes the root.  The full flush
// before the collapse writes what waits in the path: leaf 1 as it stands
// before its last pair goes (so a failure from here on leaves a whole tree),
// then the changed root; the next flush writes only the header.
TEST(KeyRemove, RootCollapseFlushesFirstThenTheHeaderNamesTheChild) {
    TempDir dir;
    Index ix("C.NDX", 'C', 100);
    ASSERT_NO_FATAL_FAILURE(ix.add_numbered(1, 8));
    const IndexWalk before = ix.flush_and_check();
    ASSERT_EQ(before.root, 3u);
    ASSERT_EQ(before.nodes.at(3).children, (std::vector<uint32_t>{1, 2, 4}));
    ASSERT_EQ(before.nodes.at(4).entries.size(), 4u);
    const auto length = read_file("C.NDX").size();

    FaultPlan plan;
    ASSERT_NO_FATAL_FAILURE(ix.remove({numbered(3, 100), 3}));
    ASSERT_NO_FATAL_FAILURE(ix.remove({numbered(4, 100), 4}));
    ASSERT_NO_FATAL_FAILURE(ix.remove({numbered(1, 100), 1}));
    EXPECT_EQ(plan.count(Call::write), 0) << "removals without a collapse write nothing at once";
    plan.reset_record();
    ASSERT_NO_FATAL_FAILURE(ix.remove({numbered(2, 100), 2}));
    const int fd = ix.h()->fd;
    // Both old images go to the journal in one write before either block is
    // overwritten.
    EXPECT_EQ(file_calls(plan, fd), "Www");
    std::vector<std::pair<int64_t, int64_t>> writes;  // offset, bytes
    const auto &calls = plan.calls();
    for (std::size_t i = 1; i < calls.size(); ++i)
        if (calls[i].kind == Call::write && calls[i].fd == fd) writes.emplace_back(calls[i - 1].asked, calls[i].asked);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], std::make_pair(int64_t{1 * 512}, int64_t{512})) << "leaf 1, still holding 2";
    EXPECT_EQ(writes[1], std::make_pair(int64_t{3 * 512}, int64_t{512})) << "the old root, written by the flush";
    EXPECT_EQ(plan.calls_of(Call::write).at(0).asked, 32 + 2 * 528) << "the journal's header and two records";
    ix.expect_before_first();

    plan.reset_record();
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    // The header block's old image is saved (from the copy the open kept
    // beside the block cache: nothing is read), then its eight bytes
    // written; the completed flush removes the journal.
    EXPECT_EQ(file_calls(plan, fd), "WwRC");
    const auto header = plan.calls_of(Call::write);
    ASSERT_EQ(header.size(), 2u);
    EXPECT_EQ(header[0].asked, 528);
    EXPECT_EQ(header[1].asked, 8);
    const auto seeks = plan.calls_of(Call::seek);
    EXPECT_EQ(plan.count(Call::read), 0);
    ASSERT_EQ(seeks.size(), 2u) << "the record written, the header written";
    EXPECT_EQ(seeks[1].asked, 0);
    const IndexWalk after = ix.flush_and_check();
    EXPECT_EQ(after.root, 4u);
    EXPECT_EQ(after.next_node, 5u);
    EXPECT_EQ(after.height, 1);
    EXPECT_EQ(read_file("C.NDX").size(), length);
}

// A root with two inner children: when one side's keys are all gone, the
// other child, an inner node, becomes the root and the tree is one level
// lower.
TEST(KeyRemove, RootCollapseOntoAnInnerChild) {
    for (const bool first_goes : {true, false}) {
        SCOPED_TRACE(first_goes ? "the first side goes" : "the last side goes");
        TempDir dir;
        Index ix("T.NDX", 'C', 100);
        ASSERT_NO_FATAL_FAILURE(ix.add_numbered(1, 14));
        const IndexWalk before = ix.flush_and_check();
        ASSERT_EQ(before.height, 3);
        const WalkedNode &root = before.nodes.at(before.root);
        ASSERT_EQ(root.children.size(), 2u);
        const uint32_t stays = root.children[first_goes ? 1 : 0];
        ASSERT_TRUE(before.nodes.at(stays).inner);
        ASSERT_NO_FATAL_FAILURE(ix.remove_all(subtree_entries(before, root.children[first_goes ? 0 : 1])));
        const IndexWalk after = ix.flush_and_check();
        EXPECT_EQ(after.root, stays);
        EXPECT_EQ(after.height, 2);
        EXPECT_TRUE(after.nodes.at(stays).children == before.nodes.at(stays).children);
    }
}

// The position after every kind of outcome is before the first key.
TEST(KeyRemove, EveryRemovalLeavesThePositionBeforeTheFirstKey) {
    TempDir dir;
    Index ix("P.NDX", 'C', 100);
    ASSERT_NO_FATAL_FAILURE(ix.add_numbered(1, 8));
    ASSERT_NO_FATAL_FAILURE(ix.flush_and_check());
    struct Step {
        const char *what;
        int key;
        int recno;
        int status;
        int detail;  // 0 when the removal succeeds
    };
    const std::vector<Step> steps = {
        {"absent key", 9, 9, v_NOKEY, 1702},
        {"absent record", 5, 4, v_NOKEY, 1702},
        {"an entry in the middle of a leaf", 6, 6, SUCCESS, 0},
        {"the greatest entry", 8, 8, SUCCESS, 0},
        {"a leaf's only entries, first", 3, 3, SUCCESS, 0},
        {"then the leaf empties", 4, 4, SUCCESS, 0},
        {"one of two", 1, 1, SUCCESS, 0},
        {"the root collapses", 2, 2, SUCCESS, 0},
        {"in the last leaf", 5, 5, SUCCESS, 0},
        {"the index empties", 7, 7, SUCCESS, 0},
        {"then it is empty", 7, 7, v_NOKEY, 1701},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Start on an entry, or after the end, so that the move is seen.
        int32_t recno = 0;
        vxtkey(ix.h(), numbered(s.key % 2 ? 9 : 5, 100).data(), &recno);
        EXPECT_EQ(vxrmvkey(ix.h(), numbered(s.key, 100).data(), s.recno), s.status);
        if (s.detail != 0) {
            EXPECT_EQ(_vexaerr, s.detail);
        }
        if (s.status == SUCCESS) ix.model().erase({numbered(s.key, 100), s.recno});
        ix.expect_before_first();
    }
    EXPECT_TRUE(ix.model().empty());
    ix.flush_and_check();
}

// Failures of the calls a removal makes, each in turn: the status and detail
// of the failing step come back, the position is before the first key, the
// pair is still in, and the changes of the earlier removals, not yet written
// when the call failed, reach the file at the close.
struct FaultRow {
    const char *injection;
    int status;
    int detail;
    uint32_t root;  // the root the index has after the failure
};

struct FaultCase {
    const char *name;
    std::function<void(Index &)> before;  // runs outside the plan on the open index
    KeyEntry removed;
    std::vector<FaultRow> rows;
    // What the file holds once closed after the failure (by row).
    std::function<std::vector<int>(const FaultRow &)> left;
};

std::vector<int> range_without(std::initializer_list<int> gone) {
    std::vector<int> out;
    for (int i = 1; i <= 8; ++i)
        if (std::find(gone.begin(), gone.end(), i) == gone.end()) out.push_back(i);
    return out;
}

TEST(KeyRemove, FailuresPassThroughAndKeepTheEarlierChanges) {
    const std::vector<FaultCase> cases = {
        {"a dirty leaf kept in the block cache, then the next leaf read",
         [](Index &ix) { ix.remove({numbered(6, 100), 6}); },
         {numbered(1, 100), 1},
         // The changed leaf leaves the path as a dirty block of the block
         // cache, written only by the close: the removal's one call to the
         // file is the other leaf's read.
         {{"fail seek #1", v_ERROR, 2704, 3},
          {"fail read #1", v_ERROR, 2705, 3}},
         [](const FaultRow &r) { return r.status == SUCCESS ? range_without({1, 6}) : range_without({6}); }},
        {"the flush before a root collapse, then the new root read",
         [](Index &ix) {
             ix.remove({numbered(3, 100), 3});
             ix.remove({numbered(4, 100), 4});
             ix.remove({numbered(1, 100), 1});
         },
         {numbered(2, 100), 2},
         // The flush saves the old images of the emptied leaf and the root
         // to the journal in one write (the journal created and written,
         // both blocks' bytes from the block cache, into the staging room
         // the open took beside the cache), then writes the leaf (still
         // holding 2) and the root.
         {{"fail create #1", v_WTFAIL, 2802, 3},
          {"fail seek #1", v_WTFAIL, 2802, 3},
          {"fail write #1", v_WTFAIL, 2802, 3},
          {"shorten write #1 to 544", SUCCESS, 0, 4},
          {"fail seek #2", v_ERROR, 2801, 3},
          {"fail write #2", v_WTFAIL, 2802, 3},
          {"shorten write #2 to 256", SUCCESS, 0, 4},
          {"fail seek #3", v_ERROR, 2801, 3},
          {"fail write #3", v_WTFAIL, 2802, 3},
          {"shorten write #3 to 256", SUCCESS, 0, 4},
          {"fail seek #4", v_ERROR, 2704, 3},
          {"fail read #1", v_ERROR, 2705, 3}},
         // The root changes only once its only child is read, so the last
         // pair stays in, as the failure says.
         [](const FaultRow &r) {
             return r.status == SUCCESS ? range_without({1, 2, 3, 4}) : range_without({1, 3, 4});
         }},
        {"a newly opened index: buffers taken, both levels read",
         [](Index &) {},
         {numbered(5, 100), 5},
         {{"fail allocate #1", 12, 2703, 3},
          {"fail seek #1", v_ERROR, 2704, 3},
          {"fail read #1", v_ERROR, 2705, 3},
          {"fail allocate #2", 12, 2703, 3},
          {"fail seek #2", v_ERROR, 2704, 3},
          {"fail read #2", v_ERROR, 2705, 3}},
         [](const FaultRow &) { return range_without({}); }},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        TempDir dir;
        std::unique_ptr<Index> ix;
        sweep_faults(
            [&] {
                ix.reset();
                std::remove("F.NDX");
                ix = std::make_unique<Index>("F.NDX", 'C', 100);
                ix->add_numbered(1, 8);
                ix->close();
                ix->open();
                c.before(*ix);
            },
            [&](FaultPlan &plan, const Injection *injection) {
                const int status = vxrmvkey(ix->h(), c.removed.key.data(), c.removed.recno);
                plan.heal();
                if (injection == nullptr) {
                    EXPECT_EQ(status, SUCCESS);
                    return;
                }
                SCOPED_TRACE(injection->describe());
                // A persistent fault meets the first failure where a single
                // one does, and that failure's detail stands: the same row.
                Injection single = *injection;
                single.persistent = false;
                const std::string described = single.describe();
                if (!injection->persistent) seen.push_back(described);
                const auto row = std::find_if(c.rows.begin(), c.rows.end(),
                                              [&](const FaultRow &r) { return described == r.injection; });
                ASSERT_NE(row, c.rows.end()) << "a call no row expects";
                EXPECT_EQ(status, row->status);
                if (row->status == SUCCESS) {
                    // A write cut short is carried on by the rest of the
                    // bytes: the removal does all it should.
                    ix->close();
                    std::vector<KeyEntry> expected;
                    for (const int i : c.left(*row)) expected.push_back({numbered(i, 100), i});
                    EXPECT_TRUE(walk_index("F.NDX").all == expected);
                    return;
                }
                EXPECT_EQ(_vexaerr, row->detail);
                std::string key(100, '\0');
                int32_t recno = 0;
                EXPECT_EQ(vxckey(ix->h(), key.data(), &recno), v_TOPKEY);
                EXPECT_EQ(vxtkey(ix->h(), numbered(8, 100).data(), &recno), SUCCESS) << _vexaerr;
                ix->close();
                const IndexWalk walk = walk_index("F.NDX");
                ASSERT_TRUE(walk.sound()) << walk.report();
                EXPECT_EQ(walk.root, row->root);
                std::vector<KeyEntry> expected;
                for (const int i : c.left(*row)) expected.push_back({numbered(i, 100), i});
                EXPECT_TRUE(walk.all == expected) << walk.all.size() << " entries";
            });
        std::vector<std::string> rows;
        for (const FaultRow &r : c.rows) rows.push_back(r.injection);
        std::sort(rows.begin(), rows.end());
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, rows) << "the removal made other calls than expected";
        ix.reset();
    }
}

// Keys "0001" to "0023" (maxkeys 4), closed and reopened, then six removals
// that bypass inner nodes while a changed child still waits in the path: the
// flushed file and a scan hold exactly the other seventeen.
TEST(KeyRemove, ABypassedNodesWaitingChildIsNotLost) {
    TempDir dir;
    Index ix("L.NDX", 'C', 100);
    ASSERT_NO_FATAL_FAILURE(ix.add_numbered(1, 23));
    ASSERT_NO_FATAL_FAILURE(ix.close());
    ASSERT_NO_FATAL_FAILURE(ix.open());
    for (const int k : {7, 6, 5, 3, 8, 4}) ASSERT_NO_FATAL_FAILURE(ix.remove({numbered(k, 100), k}));
    const IndexWalk walk = ix.flush_and_check();
    ASSERT_EQ(walk.all.size(), 17u);
    for (const KeyEntry &e : walk.all) EXPECT_TRUE(e.recno < 3 || e.recno > 8) << e.recno;
}


// A node bypassed by a removal hands its parent the greatest entry under its
// remaining child; an empty node there is a damaged tree.  Root 1 leads to
// inner node 2 (leaf 3 with "a", and the empty node 4) and to leaf 5.
TEST(KeyRemoveDamage, AnEmptyNodeUnderABypassedNodeIsRefused) {
    TempDir dir;
    std::vector<uint8_t> b(6 * 512, 0);
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto entry = [&](uint32_t block, int i, uint32_t child, int32_t recno, char key) {
        const std::size_t at = block * 512u + 4 + static_cast<std::size_t>(i - 1) * 18;
        put32(at, child);
        put32(at + 4, static_cast<uint32_t>(recno));
        for (std::size_t k = 0; k < 10; ++k) b[at + 8 + k] = k == 0 ? static_cast<uint8_t>(key) : ' ';
    };
    put32(0, 1);
    put32(4, 6);
    b[12] = 10;
    b[14] = 28;
    b[18] = 18;
    b[24] = 'K';
    put32(512, 1);
    entry(1, 1, 2, 1, 'a');
    entry(1, 2, 5, 0, ' ');
    put32(2 * 512, 1);
    entry(2, 1, 3, 1, 'a');
    entry(2, 2, 4, 0, ' ');
    put32(3 * 512, 1);
    entry(3, 1, 0, 1, 'a');
    put32(5 * 512, 1);
    entry(5, 1, 0, 2, 'z');
    write_file("R.NDX", b);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("R.NDX", &h), SUCCESS);
    std::string key(10, ' ');
    key[0] = 'a';
    _vexaerr = 0;
    EXPECT_EQ(vxrmvkey(h, key.data(), 1), v_ERROR);
    EXPECT_EQ(_vexaerr, 1703);
    key[0] = 'z';
    int32_t recno = 0;
    EXPECT_EQ(vxtkey(h, key.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 2);
    EXPECT_EQ(vxiclose(h), SUCCESS);
}

}  // namespace
}  // namespace vexa::test
