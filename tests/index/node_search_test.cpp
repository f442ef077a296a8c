// The halving search inside a node against a walk from the first entry, the
// way the positions were found before: on many seeded nodes of every key
// kind, with runs of equal keys, equal key and record number pairs, nodes of
// one key only, -0 beside +0, NaNs of different bits, record numbers of 0,
// and full inner nodes whose pointer entry holds bytes no search may read.
#include "index/node_search.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tree_walker.h"

namespace vexa::test {
namespace {

using index::InsertPlace;
using index::Node;
using index::Order;
using index::SearchPlace;

// The walks the halving replaces, entry by entry from the first.
SearchPlace walked_search(const vxINDEX &e, const Node &node, int count, const uint8_t *key) {
    int i = 1;
    Order order = index::kLower;
    for (; i <= count; ++i) {
        order = index::compare(e, node.key(i), key);
        if (order != index::kLower) break;
    }
    return {i, order};
}

InsertPlace walked_insertion(const vxINDEX &e, const Node &node, int count, const uint8_t *key, int32_t recno) {
    for (int i = 1; i <= count; ++i) {
        const Order order = index::compare(e, node.key(i), key);
        if (order == index::kLower) continue;
        if (order == index::kEqual) {
            const int32_t r = node.recno(i);
            if (r != 0 && r < recno) continue;
            if (r == recno) return {i, true};
        }
        return {i, false};
    }
    return {count + 1, false};
}

int pick(std::mt19937 &rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

struct Kind {
    const char *name;
    bool numeric;
    int keylen;
};

// Keys from a small pool, so that equal keys are common.
std::string some_key(std::mt19937 &rng, const Kind &kind) {
    if (kind.numeric) {
        static const std::vector<std::string> pool = [] {
            std::vector<std::string> p;
            for (double d : {-3.0, -1.0, -0.0, 0.0, 0.5, 1.0, 2.0, 1e300, -1e300, 4.9e-324, -4.9e-324, HUGE_VAL,
                             -HUGE_VAL})
                p.push_back(key_of(d));
            p.push_back(key_of(std::nan("")));
            p.push_back(key_of(-std::nan("")));
            p.push_back(key_of(std::nan("5")));
            return p;
        }();
        return pool[static_cast<std::size_t>(pick(rng, 0, static_cast<int>(pool.size()) - 1))];
    }
    static const unsigned char bytes[] = {0x00, 0x20, 0x41, 0x42, 0x7F, 0x80, 0xFF};
    std::string key(static_cast<std::size_t>(kind.keylen), ' ');
    const int set = std::min(kind.keylen, 3);
    for (int i = 0; i < set; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(bytes[pick(rng, 0, 6)]);
    // Now and then the difference lies in the last byte.
    if (pick(rng, 0, 5) == 0) key.back() = static_cast<char>(bytes[pick(rng, 0, 6)]);
    return key;
}

int32_t some_recno(std::mt19937 &rng) {
    static const int32_t pool[] = {0, 1, 2, 3, 5, 8, 1000, INT32_MAX};
    return pool[pick(rng, 0, 7)];
}

struct Pair {
    std::string key;
    int32_t recno;
};

// Index order: by key, then by record number with 0 after every other.
bool before(bool numeric, const Pair &a, const Pair &b) {
    const int c = compare_keys(numeric, a.key, b.key);
    if (c != 0) return c < 0;
    const auto rank = [](int32_t r) { return r == 0 ? int64_t{INT64_MAX} : int64_t{r}; };
    return rank(a.recno) < rank(b.recno);
}

class NodeImage {
public:
    NodeImage(const Kind &kind) : bytes_(index::kNodeImage, 0) {
        e_.keylen = static_cast<uint8_t>(kind.keylen);
        e_.entsize = static_cast<uint8_t>((kind.keylen + 8 + 3) / 4 * 4);
        e_.maxkeys = static_cast<uint8_t>(ndx::kEntryRoom / e_.entsize);
        e_.numkey = kind.numeric ? ndx::kNumericKeys : ndx::kCharacterKeys;
    }

    // Lays the pairs down as keyed entries; an inner node gets children and
    // a pointer entry whose record number and key are `junk`.
    void lay(const std::vector<Pair> &pairs, bool inner, std::mt19937 &rng) {
        std::fill(bytes_.begin(), bytes_.end(), uint8_t{0});
        const Node n = node();
        n.set_count(static_cast<int>(pairs.size()));
        for (std::size_t i = 0; i < pairs.size(); ++i)
            index::write_entry(n.entry(static_cast<int>(i) + 1), inner ? static_cast<uint32_t>(i) + 2 : 0,
                               pairs[i].recno, reinterpret_cast<const uint8_t *>(pairs[i].key.data()), e_.keylen);
        if (inner) {
            uint8_t *pointer = n.entry(static_cast<int>(pairs.size()) + 1);
            for (int b = 0; b < e_.entsize; ++b) pointer[b] = static_cast<uint8_t>(pick(rng, 0, 255));
            n.set_child(static_cast<int>(pairs.size()) + 1, 99);
        }
    }

    Node node() { return Node{bytes_.data(), e_.entsize}; }
    const vxINDEX &index() const { return e_; }
    int maxkeys() const { return e_.maxkeys; }

private:
    vxINDEX e_;
    std::vector<uint8_t> bytes_;
};

// The keys a node is probed with: its own (numeric ones also as the other
// zero or another NaN), and fresh ones from the pool.
std::vector<std::string> probes_for(const std::vector<Pair> &pairs, const Kind &kind, std::mt19937 &rng) {
    std::vector<std::string> probes;
    for (const Pair &p : pairs) {
        probes.push_back(p.key);
        if (kind.numeric) {
            const double v = numeric_key(p.key);
            if (v == 0) probes.push_back(key_of(std::signbit(v) ? 0.0 : -0.0));
            if (std::isnan(v)) probes.push_back(key_of(std::nan("9")));
        }
    }
    for (int i = 0; i < 8; ++i) probes.push_back(some_key(rng, kind));
    return probes;
}

void PrintTo(const Kind &kind, std::ostream *os) { *os << kind.name; }

class NodeSearch : public ::testing::TestWithParam<Kind> {};

TEST_P(NodeSearch, HalvingFindsTheEntriesTheWalkFinds) {
    const Kind &kind = GetParam();
    std::mt19937 rng(static_cast<unsigned>(kind.keylen * 7 + kind.numeric));
    NodeImage image(kind);
    const int maxkeys = image.maxkeys();
    int compared = 0, same_found = 0, at_end = 0, inner_nodes = 0, one_key = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool inner = round % 3 == 0;
        // Empty, single, full and in-between nodes; an inner node may be
        // filled to maxkeys keyed entries, its pointer entry beyond.
        const int shape = round % 7;
        const int count = shape == 0 ? (inner ? 1 : 0) : shape == 1 ? 1 : shape == 2 ? maxkeys : pick(rng, 1, maxkeys);
        const bool all_equal = round % 5 == 1;
        std::vector<Pair> pairs;
        const std::string only = some_key(rng, kind);
        for (int i = 0; i < count; ++i) {
            std::string key = all_equal ? only : some_key(rng, kind);
            // A node of one key may hold both zeros or several NaNs: equal
            // keys with different bytes.
            if (all_equal && kind.numeric && pick(rng, 0, 2) == 0) {
                const double v = numeric_key(key);
                if (v == 0) key = key_of(-v);
                if (std::isnan(v)) key = key_of(std::nan("3"));
            }
            pairs.push_back({key, some_recno(rng)});
        }
        std::stable_sort(pairs.begin(), pairs.end(),
                         [&](const Pair &a, const Pair &b) { return before(kind.numeric, a, b); });
        image.lay(pairs, inner, rng);
        inner_nodes += inner;
        one_key += all_equal && count > 1;
        const Node node = image.node();
        for (const std::string &probe : probes_for(pairs, kind, rng)) {
            const auto *key = reinterpret_cast<const uint8_t *>(probe.data());
            const SearchPlace walked = walked_search(image.index(), node, count, key);
            const SearchPlace halved = index::first_not_below(image.index(), node, count, key);
            ASSERT_EQ(halved.pos, walked.pos) << "search, round " << round;
            const index::SoughtKey once = index::sought_key(image.index(), key);
            ASSERT_EQ(index::first_not_below_pos(image.index(), node, count, once), walked.pos)
                << "search with the key converted once, round " << round;
            if (walked.pos <= count) {
                ASSERT_EQ(halved.order, walked.order) << "search, round " << round;
            }
            at_end += walked.pos > count;
            std::vector<int32_t> recnos = {1, 2, 4, 1000, 1001, INT32_MAX};
            for (const Pair &p : pairs)
                if (p.recno > 0) recnos.push_back(p.recno);
            for (const int32_t recno : recnos) {
                const InsertPlace w = walked_insertion(image.index(), node, count, key, recno);
                const InsertPlace h = index::insertion_place(image.index(), node, count, key, recno);
                ASSERT_EQ(h.pos, w.pos) << "insertion of record " << recno << ", round " << round;
                ASSERT_EQ(h.same, w.same) << "insertion of record " << recno << ", round " << round;
                same_found += w.same;
                ++compared;
            }
        }
    }
    // The rounds must have met the cases they are about.
    EXPECT_GT(same_found, 1000);
    EXPECT_GT(at_end, 100);
    EXPECT_EQ(inner_nodes, 1000);
    EXPECT_GT(one_key, 300);
    EXPECT_GT(compared, 100000);
}

// Hand-picked nodes where the answer is known, not only compared: the
// leftmost of equal keys, the record number order under an equal key with 0
// last, and a numeric node where -0 and +0, and two NaNs, are one key each.
TEST(NodeSearchTies, TheLeftmostEqualKeyAndTheRecordNumberOrder) {
    std::mt19937 rng(5);
    NodeImage chars(Kind{"char", false, 1});
    chars.lay({{"A", 2}, {"B", 1}, {"B", 4}, {"B", 0}, {"C", 3}}, false, rng);
    const auto k = [](const char *s) { return reinterpret_cast<const uint8_t *>(s); };
    struct Case {
        const char *key;
        int32_t recno;
        int search_pos;
        int insert_pos;
        bool same;
    } cases[] = {
        {"@", 1, 1, 1, false}, {"A", 1, 1, 1, false}, {"A", 2, 1, 1, true},  {"A", 3, 1, 2, false},
        {"B", 1, 2, 2, true},  {"B", 2, 2, 3, false}, {"B", 4, 2, 3, true},  {"B", 9, 2, 4, false},
        {"C", 3, 5, 5, true},  {"C", 4, 5, 6, false}, {"D", 1, 6, 6, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.recno));
        EXPECT_EQ(index::first_not_below(chars.index(), chars.node(), 5, k(c.key)).pos, c.search_pos);
        const InsertPlace place = index::insertion_place(chars.index(), chars.node(), 5, k(c.key), c.recno);
        EXPECT_EQ(place.pos, c.insert_pos);
        EXPECT_EQ(place.same, c.same);
    }

    NodeImage numbers(Kind{"numeric", true, 8});
    numbers.lay({{key_of(-1.0), 1}, {key_of(-0.0), 1}, {key_of(0.0), 2}, {key_of(1.0), 1},
                 {key_of(std::nan("")), 1}, {key_of(std::nan("4")), 2}},
                false, rng);
    const Node node = numbers.node();
    const std::string plus_zero = key_of(0.0), minus_zero = key_of(-0.0), nan = key_of(-std::nan("8"));
    const auto u = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
    EXPECT_EQ(index::first_not_below(numbers.index(), node, 6, u(plus_zero)).pos, 2) << "+0 finds -0";
    EXPECT_EQ(index::first_not_below(numbers.index(), node, 6, u(minus_zero)).order, index::kEqual);
    EXPECT_EQ(index::insertion_place(numbers.index(), node, 6, u(minus_zero), 2).pos, 3);
    EXPECT_TRUE(index::insertion_place(numbers.index(), node, 6, u(minus_zero), 2).same) << "-0 holds +0's pair";
    EXPECT_EQ(index::first_not_below(numbers.index(), node, 6, u(nan)).pos, 5) << "any NaN finds the first";
    EXPECT_EQ(index::insertion_place(numbers.index(), node, 6, u(nan), 3).pos, 7) << "above every NaN pair";
    EXPECT_EQ(index::first_not_below(numbers.index(), node, 6, u(key_of(HUGE_VAL))).pos, 5) << "NaN above infinity";
}

// Character keys order as memcmp orders them, for every key length, with the
// first difference anywhere (in or across the eight-byte pieces the
// comparison takes) and bytes on both sides of 0x7F.
TEST(NodeSearchTies, CharacterKeysOrderAsUnsignedBytesAtEveryLength) {
    std::mt19937 rng(41);
    static const uint8_t bytes[] = {0x00, 0x01, 0x20, 0x7F, 0x80, 0xFE, 0xFF};
    int differences = 0;
    for (int n = 1; n <= ndx::kMaxKeyLength; ++n) {
        for (int round = 0; round < 400; ++round) {
            std::vector<uint8_t> a(static_cast<std::size_t>(n)), b;
            for (uint8_t &byte : a) byte = bytes[pick(rng, 0, 6)];
            b = a;
            // Up to two changed bytes, so that equal keys and single late
            // differences are common.
            for (int k = pick(rng, 0, 2); k > 0; --k) b[static_cast<std::size_t>(pick(rng, 0, n - 1))] = bytes[pick(rng, 0, 6)];
            const int c = std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n));
            const Order want = c < 0 ? index::kLower : c == 0 ? index::kEqual : index::kHigher;
            ASSERT_EQ(index::compare_bytes(a.data(), b.data(), n), want) << "length " << n << ", round " << round;
            differences += c != 0;
        }
    }
    EXPECT_GT(differences, 20000);
}

// A numeric key converted once for many comparisons orders every stored key
// as the comparison of the two keys' bytes does, the awkward values among
// them (both zeros, NaNs of other bits, infinities, the least subnormals),
// against each of them sought.
TEST(NodeSearchTies, ASoughtNumberOrdersStoredKeysAsTheKeyComparison) {
    NodeImage numbers(Kind{"numeric", true, 8});
    const vxINDEX &e = numbers.index();
    std::vector<std::string> keys;
    for (double d : {-HUGE_VAL, -1e300, -2.5, -1.0, -4.9e-324, -0.0, 0.0, 4.9e-324, 0.5, 1.0, 1e300, HUGE_VAL})
        keys.push_back(key_of(d));
    for (const char *bits : {"", "1", "12345"}) {
        keys.push_back(key_of(std::nan(bits)));
        keys.push_back(key_of(-std::nan(bits)));
    }
    const auto u = [](const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); };
    int equal = 0, lower = 0, higher = 0;
    for (const std::string &sought : keys) {
        const index::SoughtKey once = index::sought_key(e, u(sought));
        for (const std::string &stored : keys) {
            const Order want = index::compare(e, u(stored), u(sought));
            ASSERT_EQ(index::compare_sought(e, u(stored), once), want)
                << numeric_key(stored) << " against " << numeric_key(sought);
            equal += want == index::kEqual;
            lower += want == index::kLower;
            higher += want == index::kHigher;
        }
    }
    // The zeros are one key and the six NaNs another.
    EXPECT_EQ(equal, 10 + 2 * 2 + 6 * 6);
    EXPECT_EQ(lower, higher);
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, NodeSearch,
                         ::testing::Values(Kind{"Char1", false, 1}, Kind{"Char3", false, 3}, Kind{"Char4", false, 4},
                                           Kind{"Char7", false, 7},
                                           Kind{"Char8", false, 8}, Kind{"Char10", false, 10},
                                           Kind{"Char16", false, 16}, Kind{"Char17", false, 17},
                                           Kind{"Char100", false, 100}, Kind{"Numeric", true, 8}),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::test
