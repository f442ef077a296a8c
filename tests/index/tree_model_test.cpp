// Seeded random sequences of additions (new pairs, pairs already present,
// equal keys under other record numbers), removals of present and absent
// pairs, searches, flushes, closes and reopens, checked against a set of
// pairs kept beside the index: after every flush or reopen the file read
// straight from the disk and both scans through the library hold exactly the
// set's pairs, in order.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

using KeyMaker = std::function<std::string(std::mt19937 &)>;

int pick(std::mt19937 &rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

// Character keys of a few letters from a small alphabet, blank-padded, so
// that equal keys and equal prefixes are common.  The alphabet has bytes
// below the blank and above 0x7F, which sort as unsigned values.
KeyMaker short_words(int keylen) {
    return [keylen](std::mt19937 &rng) {
        static const char letters[] = {'A', 'B', 'a', '\xE1'};
        std::string text;
        const int length = pick(rng, 1, std::min(3, keylen));
        for (int i = 0; i < length; ++i) text += letters[pick(rng, 0, 3)];
        std::string key = padded(text, keylen);
        // Now and then a key whose last byte is not a blank.
        if (pick(rng, 0, 7) == 0) key.back() = '\x01';
        return key;
    };
}

KeyMaker single_bytes() {
    return [](std::mt19937 &rng) {
        static const unsigned char bytes[] = {0x00, 0x20, 0x41, 0x61, 0x7F, 0x80, 0xE1, 0xFF};
        return std::string(1, static_cast<char>(bytes[pick(rng, 0, 7)]));
    };
}

// Numbers with the awkward ones among them: both zeros, infinities, a
// subnormal, and NaNs with different bits (all of which are one key).
KeyMaker numbers() {
    return [](std::mt19937 &rng) {
        static const std::vector<std::string> pool = [] {
            std::vector<std::string> p;
            for (int i = -5; i <= 5; ++i) p.push_back(key_of(i));
            for (double d : {-0.0, 0.5, -2.5, 1e300, -1e300, 4.9e-324, HUGE_VAL, -HUGE_VAL}) p.push_back(key_of(d));
            p.push_back(key_of(std::nan("")));
            p.push_back(key_of(-std::nan("")));
            p.push_back(key_of(std::nan("7")));
            return p;
        }();
        return pool[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(pool.size()) - 1))];
    };
}

// Dates from December 1999 to March 2000, made by the library's own
// conversion of YYYYMMDD texts.
KeyMaker dates() {
    return [](std::mt19937 &rng) {
        static const int months[][2] = {{1999, 12}, {2000, 1}, {2000, 2}, {2000, 3}};
        const auto &ym = months[pick(rng, 0, 3)];
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", ym[0], ym[1], pick(rng, 1, 28));
        std::string key(8, '\0');
        key[0] = 'D';
        EXPECT_EQ(vxatokey(text, key.data()), SUCCESS) << text;
        return key;
    };
}

// Keys that climb one step at a time and start again from the bottom after
// `run` of them (falling instead when `run` is negative), so that most
// additions go after the last entry of a leaf, or before the first, as in
// an index built in key order.  The runs repeat, so equal keys come back
// under other record numbers.
KeyMaker runs(bool numeric, int run) {
    auto next = std::make_shared<int>(0);
    return [numeric, run, next](std::mt19937 &) {
        const int length = run < 0 ? -run : run;
        const int k = (*next)++ % length;
        const int value = run < 0 ? length - k : k;
        if (numeric) return key_of(value * 0.25 - 40);
        char text[16];
        std::snprintf(text, sizeof text, "%05d", value);
        return padded(text, 50);
    };
}

struct ModelCase {
    const char *name;
    char type;
    int keylen;
    KeyMaker make_key;
    int recnos;  // record numbers are drawn from 1 to this
    int operations;
    unsigned seed;
    int min_height;  // the sequence must have grown a tree at least this tall
    // Flushes and reopens (each followed by a full check) per thousand
    // operations.  Few of them let changes wait in the path for long.
    int checks_per_mille = 60;
    // Whether searches are mixed in; without them a removal meets the path
    // exactly as the removal before it left it.
    bool searches = true;
};

void PrintTo(const ModelCase &c, std::ostream *os) { *os << c.name; }

class TreeModel : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override {
        const ModelCase &c = GetParam();
        model_ = IndexModel(EntryLess{c.type != 'C'});
        keylen_ = c.type == 'C' ? c.keylen : 8;
        ASSERT_EQ(vxicreat(kName, "KEYS", static_cast<uint8_t>(c.keylen), c.type), SUCCESS);
        ASSERT_EQ(vxiopen(kName, &h_), SUCCESS);
    }
    void TearDown() override {
        if (h_ != nullptr) {
            EXPECT_EQ(vxiclose(h_), SUCCESS);
        }
    }

    // The file and both scans against the model.
    void check(const std::string &when) {
        SCOPED_TRACE(when);
        const std::vector<KeyEntry> expected = entries_of(model_);
        const IndexWalk walk = walk_index(kName);
        ASSERT_TRUE(walk.sound()) << walk.report();
        tallest_ = std::max(tallest_, walk.height);
        ASSERT_EQ(walk.all.size(), expected.size());
        ASSERT_TRUE(walk.all == expected);
        const Scan forward = scan_index(h_, keylen_, true);
        EXPECT_TRUE(forward.entries == expected);
        EXPECT_EQ(forward.status, expected.empty() ? v_NOKEY : v_ENDKEY);
        EXPECT_EQ(forward.detail, expected.empty() ? 2020 : 2010);
        const Scan backward = scan_index(h_, keylen_, false);
        EXPECT_TRUE(backward.entries == expected);
        EXPECT_EQ(backward.status, expected.empty() ? v_NOKEY : v_TOPKEY);
        EXPECT_EQ(backward.detail, expected.empty() ? 1820 : 1810);
    }

    KeyEntry random_pair(std::mt19937 &rng) {
        return {GetParam().make_key(rng), pick(rng, 1, GetParam().recnos)};
    }

    KeyEntry present_pair(std::mt19937 &rng) {
        auto it = model_.begin();
        std::advance(it, pick(rng, 0, static_cast<int>(model_.size()) - 1));
        return *it;
    }

    void add(std::mt19937 &rng, const KeyEntry &pair) {
        ASSERT_EQ(vxakey(h_, pair.key.data(), pair.recno), SUCCESS);
        const auto inserted = model_.insert(pair);
        // The position is on the entry: the pair itself, then its neighbours.
        // The current key is the one given, which for a pair already present
        // may differ in its bytes from the stored one (-0 for +0, another NaN).
        const KeyEntry &at = *inserted.first;
        std::string key(static_cast<std::size_t>(keylen_), '\0');
        int32_t recno = 0;
        ASSERT_EQ(vxckey(h_, key.data(), &recno), SUCCESS);
        ASSERT_TRUE((KeyEntry{key, recno} == pair));
        const int look = pick(rng, 0, 2);
        if (look == 0) {
            auto next = std::next(inserted.first);
            const int status = vxnkey(h_, key.data(), &recno);
            if (next == model_.end()) {
                ASSERT_EQ(status, v_ENDKEY);
            } else {
                ASSERT_EQ(status, SUCCESS);
                ASSERT_TRUE((KeyEntry{key, recno} == *next));
                ASSERT_EQ(vxpkey(h_, key.data(), &recno), SUCCESS);
                ASSERT_TRUE((KeyEntry{key, recno} == at));
            }
        } else if (look == 1) {
            const int status = vxpkey(h_, key.data(), &recno);
            if (inserted.first == model_.begin()) {
                ASSERT_EQ(status, v_TOPKEY);
            } else {
                ASSERT_EQ(status, SUCCESS);
                ASSERT_TRUE((KeyEntry{key, recno} == *std::prev(inserted.first)));
            }
        }
    }

    void remove(const KeyEntry &pair) {
        const bool present = model_.count(pair) != 0;
        const bool empty = model_.empty();
        const int status = vxrmvkey(h_, pair.key.data(), pair.recno);
        if (present) {
            ASSERT_EQ(status, SUCCESS);
            model_.erase(pair);
        } else {
            ASSERT_EQ(status, v_NOKEY);
            ASSERT_EQ(_vexaerr, empty ? 1701 : 1702);
        }
        std::string key(static_cast<std::size_t>(keylen_), '\0');
        int32_t recno = 0;
        ASSERT_EQ(vxckey(h_, key.data(), &recno), v_TOPKEY) << "a removal leaves the position before the first key";
    }

    void search(const std::string &sought) {
        int32_t recno = -1;
        const int status = vxtkey(h_, sought.data(), &recno);
        if (model_.empty()) {
            ASSERT_EQ(status, v_NOKEY);
            ASSERT_EQ(_vexaerr, 2601);
            return;
        }
        const auto found = model_.lower_bound({sought, INT32_MIN});
        if (found == model_.end()) {
            ASSERT_EQ(status, v_ENDKEY);
            ASSERT_EQ(_vexaerr, 2603);
            return;
        }
        const bool exact = compare_keys(GetParam().type != 'C', found->key, sought) == 0;
        ASSERT_EQ(status, exact ? SUCCESS : v_MAYBE);
        ASSERT_EQ(recno, found->recno);
        std::string key(static_cast<std::size_t>(keylen_), '\0');
        ASSERT_EQ(vxckey(h_, key.data(), &recno), SUCCESS);
        ASSERT_TRUE((KeyEntry{key, recno} == *found));
    }

    static constexpr const char *kName = "MODEL.NDX";
    TempDir dir_;
    vxINDEX *h_ = nullptr;
    int keylen_ = 0;
    int tallest_ = 0;
    std::size_t largest_ = 0;
    IndexModel model_;
};

// Three phases: the tree grows, then additions and removals balance, then
// removals win, so that roots collapse and the index empties and starts again.
TEST_P(TreeModel, RandomOperationsKeepTheTreeEqualToTheModel) {
    const ModelCase &c = GetParam();
    std::mt19937 rng(c.seed);
    int checks = 0;
    int emptied = 0;
    for (int op = 1; op <= c.operations; ++op) {
        SCOPED_TRACE("operation " + std::to_string(op) + " of seed " + std::to_string(c.seed));
        const int phase = op * 10 / c.operations;  // 0 to 10
        const int adds = phase < 4 ? 60 : phase < 7 ? 40 : 20;
        const int removals = 80 - adds;
        const int present_share = phase < 7 ? 50 : 75;
        if (pick(rng, 0, 999) < c.checks_per_mille) {
            if (pick(rng, 0, 1) == 0) {
                ASSERT_EQ(vxiflsh(h_), SUCCESS);
                ASSERT_NO_FATAL_FAILURE(check("after a flush"));
            } else {
                ASSERT_EQ(vxiclose(h_), SUCCESS);
                h_ = nullptr;
                ASSERT_EQ(vxiopen(kName, &h_), SUCCESS);
                ASSERT_NO_FATAL_FAILURE(check("after a reopen"));
            }
            ++checks;
            continue;
        }
        const int r = pick(rng, 0, c.searches ? 99 : 79);
        if (r < adds) {
            const bool again = !model_.empty() && pick(rng, 0, 3) == 0;
            ASSERT_NO_FATAL_FAILURE(add(rng, again ? present_pair(rng) : random_pair(rng)));
        } else if (r < adds + removals) {
            const bool present = !model_.empty() && pick(rng, 0, 99) < present_share;
            const bool was_empty = model_.empty();
            ASSERT_NO_FATAL_FAILURE(remove(present ? present_pair(rng) : random_pair(rng)));
            if (!was_empty && model_.empty()) ++emptied;
        } else {
            ASSERT_NO_FATAL_FAILURE(search(c.make_key(rng)));
        }
        largest_ = std::max(largest_, model_.size());
    }
    ASSERT_EQ(vxiflsh(h_), SUCCESS);
    ASSERT_NO_FATAL_FAILURE(check("at the end"));
    EXPECT_GE(tallest_, c.min_height);
    EXPECT_GE(emptied, 1) << "the removals never emptied the index";
    EXPECT_GE(checks, c.operations * c.checks_per_mille / 2000);
    std::printf("[ %s ] largest %zu pairs, tallest tree %d levels, emptied %d times, %d checks\n", c.name,
                largest_, tallest_, emptied, checks);
}

INSTANTIATE_TEST_SUITE_P(
    KeyKinds, TreeModel,
    ::testing::Values(ModelCase{"Char1", 'C', 1, single_bytes(), 200, 8000, 11, 2},
                      ModelCase{"Char8", 'C', 8, short_words(8), 40, 9000, 19, 3},
                      ModelCase{"Char10", 'C', 10, short_words(10), 30, 8000, 12, 3},
                      ModelCase{"Char50", 'C', 50, short_words(50), 12, 4000, 13, 4},
                      ModelCase{"Char100", 'C', 100, short_words(100), 12, 4000, 14, 5},
                      ModelCase{"Numeric", 'N', 8, numbers(), 100, 8000, 15, 3},
                      ModelCase{"Date", 'D', 8, dates(), 20, 8000, 16, 3},
                      // Seeds whose sequences bypass inner nodes while a changed
                      // node below still waits in the path.
                      ModelCase{"Char100RarelyFlushed1", 'C', 100, short_words(100), 6, 6000, 101, 5, 4, false},
                      ModelCase{"Char100RarelyFlushed2", 'C', 100, short_words(100), 6, 6000, 122, 5, 4, false},
                      ModelCase{"Char100RarelyFlushed3", 'C', 100, short_words(100), 6, 6000, 125, 5, 4, false},
                      ModelCase{"NumericRarelyFlushed", 'N', 8, numbers(), 100, 8000, 18, 3, 4, false},
                      ModelCase{"NumericAscendingRuns", 'N', 8, runs(true, 1500), 5, 30000, 31, 3},
                      ModelCase{"Char50DescendingRuns", 'C', 50, runs(false, -300), 3, 8000, 32, 3}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// The walker itself must see a damaged tree: each change below breaks one
// rule of a sound three-level file.
struct Damage {
    const char *name;
    std::function<void(std::vector<uint8_t> &, const IndexWalk &)> apply;
    const char *fault;  // part of the fault the walk must report
};

void put32(std::vector<uint8_t> &b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr std::size_t kEntry = 108;  // key length 100

std::size_t entry_offset(uint32_t block, int i) { return block * 512u + 4 + static_cast<std::size_t>(i - 1) * kEntry; }

const WalkedNode &some_inner_below_root(const IndexWalk &w) {
    for (const auto &[block, node] : w.nodes)
        if (node.inner && node.depth == 1) return node;
    return w.nodes.at(w.root);
}

TEST(TreeWalker, ReportsEachKindOfDamage) {
    TempDir dir;
    ASSERT_EQ(vxicreat("W.NDX", "K", 100, 'C'), SUCCESS);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("W.NDX", &h), SUCCESS);
    for (int i = 1; i <= 30; ++i) {
        char text[8];
        std::snprintf(text, sizeof text, "%04d", i);
        ASSERT_EQ(vxakey(h, padded(text, 100).data(), i), SUCCESS);
    }
    ASSERT_EQ(vxiclose(h), SUCCESS);
    const Bytes sound = read_file("W.NDX");
    const IndexWalk good = walk_index_bytes(sound);
    ASSERT_TRUE(good.sound()) << good.report();
    ASSERT_EQ(good.all.size(), 30u);
    ASSERT_GE(good.height, 3);

    const std::vector<Damage> damages = {
        {"two leaf keys swapped",
         [](std::vector<uint8_t> &b, const IndexWalk &w) {
             const WalkedNode *leaf = w.leaves().front();
             for (std::size_t k = 0; k < 100; ++k)
                 std::swap(b[entry_offset(leaf->block, 1) + 8 + k], b[entry_offset(leaf->block, 2) + 8 + k]);
         },
         "out of order"},
        {"an inner entry's record number changed",
         [](std::vector<uint8_t> &b, const IndexWalk &w) {
             put32(b, entry_offset(some_inner_below_root(w).block, 1) + 4, 999);
         },
         "not the greatest"},
        {"two inner entries lead to one child",
         [](std::vector<uint8_t> &b, const IndexWalk &w) {
             const WalkedNode &n = some_inner_below_root(w);
             put32(b, entry_offset(n.block, 2), n.children[0]);
         },
         "reached twice"},
        {"a child that leads back to the root",
         [](std::vector<uint8_t> &b, const IndexWalk &w) {
             put32(b, entry_offset(some_inner_below_root(w).block, 1), w.root);
         },
         "reached twice"},
        {"a child beyond the blocks given out",
         [](std::vector<uint8_t> &b, const IndexWalk &w) {
             put32(b, entry_offset(some_inner_below_root(w).block, 1), w.next_node);
         },
         "outside the blocks"},
        {"a count above maxkeys",
         [](std::vector<uint8_t> &b, const IndexWalk &w) { put32(b, w.leaves().front()->block * 512u, 5); },
         "count 5"},
        {"an inner count above maxkeys",
         [](std::vector<uint8_t> &b, const IndexWalk &w) { put32(b, some_inner_below_root(w).block * 512u, 5); },
         "count 5"},
        {"a leaf entry with a child",
         [](std::vector<uint8_t> &b, const IndexWalk &w) { put32(b, entry_offset(w.leaves().front()->block, 2), 1); },
         "has a child"},
        {"an empty leaf below the root",
         [](std::vector<uint8_t> &b, const IndexWalk &w) { put32(b, w.leaves().front()->block * 512u, 0); },
         "empty below the root"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = sound;
        d.apply(bytes, good);
        const IndexWalk bad = walk_index_bytes(bytes);
        EXPECT_FALSE(bad.sound());
        EXPECT_NE(bad.report().find(d.fault), std::string::npos) << bad.report();
    }
}

}  // namespace
}  // namespace vexa::test
