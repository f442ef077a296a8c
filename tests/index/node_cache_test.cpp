// The node cache and the two key orders: what a flush writes (nothing, the
// changed leaf, the header's eight bytes), character keys as unsigned bytes,
// numeric keys as numbers, the close after a failed flush, and every failure
// of loading a node, flushing and closing reached through a fault plan.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/seam.h"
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

// The (offset, bytes) of every write to the index file `fd` in a call
// record, each with the seek before it; the journal's writes are read with
// file_calls.
std::vector<std::pair<int64_t, int64_t>> writes_of(const FaultPlan &plan, int fd) {
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t at = -1;
    for (const CallRecord &c : plan.calls()) {
        if (c.fd != fd) continue;
        if (c.kind == Call::seek) at = c.asked;
        if (c.kind == Call::write) {
            out.emplace_back(at, c.asked);
            at += c.asked;
        }
    }
    return out;
}

using Writes = std::vector<std::pair<int64_t, int64_t>>;

TEST(NodeCacheFlush, RightAfterOpenNothingIsWritten) {
    TempDir dir;
    OpenIndex ix("F.NDX", 'C', 10);
    FaultPlan plan;
    EXPECT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_TRUE(plan.calls().empty());
}

TEST(NodeCacheFlush, AddsWithoutASplitWriteOnlyTheChangedLeaf) {
    TempDir dir;
    OpenIndex ix("F.NDX", 'C', 10);
    const Bytes before = ix.bytes();
    {
        FaultPlan plan;
        for (const char *k : {"pear", "apple", "fig"}) ASSERT_EQ(ix.add_text(k, 1), SUCCESS);
        EXPECT_EQ(plan.count(Call::write), 0) << "the leaf waits in the path";
    }
    EXPECT_EQ(ix.bytes(), before);
    FaultPlan plan;
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(writes_of(plan, ix.h()->fd), (Writes{{512, 512}}));
    // The leaf was in the file when the index was opened: its old image goes
    // to the journal first, which the completed flush then removes.
    EXPECT_EQ(file_calls(plan, ix.h()->fd), "WwRC");
    const Bytes after = ix.bytes();
    EXPECT_EQ(ndx::node_count(after, 1), 3u);
    EXPECT_EQ(ndx::text(after, 512 + 4 + 8, 5), "apple");
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 512, before.begin())) << "header untouched";
    plan.reset_record();
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_TRUE(plan.calls().empty()) << "a second flush finds nothing dirty";
}

TEST(NodeCacheFlush, AfterARootSplitTheHeaderGetsItsEightBytes) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    OpenIndex ix("F.NDX", 'C', 50);
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(ix.add(numbered(i, 50), i), SUCCESS);
    FaultPlan plan;
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    // The tenth key changed leaf 2 and, being the greatest, the root's entry.
    EXPECT_EQ(writes_of(plan, ix.h()->fd), (Writes{{2 * 512, 512}, {3 * 512, 512}, {0, 8}}));
    // Leaf 2 and the root are new since the open and need no old image; the
    // header does (the split had already saved leaf 1 and made the journal).
    EXPECT_EQ(file_calls(plan, ix.h()->fd), "WwwwRC");
    const Bytes b = ix.bytes();
    EXPECT_EQ(ndx::header_of(b).root, 3u);
    EXPECT_EQ(ndx::header_of(b).next, 4u);
    EXPECT_EQ(b.at(24), 'K') << "bytes 8 on are not rewritten";
    plan.reset_record();
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_TRUE(plan.calls().empty()) << "the header is written only when root or next node changed";
}

// Every node moves in one system call: the seek recorded before each
// transfer is the positioning half of a pread or pwrite, not an lseek.
TEST(NodeCacheTransfers, NodesAndTheHeaderMoveInOneSystemCallEach) {
    TempDir dir;
    OpenIndex ix("F.NDX", 'C', 50);
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(ix.add(numbered(i, 50), i), SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ix.close());
    OpenIndex again("F.NDX", 50, OpenIndex::Existing{});
    FaultPlan plan;
    ASSERT_EQ(again.add(numbered(21, 50), 21), SUCCESS);
    ASSERT_EQ(scan_index(again.h(), 50, true).entries.size(), 21u);
    ASSERT_EQ(vxiflsh(again.h()), SUCCESS);
    int transfers = 0;
    for (const CallRecord &c : plan.calls()) {
        if (c.kind == Call::seek) {
            EXPECT_TRUE(c.positioned) << "an lseek at " << c.asked;
        }
        transfers += c.kind == Call::read || c.kind == Call::write;
    }
    EXPECT_GT(transfers, 3);
    EXPECT_EQ(plan.system_calls(), transfers);
}

// Keys in the order a scan returns them.
std::vector<std::string> scan_keys(OpenIndex &ix) {
    std::vector<std::string> out;
    for (const KeyEntry &e : scan_index(ix.h(), ix.keylen(), true).entries) out.push_back(e.key);
    return out;
}

TEST(NodeCacheCompare, CharacterKeysCompareAsUnsignedBytes) {
    TempDir dir;
    OpenIndex ix("C.NDX", 'C', 2);
    const std::vector<std::string> added = {"ab", "aB", "\xE1" "a", "zz", "~~", "\x7F\x7F", "a ", "a\x01"};
    for (std::size_t i = 0; i < added.size(); ++i) ASSERT_EQ(ix.add(added[i], static_cast<int32_t>(i + 1)), SUCCESS);
    EXPECT_EQ(scan_keys(ix),
              (std::vector<std::string>{"a\x01", "a ", "aB", "ab", "zz", "~~", "\x7F\x7F", "\xE1" "a"}));
}

TEST(NodeCacheCompare, NumericKeysCompareAsNumbers) {
    TempDir dir;
    OpenIndex ix("N.NDX", 'N', 0);
    for (double d : {2.0, -1.5, 0.0, 1e300, -HUGE_VAL, 0.25}) ASSERT_EQ(ix.add(key_of(d), 1), SUCCESS);
    std::vector<double> got;
    for (const std::string &k : scan_keys(ix)) got.push_back(numeric_key(k));
    EXPECT_EQ(got, (std::vector<double>{-HUGE_VAL, -1.5, 0.0, 0.25, 2.0, 1e300}));
}

TEST(NodeCacheCompare, PlusAndMinusZeroAreOneKey) {
    TempDir dir;
    OpenIndex ix("Z.NDX", 'N', 0);
    ASSERT_EQ(ix.add(key_of(0.0), 4), SUCCESS);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    FaultPlan plan;
    EXPECT_EQ(ix.add(key_of(-0.0), 4), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0) << "the pair was already there";
    int32_t recno = 0;
    EXPECT_EQ(vxtkey(ix.h(), key_of(-0.0).data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 4);
    EXPECT_EQ(scan_index(ix.h(), 8, true).entries.size(), 1u);
}

TEST(NodeCacheCompare, NotANumberSortsAboveEveryNumberAndEqualsItself) {
    TempDir dir;
    OpenIndex ix("Q.NDX", 'N', 0);
    const double quiet = std::nan("");
    const double other = -std::nan("7");
    ASSERT_EQ(ix.add(key_of(quiet), 2), SUCCESS);
    ASSERT_EQ(ix.add(key_of(HUGE_VAL), 1), SUCCESS);
    ASSERT_EQ(ix.add(key_of(other), 1), SUCCESS);
    ASSERT_EQ(ix.add(key_of(-3.0), 1), SUCCESS);
    const std::vector<KeyEntry> got = scan_index(ix.h(), 8, true).entries;
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(numeric_key(got[0].key), -3.0);
    EXPECT_EQ(numeric_key(got[1].key), HUGE_VAL);
    // Both NaNs are one key, ordered by record number.
    EXPECT_TRUE(std::isnan(numeric_key(got[2].key)));
    EXPECT_EQ(got[2].recno, 1);
    EXPECT_EQ(got[3].recno, 2);
}

TEST(NodeCacheClose, AfterAFailedFlushTheCloseStillClosesAndFrees) {
    TempDir dir;
    auto ix = std::make_unique<OpenIndex>("C.NDX", 'C', 10);
    ASSERT_EQ(ix->add_text("one", 1), SUCCESS);
    vxINDEX *h = ix->h();
    int16_t status = 0;
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, 1);  // the leaf's old image to the journal
        _vexaerr = 0;
        status = ix->close_status();
        EXPECT_EQ(plan.count(Call::close), 2) << "the journal's descriptor and the file's";
    }
    EXPECT_EQ(status, v_WTFAIL);
    EXPECT_EQ(_vexaerr, 2802);
    EXPECT_EQ(ix->bytes().size(), 1024u);
    EXPECT_EQ(ndx::node_count(ix->bytes(), 1), 0u) << "the leaf was not overwritten";
    EXPECT_EQ(vxiflsh(h), v_ERROR) << "the entry is free";
    EXPECT_EQ(_vexaerr, 1590);
    vxINDEX *again = nullptr;
    EXPECT_EQ(vxiopen("C.NDX", &again), SUCCESS) << "the file was closed";
    EXPECT_FALSE(std::filesystem::exists("C.NDX-journal")) << "the empty journal guarded nothing";
    EXPECT_EQ(vxiclose(again), SUCCESS);
}

// --- loads that fail -----------------------------------------------------------

// An index of keylen 100 (four entries a node) with keys 0001 to 0012, three
// levels deep, as bytes to lay down before each pass: root 8 over inner nodes
// 3 (leaves 1, 2) and 7 (leaves 4, 5, 6); leaf 6 is full.
Bytes twelve_key_index() {
    TempDir dir;
    {
        OpenIndex ix("T.NDX", 'C', 100);
        for (int i = 1; i <= 12; ++i) EXPECT_EQ(ix.add(numbered(i, 100), i), SUCCESS);
    }
    return read_file("T.NDX");
}

struct LoadScenario {
    const char *name;
    // Run on the freshly opened index before the plan is installed.
    std::function<void(OpenIndex &)> setup;
    std::function<int16_t(OpenIndex &)> operation;
};

// The detail a failed call of a load gives: a seek followed by a write is
// the write-back of a dirty level, any other seek the seek to the wanted node.
struct Expected {
    int16_t status;
    int16_t detail;
    bool wrote_back;  // the dirty level reached the file before the failure
};

// Which calls of a record save an old image to the journal before a dirty
// level is written back: the journal's own (its create, and every call on a
// descriptor other than the index file's), the read of the block's bytes
// when the block cache did not hold them (the next write to the index file,
// with no other read between, goes to the same offset) with its seek, and
// the allocations right before the read or the create.
std::vector<bool> journal_calls(const std::vector<CallRecord> &calls, int index_fd) {
    std::vector<bool> journal(calls.size(), false);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const CallRecord &c = calls[i];
        if (c.kind == Call::create || (c.fd >= 0 && c.fd != index_fd)) journal[i] = true;
    }
    for (std::size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].kind != Call::read || calls[i].fd != index_fd || calls[i - 1].kind != Call::seek) continue;
        const int64_t at = calls[i - 1].asked;
        bool saved = false;
        for (std::size_t k = i + 1; k < calls.size(); ++k) {
            if (journal[k] || calls[k].kind == Call::allocate || calls[k].kind == Call::release) continue;
            if (calls[k].kind == Call::read) break;
            if (calls[k].kind == Call::seek && k + 1 < calls.size() && calls[k + 1].kind == Call::write &&
                calls[k + 1].fd == index_fd) {
                saved = calls[k].asked == at;
                break;
            }
        }
        if (!saved) continue;
        journal[i] = journal[i - 1] = true;
        for (std::size_t k = i - 1; k-- > 0 && calls[k].kind == Call::allocate;) journal[k] = true;
    }
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].kind == Call::create)
            for (std::size_t k = i; k-- > 0 && calls[k].kind == Call::allocate;) journal[k] = true;
    return journal;
}

Expected load_failure(const std::vector<CallRecord> &counted, const Injection &inj, int index_fd) {
    const std::vector<bool> journal = journal_calls(counted, index_fd);
    int seen = 0;
    bool written = false;
    for (std::size_t i = 0; i < counted.size(); ++i) {
        const CallRecord &c = counted[i];
        const bool index_write = c.kind == Call::write && !journal[i];
        if (c.kind != inj.kind || ++seen != inj.nth) {
            if (index_write) written = true;
            continue;
        }
        // A failure in saving the old image fails the write-back it guards.
        if (journal[i]) return inj.shorten ? Expected{SUCCESS, 0, true} : Expected{v_WTFAIL, 2702, written};
        switch (c.kind) {
        case Call::seek: {
            const bool write_back = i + 1 < counted.size() && counted[i + 1].kind == Call::write;
            return write_back ? Expected{v_ERROR, 2701, written} : Expected{v_ERROR, 2704, written};
        }
        case Call::write: return inj.shorten ? Expected{SUCCESS, 0, true} : Expected{v_WTFAIL, 2702, false};
        case Call::read: return {v_ERROR, 2705, written};
        case Call::allocate: return {kNoMemory, 2703, written};
        default: break;
        }
    }
    ADD_FAILURE() << "no such call " << inj.describe();
    return {};
}

TEST(NodeCacheLoad, EveryFailingCallOfALoadGivesItsDetailAndLeavesThePositionBeforeTheFirstKey) {
    TempDir dir;
    const Bytes base = twelve_key_index();
    const std::string dup = numbered(1, 100);
    const std::string last = numbered(12, 100);
    // Leaf 5 holds 0007 and 0008: 0007 under record 50 goes in without a split.
    const std::string middle = numbered(7, 100);
    const LoadScenario scenarios[] = {
        {"search on a fresh handle", [](OpenIndex &) {},
         [&](OpenIndex &ix) { int32_t r = 0; return vxtkey(ix.h(), last.data(), &r); }},
        {"add on a fresh handle", [](OpenIndex &) {},
         [&](OpenIndex &ix) { return ix.add(middle, 50); }},
        {"search that reuses a dirty leaf's level", [&](OpenIndex &ix) { ASSERT_EQ(ix.add(dup, 100), SUCCESS); },
         [&](OpenIndex &ix) { int32_t r = 0; return vxtkey(ix.h(), last.data(), &r); }},
        {"add that reuses a dirty leaf's level", [&](OpenIndex &ix) { ASSERT_EQ(ix.add(dup, 100), SUCCESS); },
         [&](OpenIndex &ix) { return ix.add(middle, 50); }},
    };
    for (const LoadScenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<OpenIndex> ix;
        std::vector<CallRecord> counted;
        sweep_faults(
            [&] {
                ix.reset();
                write_file("L.NDX", base);
                ix = std::make_unique<OpenIndex>("L.NDX", 100, OpenIndex::Existing{});
                s.setup(*ix);
            },
            [&](FaultPlan &plan, const Injection *inj) {
                _vexaerr = 0;
                const int16_t status = s.operation(*ix);
                plan.heal();
                if (inj == nullptr) {
                    EXPECT_EQ(status, SUCCESS);
                    counted = plan.calls();
                    return;
                }
                SCOPED_TRACE(inj->describe());
                const Expected want = load_failure(counted, *inj, ix->h()->fd);
                EXPECT_EQ(status, want.status);
                if (want.status == SUCCESS) return;
                EXPECT_EQ(_vexaerr, want.detail);
                char key[100];
                int32_t recno = 0;
                EXPECT_EQ(vxckey(ix->h(), key, &recno), v_TOPKEY) << "the position is before the first key";
                EXPECT_EQ(_vexaerr, 1901);
            });
        // After the last pass: what reached the file is a sound tree.
        ix.reset();
        const IndexWalk walk = walk_index("L.NDX");
        EXPECT_TRUE(walk.sound()) << walk.report();
    }
}

TEST(NodeCacheLoad, AFailedLoadInASearchKeepsTheWaitingChange) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    const Bytes base = twelve_key_index();
    const std::string dup = numbered(1, 100);
    const std::string last = numbered(12, 100);
    struct Row {
        Injection fault;
        int16_t status, detail;
    };
    // Without a block cache (with one, the dirty leaf would only move into
    // it, and the search would write nothing), the search's calls: seek and
    // read of the middle level's node; the dirty leaf's old image saved to
    // the journal (its bytes read from the file, the journal created, seek
    // and write of the record), which fails as the write-back it guards;
    // seek and write of the dirty leaf; seek and read of the wanted leaf.
    const Row rows[] = {
        {{Call::seek, 2}, v_WTFAIL, 2702},
        {{Call::read, 2}, v_WTFAIL, 2702},
        {{Call::create, 1}, v_WTFAIL, 2702},
        {{Call::seek, 3}, v_WTFAIL, 2702},
        {{Call::write, 1}, v_WTFAIL, 2702},
        {{Call::seek, 4}, v_ERROR, 2701},
        {{Call::write, 2}, v_WTFAIL, 2702},
        {{Call::seek, 5}, v_ERROR, 2704},
        {{Call::read, 3}, v_ERROR, 2705},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fault.describe());
        write_file("L.NDX", base);
        {
            OpenIndex ix("L.NDX", 100, OpenIndex::Existing{});
            ASSERT_EQ(ix.add(dup, 100), SUCCESS);
            {
                FaultPlan plan;
                plan.inject(row.fault);
                int32_t r = 0;
                _vexaerr = 0;
                EXPECT_EQ(vxtkey(ix.h(), last.data(), &r), row.status);
                EXPECT_EQ(_vexaerr, row.detail);
                ASSERT_TRUE(plan.fired());
            }
        }
        const IndexWalk walk = walk_index("L.NDX");
        ASSERT_TRUE(walk.sound()) << walk.report();
        // The change failed to be written back (or the search failed after
        // writing it): it still waits in the path, and the close writes it.
        EXPECT_EQ(walk.all.size(), 13u);
        EXPECT_EQ(walk.all.at(1), (KeyEntry{dup, 100}));
    }
}

// --- flushes and closes that fail ----------------------------------------------

// Ten ascending keys of 50 bytes: the root split is not yet in the header,
// and the tenth key left leaf 2 and the root dirty.
void ten_keys(OpenIndex &ix) {
    for (int i = 1; i <= 10; ++i) ASSERT_EQ(ix.add(numbered(i, 50), i), SUCCESS);
}

// The split made the journal (leaf 1 was overwritten).  The flush first saves
// the header block's old image, which it overwrites last: the block is read
// and the record written, a seek before each (seeks 1-2, read 1, write 1);
// any failure there fails the flush as its first write would.  Then leaf 2,
// the root (node 3) and the header, each after a seek (seeks 3-5, writes
// 2-4).  A completed flush removes the journal (remove 1) and closes its
// descriptor (close 1, whose failure costs nothing); a close then closes the
// file (close 2).
Expected flush_failure(const Injection &inj, bool closing) {
    if (inj.kind == Call::read) return {v_WTFAIL, 2802, false};
    if (inj.kind == Call::seek) {
        if (inj.nth <= 2) return {v_WTFAIL, 2802, false};
        return inj.nth <= 4 ? Expected{v_ERROR, 2801, false} : Expected{v_WTFAIL, 12803, false};
    }
    if (inj.kind == Call::write) {
        if (inj.shorten) return {SUCCESS, 0, true};
        return inj.nth <= 3 ? Expected{v_WTFAIL, 2802, false} : Expected{v_WTFAIL, 12803, false};
    }
    if (inj.kind == Call::remove) return {v_ERROR, closing ? int16_t{1503} : int16_t{2805}, true};
    if (inj.kind == Call::close) {
        if (inj.nth == 1 && !inj.persistent) return {SUCCESS, 0, true};
        return closing ? Expected{v_ERROR, 1501, true} : Expected{SUCCESS, 0, true};
    }
    ADD_FAILURE() << "unexpected call " << inj.describe();
    return {};
}

TEST(NodeCacheFlush, EveryFailingCallOfAFlushStopsTheWritesAndARetryFinishes) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    std::unique_ptr<OpenIndex> ix;
    sweep_faults(
        [&] {
            ix.reset();
            ix = std::make_unique<OpenIndex>("W.NDX", 'C', 50);
            ten_keys(*ix);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            _vexaerr = 0;
            const int16_t status = vxiflsh(ix->h());
            plan.heal();
            if (inj == nullptr) {
                EXPECT_EQ(status, SUCCESS);
                EXPECT_EQ(writes_of(plan, ix->h()->fd), (Writes{{1024, 512}, {1536, 512}, {0, 8}}));
                EXPECT_EQ(file_calls(plan, ix->h()->fd), "WwwwRC");
                return;
            }
            SCOPED_TRACE(inj->describe());
            const Expected want = flush_failure(*inj, false);
            EXPECT_EQ(status, want.status);
            if (want.status != SUCCESS) {
                EXPECT_EQ(_vexaerr, want.detail);
                // Nothing is attempted after the failing call.
                EXPECT_EQ(plan.calls().back().kind, inj->kind);
            }
            EXPECT_EQ(vxiflsh(ix->h()), SUCCESS) << "the levels not written stay dirty for a retry";
            ASSERT_NO_FATAL_FAILURE(ix->close());
            const IndexWalk walk = walk_index("W.NDX");
            ASSERT_TRUE(walk.sound()) << walk.report();
            EXPECT_EQ(walk.root, 3u);
            EXPECT_EQ(walk.next_node, 4u);
            EXPECT_EQ(walk.all.size(), 10u);
            ix.reset();
        });
    ix.reset();
}

TEST(NodeCacheClose, EveryFailingCallOfACloseKeepsTheFirstStatusAndFreesTheEntry) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    std::unique_ptr<OpenIndex> ix;
    sweep_faults(
        [&] {
            ix.reset();
            ix = std::make_unique<OpenIndex>("W.NDX", 'C', 50);
            ten_keys(*ix);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            vxINDEX *h = ix->h();
            _vexaerr = 0;
            const int16_t status = ix->close_status();
            plan.heal();
            EXPECT_EQ(plan.count(Call::close), 2) << "the journal and the file are closed in every case";
            if (inj == nullptr) {
                EXPECT_EQ(status, SUCCESS);
            } else {
                SCOPED_TRACE(inj->describe());
                const Expected want = flush_failure(*inj, true);
                EXPECT_EQ(status, want.status);
                if (want.status != SUCCESS) {
                    EXPECT_EQ(_vexaerr, want.detail);
                }
            }
            EXPECT_EQ(vxckey(h, nullptr, nullptr), v_ERROR);
            EXPECT_EQ(_vexaerr, 1590);
            // No exclusive open is left holding the file.
            const int fd = vexa::sys::posix_seam.open_exclusive("W.NDX");
            EXPECT_GE(fd, 0);
            if (fd >= 0) vexa::sys::posix_seam.close(fd);
        });
    ix.reset();
}

// A close that meets a failure at every step (every call of the failing kind
// fails, and so does the descriptor's close) reports the flush's first one.
TEST(NodeCacheClose, TheFirstOfSeveralFailuresStands) {
    // These writes are timed as without a block cache; with one, changed
    // nodes wait there until the flush (block_cache_test, write_back_test).
    const CacheSetting no_block_cache(0);
    TempDir dir;
    struct Case {
        Call kind;
        int16_t status, detail;
    // The first write and the first seek are the journal's (the header
    // block's old image), which fail the flush as its first write would.
    } cases[] = {{Call::write, v_WTFAIL, 2802}, {Call::seek, v_WTFAIL, 2802}};
    for (const Case &c : cases) {
        OpenIndex ix("W.NDX", 'C', 50);
        ten_keys(ix);
        FaultPlan plan;
        plan.fail_from(c.kind, 1);
        plan.fail_from(Call::close, 1);
        _vexaerr = 0;
        EXPECT_EQ(ix.close_status(), c.status) << call_name(c.kind);
        EXPECT_EQ(_vexaerr, c.detail) << call_name(c.kind);
        EXPECT_EQ(plan.count(Call::close), 2) << "the journal's and the file's";
    }
}

// --- trees a walk must refuse ------------------------------------------------

// Files whose trees a walk cannot go through, each refused when the walk
// meets the fault, with the load's own detail; keylen 100, maxkeys 4.
struct DamagedTree {
    const char *name;
    std::function<Bytes()> make;
    int16_t detail;
};

void PrintTo(const DamagedTree &d, std::ostream *os) { *os << d.name; }

Bytes root_over_leaf(uint32_t pointer_child, uint32_t leaf_count, uint32_t leaf_child = 0) {
    Bytes b = ndx::hand_made(100, 4, 0, 108, 1, 3, 2);
    ndx::put_node(b, 1, 1, {{2, 1, "a"}, {pointer_child, 0, ""}});
    std::vector<ndx::RawEntry> leaf;
    for (uint32_t i = 1; i <= leaf_count; ++i) leaf.push_back({i == 2 ? leaf_child : 0, static_cast<int32_t>(i), "a"});
    ndx::put_node(b, 2, leaf_count, leaf);
    return b;
}

class DamagedTrees : public ::testing::TestWithParam<DamagedTree> {};

TEST_P(DamagedTrees, AreRefusedWhereTheWalkMeetsTheDamage) {
    TempDir dir;
    write_file("D.NDX", GetParam().make());
    OpenIndex ix("D.NDX", 100, OpenIndex::Existing{});
    // "b" lies beyond the only leaf key: the walk goes down the pointer entry.
    const std::string sought = padded("b", 100);
    int32_t recno = 0;
    _vexaerr = 0;
    EXPECT_EQ(vxtkey(ix.h(), sought.data(), &recno), v_ERROR);
    EXPECT_EQ(_vexaerr, GetParam().detail);
    // The same from the other end: a step down from after the last key.
    std::string key(100, '\0');
    ASSERT_EQ(vxfwd(ix.h()), SUCCESS);
    _vexaerr = 0;
    EXPECT_EQ(vxpkey(ix.h(), key.data(), &recno), v_ERROR);
    EXPECT_EQ(_vexaerr, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Load, DamagedTrees,
    ::testing::Values(
        DamagedTree{"PointerEntryNamesABlockBeyondTheFile", [] { return root_over_leaf(9, 1); }, 2706},
        DamagedTree{"PointerEntryNamesTheHeader", [] { return root_over_leaf(0, 1); }, 2707},
        DamagedTree{"LeafOfFiveEntries", [] { return root_over_leaf(2, 5); }, 2707},
        DamagedTree{"LeafEntryWithAChild", [] { return root_over_leaf(2, 3, 1); }, 2707},
        DamagedTree{"InnerNodeOfFiveKeys",
                    [] {
                        Bytes b = ndx::hand_made(100, 4, 0, 108, 1, 3, 2);
                        ndx::put_node(b, 1, 5, {{2, 1, "a"}, {2, 1, "a"}, {2, 1, "a"}, {2, 1, "a"}});
                        ndx::put_node(b, 2, 1, {{0, 1, "a"}});
                        return b;
                    },
                    2707},
        DamagedTree{"ChildLeadingBackToTheRoot", [] { return root_over_leaf(1, 1); }, 2709},
        DamagedTree{"ChainOfThirtyThreeLevels", [] { return ndx::full_chain(32); }, 2708}),
    [](const ::testing::TestParamInfo<DamagedTree> &info) { return std::string(info.param.name); });

// A walk that stays clear of the damage works: the leaf before a pointer
// entry that names a block beyond the file is read as any other.
TEST(DamagedTrees, KeysClearOfTheDamageAreFound) {
    TempDir dir;
    write_file("D.NDX", root_over_leaf(9, 1));
    OpenIndex ix("D.NDX", 100, OpenIndex::Existing{});
    int32_t recno = 0;
    EXPECT_EQ(vxtkey(ix.h(), padded("a", 100).data(), &recno), SUCCESS);
    EXPECT_EQ(recno, 1);
}

}  // namespace
}  // namespace vexa::test
