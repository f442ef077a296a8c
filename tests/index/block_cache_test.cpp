// The block cache of open index files: least-recently-used replacement
// checked against a model, the reads it saves (and the order in which the
// nodes it does not hold are read, derived from the tree itself), what a
// failed write leaves in it, and that the files and every write are the
// same with and without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/block_cache.h"
#include "index/index_table.h"
#include "index/node_cache.h"
#include "ndx_fixture.h"
#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

using vexa::index::BlockCache;

constexpr long kBlock = 512;

// What the cache of `capacity` blocks holds, kept as a list from the newest
// end: a block found goes to the front, unless it is there already or went
// there in the current round (a round being capacity / 4 moves to the
// front, at least 1), and a block stored new goes to the front, the last
// block of a full list giving way.  So a block used again before a quarter
// of the cache went ahead of it keeps its place.
class LruModel {
public:
    explicit LruModel(std::size_t capacity)
        : capacity_(capacity), round_length_(std::max<std::size_t>(1, capacity / 4)) {}

    // The tag held for `block`, or -1.
    int find(uint32_t block) {
        const auto at = where(block);
        if (at == order_.end()) return -1;
        if (at != order_.begin() && at->round != round_) {
            order_.splice(order_.begin(), order_, at);
            moved_to_front(*at);
        } else if (at != order_.begin()) {
            ++stayed_;
        }
        return at->tag;
    }
    void store(uint32_t block, int tag) {
        if (capacity_ == 0) return;
        if (find(block) >= 0) {
            where(block)->tag = tag;
            return;
        }
        if (order_.size() == capacity_) order_.pop_back();
        order_.push_front({block, tag, 0});
        moved_to_front(order_.front());
    }
    void drop(uint32_t block) {
        const auto at = where(block);
        if (at != order_.end()) order_.erase(at);
    }
    std::size_t size() const { return order_.size(); }
    // Finds that kept a block in its place.
    int stayed() const { return stayed_; }

private:
    struct Held {
        uint32_t block;
        int tag;
        uint16_t round;
    };
    std::list<Held>::iterator where(uint32_t block) {
        return std::find_if(order_.begin(), order_.end(), [&](const Held &h) { return h.block == block; });
    }
    void moved_to_front(Held &h) {
        h.round = round_;
        if (++moves_ == round_length_) {
            moves_ = 0;
            ++round_;
        }
    }
    std::size_t capacity_;
    std::size_t round_length_;
    std::size_t moves_ = 0;
    uint16_t round_ = 0;
    int stayed_ = 0;
    std::list<Held> order_;
};

// A block image that tells which tag it was made from, in every byte.
std::vector<uint8_t> image_of(int tag) {
    std::vector<uint8_t> image(kBlock);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(tag * 131 + i * 7);
    std::memcpy(image.data(), &tag, sizeof tag);
    return image;
}

TEST(BlockCacheReplacement, SeededStoresFindsAndDropsFollowTheLeastRecentlyUsedModel) {
    struct Case {
        uint32_t capacity;
        uint32_t blocks;  // block numbers used: 1 .. blocks
    };
    // Capacities below, near and far beyond the blocks in use; the large
    // one makes long probe runs in the lookup table, and the deletions from
    // them, common.
    for (const Case c : {Case{1, 3}, Case{4, 40}, Case{13, 60}, Case{64, 64}, Case{1000, 5000}}) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", blocks 1-" + std::to_string(c.blocks));
        BlockCache cache;
        cache.start(static_cast<long>(c.capacity) * kBlock);
        ASSERT_EQ(cache.capacity(), c.capacity);
        LruModel model(c.capacity);
        std::mt19937 rng(c.capacity * 7919 + c.blocks);
        std::uniform_int_distribution<uint32_t> pick(1, c.blocks);
        int tag = 0;
        int hits = 0;
        for (int step = 0; step < 30000; ++step) {
            const uint32_t block = pick(rng);
            const unsigned what = rng() % 10;
            if (what < 5) {
                const int want = model.find(block);
                const BlockCache::Slot *slot = cache.find(block);
                ASSERT_EQ(slot != nullptr, want >= 0) << "step " << step << ", block " << block;
                if (slot != nullptr) {
                    ++hits;
                    ASSERT_EQ(slot->block, block);
                    ASSERT_EQ(std::memcmp(slot->image, image_of(want).data(), kBlock), 0) << "step " << step;
                }
            } else if (what < 9) {
                ++tag;
                cache.store(block, image_of(tag).data(), false);
                model.store(block, tag);
            } else {
                cache.drop(block);
                model.drop(block);
            }
            ASSERT_EQ(cache.held(), model.size()) << "step " << step;
        }
        EXPECT_GT(hits, 0) << "the sequence found something";
        // From 8 blocks on a round is longer than one move, and the model
        // then keeps blocks found again in their place.
        if (c.capacity >= 8) {
            EXPECT_GT(model.stayed(), 100);
        }
        cache.release();
        EXPECT_EQ(cache.capacity(), 0u);
        EXPECT_EQ(cache.find(1), nullptr);
    }
}

// Blocks found over and over (the nodes near the root) while a stream of
// blocks never asked for again goes through the cache (a long walk's
// leaves): the often found ones all stay, and each block given up is the
// oldest of the stream, whichever place a found block kept in the order.
TEST(BlockCacheReplacement, OftenFoundBlocksStayAndTheStreamGivesWayInTheOrderItCame) {
    for (const uint32_t capacity : {8u, 13u, 64u, 1000u}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        BlockCache cache;
        cache.start(static_cast<long>(capacity) * kBlock);
        ASSERT_EQ(cache.capacity(), capacity);
        const uint32_t hot = capacity / 4;  // blocks 1 .. hot
        for (uint32_t b = 1; b <= hot; ++b) cache.store(b, image_of(static_cast<int>(b)).data(), true);
        const uint32_t first_cold = 1000000;
        const uint32_t stream = 20 * capacity;
        for (uint32_t i = 0; i < stream; ++i) {
            cache.store(first_cold + i, image_of(static_cast<int>(i)).data(), false);
            // Each often found block again after every few stream blocks.
            if (i % 3 != 0) continue;
            for (uint32_t b = 1; b <= hot; ++b) {
                const BlockCache::Slot *slot = cache.find(b);
                ASSERT_NE(slot, nullptr) << "block " << b << " after stream block " << i;
                ASSERT_EQ(std::memcmp(slot->image, image_of(static_cast<int>(b)).data(), kBlock), 0);
            }
        }
        ASSERT_EQ(cache.held(), capacity);
        // What is left of the stream is exactly its newest part.
        const uint32_t room = capacity - hot;
        for (uint32_t i = 0; i < stream; ++i) {
            const bool held = cache.peek(first_cold + i) != nullptr;
            ASSERT_EQ(held, i >= stream - room) << "stream block " << i;
        }
    }
}

TEST(BlockCacheReplacement, TheHeaderBlockIsNeverKept) {
    BlockCache cache;
    cache.start(64 * kBlock);
    cache.store(0, image_of(1).data(), true);
    EXPECT_EQ(cache.held(), 0u);
    EXPECT_EQ(cache.find(0), nullptr);
}

// --- size and memory ------------------------------------------------------------

TEST(BlockCacheSize, TheSettingGivesTheBlocksHeldWhenTheIndexIsOpened) {
    TempDir dir;
    ASSERT_EQ(vxicreat("S.NDX", "K", 10, 'C'), SUCCESS);
    struct Row {
        long setting;
        uint32_t blocks;
        // At the open: the current key's buffer, then slots, table and flush
        // list, and with a cache the journal's staging room and bitmaps.
        int allocations;
    };
    for (const Row row : {Row{kInitialCache, 8192, 6}, Row{40960, 80, 6}, Row{1000, 1, 6}, Row{512, 1, 6},
                          Row{511, 0, 1}, Row{0, 0, 1}, Row{-4096, 0, 1}}) {
        SCOPED_TRACE("_vexacache " + std::to_string(row.setting));
        const CacheSetting setting(row.setting);
        FaultPlan plan;
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("S.NDX", &h), SUCCESS);
        EXPECT_EQ(h->kept.capacity(), row.blocks);
        EXPECT_EQ(plan.count(Call::allocate), row.allocations);
        // Changing the setting later leaves an open index as it is.
        _vexacache = 3 * kBlock;
        EXPECT_EQ(h->kept.capacity(), row.blocks);
        ASSERT_EQ(vxiclose(h), SUCCESS);
        EXPECT_EQ(plan.live_blocks(), 0) << "the close gives the cache's memory back";
    }
}

TEST(BlockCacheSize, MemoryRefusedMeansASmallerCacheOrNoneNeverAFailedOpen) {
    TempDir dir;
    ASSERT_EQ(vxicreat("M.NDX", "K", 10, 'C'), SUCCESS);
    const auto slots_for = [](uint64_t blocks) { return static_cast<int64_t>(blocks * sizeof(BlockCache::Slot)); };
    const auto list_for = [](uint64_t blocks) { return static_cast<int64_t>((blocks + BlockCache::kListExtra) * 4); };
    struct Row {
        const char *name;
        long setting;
        Injection fault;
        uint32_t blocks;
        std::vector<int64_t> asked;  // the sizes asked for after the current key's buffer
    };
    // The journal's staging room (the header's 32 bytes and 124 records of
    // 528) and its bitmaps (two bits for each of the file's 2 blocks, half as
    // many again and 64 more: 134 bits), taken once the cache has memory.
    const int64_t staging = 32 + 124 * 528;
    const int64_t bitmaps = (2 * (2 + 1 + 64) + 7) / 8;
    const std::vector<Row> rows = {
        {"slots refused once", kInitialCache, {.kind = Call::allocate, .nth = 2}, 4096,
         {slots_for(8192), slots_for(4096), 8192 * 4, list_for(4096), staging, bitmaps}},
        {"table refused once", kInitialCache, {.kind = Call::allocate, .nth = 3}, 4096,
         {slots_for(8192), 16384 * 4, slots_for(4096), 8192 * 4, list_for(4096), staging, bitmaps}},
        {"flush list refused once", kInitialCache, {.kind = Call::allocate, .nth = 4}, 4096,
         {slots_for(8192), 16384 * 4, list_for(8192), slots_for(4096), 8192 * 4, list_for(4096), staging,
          bitmaps}},
        {"the staging room refused", kInitialCache, {.kind = Call::allocate, .nth = 5}, 8192,
         {slots_for(8192), 16384 * 4, list_for(8192), staging}},
        {"the bitmaps refused", kInitialCache, {.kind = Call::allocate, .nth = 6}, 8192,
         {slots_for(8192), 16384 * 4, list_for(8192), staging, bitmaps}},
        {"every request refused", 16 * kBlock, {.kind = Call::allocate, .nth = 2, .persistent = true}, 0,
         {slots_for(16), slots_for(8)}},
        {"the largest setting, refused", LONG_MAX, {.kind = Call::allocate, .nth = 2, .persistent = true}, 0,
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const CacheSetting setting(row.setting);
        FaultPlan plan;
        plan.inject(row.fault);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("M.NDX", &h), SUCCESS);
        EXPECT_EQ(h->kept.capacity(), row.blocks);
        std::vector<int64_t> asked;
        for (const CallRecord &c : plan.calls_of(Call::allocate)) asked.push_back(c.asked);
        ASSERT_GE(asked.size(), 2u);
        asked.erase(asked.begin());
        if (row.setting == LONG_MAX) {
            // The request is bounded before anything is asked for, then halved.
            EXPECT_EQ(asked.front(), slots_for(BlockCache::kMostBlocks));
            EXPECT_EQ(asked.back(), slots_for(BlockCache::kLeastBlocks));
            EXPECT_EQ(asked.size(), static_cast<std::size_t>(std::countr_zero(BlockCache::kMostBlocks) -
                                                              std::countr_zero(BlockCache::kLeastBlocks) + 1));
        } else {
            EXPECT_EQ(asked, row.asked);
        }
        plan.heal();
        // The index works with whatever cache it got.
        ASSERT_EQ(vxakey(h, padded("ABC", 10).data(), 1), SUCCESS);
        int32_t recno = 0;
        ASSERT_EQ(vxtkey(h, padded("ABC", 10).data(), &recno), SUCCESS);
        EXPECT_EQ(recno, 1);
        ASSERT_EQ(vxiclose(h), SUCCESS);
        EXPECT_EQ(plan.live_blocks(), 0);
    }
}

TEST(BlockCacheSize, TheHeaderIsReadFromTheFileEveryTime) {
    TempDir dir;
    ASSERT_EQ(vxicreat("H.NDX", "NAME", 10, 'C'), SUCCESS);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("H.NDX", &h), SUCCESS);
    FaultPlan plan;
    char type = 0;
    char expr[vexa::ndx::kReportedExpression] = {};
    int16_t length = 0;
    uint8_t keylen = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vxkexpr(h, &type, expr, &length, &keylen), SUCCESS);
    EXPECT_EQ(plan.count(Call::read), 3);
    EXPECT_STREQ(expr, "NAME");
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// --- the reads it saves ----------------------------------------------------------

// An index of `keys` 100-byte keys (four a node, so a deep tree) added in a
// seeded random order; key k has record number k.
void build_deep_index(const char *file, int keys) {
    ASSERT_EQ(vxicreat(file, "K", 100, 'C'), SUCCESS);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen(file, &h), SUCCESS);
    std::vector<int> order(static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (const int k : order) ASSERT_EQ(vxakey(h, numbered(k, 100).data(), k), SUCCESS);
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// The blocks read, in order, from the positions of the reads.
std::vector<uint32_t> blocks_read(const FaultPlan &plan) {
    std::vector<uint32_t> blocks;
    int64_t at = -1;
    for (const CallRecord &c : plan.calls()) {
        if (c.kind == Call::seek) at = c.result;
        if (c.kind == Call::read) {
            EXPECT_EQ(c.asked, kBlock);
            blocks.push_back(static_cast<uint32_t>(at / kBlock));
            at += c.asked;
        }
    }
    return blocks;
}

// The nodes from the root down to the leaf that holds `entry`.
std::vector<uint32_t> path_to(const IndexWalk &walk, const KeyEntry &entry) {
    for (const WalkedNode *leaf : walk.leaves()) {
        if (std::find(leaf->entries.begin(), leaf->entries.end(), entry) == leaf->entries.end()) continue;
        std::vector<uint32_t> path;
        for (uint32_t at = leaf->block;; at = walk.nodes.at(at).parent) {
            path.insert(path.begin(), at);
            if (at == walk.root) return path;
        }
    }
    ADD_FAILURE() << "no leaf holds the entry";
    return {};
}

// The reads the path alone makes for a run of searches: each level keeps the
// node of the search before, so only the nodes that differ from it at their
// depth are read (every leaf lies at the same depth here).
std::vector<uint32_t> path_reads(const IndexWalk &walk, const std::vector<int> &searched) {
    std::vector<uint32_t> reads;
    std::vector<uint32_t> held;
    for (const int k : searched) {
        const std::vector<uint32_t> path = path_to(walk, {numbered(k, 100), k});
        for (std::size_t d = 0; d < path.size(); ++d)
            if (d >= held.size() || held[d] != path[d]) reads.push_back(path[d]);
        held = path;
    }
    return reads;
}

// The reads that remain of `reads` behind a least-recently-used cache of
// `capacity` blocks: the cache is asked exactly where the path would read.
std::vector<uint32_t> behind_cache(const std::vector<uint32_t> &reads, uint32_t capacity) {
    LruModel model(capacity);
    std::vector<uint32_t> left;
    for (const uint32_t block : reads) {
        if (model.find(block) >= 0) continue;
        left.push_back(block);
        model.store(block, 0);
    }
    return left;
}

TEST(BlockCacheReads, SearchesReadWhatThePathAndALeastRecentlyUsedCacheLeaveToRead) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(build_deep_index("D.NDX", 150));
    const IndexWalk walk = walk_index("D.NDX");
    ASSERT_TRUE(walk.sound()) << walk.report();
    ASSERT_GE(walk.height, 4);
    for (const WalkedNode *leaf : walk.leaves()) ASSERT_EQ(leaf->depth, walk.height - 1);
    // 600 searches of 150 keys: each key several times, hot and cold mixed.
    std::mt19937 rng(3);
    std::vector<int> searched;
    for (int i = 0; i < 600; ++i) searched.push_back(static_cast<int>(rng() % 150) + 1);
    const std::vector<uint32_t> uncached = path_reads(walk, searched);
    const std::set<uint32_t> distinct(uncached.begin(), uncached.end());

    struct Row {
        const char *name;
        long setting;
        uint32_t blocks;
    };
    for (const Row row : {Row{"no cache: the path's own pattern", 0, 0}, Row{"3 blocks", 3 * kBlock, 3},
                          Row{"8 blocks", 8 * kBlock, 8}, Row{"the default size", kInitialCache, 8192}}) {
        SCOPED_TRACE(row.name);
        const CacheSetting setting(row.setting);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("D.NDX", &h), SUCCESS);
        FaultPlan plan;
        for (const int k : searched) {
            int32_t recno = 0;
            ASSERT_EQ(vxtkey(h, numbered(k, 100).data(), &recno), SUCCESS);
            ASSERT_EQ(recno, k);
        }
        const std::vector<uint32_t> read = blocks_read(plan);
        EXPECT_EQ(read, behind_cache(uncached, row.blocks));
        EXPECT_EQ(plan.count(Call::write), 0);
        EXPECT_EQ(plan.count(Call::allocate), walk.height) << "one node buffer a level, nothing more";
        if (row.blocks >= distinct.size()) {
            EXPECT_EQ(read.size(), distinct.size()) << "every node read once";
        } else if (row.blocks > 0) {
            EXPECT_LT(read.size(), uncached.size()) << "a small cache still saves reads";
            EXPECT_GT(read.size(), distinct.size()) << "and evicts";
        }
        ASSERT_EQ(vxiclose(h), SUCCESS);
    }
}

TEST(BlockCacheReads, AScanKeepsTheInnerNodesItPassesButNotItsLeaves) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(build_deep_index("S.NDX", 150));
    const IndexWalk walk = walk_index("S.NDX");
    ASSERT_TRUE(walk.sound()) << walk.report();
    std::vector<uint32_t> leaves = {path_to(walk, walk.all.front()).back()};  // in key order
    for (const KeyEntry &entry : walk.all) {
        const uint32_t leaf = path_to(walk, entry).back();
        if (leaf != leaves.back()) leaves.push_back(leaf);
    }
    const std::size_t inner = walk.nodes.size() - walk.leaves().size();
    ASSERT_GE(inner, 5u);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("S.NDX", &h), SUCCESS);
    FaultPlan plan;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("scan " + std::to_string(pass + 1));
        plan.reset_record();
        const Scan scan = scan_index(h, 100, true);
        EXPECT_TRUE(scan.entries == walk.all);
        std::vector<uint32_t> read = blocks_read(plan);
        if (pass == 0) {
            EXPECT_EQ(read.size(), walk.nodes.size()) << "every node once";
        } else {
            EXPECT_EQ(read, leaves) << "the leaves again, in order; the inner nodes from the cache";
        }
        EXPECT_EQ(h->kept.held(), inner);
    }
    // A search elsewhere finds the inner nodes of its walk in the cache.
    plan.reset_record();
    int32_t recno = 0;
    ASSERT_EQ(vxtkey(h, walk.all.front().key.data(), &recno), SUCCESS);
    EXPECT_EQ(blocks_read(plan), std::vector<uint32_t>{leaves.front()});
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// --- failed writes -----------------------------------------------------------------

// The 512 bytes of block `block` as the file holds them.
std::vector<uint8_t> file_block(const std::string &file, uint32_t block) {
    const Bytes bytes = read_file(file);
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(block * kBlock);
    return {from, from + kBlock};
}

TEST(BlockCacheWrites, AFailedOrShortWriteLeavesNoImageButWhatTheFileHolds) {
    struct Row {
        const char *name;
        int blocks;  // written at once: 1, or 2 as a root split writes them
        std::vector<Injection> faults;
        bool fails;
        int reached = 0;  // leading blocks that a failed write still wrote whole
    };
    const std::vector<Row> rows = {
        {"the write fails", 1, {{.kind = Call::write, .nth = 1}}, true},
        {"the write stops after 200 bytes", 1, {{Call::write, 1, true, 200}, {.kind = Call::write, .nth = 2}}, true},
        {"the positioning fails", 1, {{.kind = Call::seek, .nth = 1}}, true},
        {"a two-block write stops inside the second", 2,
         {{Call::write, 1, true, 700}, {.kind = Call::write, .nth = 2}}, true, 1},
        {"a two-block write stops inside the first", 2,
         {{Call::write, 1, true, 100}, {.kind = Call::write, .nth = 2}}, true},
        {"the write is cut short and carried on", 2, {{Call::write, 1, true, 300}}, false},
        {"the write works", 2, {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        ASSERT_NO_FATAL_FAILURE(build_deep_index("W.NDX", 40));
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("W.NDX", &h), SUCCESS);
        const uint32_t first = 2;
        std::vector<std::vector<uint8_t>> before, image;
        uint8_t got[kBlock];
        {
            FaultPlan plan;
            for (int b = 0; b < row.blocks; ++b) {
                before.push_back(file_block("W.NDX", first + b));
                image.push_back(image_of(100 + b));
                ASSERT_EQ(index::read_block(*h, first + b, got, 1, 2), SUCCESS);
                ASSERT_EQ(index::read_block(*h, first + b, got, 1, 2), SUCCESS);
                EXPECT_EQ(std::vector<uint8_t>(got, got + kBlock), before.back());
            }
            EXPECT_EQ(plan.count(Call::read), row.blocks) << "the second read of each came from the cache";
        }
        std::vector<uint8_t> written;
        for (const auto &i : image) written.insert(written.end(), i.begin(), i.end());
        // The journal saves the blocks' old bytes before their first
        // overwrite; done here, so the faults below meet the write itself.
        const uint32_t saved[2] = {first, first + 1};
        ASSERT_EQ(index::save_old_images(h->journal, *h, saved, row.blocks, 2), SUCCESS);
        {
            FaultPlan plan;
            for (const Injection &f : row.faults) plan.inject(f);
            const int16_t status =
                index::write_blocks(*h, first, written.data(), static_cast<int32_t>(written.size()), 1, 2);
            EXPECT_EQ(status != SUCCESS, row.fails) << status;
        }
        FaultPlan plan;
        for (int b = 0; b < row.blocks; ++b) {
            SCOPED_TRACE("block " + std::to_string(first + b));
            const std::vector<uint8_t> on_disk = file_block("W.NDX", first + b);
            // A failed write says nothing of how far it got, so even a
            // block it did write whole is read again.
            if (row.fails) {
                if (b < row.reached) {
                    EXPECT_EQ(on_disk, image[static_cast<std::size_t>(b)]);
                } else {
                    EXPECT_NE(on_disk, image[static_cast<std::size_t>(b)]);
                }
            }
            plan.reset_record();
            ASSERT_EQ(index::read_block(*h, first + b, got, 1, 2), SUCCESS);
            EXPECT_EQ(std::vector<uint8_t>(got, got + kBlock), on_disk) << "what the file holds";
            EXPECT_EQ(plan.count(Call::read), row.fails ? 1 : 0)
                << (row.fails ? "the block was forgotten" : "the written block is kept");
        }
        ASSERT_EQ(vxiclose(h), SUCCESS);
    }
}

TEST(BlockCacheWrites, AnImageIsCheckedBeforeANodeIsWorkedWithWhereverItCameFrom) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(build_deep_index("V.NDX", 40));
    const IndexWalk walk = walk_index("V.NDX");
    ASSERT_TRUE(walk.sound()) << walk.report();
    const KeyEntry sought{numbered(17, 100), 17};
    const std::vector<uint32_t> path = path_to(walk, sought);
    ASSERT_GE(path.size(), 3u);
    const uint32_t leaf = path.back();
    const std::vector<uint8_t> good = file_block("V.NDX", leaf);
    std::vector<uint8_t> bad = good;
    bad[0] = 200;  // more entries than a node holds

    // Damaged in the file: refused, and not kept, so it is read again.
    Bytes damaged = read_file("V.NDX");
    std::copy(bad.begin(), bad.end(), damaged.begin() + static_cast<std::ptrdiff_t>(leaf * kBlock));
    write_file("V.NDX", damaged);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("V.NDX", &h), SUCCESS);
    int32_t recno = 0;
    {
        FaultPlan plan;
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            plan.reset_record();
            _vexaerr = 0;
            EXPECT_EQ(vxtkey(h, sought.key.data(), &recno), v_ERROR);
            EXPECT_EQ(_vexaerr, 2707);
            EXPECT_EQ(blocks_read(plan).back(), leaf);
        }
    }
    // Written through the library, the damaged image is kept and checked at
    // its first use all the same; the sound image that replaces it is used
    // from the cache once checked.
    ASSERT_EQ(index::write_blocks(*h, leaf, good.data(), kBlock, 1, 2), SUCCESS);
    ASSERT_EQ(vxiclose(h), SUCCESS);
    ASSERT_EQ(vxiopen("V.NDX", &h), SUCCESS);
    ASSERT_EQ(index::write_blocks(*h, leaf, bad.data(), kBlock, 1, 2), SUCCESS);
    FaultPlan plan;
    _vexaerr = 0;
    EXPECT_EQ(vxtkey(h, sought.key.data(), &recno), v_ERROR);
    EXPECT_EQ(_vexaerr, 2707);
    std::vector<uint32_t> read = blocks_read(plan);
    EXPECT_EQ(read, std::vector<uint32_t>(path.begin(), path.end() - 1)) << "the leaf came from the cache";
    ASSERT_EQ(index::write_blocks(*h, leaf, good.data(), kBlock, 1, 2), SUCCESS);
    plan.reset_record();
    EXPECT_EQ(vxtkey(h, sought.key.data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 17);
    EXPECT_EQ(plan.count(Call::read), 0);
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

// --- the same files, the same writes ----------------------------------------------

struct Transcript {
    std::vector<std::string> results;  // every call's outcome, in order
    std::vector<std::pair<int64_t, int64_t>> writes;  // (offset, bytes) of every write
    int reads = 0;
    Bytes file;
};

int64_t bytes_written(const Transcript &t) {
    int64_t bytes = 0;
    for (const auto &w : t.writes) bytes += w.second;
    return bytes;
}

// A seeded run of additions, removals, searches, steps and flushes on one
// index, checked against a model as it goes.
Transcript seeded_run(const std::string &file, long setting, unsigned seed) {
    const CacheSetting cache(setting);
    constexpr int keylen = 20;
    Transcript t;
    EXPECT_EQ(vxicreat(file.c_str(), "K", keylen, 'C'), SUCCESS);
    vxINDEX *h = nullptr;
    EXPECT_EQ(vxiopen(file.c_str(), &h), SUCCESS);
    if (h == nullptr) return t;
    IndexModel model;
    std::mt19937 rng(seed);
    FaultPlan plan;
    std::string key(keylen, '\0');
    for (int step = 0; step < 4000; ++step) {
        const int k = static_cast<int>(rng() % 900) + 1;
        const KeyEntry entry{numbered(k, keylen), k};
        const unsigned what = rng() % 20;
        int32_t recno = 0;
        int16_t status;
        if (what < 9 || model.size() < 50) {
            status = vxakey(h, entry.key.data(), entry.recno);
            EXPECT_EQ(status, SUCCESS);
            model.insert(entry);
        } else if (what < 13) {
            status = vxrmvkey(h, entry.key.data(), entry.recno);
            EXPECT_EQ(status == SUCCESS, model.erase(entry) == 1) << "step " << step;
        } else if (what < 18) {
            status = vxtkey(h, entry.key.data(), &recno);
            if (model.count(entry) == 1) {
                EXPECT_EQ(status, SUCCESS);
                EXPECT_EQ(recno, k);
            }
            if (what == 17) {
                // A few steps on from the position found.
                auto next = model.upper_bound(entry);
                for (int i = 0; i < 3 && status == SUCCESS; ++i, ++next) {
                    status = vxnkey(h, key.data(), &recno);
                    t.results.push_back(std::to_string(status) + " " + key + " " + std::to_string(recno));
                    if (next == model.end()) break;
                    EXPECT_EQ(status, SUCCESS);
                    EXPECT_EQ(key, next->key);
                    EXPECT_EQ(recno, next->recno);
                }
            }
        } else {
            status = vxiflsh(h);
            EXPECT_EQ(status, SUCCESS);
        }
        t.results.push_back(std::to_string(step) + ": " + std::to_string(status) + " " + std::to_string(recno));
    }
    EXPECT_EQ(vxiclose(h), SUCCESS);
    int64_t at = -1;
    for (const CallRecord &c : plan.calls()) {
        if (c.kind == Call::seek) at = c.result;
        if (c.kind == Call::write) {
            t.writes.emplace_back(at, c.asked);
            at += c.result;
        }
        if (c.kind == Call::read) {
            ++t.reads;
            at += c.result;
        }
    }
    t.file = read_file(file);
    const IndexWalk walk = walk_index_bytes(t.file);
    EXPECT_TRUE(walk.sound()) << walk.report();
    EXPECT_TRUE(walk.all == entries_of(model)) << "the file holds what the model holds";
    EXPECT_GE(walk.height, 3);
    return t;
}

TEST(BlockCacheEquivalence, SeededWorkRunsTheSameAndLeavesTheSameFileWithAnyCacheSize) {
    TempDir dir;
    for (const unsigned seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Transcript uncached = seeded_run("U.NDX", 0, seed);
        ASSERT_FALSE(::testing::Test::HasFailure());
        for (const long setting : {4 * kBlock, 13 * kBlock, kInitialCache}) {
            SCOPED_TRACE("_vexacache " + std::to_string(setting));
            const Transcript cached = seeded_run("C" + std::to_string(setting) + ".NDX", setting, seed);
            EXPECT_EQ(cached.results, uncached.results);
            EXPECT_TRUE(cached.file == uncached.file) << "the files are byte for byte the same";
            EXPECT_LT(cached.reads, uncached.reads) << "the cache was used";
            // Changes wait in the cache: never more bytes written than
            // without it, and far fewer when it holds the whole file.
            EXPECT_LE(bytes_written(cached), bytes_written(uncached));
        }
    }
}

// Whole scans both ways and a search for every key, present or not, on an
// index many times the size of the small caches: the same outcomes, keys and
// record numbers with any cache size as without one, whichever inner nodes
// the cache kept or gave up on the way.
TEST(BlockCacheEquivalence, ScansAndSearchesGiveTheSameWithAnyCacheSize) {
    TempDir dir;
    for (const int keylen : {10, 100}) {
        SCOPED_TRACE("key length " + std::to_string(keylen));
        constexpr int kKeys = 1500;
        ASSERT_EQ(vxicreat("S.NDX", "K", static_cast<uint8_t>(keylen), 'C'), SUCCESS);
        {
            vxINDEX *h = nullptr;
            ASSERT_EQ(vxiopen("S.NDX", &h), SUCCESS);
            std::vector<int> order(kKeys);
            for (int i = 0; i < kKeys; ++i) order[static_cast<std::size_t>(i)] = 2 * i + 2;  // even numbers only
            std::shuffle(order.begin(), order.end(), std::mt19937(5));
            for (const int k : order) ASSERT_EQ(vxakey(h, numbered(k, keylen).data(), k), SUCCESS);
            ASSERT_EQ(vxiclose(h), SUCCESS);
        }
        const auto run = [&](long setting) {
            const CacheSetting cache(setting);
            std::vector<std::string> seen;
            vxINDEX *h = nullptr;
            EXPECT_EQ(vxiopen("S.NDX", &h), SUCCESS);
            if (h == nullptr) return seen;
            std::string key(static_cast<std::size_t>(keylen), '\0');
            int32_t recno = 0;
            for (const bool forward : {true, false, true}) {
                EXPECT_EQ(forward ? vxrewind(h) : vxfwd(h), SUCCESS);
                int16_t status;
                while ((status = forward ? vxnkey(h, key.data(), &recno) : vxpkey(h, key.data(), &recno)) == SUCCESS)
                    seen.push_back(key + " " + std::to_string(recno));
                seen.push_back("end " + std::to_string(status));
            }
            std::mt19937 rng(9);
            for (int i = 0; i < 4000; ++i) {
                const int k = static_cast<int>(rng() % (2 * kKeys + 3));
                recno = 0;
                const int16_t status = vxtkey(h, numbered(k, keylen).data(), &recno);
                seen.push_back(std::to_string(k) + ": " + std::to_string(status) + " " + std::to_string(recno));
            }
            EXPECT_EQ(vxiclose(h), SUCCESS);
            return seen;
        };
        const std::vector<std::string> uncached = run(0);
        // Each scan saw every key in order, and the searches found each
        // present key at its record and each absent one not.
        ASSERT_EQ(uncached.size(), 3u * (kKeys + 1) + 4000u);
        EXPECT_EQ(uncached.front(), numbered(2, keylen) + " 2");
        EXPECT_EQ(uncached[kKeys + 1], numbered(2 * kKeys, keylen) + " " + std::to_string(2 * kKeys));
        for (const long setting : {8 * kBlock, 13 * kBlock, 40 * kBlock, kInitialCache}) {
            SCOPED_TRACE("_vexacache " + std::to_string(setting));
            EXPECT_TRUE(run(setting) == uncached);
        }
    }
}

// An index emptied and filled again, so that splits give the block numbers
// of dropped nodes out once more, with a write failing in the middle of the
// refill (an addition that fails leaves its split blocks unreferenced, and
// later splits reuse their numbers too).
Transcript drain_and_refill(const std::string &file, long setting, int failing_add) {
    const CacheSetting cache(setting);
    Transcript t;
    EXPECT_EQ(vxicreat(file.c_str(), "K", 100, 'C'), SUCCESS);
    vxINDEX *h = nullptr;
    EXPECT_EQ(vxiopen(file.c_str(), &h), SUCCESS);
    if (h == nullptr) return t;
    FaultPlan plan;
    _vexaerr = 0;  // never cleared by the library: each run starts alike
    const auto note = [&](const char *what, int k, int16_t status, int32_t recno = 0) {
        t.results.push_back(std::string(what) + " " + std::to_string(k) + ": " + std::to_string(status) + " " +
                            std::to_string(recno) + " " + std::to_string(_vexaerr));
    };
    for (int k = 1; k <= 60; ++k) note("add", k, vxakey(h, numbered(k, 100).data(), k));
    note("flush", 0, vxiflsh(h));
    for (int k = 60; k >= 1; --k) note("remove", k, vxrmvkey(h, numbered(k, 100).data(), k));
    for (int k = 1; k <= 40; ++k) {
        const int key = 1000 + (k * 37) % 40;
        if (k == failing_add) plan.fail_nth(Call::write, plan.count(Call::write) + 1);
        note("add", key, vxakey(h, numbered(key, 100).data(), key));
        plan.heal();
        for (int j = 1; j <= k; ++j) {
            const int other = 1000 + (j * 37) % 40;
            int32_t recno = 0;
            note("search", other, vxtkey(h, numbered(other, 100).data(), &recno), recno);
        }
    }
    note("close", 0, vxiclose(h));
    int64_t at = -1;
    for (const CallRecord &c : plan.calls()) {
        if (c.kind == Call::seek) at = c.result;
        if (c.kind == Call::write) {
            t.writes.emplace_back(at, c.asked);
            at += c.result;
        }
        if (c.kind == Call::read) {
            ++t.reads;
            at += c.result;
        }
    }
    t.file = read_file(file);
    return t;
}

TEST(BlockCacheEquivalence, BlockNumbersGivenOutAgainNeverMeetAnOldImage) {
    TempDir dir;
    // Additions 9 and 30 of the refill split: the failed write is then one
    // of a split's.
    for (const int failing : {0, 9, 30}) {
        SCOPED_TRACE("failing addition " + std::to_string(failing));
        const Transcript uncached = drain_and_refill("U.NDX", 0, failing);
        ASSERT_FALSE(uncached.file.empty());
        if (failing != 0) {
            // The failed write is a split's: the new node's (v_WTFAIL, 1606).
            const std::string failed = "add " + std::to_string(1000 + failing * 37 % 40) + ": 4 0 1606";
            EXPECT_NE(std::find(uncached.results.begin(), uncached.results.end(), failed), uncached.results.end());
        }
        for (const long setting : {3 * kBlock, kInitialCache}) {
            SCOPED_TRACE("_vexacache " + std::to_string(setting));
            const Transcript cached = drain_and_refill("C" + std::to_string(setting) + ".NDX", setting, failing);
            EXPECT_LT(cached.reads, uncached.reads) << "the cache was used";
            if (failing == 0) {
                EXPECT_EQ(cached.results, uncached.results);
                EXPECT_TRUE(cached.file == uncached.file) << "the files are byte for byte the same";
                continue;
            }
            // With the cache the write that fails is another one (the splits'
            // blocks wait in the cache): the file holds exactly the keys whose
            // additions were reported done, and the close worked.
            std::set<int> added;
            for (const std::string &line : cached.results) {
                int key = 0;
                char status[8] = {};
                if (std::sscanf(line.c_str(), "add %d: %7s", &key, status) == 2 && key >= 1000 &&
                    std::string(status) == "0")
                    added.insert(key);
            }
            EXPECT_EQ(cached.results.back().substr(0, 10), "close 0: 0");
            const IndexWalk walk = walk_index_bytes(cached.file);
            EXPECT_TRUE(walk.sound()) << walk.report();
            std::vector<KeyEntry> want;
            for (const int key : added) want.push_back({numbered(key, 100), key});
            EXPECT_TRUE(walk.all == want) << walk.all.size() << " entries, " << want.size() << " added";
        }
        if (failing == 0) {
            const IndexWalk walk = walk_index_bytes(uncached.file);
            EXPECT_TRUE(walk.sound()) << walk.report();
            EXPECT_EQ(walk.all.size(), 40u);
        }
    }
}

}  // namespace
}  // namespace vexa::test
