// Searching and moving: exact and nearest search, the current entry, steps
// both ways with their ends, on character and numeric indexes and on an empty
// one; the lowest record number of a key spread over several leaves; and what
// searches and scans read, seen through the seam's call record.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

enum class Op { tkey, ckey, nkey, pkey, rewind, fwd, reopen };

// One call and what it must give.  Keys are named by number: k1 to k4 (0 for
// none); a record number of -99 means the call must leave it untouched.
struct Step {
    Op op;
    int key;
    int status;
    int detail;  // 0: not looked at (SUCCESS)
    int want_key;
    int32_t want_recno;
};

constexpr int32_t kUntouched = -99;

struct KeyKind {
    const char *name;
    char type;
    int keylen;
    std::string (*key)(int);
};

std::string char_key(int k) { return "k" + std::to_string(k); }
std::string number_key(int k) { return key_of(k * 1.5); }

const KeyKind kKinds[] = {{"character", 'C', 2, char_key}, {"numeric", 'N', 8, number_key}};

const char *op_name(Op op) {
    switch (op) {
    case Op::tkey: return "vxtkey";
    case Op::ckey: return "vxckey";
    case Op::nkey: return "vxnkey";
    case Op::pkey: return "vxpkey";
    case Op::rewind: return "vxrewind";
    case Op::fwd: return "vxfwd";
    case Op::reopen: return "reopen";
    }
    return "?";
}

void run_script(const KeyKind &kind, const char *file, const std::vector<Step> &steps) {
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen(file, &h), SUCCESS);
    const int keylen = kind.type == 'C' ? kind.keylen : 8;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + op_name(s.op) +
                     (s.key ? " k" + std::to_string(s.key) : std::string()));
        std::string key(static_cast<std::size_t>(keylen), '#');
        const std::string untouched = key;
        int32_t recno = kUntouched;
        int status = SUCCESS;
        switch (s.op) {
        case Op::tkey: status = vxtkey(h, kind.key(s.key).data(), &recno); break;
        case Op::ckey: status = vxckey(h, key.data(), &recno); break;
        case Op::nkey: status = vxnkey(h, key.data(), &recno); break;
        case Op::pkey: status = vxpkey(h, key.data(), &recno); break;
        case Op::rewind: status = vxrewind(h); break;
        case Op::fwd: status = vxfwd(h); break;
        case Op::reopen:
            ASSERT_EQ(vxiclose(h), SUCCESS);
            status = vxiopen(file, &h);
            break;
        }
        EXPECT_EQ(status, s.status);
        if (s.detail != 0) {
            EXPECT_EQ(_vexaerr, s.detail);
        }
        EXPECT_EQ(recno, s.want_recno);
        if (s.op != Op::tkey) {
            EXPECT_EQ(key, s.want_key ? kind.key(s.want_key) : untouched);
        }
    }
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// k1 with records 2 and 7, and k3 with record 5.
TEST(KeySearch, FindStepAndReachBothEnds) {
    const std::vector<Step> steps = {
        {Op::pkey, 0, v_TOPKEY, 1810, 0, kUntouched},  // right after opening
        {Op::pkey, 0, v_TOPKEY, 1810, 0, kUntouched},
        {Op::reopen, 0, SUCCESS, 0, 0, kUntouched},
        {Op::nkey, 0, SUCCESS, 0, 1, 2},  // right after opening: the first entry
        {Op::tkey, 1, SUCCESS, 0, 0, 2},  // the lowest record of k1
        {Op::ckey, 0, SUCCESS, 0, 1, 2},
        {Op::nkey, 0, SUCCESS, 0, 1, 7},
        {Op::nkey, 0, SUCCESS, 0, 3, 5},
        {Op::nkey, 0, v_ENDKEY, 2010, 0, kUntouched},
        {Op::nkey, 0, v_ENDKEY, 2010, 0, kUntouched},
        {Op::ckey, 0, v_ENDKEY, 1902, 0, kUntouched},
        {Op::pkey, 0, SUCCESS, 0, 3, 5},  // back from the end: the last entry
        {Op::tkey, 2, v_MAYBE, 2602, 0, 5},  // absent: on the next greater key
        {Op::ckey, 0, SUCCESS, 0, 3, 5},
        {Op::pkey, 0, SUCCESS, 0, 1, 7},
        {Op::tkey, 4, v_ENDKEY, 2603, 0, kUntouched},  // above every key
        {Op::ckey, 0, v_ENDKEY, 1902, 0, kUntouched},
        {Op::nkey, 0, v_ENDKEY, 2010, 0, kUntouched},
        {Op::pkey, 0, SUCCESS, 0, 3, 5},
        {Op::tkey, 0, v_MAYBE, 2602, 0, 2},  // below every key
        {Op::ckey, 0, SUCCESS, 0, 1, 2},
        {Op::pkey, 0, v_TOPKEY, 1810, 0, kUntouched},
        {Op::pkey, 0, v_TOPKEY, 1810, 0, kUntouched},
        {Op::ckey, 0, v_TOPKEY, 1901, 0, kUntouched},
        {Op::nkey, 0, SUCCESS, 0, 1, 2},  // forward again from before the first
        {Op::tkey, 3, SUCCESS, 0, 0, 5},
        {Op::rewind, 0, SUCCESS, 0, 0, kUntouched},
        {Op::ckey, 0, v_TOPKEY, 1901, 0, kUntouched},
        {Op::pkey, 0, v_TOPKEY, 1810, 0, kUntouched},
        {Op::nkey, 0, SUCCESS, 0, 1, 2},
        {Op::fwd, 0, SUCCESS, 0, 0, kUntouched},
        {Op::ckey, 0, v_ENDKEY, 1902, 0, kUntouched},
        {Op::nkey, 0, v_ENDKEY, 2010, 0, kUntouched},
        {Op::pkey, 0, SUCCESS, 0, 3, 5},
        {Op::pkey, 0, SUCCESS, 0, 1, 7},
        {Op::pkey, 0, SUCCESS, 0, 1, 2},
        {Op::pkey, 0, v_TOPKEY, 1810, 0, kUntouched},
    };
    for (const KeyKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        ASSERT_EQ(vxicreat("S.NDX", "K", static_cast<uint8_t>(kind.keylen), kind.type), SUCCESS);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("S.NDX", &h), SUCCESS);
        ASSERT_EQ(vxakey(h, kind.key(1).data(), 7), SUCCESS);
        ASSERT_EQ(vxakey(h, kind.key(3).data(), 5), SUCCESS);
        ASSERT_EQ(vxakey(h, kind.key(1).data(), 2), SUCCESS);
        ASSERT_EQ(vxiclose(h), SUCCESS);
        run_script(kind, "S.NDX", steps);
    }
}

TEST(KeySearch, AnEmptyIndexHasNoEntryToFindOrStepTo) {
    const std::vector<Step> steps = {
        {Op::tkey, 1, v_NOKEY, 2601, 0, kUntouched},
        // The search left no position on an entry: there is no current key.
        {Op::ckey, 0, v_NOKEY, 1903, 0, kUntouched},
        {Op::rewind, 0, SUCCESS, 0, 0, kUntouched},
        {Op::nkey, 0, v_NOKEY, 2020, 0, kUntouched},
        {Op::nkey, 0, v_NOKEY, 2020, 0, kUntouched},
        {Op::ckey, 0, v_TOPKEY, 1901, 0, kUntouched},
        {Op::fwd, 0, SUCCESS, 0, 0, kUntouched},
        {Op::pkey, 0, v_NOKEY, 1820, 0, kUntouched},
        {Op::fwd, 0, SUCCESS, 0, 0, kUntouched},
        {Op::ckey, 0, v_ENDKEY, 1902, 0, kUntouched},
        {Op::reopen, 0, SUCCESS, 0, 0, kUntouched},
        {Op::pkey, 0, v_TOPKEY, 1810, 0, kUntouched},
        {Op::nkey, 0, v_NOKEY, 2020, 0, kUntouched},
        {Op::tkey, 1, v_NOKEY, 2601, 0, kUntouched},
        {Op::nkey, 0, v_NOKEY, 2020, 0, kUntouched},
        {Op::tkey, 1, v_NOKEY, 2601, 0, kUntouched},
        {Op::pkey, 0, v_NOKEY, 1820, 0, kUntouched},
    };
    for (const KeyKind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        ASSERT_EQ(vxicreat("E.NDX", "K", static_cast<uint8_t>(kind.keylen), kind.type), SUCCESS);
        run_script(kind, "E.NDX", steps);
    }
}

// An index holding one key under many record numbers, with other keys around
// it.  The key's entries fill several leaves; the search goes down the
// leftmost subtree that can hold it and finds its lowest record number.
TEST(KeySearch, TheLowestRecordOfAKeySpreadOverSeveralLeavesIsFound) {
    struct Case {
        const char *name;
        char type;
        int keylen;
        int records;
    };
    for (const Case c : {Case{"character, 28 keys a node", 'C', 10, 150}, Case{"character, 4 keys a node", 'C', 100, 60},
                         Case{"numeric, 31 keys a node", 'N', 8, 200}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(vxicreat("L.NDX", "K", static_cast<uint8_t>(c.keylen), c.type), SUCCESS);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("L.NDX", &h), SUCCESS);
        const int keylen = c.type == 'C' ? c.keylen : 8;
        auto key = [&](int k) { return c.type == 'C' ? numbered(k, keylen) : key_of(k); };
        std::vector<int32_t> recnos(static_cast<std::size_t>(c.records));
        std::iota(recnos.begin(), recnos.end(), 10);
        std::mt19937 rng(3);
        std::shuffle(recnos.begin(), recnos.end(), rng);
        for (int k = 1; k <= 30; k += 2) ASSERT_EQ(vxakey(h, key(k).data(), 1000 + k), SUCCESS);
        for (const int32_t r : recnos) ASSERT_EQ(vxakey(h, key(16).data(), r), SUCCESS);
        ASSERT_EQ(vxiclose(h), SUCCESS);
        const IndexWalk walk = walk_index("L.NDX");
        ASSERT_TRUE(walk.sound()) << walk.report();
        int leaves = 0;
        for (const WalkedNode *leaf : walk.leaves())
            leaves += std::any_of(leaf->entries.begin(), leaf->entries.end(),
                                  [&](const KeyEntry &e) { return e.key == key(16); });
        ASSERT_GE(leaves, 3);

        ASSERT_EQ(vxiopen("L.NDX", &h), SUCCESS);
        for (int round = 0; round < 2; ++round) {  // cold, then along the cached path
            int32_t recno = 0;
            EXPECT_EQ(vxtkey(h, key(16).data(), &recno), SUCCESS);
            EXPECT_EQ(recno, 10);
            std::string k(static_cast<std::size_t>(keylen), '\0');
            ASSERT_EQ(vxpkey(h, k.data(), &recno), SUCCESS);
            EXPECT_EQ(k, key(15));
            EXPECT_EQ(recno, 1015);
            EXPECT_EQ(vxtkey(h, key(14).data(), &recno), v_MAYBE);
            EXPECT_EQ(recno, 1015);
            EXPECT_EQ(vxtkey(h, key(16).data(), &recno), SUCCESS);
            EXPECT_EQ(recno, 10);
            for (int32_t want = 11; want < 10 + c.records; ++want) {
                ASSERT_EQ(vxnkey(h, k.data(), &recno), SUCCESS);
                ASSERT_EQ(recno, want);
            }
            ASSERT_EQ(vxnkey(h, k.data(), &recno), SUCCESS);
            EXPECT_EQ(k, key(17));
        }
        ASSERT_EQ(vxiclose(h), SUCCESS);
    }
}

// Numeric keys compare as numbers: -0 and +0 are one key, and so are all
// NaNs, which sort above every number.  A search or removal with either form
// meets the entry stored with the other; the entry keeps its own bytes.
TEST(KeySearch, BothZerosAreOneKeyAndAllNaNsAnother) {
    TempDir dir;
    ASSERT_EQ(vxicreat("Z.NDX", "K", 8, 'N'), SUCCESS);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("Z.NDX", &h), SUCCESS);
    const std::string minus_zero = key_of(-0.0), plus_zero = key_of(0.0);
    const std::string nan = key_of(std::nan("")), other_nan = key_of(-std::nan("5"));
    ASSERT_NE(minus_zero, plus_zero);
    ASSERT_NE(nan, other_nan);
    ASSERT_EQ(vxakey(h, minus_zero.data(), 1), SUCCESS);
    ASSERT_EQ(vxakey(h, nan.data(), 2), SUCCESS);
    ASSERT_EQ(vxakey(h, key_of(HUGE_VAL).data(), 3), SUCCESS);
    ASSERT_EQ(vxakey(h, plus_zero.data(), 1), SUCCESS) << "the pair is present already";
    ASSERT_EQ(vxakey(h, other_nan.data(), 4), SUCCESS);

    const Scan scan = scan_index(h, 8, true);
    const std::vector<KeyEntry> expected = {{minus_zero, 1}, {key_of(HUGE_VAL), 3}, {nan, 2}, {other_nan, 4}};
    EXPECT_TRUE(scan.entries == expected);

    std::string key(8, '\0');
    int32_t recno = 0;
    EXPECT_EQ(vxtkey(h, plus_zero.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 1);
    ASSERT_EQ(vxckey(h, key.data(), &recno), SUCCESS);
    EXPECT_EQ(key, minus_zero) << "the stored bytes";
    EXPECT_EQ(vxtkey(h, other_nan.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 2) << "the lowest record of the NaN key";
    EXPECT_EQ(vxtkey(h, key_of(1e308).data(), &recno), v_MAYBE);
    EXPECT_EQ(recno, 3);

    EXPECT_EQ(vxrmvkey(h, plus_zero.data(), 1), SUCCESS);
    EXPECT_EQ(vxrmvkey(h, other_nan.data(), 2), SUCCESS);
    EXPECT_EQ(vxrmvkey(h, nan.data(), 4), SUCCESS);
    EXPECT_EQ(vxrmvkey(h, nan.data(), 4), v_NOKEY);
    const Scan left = scan_index(h, 8, true);
    EXPECT_TRUE(left.entries == (std::vector<KeyEntry>{{key_of(HUGE_VAL), 3}}));
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// A random walk of steps both ways over a numeric index of several leaves,
// with searches, additions and removals between them: after every call the
// key handed over and the current key are those of a model's entry.  An
// addition of a pair already present, given as -0 where +0 is stored, leaves
// the given bytes as the current key; the step after it hands over the stored
// bytes again.
TEST(KeySearch, TheCurrentKeyFollowsStepsInsideAndAcrossLeaves) {
    TempDir dir;
    ASSERT_EQ(vxicreat("W.NDX", "K", 8, 'N'), SUCCESS);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("W.NDX", &h), SUCCESS);
    std::vector<KeyEntry> model;  // in index order
    for (int i = -60; i <= 60; ++i) {
        const KeyEntry pair{key_of(i == 0 ? 0.0 : i * 0.5), 100 + i};
        ASSERT_EQ(vxakey(h, pair.key.data(), pair.recno), SUCCESS);
        model.push_back(pair);
    }
    const std::string minus_zero = key_of(-0.0);
    std::mt19937 rng(23);
    // -1 before the first entry, model.size() after the last.
    int at = -1;
    ASSERT_EQ(vxrewind(h), SUCCESS);
    int inside = 0, ends = 0;
    for (int op = 0; op < 3000; ++op) {
        SCOPED_TRACE("operation " + std::to_string(op));
        std::string key(8, '#');
        int32_t recno = -1;
        const int what = std::uniform_int_distribution<int>(0, 99)(rng);
        const int n = static_cast<int>(model.size());
        if (what < 3) {
            // The pair of key 0, given as -0.
            const auto zero = std::find(model.begin(), model.end(), KeyEntry{key_of(0.0), 100});
            ASSERT_EQ(vxakey(h, minus_zero.data(), 100), SUCCESS);
            at = static_cast<int>(zero - model.begin());
            ASSERT_EQ(vxckey(h, key.data(), &recno), SUCCESS);
            EXPECT_EQ(key, minus_zero);
            EXPECT_EQ(recno, 100);
            continue;
        }
        if (what < 5 && n > 10) {
            // A removal: the position goes before the first key.
            const int gone = std::uniform_int_distribution<int>(0, n - 1)(rng);
            if (model[static_cast<std::size_t>(gone)].recno == 100) continue;
            ASSERT_EQ(vxrmvkey(h, model[static_cast<std::size_t>(gone)].key.data(),
                               model[static_cast<std::size_t>(gone)].recno),
                      SUCCESS);
            model.erase(model.begin() + gone);
            at = -1;
            EXPECT_EQ(vxckey(h, key.data(), &recno), v_TOPKEY);
            continue;
        }
        if (what < 8) {
            const int to = std::uniform_int_distribution<int>(0, n - 1)(rng);
            ASSERT_EQ(vxtkey(h, model[static_cast<std::size_t>(to)].key.data(), &recno), SUCCESS);
            // The leftmost entry of the key: every key is here once.
            at = to;
        } else {
            const bool forward = what < 54;
            const int16_t status = forward ? vxnkey(h, key.data(), &recno) : vxpkey(h, key.data(), &recno);
            const int next = forward ? std::min(at + 1, n) : std::max(at - 1, -1);
            if (next == n || next == -1) {
                EXPECT_EQ(status, forward ? v_ENDKEY : v_TOPKEY);
                EXPECT_EQ(_vexaerr, forward ? 2010 : 1810);
                EXPECT_EQ(recno, -1);
                at = next;
                ++ends;
                continue;
            }
            ASSERT_EQ(status, SUCCESS);
            at = next;
            EXPECT_TRUE((KeyEntry{key, recno} == model[static_cast<std::size_t>(at)]));
            ++inside;
        }
        std::string current(8, '#');
        int32_t current_recno = -1;
        ASSERT_EQ(vxckey(h, current.data(), &current_recno), SUCCESS);
        EXPECT_TRUE((KeyEntry{current, current_recno} == model[static_cast<std::size_t>(at)]));
    }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(ends, 20);
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// Block numbers of the nodes read during the calls recorded: each 512-byte
// read, at the offset of the seek before it.
std::vector<uint32_t> blocks_read(const FaultPlan &plan) {
    std::vector<uint32_t> blocks;
    int64_t at = -1;
    for (const CallRecord &c : plan.calls()) {
        if (c.kind == Call::seek) at = c.result;
        if (c.kind == Call::read) {
            EXPECT_EQ(c.asked, 512);
            EXPECT_EQ(at % 512, 0);
            blocks.push_back(static_cast<uint32_t>(at / 512));
            at += c.asked;
        }
    }
    return blocks;
}

std::set<uint32_t> all_nodes(const IndexWalk &w) {
    std::set<uint32_t> out;
    for (const auto &[block, node] : w.nodes) out.insert(block);
    return out;
}

// An index of random keys, and the same after random removals, which leave
// leaves at different depths.
void build_scanned_index(const char *file, int keylen, int keys, bool thin_out) {
    ASSERT_EQ(vxicreat(file, "K", static_cast<uint8_t>(keylen), 'C'), SUCCESS);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen(file, &h), SUCCESS);
    std::mt19937 rng(5);
    std::vector<int> order(static_cast<std::size_t>(keys));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), rng);
    for (const int k : order) ASSERT_EQ(vxakey(h, numbered(k, keylen).data(), k), SUCCESS);
    if (thin_out) {
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t i = 0; i < order.size() * 2 / 3; ++i)
            ASSERT_EQ(vxrmvkey(h, numbered(order[i], keylen).data(), order[i]), SUCCESS);
    }
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

TEST(KeySearch, AScanEitherWayReadsEachNodeOnce) {
    struct Case {
        const char *name;
        int keylen;
        int keys;
        bool thin_out;
    };
    for (const Case c : {Case{"keys of 50 bytes", 50, 300, false}, Case{"keys of 100 bytes", 100, 120, false},
                         Case{"keys of 100 bytes, two thirds removed", 100, 240, true}}) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (forward ? ", forward" : ", backward"));
            TempDir dir;
            ASSERT_NO_FATAL_FAILURE(build_scanned_index("N.NDX", c.keylen, c.keys, c.thin_out));
            const IndexWalk walk = walk_index("N.NDX");
            ASSERT_TRUE(walk.sound()) << walk.report();
            ASSERT_GE(walk.height, 3);
            if (c.thin_out) {
                std::set<int> depths;
                for (const WalkedNode *leaf : walk.leaves()) depths.insert(leaf->depth);
                EXPECT_GE(depths.size(), 2u) << "leaves at different depths";
            }
            vxINDEX *h = nullptr;
            ASSERT_EQ(vxiopen("N.NDX", &h), SUCCESS);
            FaultPlan plan;
            const Scan scan = scan_index(h, c.keylen, forward);
            EXPECT_TRUE(scan.entries == walk.all);
            std::vector<uint32_t> read = blocks_read(plan);
            const std::set<uint32_t> distinct(read.begin(), read.end());
            EXPECT_EQ(read.size(), distinct.size()) << "a node was read twice";
            EXPECT_EQ(distinct, all_nodes(walk));
            EXPECT_EQ(plan.count(Call::write), 0);
            EXPECT_EQ(plan.live_blocks(), static_cast<int64_t>(walk.height)) << "one buffer per level";
            ASSERT_EQ(vxiclose(h), SUCCESS);
        }
    }
}

// A key of `keylen` bytes for number i (0 to 254): distinct in its first
// byte or two, and with every other byte depending on i and its place, so that
// a copy that moves too few, too many or shifted bytes shows.
std::string patterned_key(int i, int keylen) {
    std::string key(static_cast<std::size_t>(keylen), '\0');
    if (keylen == 1) {
        key[0] = static_cast<char>(i + 1);
        return key;
    }
    key[0] = static_cast<char>('!' + i / 90);
    key[1] = static_cast<char>('!' + i % 90);
    for (int j = 2; j < keylen; ++j) key[static_cast<std::size_t>(j)] = static_cast<char>(1 + (i * 31 + j * 17) % 254);
    return key;
}

// Every key length: each step, across every leaf boundary and both ways,
// writes exactly the key's bytes into the caller's buffer and nothing around
// them (no terminator either), and the end leaves the buffer as it was.  The
// same handle then takes an addition and a removal and is scanned again.
TEST(KeySearch, StepsWriteExactlyTheKeyBytesAtEveryLengthAndLeafBoundary) {
    constexpr std::size_t kGuard = 24;
    constexpr char kGuardByte = static_cast<char>(0xA5);
    for (int keylen = 1; keylen <= 100; ++keylen) {
        SCOPED_TRACE("key length " + std::to_string(keylen));
        TempDir dir;
        ASSERT_EQ(vxicreat("G.NDX", "K", static_cast<uint8_t>(keylen), 'C'), SUCCESS);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("G.NDX", &h), SUCCESS);
        // Enough keys for four or more leaves at every length.
        const int per_node = 508 / (((keylen + 8) + 3) / 4 * 4);
        const int keys = std::min(254, 4 * per_node + 5);
        std::vector<int> order(static_cast<std::size_t>(keys));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(keylen)));
        std::vector<KeyEntry> model;
        for (const int i : order) {
            ASSERT_EQ(vxakey(h, patterned_key(i, keylen).data(), i + 1), SUCCESS);
            model.push_back(KeyEntry{patterned_key(i, keylen), i + 1});
        }
        const auto scan_both_ways = [&](const char *when) {
            SCOPED_TRACE(when);
            std::vector<KeyEntry> sorted = model;
            std::sort(sorted.begin(), sorted.end(),
                      [](const KeyEntry &a, const KeyEntry &b) { return a.key < b.key; });
            for (const bool forward : {true, false}) {
                SCOPED_TRACE(forward ? "forward" : "backward");
                ASSERT_EQ(forward ? vxrewind(h) : vxfwd(h), SUCCESS);
                std::string buffer(kGuard + static_cast<std::size_t>(keylen) + kGuard, kGuardByte);
                char *key = buffer.data() + kGuard;
                std::string before = buffer;
                for (std::size_t n = 0; n <= sorted.size(); ++n) {
                    int32_t recno = kUntouched;
                    const int16_t status = forward ? vxnkey(h, key, &recno) : vxpkey(h, key, &recno);
                    if (n == sorted.size()) {
                        EXPECT_EQ(status, forward ? v_ENDKEY : v_TOPKEY);
                        EXPECT_EQ(_vexaerr, forward ? 2010 : 1810);
                        EXPECT_EQ(recno, kUntouched);
                        EXPECT_EQ(buffer, before) << "the end wrote to the buffer";
                        break;
                    }
                    ASSERT_EQ(status, SUCCESS) << "entry " << n;
                    const KeyEntry &want = sorted[forward ? n : sorted.size() - 1 - n];
                    std::string expected = before;
                    expected.replace(kGuard, static_cast<std::size_t>(keylen), want.key);
                    ASSERT_EQ(buffer, expected) << "entry " << n;
                    EXPECT_EQ(recno, want.recno);
                    before = buffer;
                }
            }
        };
        ASSERT_NO_FATAL_FAILURE(scan_both_ways("as added"));
        // Half-way through a scan, a removal and an addition on the same handle.
        ASSERT_EQ(vxrewind(h), SUCCESS);
        char ignored[100];
        int32_t recno = 0;
        for (int i = 0; i < keys / 2; ++i) ASSERT_EQ(vxnkey(h, ignored, &recno), SUCCESS);
        ASSERT_EQ(vxrmvkey(h, model[3].key.data(), model[3].recno), SUCCESS);
        model.erase(model.begin() + 3);
        ASSERT_EQ(vxakey(h, patterned_key(254, keylen).data(), 255), SUCCESS);
        model.push_back(KeyEntry{patterned_key(254, keylen), 255});
        ASSERT_NO_FATAL_FAILURE(scan_both_ways("after a removal and an addition"));
        ASSERT_EQ(vxiclose(h), SUCCESS);
    }
}

TEST(KeySearch, SearchesAlongTheCachedPathReadNothing) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(build_scanned_index("P.NDX", 100, 120, false));
    const IndexWalk walk = walk_index("P.NDX");
    ASSERT_GE(walk.height, 4);
    // A leaf with at least two entries, and a leaf next to it in key order
    // under the same parent.
    const WalkedNode *leaf = nullptr;
    for (const WalkedNode *l : walk.leaves()) {
        const WalkedNode &parent = walk.nodes.at(l->parent);
        if (l->entries.size() >= 2 && l->parent_entry < static_cast<int>(parent.children.size())) {
            leaf = l;
            break;
        }
    }
    ASSERT_NE(leaf, nullptr);
    const WalkedNode &sibling = walk.nodes.at(walk.nodes.at(leaf->parent).children[static_cast<std::size_t>(leaf->parent_entry)]);
    ASSERT_FALSE(sibling.inner);
    const KeyEntry &first = leaf->entries.front();
    const KeyEntry &second = leaf->entries[1];

    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("P.NDX", &h), SUCCESS);
    FaultPlan plan;
    int32_t recno = 0;
    ASSERT_EQ(vxtkey(h, first.key.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, first.recno);
    EXPECT_EQ(plan.count(Call::read), leaf->depth + 1) << "one node a level";

    plan.reset_record();
    ASSERT_EQ(vxtkey(h, first.key.data(), &recno), SUCCESS);
    ASSERT_EQ(vxtkey(h, second.key.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, second.recno);
    std::string key(100, '\0');
    ASSERT_EQ(vxpkey(h, key.data(), &recno), SUCCESS);
    EXPECT_TRUE((KeyEntry{key, recno} == first));
    ASSERT_EQ(vxnkey(h, key.data(), &recno), SUCCESS);
    EXPECT_TRUE((KeyEntry{key, recno} == second));
    EXPECT_TRUE(plan.calls().empty()) << "searches and steps within the cached leaf make no call";

    // The next leaf under the same parent costs one read: only the leaf level
    // changes.
    ASSERT_EQ(vxtkey(h, sibling.entries.front().key.data(), &recno), SUCCESS);
    EXPECT_EQ(blocks_read(plan), std::vector<uint32_t>{sibling.block});
    plan.reset_record();
    ASSERT_EQ(vxtkey(h, sibling.entries.front().key.data(), &recno), SUCCESS);
    EXPECT_TRUE(plan.calls().empty());
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// Failures of the calls a search or a step makes, each in turn, on keys 1 to
// 8 (maxkeys 4: leaves {1 2}, {3 4}, {5 6 7 8} under root 3).  The failing
// step's status and detail come back and the position is before the first
// key; the change made before the call, waiting in the path, still reaches
// the file at the close, whichever write-back or read failed.
struct SearchFaultRow {
    const char *injection;
    int status;
    int detail;
};

struct SearchFaultCase {
    const char *name;
    std::function<void(vxINDEX *)> before;  // outside the plan, on the open index
    std::function<int(vxINDEX *, std::string &, int32_t &)> call;
    std::vector<KeyEntry> changed;  // the file's entries with the change made
    std::vector<SearchFaultRow> rows;
};

std::vector<KeyEntry> numbered_entries(std::initializer_list<int> gone, std::vector<KeyEntry> extra = {}) {
    IndexModel model(EntryLess{false});
    for (int i = 1; i <= 8; ++i)
        if (std::find(gone.begin(), gone.end(), i) == gone.end()) model.insert({numbered(i, 100), i});
    for (const KeyEntry &e : extra) model.insert(e);
    return entries_of(model);
}

// A step that leaves a dirty leaf writes it back first; its old image goes to
// the journal before that (buffers taken, the journal created and written:
// its header and one record, the leaf's bytes from the block cache), and a
// failure there fails the write-back it guards.  Then the leaf is written and
// the next one read.
std::vector<SearchFaultRow> leave_dirty_leaf_rows() {
    // The leaf left goes into the block cache as a dirty block, written only
    // by a flush or close: the step's one call to the file is the next
    // leaf's read.
    return {{"fail seek #1", v_ERROR, 2704},
            {"fail read #1", v_ERROR, 2705}};
}

TEST(KeySearch, FailuresPassThroughLeaveThePositionBeforeTheFirstKeyAndKeepWaitingChanges) {
    const std::vector<SearchFaultCase> cases = {
        {"a search in a newly opened index",
         [](vxINDEX *) {},
         [](vxINDEX *h, std::string &, int32_t &recno) { return vxtkey(h, numbered(5, 100).data(), &recno); },
         numbered_entries({}),
         {{"fail allocate #1", 12, 2703},
          {"fail seek #1", v_ERROR, 2704},
          {"fail read #1", v_ERROR, 2705},
          {"fail allocate #2", 12, 2703},
          {"fail seek #2", v_ERROR, 2704},
          {"fail read #2", v_ERROR, 2705}}},
        {"a step forward into the next leaf, keeping the changed one it leaves",
         [](vxINDEX *h) { ASSERT_EQ(vxakey(h, numbered(1, 100).data(), 9), SUCCESS); },
         [](vxINDEX *h, std::string &key, int32_t &recno) {
             EXPECT_EQ(vxnkey(h, key.data(), &recno), SUCCESS);  // 0002, in the same leaf
             return vxnkey(h, key.data(), &recno);
         },
         numbered_entries({}, {{numbered(1, 100), 9}}),
         leave_dirty_leaf_rows()},
        {"a step back into the leaf before, keeping the changed one it leaves",
         [](vxINDEX *h) {
             int32_t recno = 0;
             ASSERT_EQ(vxrmvkey(h, numbered(6, 100).data(), 6), SUCCESS);
             ASSERT_EQ(vxtkey(h, numbered(5, 100).data(), &recno), SUCCESS);
         },
         [](vxINDEX *h, std::string &key, int32_t &recno) { return vxpkey(h, key.data(), &recno); },
         numbered_entries({6}),
         leave_dirty_leaf_rows()},
    };
    for (const SearchFaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        vxINDEX *h = nullptr;
        std::vector<std::string> seen;
        sweep_faults(
            [&] {
                if (h != nullptr) vxiclose(h);
                h = nullptr;
                ASSERT_EQ(vxicreat("F.NDX", "K", 100, 'C'), SUCCESS);
                ASSERT_EQ(vxiopen("F.NDX", &h), SUCCESS);
                for (int i = 1; i <= 8; ++i) ASSERT_EQ(vxakey(h, numbered(i, 100).data(), i), SUCCESS);
                ASSERT_EQ(vxiclose(h), SUCCESS);
                ASSERT_EQ(vxiopen("F.NDX", &h), SUCCESS);
                c.before(h);
            },
            [&](FaultPlan &plan, const Injection *injection) {
                std::string key(100, '\0');
                int32_t recno = 0;
                const int status = c.call(h, key, recno);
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
                if (!injection->persistent) seen.push_back(single.describe());
                const auto row = std::find_if(c.rows.begin(), c.rows.end(), [&](const SearchFaultRow &r) {
                    return single.describe() == r.injection;
                });
                ASSERT_NE(row, c.rows.end()) << "a call no row expects";
                EXPECT_EQ(status, row->status);
                if (row->status != SUCCESS) {
                    EXPECT_EQ(_vexaerr, row->detail);
                    EXPECT_EQ(vxckey(h, key.data(), &recno), v_TOPKEY);
                    ASSERT_EQ(vxnkey(h, key.data(), &recno), SUCCESS);
                    EXPECT_EQ(key, numbered(1, 100));
                    EXPECT_EQ(recno, 1);
                }
                ASSERT_EQ(vxiclose(h), SUCCESS);
                h = nullptr;
                const IndexWalk walk = walk_index("F.NDX");
                ASSERT_TRUE(walk.sound()) << walk.report();
                EXPECT_TRUE(walk.all == c.changed);
            });
        if (h != nullptr) vxiclose(h);
        std::vector<std::string> rows;
        for (const SearchFaultRow &r : c.rows) rows.push_back(r.injection);
        std::sort(rows.begin(), rows.end());
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, rows) << "the call made other calls than expected";
    }
}

}  // namespace
}  // namespace vexa::test
