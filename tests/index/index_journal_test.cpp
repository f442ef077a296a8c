// The rollback journal of index files: what is saved and when (read from the
// seam's call record and from the journal's bytes), and what the next open
// makes of a journal a dead process left: files "killed" at every write of a
// run of changes, journals cut at every byte, damaged, or not fitting their
// file, and every failure of the roll-back itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "index/index_table.h"
#include "journal_calls.h"
#include "ndx_fixture.h"
#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/sync_setting.h"
#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

using ndx::OpenIndex;

constexpr const char *kName = "J.NDX";
constexpr const char *kJournal = "J.NDX-journal";
constexpr int kKeyLength = 100;  // four entries a node: small trees split often
constexpr std::size_t kHeader = 32;
constexpr std::size_t kRecord = 528;

bool exists(const char *path) { return std::filesystem::exists(path); }

uint64_t le(const Bytes &b, std::size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
    return v;
}

// A journal read the way the format is written down, without the library:
// the length recorded in its header and the blocks of its records.
struct JournalImage {
    uint64_t length = 0;
    std::vector<uint32_t> blocks;
    std::vector<Bytes> images;
};

JournalImage parse(const Bytes &j) {
    JournalImage out;
    EXPECT_GE(j.size(), kHeader);
    if (j.size() < kHeader) return out;
    EXPECT_EQ(std::string(j.begin(), j.begin() + 8), "VXNDXJNL");
    EXPECT_EQ(le(j, 8, 4), 1u);
    EXPECT_EQ(le(j, 12, 4), 512u);
    out.length = le(j, 16, 8);
    for (std::size_t at = kHeader; at + kRecord <= j.size(); at += kRecord) {
        out.blocks.push_back(static_cast<uint32_t>(le(j, at + 8, 4)));
        out.images.emplace_back(j.begin() + static_cast<std::ptrdiff_t>(at + 16),
                                j.begin() + static_cast<std::ptrdiff_t>(at + kRecord));
    }
    EXPECT_EQ((j.size() - kHeader) % kRecord, 0u) << "whole records only";
    return out;
}

Bytes block_of(const Bytes &file, uint32_t block) {
    const std::size_t at = std::size_t{block} * 512;
    Bytes out(512, 0);
    for (std::size_t i = 0; i < 512 && at + i < file.size(); ++i) out[i] = file[at + i];
    return out;
}

void add_range(OpenIndex &ix, int from, int to, int step = 1) {
    for (int i = from; i <= to; i += step) ASSERT_EQ(ix.add(numbered(i, kKeyLength), i), SUCCESS) << i;
}

// --- what is saved, and when ------------------------------------------------------

// Even keys 2 to 40, flushed: leaves of two or three keys.  Then odd keys go
// into two leaves by turns, so each addition writes the other leaf back:
// each of the two is saved once, the first time it is overwritten, and the
// images saved are the blocks as the flush left them.
TEST(IndexJournal, AnOldBlockIsSavedOnceAStretchBeforeItsFirstOverwrite) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    OpenIndex ix(kName, 'C', kKeyLength);
    add_range(ix, 2, 40, 2);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_FALSE(exists(kJournal)) << "a completed flush leaves no journal";
    const Bytes flushed = ix.bytes();
    const int fd = ix.h()->fd;
    FaultPlan plan;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ix.add(numbered(5, kKeyLength), 100 + round), SUCCESS);
        ASSERT_EQ(ix.add(numbered(33, kKeyLength), 200 + round), SUCCESS);
    }
    // The blocks overwritten in place, in order, and the records the journal
    // held before each overwrite.
    std::vector<uint32_t> overwritten;
    std::vector<int64_t> records_before;
    int64_t journal_bytes = 0;
    const std::vector<CallRecord> &calls = plan.calls();
    for (std::size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].kind != Call::write) continue;
        if (calls[i].fd != fd) {
            journal_bytes += calls[i].asked;
            continue;
        }
        overwritten.push_back(static_cast<uint32_t>(calls[i - 1].asked / 512));
        records_before.push_back(journal_bytes < static_cast<int64_t>(kHeader)
                                     ? 0
                                     : (journal_bytes - static_cast<int64_t>(kHeader)) / static_cast<int64_t>(kRecord));
    }
    std::vector<uint32_t> first_overwrites;
    for (std::size_t i = 0; i < overwritten.size(); ++i) {
        if (std::size_t{overwritten[i]} * 512 >= flushed.size()) continue;  // a block new in the stretch
        if (std::find(first_overwrites.begin(), first_overwrites.end(), overwritten[i]) != first_overwrites.end())
            continue;
        first_overwrites.push_back(overwritten[i]);
        EXPECT_GE(records_before[i], static_cast<int64_t>(first_overwrites.size()))
            << "block " << overwritten[i] << " was saved before it was overwritten";
    }
    ASSERT_GE(first_overwrites.size(), 2u) << "the additions wrote several old blocks back";
    EXPECT_GT(overwritten.size(), first_overwrites.size()) << "some of them more than once";
    const JournalImage j = parse(read_file(kJournal));
    EXPECT_EQ(j.length, flushed.size());
    EXPECT_EQ(j.blocks, first_overwrites) << "each old block once, in the order of its first overwrite";
    for (std::size_t i = 0; i < j.blocks.size(); ++i)
        EXPECT_EQ(j.images[i], block_of(flushed, j.blocks[i])) << "block " << j.blocks[i];
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_FALSE(exists(kJournal));
    // A new stretch saves again.
    plan.reset_record();
    ASSERT_EQ(ix.add(numbered(7, kKeyLength), 300), SUCCESS);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(file_calls(plan, fd), "WwRC");
}

// A root split writes its two new blocks at once with no image (they lie
// beyond the file's length at the stretch's start), and the flush that
// follows writes the new leaf and root with none either: only the old leaf
// and the header are saved.
TEST(IndexJournal, BlocksAppendedInTheStretchNeedNoImage) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    OpenIndex ix(kName, 'C', kKeyLength);
    add_range(ix, 1, 4);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    const int fd = ix.h()->fd;
    add_range(ix, 5, 7);  // the fifth key splits the root leaf
    EXPECT_EQ(parse(read_file(kJournal)).blocks, (std::vector<uint32_t>{1})) << "the split leaf only";
    FaultPlan plan;
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    std::vector<int64_t> saved_bytes;
    std::set<int64_t> written;
    const std::vector<CallRecord> &calls = plan.calls();
    for (std::size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].kind != Call::write) continue;
        if (calls[i].fd == fd) {
            written.insert(calls[i - 1].asked / 512);
        } else {
            saved_bytes.push_back(calls[i].asked);
        }
    }
    EXPECT_EQ(saved_bytes, (std::vector<int64_t>{kRecord})) << "one record: the header block";
    EXPECT_TRUE(written.count(0)) << "the header";
    EXPECT_GE(written.size(), 2u) << "and new nodes, saved by no record";
    EXPECT_FALSE(exists(kJournal));
}

// A flush that overwrites several old blocks saves them all in one journal
// write and, under _vexasync, one sync (and the directory's, the journal
// being new) before the first of them is written; the index is synced before
// the journal goes, and the removal is synced too.
TEST(IndexJournal, AFlushSavesEveryImageInOneWriteAndOneSync) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    SyncSetting sync;
    OpenIndex ix(kName, 'C', kKeyLength);
    add_range(ix, 2, 40, 2);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    const int fd = ix.h()->fd;
    // A key above every other changes the last leaf and nodes above it (it
    // splits the leaf, which saves that leaf at once).
    ASSERT_EQ(ix.add(numbered(41, kKeyLength), 41), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    const std::string shape = file_calls(plan, fd);
    ASSERT_GE(shape.size(), 7u);
    EXPECT_EQ(shape.substr(0, 2), "WS") << shape;
    EXPECT_EQ(shape.substr(shape.size() - 4), "sRCD") << shape;
    EXPECT_EQ(std::count(shape.begin(), shape.end(), 'W'), 1) << shape;
    EXPECT_EQ(std::count(shape.begin(), shape.end(), 'S'), 1) << shape;
    const std::vector<CallRecord> writes = plan.calls_of(Call::write);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].asked % static_cast<int64_t>(kRecord), 0) << "records only: the journal was there";
    EXPECT_GE(writes[0].asked / static_cast<int64_t>(kRecord), 2) << "several images in the one write";
    for (const CallRecord &c : plan.calls_of(Call::sync)) {
        if (c.fd < 0) continue;
        EXPECT_TRUE(c.fd == fd || c.fd == writes[0].fd);
    }
}

TEST(IndexJournal, WithoutSyncNothingIsSynced) {
    TempDir dir;
    OpenIndex ix(kName, 'C', kKeyLength);
    add_range(ix, 2, 40, 2);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    ASSERT_EQ(ix.add(numbered(41, kKeyLength), 41), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(ix.close_status(), SUCCESS);
    EXPECT_EQ(plan.count(Call::sync), 0);
    EXPECT_FALSE(exists(kJournal));
}

// --- with a block cache: old images staged in memory -------------------------------------

// The journal's staging room of the handles opened while it lives, in records.
class StagingRoom {
public:
    explicit StagingRoom(int records) { index::staged_images = records; }
    ~StagingRoom() { index::staged_images = index::kStagedImages; }
    StagingRoom(const StagingRoom &) = delete;
    StagingRoom &operator=(const StagingRoom &) = delete;
};

// What one stretch did to an index file `fd` and its journal, from the call
// record: the block of each write to the index, in order, with the journal
// bytes written before it; the size of each journal write; the reads of the
// index.
struct Stretch {
    std::vector<uint32_t> overwritten;
    std::vector<int64_t> journal_before;
    std::vector<int64_t> journal_writes;
    int index_reads = 0;
};

Stretch stretch_of(const std::vector<CallRecord> &calls, int fd) {
    Stretch out;
    int64_t journal_bytes = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].kind == Call::read && calls[i].fd == fd) ++out.index_reads;
        if (calls[i].kind != Call::write) continue;
        if (calls[i].fd != fd) {
            journal_bytes += calls[i].asked;
            out.journal_writes.push_back(calls[i].asked);
            continue;
        }
        out.overwritten.push_back(static_cast<uint32_t>(calls[i - 1].asked / 512));
        out.journal_before.push_back(journal_bytes);
    }
    return out;
}

// Every write of the stretch to a block the file held at its start (`start`
// bytes) came after the journal write that holds the block's record, and
// the journal holds each such block once, as the file held it at the start.
void expect_each_old_block_saved_first(const Stretch &st, const JournalImage &j, const Bytes &start) {
    std::set<uint32_t> old;
    for (std::size_t i = 0; i < st.overwritten.size(); ++i) {
        const uint32_t block = st.overwritten[i];
        if (std::size_t{block} * 512 >= start.size()) continue;
        old.insert(block);
        const auto at = std::find(j.blocks.begin(), j.blocks.end(), block);
        ASSERT_NE(at, j.blocks.end()) << "block " << block << " has a record";
        const auto record = static_cast<int64_t>(at - j.blocks.begin());
        EXPECT_GE(st.journal_before[i], static_cast<int64_t>(kHeader) + (record + 1) * static_cast<int64_t>(kRecord))
            << "block " << block << " was in the journal before it was overwritten";
    }
    EXPECT_EQ(std::set<uint32_t>(j.blocks.begin(), j.blocks.end()), old) << "a record for each old block overwritten";
    EXPECT_EQ(j.blocks.size(), old.size()) << "each once";
    EXPECT_EQ(j.length, start.size());
    for (std::size_t i = 0; i < j.blocks.size(); ++i)
        EXPECT_EQ(j.images[i], block_of(start, j.blocks[i])) << "block " << j.blocks[i];
}

// An index of even keys 2 to 1000 (some 170 leaves), flushed; then odd keys
// spread over it, dirtying more of its old blocks than a room holds
// (splitting some) and flushing them, the journal's removal failing so that
// it stays to be read.  With a cache, the changed nodes' old images were
// kept in memory when their clean slots took the changes: the flush reads
// nothing from the index, and each room goes to the journal in one write
// call as it fills, the last with the flush, before the first overwrite.
// Every case leaves the file byte for byte as without a cache.
TEST(IndexJournalStaging, WithACacheOldImagesComeFromMemoryAndReachTheJournalFirst) {
    struct Row {
        const char *name;
        long cache;
        int room;
        bool flush_reads_nothing;
    };
    const Row rows[] = {
        {"no cache: each old image read back before its overwrite", 0, index::kStagedImages, false},
        {"a cache larger than the tree, room for every image", kInitialCache, index::kStagedImages, true},
        {"room for three images: written three at a time as it fills", kInitialCache, 3, true},
        {"room for one image", kInitialCache, 1, true},
        // Dirty slots written to free theirs inside the additions, and clean
        // ones given up while their level's change waits: those images are
        // read back from the file.
        {"a cache of six blocks", 6 * 512, index::kStagedImages, false},
        {"a cache of six blocks, room for two images", 6 * 512, 2, false},
    };
    std::vector<Bytes> files;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const CacheSetting cache(row.cache);
        const StagingRoom room(row.room);
        TempDir dir;
        OpenIndex ix(kName, 'C', kKeyLength);
        add_range(ix, 2, 1000, 2);
        ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
        const Bytes start = ix.bytes();
        const int fd = ix.h()->fd;
        FaultPlan plan;
        add_range(ix, 3, 999, 6);
        const Stretch additions = stretch_of(plan.calls(), fd);
        if (row.cache == kInitialCache) {
            EXPECT_TRUE(additions.overwritten.empty()) << "the changes wait in the cache";
            EXPECT_EQ(additions.index_reads, 0) << "the tree is in the cache";
            for (const int64_t size : additions.journal_writes)
                EXPECT_TRUE(size == static_cast<int64_t>(row.room * kRecord) ||
                            size == static_cast<int64_t>(kHeader + row.room * kRecord))
                    << "a full room, " << size << " bytes";
            EXPECT_GE(additions.journal_writes.size(), row.room == index::kStagedImages ? 1u : 3u)
                << "full rooms went out";
        }
        plan.reset_record();
        plan.fail_nth(Call::remove, 1);
        EXPECT_EQ(vxiflsh(ix.h()), v_ERROR);
        EXPECT_EQ(_vexaerr, 2805) << "everything written, the journal left";
        const Stretch flush = stretch_of(plan.calls(), fd);
        plan.heal();
        if (row.flush_reads_nothing) {
            ASSERT_GT(flush.overwritten.size(), static_cast<std::size_t>(index::kStagedImages))
                << "the flush overwrote more old blocks than a room holds";
            EXPECT_EQ(flush.index_reads, 0) << "no old image read back";
            if (row.room == index::kStagedImages) {
                EXPECT_EQ(flush.journal_writes.size(), 1u) << "the rest of the records in one write";
            }
        }
        // The whole stretch: additions and flush.
        Stretch whole = additions;
        for (std::size_t i = 0; i < flush.overwritten.size(); ++i) {
            whole.overwritten.push_back(flush.overwritten[i]);
            const int64_t before = additions.journal_writes.empty()
                                       ? 0
                                       : std::accumulate(additions.journal_writes.begin(),
                                                         additions.journal_writes.end(), int64_t{0});
            whole.journal_before.push_back(before + flush.journal_before[i]);
        }
        ASSERT_GE(std::count_if(whole.overwritten.begin(), whole.overwritten.end(),
                                [&](uint32_t b) { return std::size_t{b} * 512 < start.size(); }),
                  10)
            << "the stretch overwrote many old blocks";
        const Bytes journal = read_file(kJournal);
        expect_each_old_block_saved_first(whole, parse(journal), start);
        files.push_back(ix.bytes());
        // Rolled back, the file is the one the stretch started from.
        const Bytes flushed = ix.bytes();
        ix.close();
        write_file(kName, flushed);
        write_file(kJournal, journal);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
        EXPECT_EQ(read_file(kName), start) << "the journal puts back the start of the stretch";
        EXPECT_EQ(vxiclose(h), SUCCESS);
    }
    for (std::size_t i = 1; i < files.size(); ++i)
        EXPECT_TRUE(files[i] == files[0]) << rows[i].name << ": byte for byte as without a cache";
}

// --- dying at every write ----------------------------------------------------------

// The pairs of an index at one moment.
using Pairs = std::vector<KeyEntry>;

Pairs pairs_of(const std::map<int, int> &model) {
    Pairs out;
    for (const auto &[key, recno] : model) out.push_back({numbered(key, kKeyLength), recno});
    return out;
}

// A run of changes after a flush: additions that split leaves, inner nodes
// and the root (overwriting old blocks at once), removals, a flush, more of
// both, a last flush.  Each step returns its status; the model follows the
// steps that worked, and `flushed` is the model at the last completed flush.
struct Run {
    std::map<int, int> model;
    std::map<int, int> flushed;
    bool dead = false;

    void step(int16_t status, const std::function<void()> &on_success) {
        if (dead) return;
        if (status != SUCCESS) {
            dead = true;
            return;
        }
        on_success();
    }
    void add(OpenIndex &ix, int key) {
        if (dead) return;
        step(ix.add(numbered(key, kKeyLength), key), [&] { model[key] = key; });
    }
    void remove(OpenIndex &ix, int key) {
        if (dead || model.count(key) == 0) return;
        step(vxrmvkey(ix.h(), numbered(key, kKeyLength).data(), key), [&] { model.erase(key); });
    }
    void flush(OpenIndex &ix) {
        if (dead) return;
        step(vxiflsh(ix.h()), [&] { flushed = model; });
    }
};

void changes(OpenIndex &ix, Run &run) {
    for (int k = 3; k <= 60; k += 4) run.add(ix, k);
    for (int k = 4; k <= 40; k += 6) run.remove(ix, k);
    run.flush(ix);
    for (int k = 61; k <= 90; ++k) run.add(ix, k);
    for (int k = 1; k <= 20; ++k) run.remove(ix, k);
    run.flush(ix);
}

// Lays down the index of even keys 2 to 40, flushed, and opens it.
std::map<int, int> base_index() {
    std::map<int, int> model;
    OpenIndex ix(kName, 'C', kKeyLength);
    for (int k = 2; k <= 40; k += 2) {
        EXPECT_EQ(ix.add(numbered(k, kKeyLength), k), SUCCESS);
        model[k] = k;
    }
    ix.close();
    return model;
}

// How a sweep runs: with or without a block cache, and with how large a
// staging room for old images (a small one fills up inside the additions).
struct SweepSetup {
    const char *name;
    long cache;
    int room;
};

constexpr SweepSetup kSetups[] = {
    {"a block cache, every image staged until the flush", kInitialCache, index::kStagedImages},
    {"a block cache and room for two images", kInitialCache, 2},
    {"a block cache of six blocks, room for three images", 6 * 512, 3},
    {"no block cache", 0, index::kStagedImages},
};

// Every write of the run fails from the nth on, as if the process had died
// there; the files are copied as they are at that moment, and the copy,
// opened, must be a whole tree of exactly the pairs of the last completed
// flush.
void die_at_every_write(int sync_setting, const SweepSetup &setup) {
    SCOPED_TRACE("_vexasync " + std::to_string(sync_setting));
    SCOPED_TRACE(setup.name);
    SyncSetting sync(sync_setting);
    const CacheSetting cache(setup.cache);
    const StagingRoom room(setup.room);
    TempDir dir;
    const std::map<int, int> base = base_index();
    const Bytes base_bytes = read_file(kName);
    int writes = 0;
    {
        OpenIndex ix(kName, kKeyLength, OpenIndex::Existing{});
        Run run{base, base};
        FaultPlan plan;
        changes(ix, run);
        ASSERT_FALSE(run.dead);
        writes = plan.count(Call::write);
        int journal_writes = 0;
        for (const CallRecord &c : plan.calls_of(Call::write)) journal_writes += c.fd != ix.h()->fd;
        // Two stretches, each flushed: with the images staged until the
        // flush, one journal write each; a small room goes out as it fills.
        if (setup.cache == kInitialCache && setup.room == index::kStagedImages) {
            EXPECT_EQ(journal_writes, 2);
        }
        if (setup.cache == kInitialCache && setup.room == 2) {
            EXPECT_GT(journal_writes, 6) << "full rooms went out inside the additions";
        }
    }
    ASSERT_GT(writes, 40);
    int rolled_back = 0;
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE("dead at write " + std::to_string(n));
        write_file(kName, base_bytes);
        std::filesystem::remove(kJournal);
        Run run{base, base};
        Bytes index, journal;
        bool had_journal = false;
        {
            OpenIndex ix(kName, kKeyLength, OpenIndex::Existing{});
            {
                FaultPlan plan;
                plan.fail_from(Call::write, n);
                changes(ix, run);
                ASSERT_TRUE(run.dead) << "the nth write comes";
                index = read_file(kName);
                had_journal = exists(kJournal);
                if (had_journal) journal = read_file(kJournal);
            }
            (void)ix.close_status();
        }
        write_file(kName, index);
        std::filesystem::remove(kJournal);
        if (had_journal) write_file(kJournal, journal);
        rolled_back += had_journal;
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen(kName, &h), SUCCESS) << _vexaerr;
        EXPECT_FALSE(exists(kJournal)) << "the open used the journal up";
        const IndexWalk walk = walk_index(kName);
        ASSERT_TRUE(walk.sound()) << walk.report();
        EXPECT_EQ(walk.all, pairs_of(run.flushed));
        // The library finds every pair, and takes changes on from there.
        for (const auto &[key, recno] : run.flushed) {
            int32_t found = 0;
            ASSERT_EQ(vxtkey(h, numbered(key, kKeyLength).data(), &found), SUCCESS) << key;
            ASSERT_EQ(found, recno);
        }
        ASSERT_EQ(vxakey(h, numbered(99, kKeyLength).data(), 99), SUCCESS);
        ASSERT_EQ(vxiclose(h), SUCCESS);
        const IndexWalk after = walk_index(kName);
        ASSERT_TRUE(after.sound()) << after.report();
        EXPECT_EQ(after.all.size(), run.flushed.size() + 1);
    }
    EXPECT_GT(rolled_back, writes / 2) << "most deaths left a journal to roll back with";
}

TEST(IndexJournalDeath, AtEveryWriteTheReopenedFileHoldsTheLastFlush) {
    for (const SweepSetup &setup : kSetups) ASSERT_NO_FATAL_FAILURE(die_at_every_write(0, setup));
}
TEST(IndexJournalDeath, AtEveryWriteUnderSyncToo) {
    for (const SweepSetup &setup : kSetups) ASSERT_NO_FATAL_FAILURE(die_at_every_write(1, setup));
}

// --- journals cut short or damaged ---------------------------------------------------

// A file whose journal holds several records, every one of them overwritten
// in the file since: the file as the flush left it, as it is, and the
// journal's bytes.
struct Dead {
    Bytes flushed, index, journal;
};

Dead dead_with_journal() {
    Dead d;
    {
        OpenIndex ix(kName, 'C', kKeyLength);
        add_range(ix, 2, 40, 2);
        ix.close();
    }
    d.flushed = read_file(kName);
    OpenIndex ix(kName, kKeyLength, OpenIndex::Existing{});
    // Additions all over the tree: write-backs, splits of leaves, of inner
    // nodes and of the root, each old block saved before its overwrite.
    for (int k = 1; k <= 41; k += 2) EXPECT_EQ(ix.add(numbered(k, kKeyLength), k), SUCCESS);
    d.index = read_file(kName);
    d.journal = read_file(kJournal);
    (void)ix.close_status();
    return d;
}

// What the open must make of `index` beside `journal`, worked out from the
// format: the blocks of the whole records put back, the file cut to the
// recorded length; a journal whose header is not whole changes nothing.
Bytes rolled_back(const Bytes &index, const Bytes &journal, std::size_t whole_records) {
    if (journal.size() < kHeader) return index;
    const JournalImage j = parse(Bytes(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(
                                                                              kHeader + whole_records * kRecord)));
    Bytes out = index;
    for (std::size_t i = 0; i < whole_records; ++i) {
        const std::size_t at = std::size_t{j.blocks[i]} * 512;
        if (out.size() < at + 512) out.resize(at + 512, 0);
        std::copy(j.images[i].begin(), j.images[i].end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    out.resize(j.length);
    return out;
}

TEST(IndexJournalReplay, AWholeJournalPutsBackExactlyTheFlushedFile) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Dead d = dead_with_journal();
    ASSERT_GE(parse(d.journal).blocks.size(), 4u);
    ASSERT_NE(d.index, d.flushed);
    write_file(kName, d.index);
    write_file(kJournal, d.journal);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
    EXPECT_EQ(read_file(kName), d.flushed) << "byte for byte, its length included";
    EXPECT_FALSE(exists(kJournal));
    EXPECT_EQ(vxiclose(h), SUCCESS);
}

TEST(IndexJournalReplay, AJournalCutAtEveryLengthPutsBackItsWholeRecordsOnly) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Dead d = dead_with_journal();
    // Every length of the header and of the first two records; past those,
    // each record's edges.
    std::set<std::size_t> lengths;
    for (std::size_t n = 0; n <= kHeader + 2 * kRecord; ++n) lengths.insert(n);
    for (std::size_t at = kHeader; at <= d.journal.size(); at += kRecord)
        for (std::size_t n : {at - 1, at, at + 1})
            if (n <= d.journal.size()) lengths.insert(n);
    for (const std::size_t n : lengths) {
        SCOPED_TRACE("journal cut to " + std::to_string(n) + " bytes");
        write_file(kName, d.index);
        const Bytes cut(d.journal.begin(), d.journal.begin() + static_cast<std::ptrdiff_t>(n));
        write_file(kJournal, cut);
        const std::size_t whole = n < kHeader ? 0 : (n - kHeader) / kRecord;
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen(kName, &h), SUCCESS) << _vexaerr;
        ASSERT_EQ(vxiclose(h), SUCCESS);
        ASSERT_EQ(read_file(kName), rolled_back(d.index, cut, whole));
        ASSERT_FALSE(exists(kJournal));
    }
}

// A record whose check fails was torn by the death, and so was everything
// after it: the records before it are put back, nothing from it on.  A
// header whose check fails guarded nothing.
TEST(IndexJournalReplay, ADamagedRecordOrHeaderEndsWhatIsPutBack) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Dead d = dead_with_journal();
    const std::size_t records = parse(d.journal).blocks.size();
    ASSERT_GE(records, 3u);
    struct Case {
        const char *what;
        std::size_t byte;    // flipped
        std::size_t whole;   // records put back
        bool header_torn;
    };
    const Case cases[] = {
        {"the magic", 0, 0, true},
        {"the recorded length", 17, 0, true},
        {"the header's check", 30, 0, true},
        {"the first record's check", kHeader + 3, 0, false},
        {"the first record's block number", kHeader + 8, 0, false},
        {"the second record's image", kHeader + kRecord + 300, 1, false},
        {"the last record's last byte", kHeader + records * kRecord - 1, records - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(kName, d.index);
        Bytes damaged = d.journal;
        damaged.at(c.byte) ^= 0x40;
        write_file(kJournal, damaged);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen(kName, &h), SUCCESS) << _vexaerr;
        ASSERT_EQ(vxiclose(h), SUCCESS);
        const Bytes want = c.header_torn ? d.index : rolled_back(d.index, d.journal, c.whole);
        EXPECT_EQ(read_file(kName), want);
        EXPECT_FALSE(exists(kJournal));
    }
}

// A file shorter than the length its journal recorded cannot be the one the
// journal was kept for: the open refuses, and both stay as they are.
TEST(IndexJournalReplay, AFileShorterThanRecordedIsRefusedAndLeftAlone) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Dead d = dead_with_journal();
    const uint64_t recorded = parse(d.journal).length;
    Bytes shorter(d.index.begin(), d.index.begin() + static_cast<std::ptrdiff_t>(recorded - 512));
    write_file(kName, shorter);
    write_file(kJournal, d.journal);
    vxINDEX *h = nullptr;
    _vexaerr = 0;
    EXPECT_EQ(vxiopen(kName, &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 1411);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(read_file(kName), shorter);
    EXPECT_EQ(read_file(kJournal), d.journal);
    for (const vxINDEX &e : index::table().entries()) EXPECT_FALSE(e.in_use());
}

// Every call of the roll-back failing in turn (and from there on): the open
// fails with the detail of the step, the journal stays unless it was
// already removed, and a later open finishes the job.
TEST(IndexJournalReplay, EveryFailingCallOfARollBackFailsTheOpenAndKeepsTheJournal) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Dead d = dead_with_journal();
    std::vector<CallRecord> counted;
    int journal_fd = -1;
    sweep_faults(
        [&] {
            write_file(kName, d.index);
            write_file(kJournal, d.journal);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            vxINDEX *h = nullptr;
            _vexaerr = 0;
            const int16_t status = vxiopen(kName, &h);
            plan.heal();
            if (inj == nullptr) {
                ASSERT_EQ(status, SUCCESS);
                counted = plan.calls();
                journal_fd = static_cast<int>(plan.calls_of(Call::open).at(1).result);
                EXPECT_EQ(vxiclose(h), SUCCESS);
                EXPECT_EQ(read_file(kName), d.flushed);
                return;
            }
            SCOPED_TRACE(inj->describe());
            // The call the fault hit, and whether the journal was removed by then.
            int seen = 0;
            std::size_t at = counted.size();
            for (std::size_t i = 0; i < counted.size(); ++i)
                if (counted[i].kind == inj->kind && ++seen == inj->nth) at = i;
            if (at == counted.size()) {
                // A call of the close after the open: the open itself worked.
                ASSERT_EQ(status, SUCCESS);
                EXPECT_EQ(vxiclose(h), SUCCESS);
                EXPECT_EQ(read_file(kName), d.flushed);
                return;
            }
            bool removed = false;
            for (std::size_t i = 0; i < at; ++i) removed = removed || counted[i].kind == Call::remove;
            const CallRecord &c = counted[at];
            int16_t want_status = v_ERROR, detail = 0;
            switch (c.kind) {
            case Call::open: detail = inj->nth == 1 ? 1402 : 1410; break;
            case Call::seek:
                if (c.fd == journal_fd) detail = 1410;
                else if (c.positioned && counted.at(at + 1).kind == Call::write) want_status = v_WTFAIL, detail = 1412;
                else detail = 1408;
                break;
            case Call::read: detail = c.fd == journal_fd ? 1410 : 1404; break;
            case Call::write: want_status = inj->shorten ? SUCCESS : v_WTFAIL, detail = 1412; break;
            case Call::truncate: want_status = v_WTFAIL, detail = 1413; break;
            case Call::sync: detail = c.fd < 0 ? 1415 : 1414, want_status = c.fd < 0 ? v_ERROR : v_WTFAIL; break;
            case Call::remove: detail = 1415; break;
            // The current key's buffer; the block cache's, taken after it,
            // only make the cache smaller when refused.
            case Call::allocate:
                if (inj->nth == 1) {
                    want_status = kNoMemory, detail = 1403;
                } else {
                    want_status = SUCCESS;
                }
                break;
            case Call::close: want_status = SUCCESS; break;  // the journal's, once used up
            default: ADD_FAILURE() << "unexpected call"; break;
            }
            EXPECT_EQ(status, want_status);
            if (status == SUCCESS) {
                EXPECT_EQ(vxiclose(h), SUCCESS);
            } else {
                EXPECT_EQ(_vexaerr, detail);
                EXPECT_EQ(h, nullptr);
                EXPECT_EQ(exists(kJournal), !removed) << "the journal stays until it is removed";
                for (const vxINDEX &e : index::table().entries()) EXPECT_FALSE(e.in_use());
                ASSERT_EQ(vxiopen(kName, &h), SUCCESS) << "the next try finishes";
                EXPECT_EQ(vxiclose(h), SUCCESS);
            }
            EXPECT_EQ(read_file(kName), d.flushed);
            EXPECT_FALSE(exists(kJournal));
        });
}

// The header block's old image is what the file holds even when vxkexpr had
// the block read (and kept) before a flush rewrote its root and next node:
// rolled back after a second stretch, the file names the root of the first.
TEST(IndexJournalReplay, TheHeaderSavedIsTheOneTheLastFlushWrote) {
    TempDir dir;
    std::map<int, int> flushed;
    Bytes index, journal;
    {
        OpenIndex ix(kName, 'C', kKeyLength);
        char type = 0, expr[350];
        int16_t exprlen = 0;
        uint8_t keylen = 0;
        ASSERT_EQ(vxkexpr(ix.h(), &type, expr, &exprlen, &keylen), SUCCESS);
        add_range(ix, 1, 9);  // root splits
        ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
        for (int k = 1; k <= 9; ++k) flushed[k] = k;
        ASSERT_EQ(vxkexpr(ix.h(), &type, expr, &exprlen, &keylen), SUCCESS);
        add_range(ix, 10, 40);  // the root splits again
        {
            // Everything written, the journal not removed: the flush fails
            // and the journal stays, as if the process died right there.
            FaultPlan plan;
            plan.fail_nth(Call::remove, 1);
            EXPECT_EQ(vxiflsh(ix.h()), v_ERROR);
            EXPECT_EQ(_vexaerr, 2805);
        }
        index = read_file(kName);
        journal = read_file(kJournal);
    }
    write_file(kName, index);
    write_file(kJournal, journal);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen(kName, &h), SUCCESS);
    const IndexWalk walk = walk_index(kName);
    ASSERT_TRUE(walk.sound()) << walk.report();
    EXPECT_EQ(walk.all, pairs_of(flushed));
    EXPECT_EQ(vxiclose(h), SUCCESS);
}

// --- creating over a journal ---------------------------------------------------------

// A journal left by an earlier index of the name goes before the new file is
// made: a death between the two must not leave old images beside a new file.
TEST(IndexJournalCreate, AStaleJournalIsRemovedBeforeTheFileIsMade) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Dead d = dead_with_journal();
    write_file(kName, d.index);
    write_file(kJournal, d.journal);
    {
        FaultPlan plan;
        ASSERT_EQ(vxicreat(kName, "KEY", kKeyLength, 'C'), SUCCESS);
        std::string order;
        for (const CallRecord &c : plan.calls())
            if (c.kind == Call::remove || c.kind == Call::create) order += c.kind == Call::remove ? 'R' : 'C';
        EXPECT_EQ(order, "RC");
        EXPECT_EQ(plan.calls_of(Call::remove).at(0).result, 0) << "there was one to remove";
    }
    EXPECT_FALSE(exists(kJournal));
    const Bytes fresh = read_file(kName);
    EXPECT_EQ(fresh.size(), 1024u);
    OpenIndex ix(kName, kKeyLength, OpenIndex::Existing{});
    EXPECT_EQ(ix.bytes(), fresh) << "nothing is rolled into the new file";
}

TEST(IndexJournalCreate, AJournalThatCannotBeRemovedRefusesTheCreate) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Dead d = dead_with_journal();
    write_file(kName, d.index);
    write_file(kJournal, d.journal);
    FaultPlan plan;
    plan.fail_nth(Call::remove, 1, EACCES);
    _vexaerr = 0;
    EXPECT_EQ(vxicreat(kName, "KEY", kKeyLength, 'C'), v_ERROR);
    EXPECT_EQ(_vexaerr, 1309);
    EXPECT_EQ(_vexaoserr, EACCES);
    EXPECT_EQ(plan.count(Call::create), 0);
    plan.heal();
    EXPECT_EQ(read_file(kName), d.index) << "the old file is untouched";
    EXPECT_EQ(read_file(kJournal), d.journal);
}

// --- failures of the journal's own calls -----------------------------------------------

// A journal call that fails fails the write it guards, with that write's
// status and detail and the journal call's reason; the block is not
// overwritten, and a retry saves it and goes on.
TEST(IndexJournalFaults, AFailedSaveFailsTheWriteItGuardsWithItsReason) {
    TempDir dir;
    OpenIndex ix(kName, 'C', kKeyLength);
    add_range(ix, 2, 8, 2);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    ASSERT_EQ(ix.add(numbered(3, kKeyLength), 3), SUCCESS);
    const Bytes before = ix.bytes();
    {
        FaultPlan plan;
        plan.fail_nth(Call::create, 1, ENOSPC);
        _vexaerr = 0;
        _vexaoserr = 0;
        EXPECT_EQ(vxiflsh(ix.h()), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 2802);
        EXPECT_EQ(_vexaoserr, ENOSPC);
        EXPECT_EQ(plan.count(Call::write), 0) << "nothing overwritten";
    }
    EXPECT_EQ(ix.bytes(), before);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_FALSE(exists(kJournal));
    const IndexWalk walk = walk_index(kName);
    ASSERT_TRUE(walk.sound()) << walk.report();
    EXPECT_EQ(walk.all.size(), 5u);
}

// With a block cache and a room for two images, additions over an old tree
// fill the room; its write to the journal failing (once, then for good)
// fails the addition that was staging, as the write it stands for, before
// anything reaches the index: the change stays in its path level, and the
// addition tried again (once the device is back) and everything reported
// done reach the file at the close.
TEST(IndexJournalFaults, AFullRoomThatCannotBeWrittenFailsTheAdditionAndLosesNothing) {
    const CacheSetting cache(kInitialCache);
    const StagingRoom room(2);
    for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "failing from then on" : "failing once");
        TempDir dir;
        std::map<int, int> model;
        {
            OpenIndex ix(kName, 'C', kKeyLength);
            for (int k = 2; k <= 200; k += 2) model[k] = k;
            add_range(ix, 2, 200, 2);
        }
        OpenIndex ix(kName, kKeyLength, OpenIndex::Existing{});
        const Bytes start = ix.bytes();
        const int fd = ix.h()->fd;
        int failed_key = 0;
        {
            FaultPlan plan;
            if (persistent) {
                plan.fail_from(Call::write, 1, ENOSPC);
            } else {
                plan.fail_nth(Call::write, 1, ENOSPC);
            }
            for (int k = 3; k <= 199 && failed_key == 0; k += 8) {
                _vexaerr = 0;
                _vexaoserr = 0;
                const int16_t status = ix.add(numbered(k, kKeyLength), k);
                if (status == SUCCESS) {
                    model[k] = k;
                    continue;
                }
                failed_key = k;
                EXPECT_EQ(status, v_WTFAIL);
                EXPECT_TRUE(_vexaerr == 2702 || _vexaerr == 1606 || _vexaerr == 1608) << _vexaerr;
                EXPECT_EQ(_vexaoserr, ENOSPC);
            }
            ASSERT_NE(failed_key, 0) << "a full room was written inside the additions";
            for (const CallRecord &c : plan.calls_of(Call::write)) EXPECT_NE(c.fd, fd) << "nothing reached the index";
            EXPECT_EQ(ix.bytes(), start);
        }
        // The device back: the failed addition goes in on a second try.
        ASSERT_EQ(ix.add(numbered(failed_key, kKeyLength), failed_key), SUCCESS);
        model[failed_key] = failed_key;
        for (int k = failed_key + 8; k <= 199; k += 8) {
            ASSERT_EQ(ix.add(numbered(k, kKeyLength), k), SUCCESS);
            model[k] = k;
        }
        ASSERT_EQ(ix.close_status(), SUCCESS);
        EXPECT_FALSE(exists(kJournal));
        const IndexWalk walk = walk_index(kName);
        ASSERT_TRUE(walk.sound()) << walk.report();
        EXPECT_EQ(walk.all, pairs_of(model)) << "every pair reported done, once";
    }
}

}  // namespace
}  // namespace vexa::test
