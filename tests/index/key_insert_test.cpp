// Adding keys: where splits cut a node, the root split, pairs already present,
// equal keys, refused record numbers, the position left on the new entry
// (checked after every addition of long random runs), and every failing call
// of a split, each leaving an index that reopens as a sound tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "index/index_table.h"
#include "journal_calls.h"
#include "ndx_fixture.h"
#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {
namespace {

using ndx::OpenIndex;

TEST(KeyInsert, NinthAscendingKeyOfFiftyBytesSplitsTheRootLeaf) {
    TempDir dir;
    OpenIndex ix("A.NDX", 'C', 50);
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(ix.add(numbered(i, 50), i), SUCCESS);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(ix.bytes().size(), 1024u) << "eight keys fit the root leaf";
    ASSERT_EQ(ix.add(numbered(9, 50), 9), SUCCESS);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    const Bytes b = ix.bytes();
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(ndx::header_of(b).root, 3u);
    EXPECT_EQ(ndx::header_of(b).next, 4u);
    EXPECT_EQ(ndx::node_count(b, 1), 4u);
    EXPECT_EQ(ndx::node_count(b, 2), 5u);
    EXPECT_EQ(ndx::node_count(b, 3), 1u);
    // The root: entry 1 leads to node 1 with its greatest entry, the pointer
    // entry to node 2.
    const std::size_t root = 3 * 512 + 4;
    EXPECT_EQ(ndx::u32(b, root), 1u);
    EXPECT_EQ(ndx::u32(b, root + 4), 4u);
    EXPECT_EQ(ndx::text(b, root + 8, 50), numbered(4, 50));
    EXPECT_EQ(ndx::u32(b, root + 58), 2u);
    const IndexWalk walk = walk_index("A.NDX");
    ASSERT_TRUE(walk.sound()) << walk.report();
    EXPECT_EQ(walk.all.size(), 9u);
}

struct SplitCase {
    char type;
    int keylen;
    int full;      // entries of the full leaf
    int position;  // where the extra entry goes, 1 .. full + 1
    uint32_t left, right;
};

// A full leaf of keys 10, 20, ...; one more key lands at `position`.
TEST(KeyInsert, SplitsCutTheNodeByThePositionOfTheNewEntry) {
    std::vector<SplitCase> cases;
    for (int p = 1; p <= 9; ++p) cases.push_back({'C', 50, 8, p, p <= 4 ? 5u : 4u, p <= 4 ? 4u : 5u});
    for (int p = 1; p <= 32; ++p) cases.push_back({'N', 8, 31, p, p == 16 ? 15u : 16u, p == 16 ? 17u : 16u});
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " position " + std::to_string(c.position));
        TempDir dir;
        OpenIndex ix("S.NDX", c.type, c.keylen);
        auto key = [&](int value) {
            return c.type == 'N' ? key_of(value) : padded(std::string(1, 'a') + std::to_string(1000 + value), c.keylen);
        };
        for (int i = 1; i <= c.full; ++i) ASSERT_EQ(ix.add(key(10 * i), i), SUCCESS);
        ASSERT_EQ(ix.add(key(10 * c.position - 5), 99), SUCCESS);
        ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
        const Bytes b = ix.bytes();
        EXPECT_EQ(ndx::header_of(b).root, 3u);
        EXPECT_EQ(ndx::node_count(b, 1), c.left);
        EXPECT_EQ(ndx::node_count(b, 2), c.right);
        const IndexWalk walk = walk_index("S.NDX");
        ASSERT_TRUE(walk.sound()) << walk.report();
        EXPECT_EQ(walk.all.size(), static_cast<std::size_t>(c.full + 1));
    }
}

TEST(KeyInsert, APairAlreadyPresentWritesNothingAndIsTheNewPosition) {
    TempDir dir;
    OpenIndex ix("P.NDX", 'C', 100);
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(ix.add(numbered(i, 100), i), SUCCESS);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    const Bytes before = ix.bytes();
    ASSERT_EQ(vxrewind(ix.h()), SUCCESS);
    {
        FaultPlan plan;
        EXPECT_EQ(ix.add(numbered(7, 100), 7), SUCCESS);
        EXPECT_EQ(vxiflsh(ix.h()), SUCCESS);
        EXPECT_EQ(plan.count(Call::write), 0);
    }
    EXPECT_EQ(ix.bytes(), before);
    char key[100];
    int32_t recno = 0;
    ASSERT_EQ(vxckey(ix.h(), key, &recno), SUCCESS);
    EXPECT_EQ(std::string(key, 100), numbered(7, 100));
    EXPECT_EQ(recno, 7);
    const OpenIndex::Step next = ix.next();
    EXPECT_EQ(next.status, SUCCESS);
    EXPECT_EQ(next.entry, (KeyEntry{numbered(8, 100), 8}));
}

TEST(KeyInsert, EqualKeysAreOrderedByRecordNumber) {
    TempDir dir;
    OpenIndex ix("E.NDX", 'C', 100);
    const std::string k = padded("same", 100);
    ASSERT_EQ(ix.add(k, 3), SUCCESS);
    ASSERT_EQ(ix.add(k, 9), SUCCESS);
    ASSERT_EQ(ix.add(k, 5), SUCCESS);
    EXPECT_EQ(scan_index(ix.h(), 100, true).entries, (std::vector<KeyEntry>{{k, 3}, {k, 5}, {k, 9}}));
    // Many more under the same key, in a scrambled order, across splits.
    std::vector<int> more;
    for (int r = 10; r <= 60; ++r) more.push_back(r);
    std::shuffle(more.begin(), more.end(), std::mt19937(7));
    for (int r : more) ASSERT_EQ(ix.add(k, r), SUCCESS);
    std::vector<KeyEntry> want = {{k, 3}, {k, 5}, {k, 9}};
    for (int r = 10; r <= 60; ++r) want.push_back({k, r});
    EXPECT_EQ(scan_index(ix.h(), 100, true).entries, want);
    EXPECT_EQ(scan_index(ix.h(), 100, false).entries, want);
    int32_t found = 0;
    EXPECT_EQ(vxtkey(ix.h(), k.data(), &found), SUCCESS);
    EXPECT_EQ(found, 3) << "the search finds the lowest record number";
}

TEST(KeyInsert, RecordNumbersBelowOneAreRefusedUntouched) {
    TempDir dir;
    OpenIndex ix("R.NDX", 'C', 10);
    ASSERT_EQ(ix.add_text("kept", 1), SUCCESS);
    for (const int32_t recno : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(recno);
        FaultPlan plan;
        _vexaerr = 0;
        EXPECT_EQ(ix.add_text("new", recno), v_BADREC);
        EXPECT_EQ(_vexaerr, 11601);
        EXPECT_TRUE(plan.calls().empty());
    }
    EXPECT_EQ(scan_index(ix.h(), 10, true).entries, (std::vector<KeyEntry>{{padded("kept", 10), 1}}));
    EXPECT_EQ(ix.add_text("top", INT32_MAX), SUCCESS);
}

TEST(KeyInsert, AnInsertionWithoutASplitWritesNothingUntilFlushed) {
    TempDir dir;
    OpenIndex ix("W.NDX", 'C', 10);
    for (int i = 1; i <= 40; ++i) ASSERT_EQ(ix.add(numbered(i * 2, 10), i * 2), SUCCESS);
    // Odd keys between the present ones, all into the first leaf (14 of 28
    // entries); the first brings that leaf's path into the cache.
    ASSERT_EQ(ix.add(numbered(1, 10), 1), SUCCESS);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(ix.add(numbered(3, 10), 3), SUCCESS);
    ASSERT_EQ(ix.add(numbered(5, 10), 5), SUCCESS);
    ASSERT_EQ(ix.add(numbered(7, 10), 7), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0);
    EXPECT_EQ(plan.count(Call::read), 0) << "the path to that leaf is cached";
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(file_calls(plan, ix.h()->fd), "WwRC") << "only the changed leaf, its old image saved first";
}

// --- the position after an addition ---------------------------------------------

void thirties_index(OpenIndex &ix) {
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(ix.add_text("0" + std::to_string(i) + "0", i * 10), SUCCESS);
    EXPECT_EQ(ix.add_text("031", 31), SUCCESS);
    EXPECT_EQ(ix.add_text("032", 32), SUCCESS);
    EXPECT_EQ(ix.add_text("025", 25), SUCCESS);
}

// 025 splits a leaf and then the full root while the path runs through the
// entry before the one the leaf split hands up.
TEST(KeyInsert, AfterAnInnerSplitThePreviousKeyIsTheOneBeforeTheNewEntry) {
    TempDir dir;
    OpenIndex ix("M.NDX", 'C', 100);
    thirties_index(ix);
    char key[100];
    int32_t recno = 0;
    ASSERT_EQ(vxckey(ix.h(), key, &recno), SUCCESS);
    EXPECT_EQ(std::string(key, 100), padded("025", 100));
    const OpenIndex::Step prev = ix.prev();
    ASSERT_EQ(prev.status, SUCCESS);
    EXPECT_EQ(prev.entry, (KeyEntry{padded("020", 100), 20}));
}

TEST(KeyInsert, AfterAnInnerSplitTheNextKeysAreExactlyThoseAfterTheNewEntry) {
    TempDir dir;
    OpenIndex ix("M.NDX", 'C', 100);
    thirties_index(ix);
    std::vector<KeyEntry> want;
    for (const auto &[t, r] : std::vector<std::pair<const char *, int>>{
             {"030", 30}, {"031", 31}, {"032", 32}, {"040", 40}, {"050", 50}, {"060", 60}, {"070", 70}, {"080", 80},
             {"090", 90}})
        want.push_back({padded(t, 100), r});
    EXPECT_EQ(ndx::rest_forward(ix), want);
    EXPECT_EQ(ix.next().status, v_ENDKEY);
    EXPECT_EQ(_vexaerr, 2010);
}

struct RunCase {
    const char *what;
    char type;
    int keylen;
    int adds;
    unsigned seed;
};

// A key from a small alphabet, so that equal keys and present pairs are common.
std::string random_key(std::mt19937 &rng, char type, int keylen) {
    if (type == 'N') return key_of(std::uniform_int_distribution<int>(-40, 40)(rng) / 4.0);
    std::string text;
    const int length = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < length; ++i) text += "AaMz\xE1"[std::uniform_int_distribution<int>(0, 4)(rng)];
    return padded(text, keylen);
}

TEST(KeyInsert, AfterEveryAdditionTheNeighboursAreThoseOfTheModel) {
    const RunCase cases[] = {
        {"keylen 100", 'C', 100, 400, 1}, {"keylen 100 again", 'C', 100, 400, 2},
        {"keylen 50", 'C', 50, 300, 3},  {"numeric", 'N', 8, 500, 4},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        OpenIndex ix("R.NDX", c.type, c.keylen);
        IndexModel model(EntryLess{c.type == 'N'});
        std::mt19937 rng(c.seed);
        for (int step = 0; step < c.adds; ++step) {
            const KeyEntry added{random_key(rng, c.type, ix.keylen()), std::uniform_int_distribution<int>(1, 30)(rng)};
            SCOPED_TRACE("step " + std::to_string(step));
            ASSERT_EQ(ix.add(added.key, added.recno), SUCCESS);
            const auto at = model.insert(added).first;
            const OpenIndex::Step prev = ix.prev();
            if (at == model.begin()) {
                ASSERT_EQ(prev.status, v_TOPKEY);
            } else {
                ASSERT_EQ(prev.status, SUCCESS);
                ASSERT_EQ(prev.entry, *std::prev(at));
            }
            const OpenIndex::Step back = ix.next();
            ASSERT_EQ(back.status, SUCCESS);
            ASSERT_EQ(back.entry, added);
            const OpenIndex::Step next = ix.next();
            if (std::next(at) == model.end()) {
                ASSERT_EQ(next.status, v_ENDKEY);
            } else {
                ASSERT_EQ(next.status, SUCCESS);
                ASSERT_EQ(next.entry, *std::next(at));
            }
            if (step % 50 == 49) {
                ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
                const IndexWalk walk = walk_index("R.NDX");
                ASSERT_TRUE(walk.sound()) << walk.report();
                ASSERT_EQ(walk.all, entries_of(model));
            }
        }
        EXPECT_EQ(scan_index(ix.h(), ix.keylen(), true).entries, entries_of(model));
        EXPECT_EQ(scan_index(ix.h(), ix.keylen(), false).entries, entries_of(model));
    }
}

// Runs in order, which take the walk past every entry of each node it
// meets (ascending) or to the first (descending), and runs of one key under
// many record numbers, which split nodes whose keys are all equal: after
// every addition the position is the new pair between its neighbours of the
// model, and the file, flushed at short intervals, is a sound tree of
// exactly the model's pairs, tall enough that inner and root splits were met.
struct OrderedRun {
    const char *what;
    char type;
    int keylen;
    int adds;
    // The pair of addition i (from 0).
    std::function<KeyEntry(int i, int keylen)> pair;
    int flush_every;
    int least_height;
};

std::string numbered_text(int i, int keylen) {
    char text[16];
    std::snprintf(text, sizeof text, "%06d", i);
    return padded(text, keylen);
}

TEST(KeyInsert, OrderedRunsAndRunsOfOneKeyKeepPositionAndTree) {
    const auto ascending = [](int i, int keylen) { return KeyEntry{numbered_text(i, keylen), i + 1}; };
    const auto descending = [](int i, int keylen) { return KeyEntry{numbered_text(100000 - i, keylen), i + 1}; };
    const auto twice = [](int i, int keylen) { return KeyEntry{numbered_text(i / 2, keylen), i / 2 + 1}; };
    const auto one_key_up = [](int i, int keylen) { return KeyEntry{padded("SAME", keylen), i + 1}; };
    const auto one_key_down = [](int i, int keylen) { return KeyEntry{padded("SAME", keylen), 100000 - i}; };
    const auto numbers_up = [](int i, int) { return KeyEntry{key_of(i * 0.25 - 100), i + 1}; };
    const auto numbers_down = [](int i, int) { return KeyEntry{key_of(1e6 - i * 3.0), i + 1}; };
    // Both zeros, then every NaN as one key, above infinity: the run stays
    // ascending in index order while the bytes differ.
    const auto numbers_to_nan = [](int i, int) {
        const double v = i < 40 ? (i % 2 == 0 ? -0.0 : 0.0) : i < 200 ? i : i < 260 ? HUGE_VAL : std::nan(i % 2 ? "" : "9");
        return KeyEntry{key_of(v), i + 1};
    };
    const OrderedRun runs[] = {
        {"ascending, 4 a node", 'C', 100, 160, ascending, 1, 4},
        {"descending, 4 a node", 'C', 100, 160, descending, 1, 4},
        {"each ascending pair twice, 4 a node", 'C', 100, 200, twice, 1, 4},
        {"one key, ascending records, 4 a node", 'C', 100, 160, one_key_up, 1, 4},
        {"one key, descending records, 4 a node", 'C', 100, 160, one_key_down, 1, 4},
        {"ascending, 8 a node", 'C', 50, 400, ascending, 7, 3},
        {"descending, 8 a node", 'C', 50, 400, descending, 7, 3},
        {"ascending, 10-byte keys", 'C', 10, 3000, ascending, 97, 3},
        {"numbers ascending", 'N', 8, 3000, numbers_up, 101, 3},
        {"numbers descending", 'N', 8, 3000, numbers_down, 101, 3},
        {"numbers through both zeros to NaNs", 'N', 8, 400, numbers_to_nan, 13, 2},
    };
    for (const OrderedRun &run : runs) {
        SCOPED_TRACE(run.what);
        TempDir dir;
        OpenIndex ix("O.NDX", run.type, run.keylen);
        IndexModel model(EntryLess{run.type == 'N'});
        int height = 0;
        for (int i = 0; i < run.adds; ++i) {
            SCOPED_TRACE("addition " + std::to_string(i));
            const KeyEntry added = run.pair(i, ix.keylen());
            ASSERT_EQ(ix.add(added.key, added.recno), SUCCESS);
            const auto at = model.insert(added).first;
            std::string key(static_cast<std::size_t>(ix.keylen()), '\0');
            int32_t recno = 0;
            ASSERT_EQ(vxckey(ix.h(), key.data(), &recno), SUCCESS);
            ASSERT_EQ((KeyEntry{key, recno}), *at);
            const OpenIndex::Step prev = ix.prev();
            if (at == model.begin()) {
                ASSERT_EQ(prev.status, v_TOPKEY);
            } else {
                ASSERT_EQ(prev.status, SUCCESS);
                ASSERT_EQ(prev.entry, *std::prev(at));
            }
            ASSERT_EQ(ix.next().entry, *at);
            const OpenIndex::Step next = ix.next();
            if (std::next(at) == model.end()) {
                ASSERT_EQ(next.status, v_ENDKEY);
            } else {
                ASSERT_EQ(next.status, SUCCESS);
                ASSERT_EQ(next.entry, *std::next(at));
            }
            if (i % run.flush_every == run.flush_every - 1 || i == run.adds - 1) {
                ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
                const IndexWalk walk = walk_index("O.NDX");
                ASSERT_TRUE(walk.sound()) << walk.report();
                ASSERT_EQ(walk.all, entries_of(model));
                height = walk.height;
            }
        }
        EXPECT_GE(height, run.least_height);
        ix.close();
        const IndexWalk walk = walk_index("O.NDX");
        ASSERT_TRUE(walk.sound()) << walk.report();
        EXPECT_EQ(walk.all, entries_of(model));
    }
}

// --- splits that fail -------------------------------------------------------------

struct SplitFault {
    Call kind;
    int16_t status, detail;
};

struct SplitSweep {
    const char *what;
    char type;
    int keylen;
    std::function<void(OpenIndex &)> build;  // then flushed
    KeyEntry added;
    // Every call of the addition in order, with the failure each gives.
    std::vector<SplitFault> calls;
};

// A node a level of the path holds: its block and its bytes.  (A failed
// call may leave a node dirty that was clean, so that a block whose write
// was tried goes back whole at the next flush.)
struct HeldNode {
    uint32_t block;
    Bytes image;
    bool operator==(const HeldNode &) const = default;
};

std::vector<HeldNode> held_path(vxINDEX *h) {
    std::vector<HeldNode> out;
    for (int m = 0; m <= h->top; ++m) {
        const vxLEVEL &l = h->path[static_cast<std::size_t>(m)];
        if (l.node == 0 || (l.state & index::kLoaded) == 0) continue;
        const auto *bytes = reinterpret_cast<const uint8_t *>(l.buf.get());
        out.push_back({l.node, Bytes(bytes, bytes + vexa::ndx::kBlockSize)});
    }
    return out;
}

void run_split_sweep(const SplitSweep &s) {
    SCOPED_TRACE(s.what);
    TempDir dir;
    Bytes built;
    std::vector<KeyEntry> before;
    {
        OpenIndex ix("B.NDX", s.type, s.keylen);
        s.build(ix);
        ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
        before = scan_index(ix.h(), ix.keylen(), true).entries;
    }
    built = read_file("B.NDX");
    const int keylen = s.type == 'C' ? s.keylen : 8;
    std::unique_ptr<OpenIndex> ix;
    std::vector<HeldNode> held;
    sweep_faults(
        [&] {
            ix.reset();
            write_file("B.NDX", built);
            ix = std::make_unique<OpenIndex>("B.NDX", keylen, OpenIndex::Existing{});
            // The path down to the leaf the key goes into is loaded first, so
            // that the addition makes the split's calls only.
            int32_t r = 0;
            (void)vxtkey(ix->h(), s.added.key.data(), &r);
            held = held_path(ix->h());
        },
        [&](FaultPlan &plan, const Injection *inj) {
            _vexaerr = 0;
            const int16_t status = ix->add(s.added.key, s.added.recno);
            plan.heal();
            if (inj == nullptr) {
                ASSERT_EQ(status, SUCCESS);
                std::vector<Call> kinds;
                for (const CallRecord &c : plan.calls())
                    if (c.kind != Call::release) kinds.push_back(c.kind);
                std::vector<Call> want;
                for (const SplitFault &f : s.calls) want.push_back(f.kind);
                ASSERT_EQ(kinds, want) << "the calls the addition makes";
                return;
            }
            SCOPED_TRACE(inj->describe());
            int seen = 0;
            const SplitFault *row = nullptr;
            for (const SplitFault &f : s.calls)
                if (f.kind == inj->kind && ++seen == inj->nth) row = &f;
            ASSERT_NE(row, nullptr);
            std::vector<KeyEntry> want = before;
            if (inj->shorten) {
                // A write cut short is carried on to the end.
                EXPECT_EQ(status, SUCCESS);
                want.push_back(s.added);
                std::sort(want.begin(), want.end(), EntryLess{s.type == 'N'});
            } else {
                EXPECT_EQ(status, row->status);
                EXPECT_EQ(_vexaerr, row->detail);
                char key[100];
                int32_t recno = 0;
                EXPECT_EQ(vxckey(ix->h(), key, &recno), v_TOPKEY) << "the path was reset";
                EXPECT_EQ(held_path(ix->h()), held) << "the nodes the handle holds, byte for byte";
                // The handle goes on from the nodes it holds, as they were: a
                // backward scan starts down the path the addition took.
                EXPECT_EQ(scan_index(ix->h(), keylen, false).entries, before) << "scanned through the handle";
            }
            ASSERT_NO_FATAL_FAILURE(ix->close());
            ix.reset();
            if (!inj->shorten) {
                // Undone in memory: the close puts back every block the file
                // had, the header and each node the chain changed included,
                // byte for byte; what the failed call wrote lies beyond.
                const Bytes now = read_file("B.NDX");
                ASSERT_GE(now.size(), built.size());
                EXPECT_TRUE(std::equal(built.begin(), built.end(), now.begin())) << "the blocks the file had";
            }
            const IndexWalk walk = walk_index("B.NDX");
            ASSERT_TRUE(walk.sound()) << walk.report();
            EXPECT_EQ(walk.all, want);
            // The index takes the key on a second try.
            OpenIndex again("B.NDX", keylen, OpenIndex::Existing{});
            ASSERT_EQ(again.add(s.added.key, s.added.recno), SUCCESS);
            ASSERT_NO_FATAL_FAILURE(again.close());
            const IndexWalk after = walk_index("B.NDX");
            ASSERT_TRUE(after.sound()) << after.report();
            EXPECT_EQ(after.all.size(), before.size() + 1);
        });
    ix.reset();
}

// The calls that save a block's old image to the journal before its first
// overwrite since the last flush, without a block cache: the journal's
// staging block and bitmap are taken, the block's bytes read from the file,
// the journal created and written.  Each fails as the write it guards would.
std::vector<SplitFault> journal_first_save(int16_t detail) {
    return {{Call::allocate, v_WTFAIL, detail},
            {Call::allocate, v_WTFAIL, detail},
            {Call::seek, v_WTFAIL, detail},
            {Call::read, v_WTFAIL, detail},
            {Call::create, v_WTFAIL, detail},
            {Call::seek, v_WTFAIL, detail},
            {Call::write, v_WTFAIL, detail}};
}

std::vector<SplitFault> joined(std::vector<SplitFault> a, const std::vector<SplitFault> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void ascending(OpenIndex &ix, int from, int to) {
    for (int i = from; i <= to; ++i) ASSERT_EQ(ix.add(numbered(i, ix.keylen()), i), SUCCESS);
}

TEST(KeyInsertFaults, RootSplitWithTheNewEntryInTheNewNode) {
    // The splits' writes as they are timed without a block cache; with one
    // they wait there until the flush (write_back_test).
    const CacheSetting no_block_cache(0);
    run_split_sweep({"ninth ascending key", 'C', 50, [](OpenIndex &ix) { ascending(ix, 1, 8); },
                     {numbered(9, 50), 9},
                     joined(joined({{Call::allocate, kNoMemory, 1601},
                                    {Call::allocate, kNoMemory, 1609},
                                    {Call::seek, v_ERROR, 1605},
                                    {Call::write, v_WTFAIL, 1606}},
                                   journal_first_save(1608)),
                            {{Call::seek, v_ERROR, 1607}, {Call::write, v_WTFAIL, 1608}})});
}

TEST(KeyInsertFaults, RootSplitWithTheNewEntryInTheOldNode) {
    // The splits' writes as they are timed without a block cache; with one
    // they wait there until the flush (write_back_test).
    const CacheSetting no_block_cache(0);
    run_split_sweep({"ninth key first", 'C', 50, [](OpenIndex &ix) { ascending(ix, 2, 9); }, {numbered(1, 50), 1},
                     {{Call::allocate, kNoMemory, 1601},
                      {Call::allocate, kNoMemory, 1609},
                      {Call::seek, v_ERROR, 1605},
                      {Call::write, v_WTFAIL, 1606}}});
}

// Twenty-four ascending keys of 100 bytes: four levels, the last leaf full,
// its parent with room.  The twenty-fifth splits the leaf only; its parent
// takes the new leaf's entry last, so the parent's own entry in the node
// above changes too, while the root stays as it was.  Every failure leaves
// those three levels as they were.
TEST(KeyInsertFaults, LeafSplitUnderANodeWithRoomChangesTheTwoLevelsAbove) {
    const CacheSetting no_block_cache(0);
    run_split_sweep({"leaf split three levels down", 'C', 100, [](OpenIndex &ix) { ascending(ix, 1, 24); },
                     {numbered(25, 100), 25},
                     joined(joined({{Call::allocate, kNoMemory, 1601},
                                    {Call::seek, v_ERROR, 1605},
                                    {Call::write, v_WTFAIL, 1606}},
                                   journal_first_save(1608)),
                            {{Call::seek, v_ERROR, 1607}, {Call::write, v_WTFAIL, 1608}})});
}

// Eighteen ascending keys of 100 bytes: root 8 over inner nodes 3, 7 and 11;
// node 11 is full (leaves 6, 9, 10, 12) and leaf 6 holds 0009 and 0010.
// Two more records under 0009 fill leaf 6; the third splits it, and then
// node 11, whose new half's greatest entry lies in leaf 12, off the path.
// Both work blocks are had before the leaf's split writes anything, and the
// leaf, whose new entry went into its new half, is written last, once the
// split of node 11 has worked: a failure on the way leaves the file a whole
// tree with every earlier pair.
TEST(KeyInsertFaults, InnerSplitLooksUpTheGreatestEntryOffThePath) {
    // The splits' writes as they are timed without a block cache; with one
    // they wait there until the flush (write_back_test).
    const CacheSetting no_block_cache(0);
    run_split_sweep({"inner split", 'C', 100,
                     [](OpenIndex &ix) {
                         ascending(ix, 1, 18);
                         ASSERT_EQ(ix.add(numbered(9, 100), 20), SUCCESS);
                         ASSERT_EQ(ix.add(numbered(9, 100), 21), SUCCESS);
                     },
                     {numbered(9, 100), 22},
                     joined(joined({{Call::allocate, kNoMemory, 1601},
                                    {Call::allocate, kNoMemory, 1601},
                                    {Call::seek, v_ERROR, 1605},
                                    {Call::write, v_WTFAIL, 1606},
                                    {Call::seek, v_ERROR, 11631},
                                    {Call::read, v_ERROR, 11632},
                                    {Call::seek, v_ERROR, 1605},
                                    {Call::write, v_WTFAIL, 1606}},
                                   journal_first_save(1608)),
                            {{Call::seek, v_ERROR, 1607}, {Call::write, v_WTFAIL, 1608}})});
}

TEST(KeyInsertFaults, LoadFailuresOfAnAdditionPassThrough) {
    TempDir dir;
    {
        OpenIndex ix("L.NDX", 'C', 100);
        ascending(ix, 1, 12);
    }
    const Bytes built = read_file("L.NDX");
    struct Row {
        Call kind;
        int16_t status, detail;
    };
    for (const Row &row : {Row{Call::allocate, kNoMemory, 2703}, Row{Call::seek, v_ERROR, 2704},
                           Row{Call::read, v_ERROR, 2705}}) {
        SCOPED_TRACE(call_name(row.kind));
        write_file("L.NDX", built);
        OpenIndex ix("L.NDX", 100, OpenIndex::Existing{});
        {
            FaultPlan plan;
            plan.fail_nth(row.kind, 2);  // at the second level
            _vexaerr = 0;
            EXPECT_EQ(ix.add(numbered(5, 100), 50), row.status);
            EXPECT_EQ(_vexaerr, row.detail);
        }
        char key[100];
        int32_t recno = 0;
        EXPECT_EQ(vxckey(ix.h(), key, &recno), v_TOPKEY);
        EXPECT_EQ(ix.add(numbered(5, 100), 50), SUCCESS);
    }
}


// --- splits refused before they begin ------------------------------------------

// A split needs new block numbers and, at the root, one more path level; when
// either has run out, the addition is refused before anything is written and
// the index is as it was.
TEST(KeyInsertRefusal, BlockNumbersAtTheirEndRefuseTheSplit) {
    TempDir dir;
    // A full root leaf whose next node is the last number a new node may not
    // take: the file is that long (sparse), so the header is believed.
    const uint32_t next = 0xFFFFFFFEu;
    Bytes b = ndx::hand_made(100, 4, 0, 108, 1, next, 1);
    ndx::put_node(b, 1, 4, {{0, 1, "k1"}, {0, 2, "k2"}, {0, 3, "k3"}, {0, 4, "k4"}});
    write_file("B.NDX", b);
    std::error_code failed;
    std::filesystem::resize_file("B.NDX", std::uintmax_t{next} * 512, failed);
    if (failed) GTEST_SKIP() << "no sparse file of 2 TiB here: " << failed.message();
    {
        OpenIndex ix("B.NDX", 100, OpenIndex::Existing{});
        FaultPlan plan;
        _vexaerr = 0;
        EXPECT_EQ(ix.add(padded("k5", 100), 5), v_ERROR);
        EXPECT_EQ(_vexaerr, 1610);
        EXPECT_EQ(plan.count(Call::write), 0);
        // A pair already present needs no split: it is still found.
        EXPECT_EQ(ix.add(padded("k2", 100), 2), SUCCESS);
    }
    std::filesystem::resize_file("B.NDX", 1024);
    const Bytes after = read_file("B.NDX");
    EXPECT_TRUE(std::equal(after.begin(), after.end(), b.begin())) << "nothing was written";
    std::filesystem::remove("B.NDX");
}

TEST(KeyInsertRefusal, ARootSplitBeyondThirtyTwoLevelsIsRefused) {
    TempDir dir;
    // 31 full inner nodes over a full leaf: 32 levels, every one full.
    const Bytes b = ndx::full_chain(31);
    write_file("C.NDX", b);
    {
        OpenIndex ix("C.NDX", 100, OpenIndex::Existing{});
        int32_t recno = 0;
        ASSERT_EQ(vxtkey(ix.h(), padded("k3", 100).data(), &recno), SUCCESS);
        EXPECT_EQ(recno, 3);
        FaultPlan plan;
        _vexaerr = 0;
        EXPECT_EQ(ix.add(padded("k5", 100), 5), v_ERROR);
        EXPECT_EQ(_vexaerr, 1611);
        EXPECT_EQ(plan.count(Call::write), 0);
    }
    EXPECT_EQ(read_file("C.NDX"), b);
}

// The greatest entry under a split inner node's last child is looked for
// down from that child; an empty node there is a damaged tree.  Root 1 leads
// to inner node 2 (full: leaves 3, 4, 5 and the empty node 6) and leaf 7.
TEST(KeyInsertRefusal, AnEmptyNodeUnderASplitInnerNodeIsRefused) {
    TempDir dir;
    Bytes b = ndx::hand_made(100, 4, 0, 108, 1, 8, 7);
    ndx::put_node(b, 1, 1, {{2, 9, "c"}, {7, 0, ""}});
    ndx::put_node(b, 2, 3, {{3, 4, "a4"}, {4, 8, "b"}, {5, 9, "c"}, {6, 0, ""}});
    ndx::put_node(b, 3, 4, {{0, 1, "a1"}, {0, 2, "a2"}, {0, 3, "a3"}, {0, 4, "a4"}});
    ndx::put_node(b, 4, 1, {{0, 8, "b"}});
    ndx::put_node(b, 5, 1, {{0, 9, "c"}});
    ndx::put_node(b, 7, 1, {{0, 10, "z"}});
    write_file("G.NDX", b);
    OpenIndex ix("G.NDX", 100, OpenIndex::Existing{});
    _vexaerr = 0;
    EXPECT_EQ(ix.add(padded("a0", 100), 20), v_ERROR);
    EXPECT_EQ(_vexaerr, 11633);
    // The rest of the tree still reads.
    int32_t recno = 0;
    EXPECT_EQ(vxtkey(ix.h(), padded("b", 100).data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 8);
}

}  // namespace
}  // namespace vexa::test
