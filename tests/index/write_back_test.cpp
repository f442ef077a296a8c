// Changed nodes kept in the block cache instead of being written when they
// leave the path: what reaches the file and when (through the seam's call
// record), that a flush or close writes every one of them once and in block
// order, and that a failing write, in a flush or when a slot is wanted for
// another block inside an addition, costs no change reported done.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/index_table.h"
#include "ndx_fixture.h"
#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

constexpr int kKeyLength = 10;

// Distinct keys in a seeded random order, record number i + 1 for key i.
std::vector<KeyEntry> random_entries(int n, unsigned seed) {
    std::vector<int> numbers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) numbers[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
    std::vector<KeyEntry> out;
    for (int i = 0; i < n; ++i) out.push_back({numbered(numbers[static_cast<std::size_t>(i)], kKeyLength), i + 1});
    return out;
}

std::vector<KeyEntry> sorted(std::vector<KeyEntry> entries) {
    std::sort(entries.begin(), entries.end(), EntryLess{false});
    return entries;
}

// The (offset, bytes) of every write to descriptor fd, in order.
std::vector<std::pair<int64_t, int64_t>> writes_to(const FaultPlan &plan, int fd) {
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t at = -1;
    for (const CallRecord &c : plan.calls()) {
        if (c.fd != fd) continue;
        if (c.kind == Call::seek) at = c.result;
        if (c.kind == Call::write) {
            out.emplace_back(at, c.asked);
            at += c.result;
        }
        if (c.kind == Call::read) at += c.result;
    }
    return out;
}

// A random build with a cache far larger than the file: every node the
// build made or changed waits in memory, and the flush writes each once, in
// block order, then the header's root and next node.  The close after more
// additions does the same; the files match those made without the cache.
TEST(WriteBack, ARandomBuildWritesNothingUntilTheFlushWhichWritesEachBlockOnceInOrder) {
    TempDir dir;
    const std::vector<KeyEntry> first = random_entries(3000, 7);
    const std::vector<KeyEntry> more = random_entries(3600, 8);  // numbers beyond 3000 are new keys
    std::vector<KeyEntry> later;
    for (const KeyEntry &e : more)
        if (std::stoi(e.key) > 3000) later.push_back({e.key, e.recno + 5000});
    ASSERT_EQ(later.size(), 600u);

    std::vector<Bytes> files;  // after the flush and after the close, with then without the cache
    for (const long setting : {kInitialCache, 0L}) {
        SCOPED_TRACE("_vexacache " + std::to_string(setting));
        const CacheSetting cache(setting);
        const std::string name = setting == 0 ? "U.NDX" : "C.NDX";
        ASSERT_EQ(vxicreat(name.c_str(), "K", kKeyLength, 'C'), SUCCESS);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen(name.c_str(), &h), SUCCESS);
        const int fd = h->fd;
        for (const std::vector<KeyEntry> *batch : std::vector<const std::vector<KeyEntry> *>{&first, &later}) {
            FaultPlan plan;
            for (const KeyEntry &e : *batch) ASSERT_EQ(vxakey(h, e.key.data(), e.recno), SUCCESS);
            const int during = plan.count(Call::write);
            const uint32_t blocks = h->nextnode;
            plan.reset_record();
            if (batch == &first) {
                ASSERT_EQ(vxiflsh(h), SUCCESS);
            } else {
                ASSERT_EQ(vxiclose(h), SUCCESS);
            }
            const auto written = writes_to(plan, fd);
            if (setting == 0) {
                EXPECT_GT(during, static_cast<int>(batch->size()) / 2) << "without the cache, leaves are written as the walk leaves them";
            } else {
                EXPECT_EQ(during, 0) << "no write at all before the flush or close";
                // Every node of the tree was made or changed by the batch of
                // random keys (the second batch reaches most leaves, not all).
                ASSERT_GE(written.size(), 2u);
                for (std::size_t i = 0; i + 1 < written.size(); ++i) {
                    EXPECT_EQ(written[i].second, 512) << "write " << i;
                    EXPECT_EQ(written[i].first % 512, 0) << "write " << i;
                    EXPECT_GT(written[i].first, 0);
                    EXPECT_LT(written[i].first, int64_t{512} * blocks);
                    if (i > 0) {
                        EXPECT_GT(written[i].first, written[i - 1].first) << "block order, each block once";
                    }
                }
                EXPECT_EQ(written.back(), (std::pair<int64_t, int64_t>{0, 8})) << "then the header's root and next node";
                if (batch == &first) {
                    EXPECT_EQ(written.size(), static_cast<std::size_t>(blocks - 1) + 1) << "every node, and the header";
                }
            }
            files.push_back(read_file(name));
        }
        const IndexWalk walk = walk_index(name);
        ASSERT_TRUE(walk.sound()) << walk.report();
        std::vector<KeyEntry> all = first;
        all.insert(all.end(), later.begin(), later.end());
        EXPECT_EQ(walk.all, sorted(all));
    }
    ASSERT_EQ(files.size(), 4u);
    EXPECT_TRUE(files[0] == files[2]) << "after the flush: byte for byte as without the cache";
    EXPECT_TRUE(files[1] == files[3]) << "after the close: byte for byte as without the cache";
}

// A flush of many waiting blocks, each of its calls failed in turn (and each
// write cut short), once and from then on: a failed flush reports the write's
// detail, loses nothing, and the next flush, the device back, writes it all.
TEST(WriteBack, AFailingFlushOfManyWaitingBlocksKeepsThemForTheNextFlush) {
    TempDir dir;
    const std::vector<KeyEntry> base = random_entries(1500, 3);
    std::vector<KeyEntry> added;
    // New keys beside 400 of the old ones: spread over the leaves.
    for (const KeyEntry &e : random_entries(1500, 4)) {
        if (added.size() == 400) break;
        added.push_back({std::string(e.key).replace(kKeyLength - 1, 1, "a"), e.recno + 3000});
    }
    Bytes built;
    {
        ndx::OpenIndex ix("B.NDX", 'C', kKeyLength);
        for (const KeyEntry &e : base) ASSERT_EQ(ix.add(e.key, e.recno), SUCCESS);
    }
    built = read_file("B.NDX");
    std::vector<KeyEntry> all = base;
    all.insert(all.end(), added.begin(), added.end());
    all = sorted(all);
    std::unique_ptr<ndx::OpenIndex> ix;
    std::set<int> details;
    sweep_faults(
        [&] {
            ix.reset();
            write_file("B.NDX", built);
            ix = std::make_unique<ndx::OpenIndex>("B.NDX", kKeyLength, ndx::OpenIndex::Existing{});
            for (const KeyEntry &e : added) ASSERT_EQ(ix->add(e.key, e.recno), SUCCESS);
            ASSERT_GT(ix->h()->kept.dirty(), 40u) << "many blocks wait in the cache";
        },
        [&](FaultPlan &plan, const Injection *inj) {
            _vexaerr = 0;
            const int16_t status = vxiflsh(ix->h());
            plan.heal();
            if (inj == nullptr) {
                ASSERT_EQ(status, SUCCESS);
                EXPECT_EQ(ix->h()->kept.dirty(), 0u);
            } else if (status != SUCCESS) {
                SCOPED_TRACE(inj->describe());
                const std::set<int> flush_details = {2801, 2802, 12803, 2804, 2805};
                EXPECT_TRUE(flush_details.count(_vexaerr) == 1) << _vexaerr;
                details.insert(_vexaerr);
                if (_vexaerr == 2801 || _vexaerr == 2802) {
                    EXPECT_GT(ix->h()->kept.dirty(), 0u) << "the blocks not written wait";
                }
                EXPECT_EQ(vxiflsh(ix->h()), SUCCESS) << "the device back, the next flush writes them";
            }
            EXPECT_EQ(ix->h()->kept.dirty(), 0u);
            ASSERT_NO_FATAL_FAILURE(ix->close());
            ix.reset();
            const IndexWalk walk = walk_index("B.NDX");
            ASSERT_TRUE(walk.sound()) << walk.report();
            EXPECT_EQ(walk.all, all) << "every pair reported done";
        });
    EXPECT_TRUE(details.count(2801) == 1 && details.count(2802) == 1) << "node writes failed in the sweep";
    ix.reset();
}

// An addition whose walk needs a slot of a small cache full of waiting
// blocks: the least recently used one is written first.  Each call of the
// addition failed in turn: the addition fails with the write's status and
// detail, the waiting block stays waiting, and the close writes it and
// every other pair reported done.
TEST(WriteBack, AFailingWriteOfAWaitingBlockFailsTheAdditionAndLosesNothing) {
    TempDir dir;
    const std::vector<KeyEntry> base = random_entries(600, 5);
    Bytes built;
    {
        ndx::OpenIndex ix("E.NDX", 'C', kKeyLength);
        for (const KeyEntry &e : base) ASSERT_EQ(ix.add(e.key, e.recno), SUCCESS);
    }
    built = read_file("E.NDX");
    // Keys spread over the leaves, so that every one dirties another leaf.
    std::vector<KeyEntry> before;
    for (int i = 1; i <= 40; ++i) before.push_back({numbered(i * 15, kKeyLength).replace(kKeyLength - 1, 1, "x"), 1000 + i});
    const KeyEntry last{numbered(301, kKeyLength).replace(kKeyLength - 1, 1, "y"), 2000};
    for (const long setting : {4L * 512, 13L * 512}) {
        SCOPED_TRACE("_vexacache " + std::to_string(setting));
        const CacheSetting cache(setting);
        std::unique_ptr<ndx::OpenIndex> ix;
        std::set<int> details;
        sweep_faults(
            [&] {
                ix.reset();
                write_file("E.NDX", built);
                ix = std::make_unique<ndx::OpenIndex>("E.NDX", kKeyLength, ndx::OpenIndex::Existing{});
                for (const KeyEntry &e : before) ASSERT_EQ(ix->add(e.key, e.recno), SUCCESS);
                ASSERT_GT(ix->h()->kept.dirty(), 0u);
            },
            [&](FaultPlan &plan, const Injection *inj) {
                _vexaerr = 0;
                const uint32_t dirty = ix->h()->kept.dirty();
                const int16_t status = ix->add(last.key, last.recno);
                plan.heal();
                std::vector<KeyEntry> want = base;
                want.insert(want.end(), before.begin(), before.end());
                if (inj == nullptr) {
                    ASSERT_EQ(status, SUCCESS);
                    EXPECT_GT(plan.count(Call::write), 0) << "a waiting block was written to free its slot";
                    want.push_back(last);
                } else if (status == SUCCESS) {
                    want.push_back(last);  // a cut-short write is carried on, or a failure cost nothing
                } else {
                    SCOPED_TRACE(inj->describe());
                    // A read the walk needs fails as a load does; a write as the write it is.
                    const std::set<int> write_details = {2701, 2702, 2704, 2705, 1605, 1606, 1607, 1608};
                    EXPECT_TRUE(write_details.count(_vexaerr) == 1) << _vexaerr;
                    details.insert(_vexaerr);
                    if (_vexaerr == 2701 || _vexaerr == 2702) {
                        EXPECT_GE(ix->h()->kept.dirty(), dirty) << "the block whose write failed still waits";
                    }
                    // The index takes the key on a second try.
                    ASSERT_EQ(ix->add(last.key, last.recno), SUCCESS);
                    want.push_back(last);
                }
                ASSERT_NO_FATAL_FAILURE(ix->close());
                ix.reset();
                const IndexWalk walk = walk_index("E.NDX");
                ASSERT_TRUE(walk.sound()) << walk.report();
                EXPECT_EQ(walk.all, sorted(want)) << "every pair reported done, once";
            });
        EXPECT_TRUE(details.count(2701) == 1 && details.count(2702) == 1) << "the waiting block's write failed in the sweep";
        ix.reset();
    }
}

}  // namespace
}  // namespace vexa::test
