// The memo file's block cache: what it saves (reads served from memory,
// reads fetched ahead), what it must never do (answer with bytes the file
// does not hold, after a write failed), the setting that turns it off, and a
// seeded workload checked against a model with a cache of one or two lines.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memo/memo_table.h"
#include "memo_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::memo;

// What vxgetm must deliver for `block`, worked out from the file's bytes
// alone: up to the first 0x1A or the end of the file, high bits cleared, as
// far as a C string shows it (the header block holds zeros).
std::string memo_in_file(const Bytes &file, int32_t block) {
    std::string text;
    for (std::size_t at = static_cast<std::size_t>(block) * kBlock; at < file.size() && file[at] != 0x1A; ++at)
        text += static_cast<char>(file[at] & 0x7F);
    return text.substr(0, text.find('\0'));
}

std::string get(vxMEMO *handle, const std::string &field) {
    std::vector<char> area(static_cast<std::size_t>(_vexamemolimit), '#');
    const int16_t status = vxgetm(handle, field.c_str(), area.data());
    if (status != SUCCESS) return "<status " + std::to_string(status) + " detail " + std::to_string(_vexaerr) + ">";
    return std::string(area.data());
}

std::string put(vxMEMO *handle, const std::string &text) {
    char field[10];
    EXPECT_EQ(vxputm(handle, text.c_str(), field), SUCCESS) << "detail " << _vexaerr;
    return std::string(field, 10);
}

class MemoCache : public ::testing::Test {
protected:
    TempDir dir;
    OpenMemo memo;
    SettingsGuard settings;
};

TEST_F(MemoCache, ARepeatedReadReachesTheFileOnce) {
    write_file("T.DBT", dbt_file(4, {{1, stored("first")}, {3, stored(std::string(900, 'x'))}}));
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    ASSERT_TRUE(memo.handle->cache.on()) << "on by default";
    FaultPlan plan;
    EXPECT_EQ(get(memo.handle, field_of(3)), std::string(900, 'x'));
    // The line the memo starts in, fetched whole from its start.
    const auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_TRUE(seeks[0].positioned);
    EXPECT_EQ(seeks[0].asked, 0);
    EXPECT_EQ(plan.system_calls(), 1);
    plan.reset_record();
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(get(memo.handle, field_of(3)), std::string(900, 'x'));
        EXPECT_EQ(get(memo.handle, field_of(1)), "first") << "in the same line";
    }
    EXPECT_TRUE(plan.calls().empty()) << "served from memory";
    EXPECT_EQ(plan.count(Call::allocate), 0);
}

// Reading memo after memo through the file: each miss fetches twice the
// lines of the one before, up to 64 KiB, so 40 memos of two blocks take 4
// reads where each would take one.
TEST_F(MemoCache, ReadsInFileOrderFetchAhead) {
    std::vector<std::pair<int, Bytes>> memos;
    for (int i = 0; i < 40; ++i) memos.push_back({1 + 2 * i, stored(std::string(1000, static_cast<char>('a' + i % 26)))});
    write_file("T.DBT", dbt_file(81, memos));
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    FaultPlan plan;
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(get(memo.handle, field_of(1 + 2 * i)), std::string(1000, static_cast<char>('a' + i % 26))) << i;
    const auto reads = plan.calls_of(Call::read);
    const auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(reads.size(), 4u);
    ASSERT_EQ(seeks.size(), 4u);
    // The first memo starts in the first line and the 4 KiB a read takes
    // reach into the second: two lines.  Then 2, 4 and 8 lines ahead; the
    // last read ends at the end of the file.
    const std::vector<int64_t> offsets{0, 8192, 16384, 32768}, sizes{8192, 8192, 16384, 32768};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seeks[i].asked, offsets[i]) << i;
        EXPECT_EQ(reads[i].asked, sizes[i]) << i;
    }
    EXPECT_EQ(reads[3].result, (1 + 2 * 39) * 512 + 1002 - 32768) << "up to the last memo's end";
}

TEST_F(MemoCache, ReadsOutOfOrderFetchOneLine) {
    std::vector<std::pair<int, Bytes>> memos;
    for (int i = 0; i < 20; ++i) memos.push_back({1 + 8 * i, stored("memo " + std::to_string(i))});
    write_file("T.DBT", dbt_file(161, memos));
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    FaultPlan plan;
    for (int i : {17, 3, 11, 6}) EXPECT_EQ(get(memo.handle, field_of(1 + 8 * i)), "memo " + std::to_string(i));
    const auto reads = plan.calls_of(Call::read);
    ASSERT_EQ(reads.size(), 4u);
    for (const CallRecord &r : reads) EXPECT_LE(r.asked, 8192) << "at most the line and the next";
}

TEST_F(MemoCache, StoredMemosReadBackFromMemory) {
    _vexamemowidth = 0;  // no inserted breaks: the file holds each text as it is
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    std::vector<std::pair<std::string, std::string>> stored_memos;
    for (int i = 0; i < 30; ++i) {
        const std::string text(static_cast<std::size_t>(100 + 97 * i), static_cast<char>('A' + i % 26));
        stored_memos.push_back({put(memo.handle, text), text});
    }
    FaultPlan plan;
    for (const auto &[field, text] : stored_memos) EXPECT_EQ(get(memo.handle, field), text) << field;
    EXPECT_TRUE(plan.calls().empty()) << "every byte the stores wrote was kept";
    // What was kept is what the file holds, the header block (written by
    // every store) included.
    const Bytes file = read_file("T.DBT");
    EXPECT_EQ(get(memo.handle, kBlankField), memo_in_file(file, 0));
    for (const auto &[field, text] : stored_memos) EXPECT_EQ(memo_in_file(file, std::stoi(field)), text) << field;
}

// A header ahead of the file's end puts the next memo past a gap, which the
// file reads as zeros: so does the cache, which knows the gap in the memo's
// line from the store.
TEST_F(MemoCache, TheGapBeforeAMemoPastTheEndReadsAsZeros) {
    write_file("T.DBT", dbt_file(10, {{1, stored("one")}}));
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    EXPECT_EQ(put(memo.handle, "ten"), field_of(10));
    FaultPlan plan;
    for (int block = 8; block <= 10; ++block)
        EXPECT_EQ(get(memo.handle, field_of(block)), block == 10 ? "ten" : "") << block;
    EXPECT_TRUE(plan.calls().empty()) << "blocks 8 to 15 are one line, known from the store";
    const Bytes file = read_file("T.DBT");
    for (int block = 2; block <= 10; ++block)
        EXPECT_EQ(get(memo.handle, field_of(block)), memo_in_file(file, block)) << block;
}

// A file larger than what the slots hold, read memo after memo: the reads go
// through the window, so a line read at random before the pass is still kept
// after it, and the pass fetches ahead as through a smaller file.
class MemoCacheWindow : public MemoCache {
protected:
    // 128 KiB: 16 slots and the window of 16 lines.
    CacheSetting with_window{131072};
    static constexpr int kMemos = 300;
    static int block_of(int i) { return 1 + 2 * i; }
    static std::string text_of(int i) {
        std::string text(1000, static_cast<char>('a' + i % 26));
        text += std::to_string(i);
        return text;
    }
    void SetUp() override {
        std::vector<std::pair<int, Bytes>> memos;
        for (int i = 0; i < kMemos; ++i) memos.push_back({block_of(i), stored(text_of(i))});
        write_file("T.DBT", dbt_file(block_of(kMemos), memos));
        ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
        ASSERT_TRUE(memo.handle->cache.has_window());
        ASSERT_LT(memo.handle->cache.slot_bytes(), int64_t{kMemos} * 1024) << "the file is larger";
    }
};

TEST_F(MemoCacheWindow, APassInOrderLeavesTheOtherLinesKept) {
    // Memo 100 starts at block 201: line 25, slot 9, which no line of the
    // pass's first fetch (lines 0 and 1) goes to.
    EXPECT_EQ(get(memo.handle, field_of(block_of(100))), text_of(100));
    for (int pass = 0; pass < 2; ++pass) {
        FaultPlan plan;
        for (int i = 0; i < kMemos; ++i) ASSERT_EQ(get(memo.handle, field_of(block_of(i))), text_of(i)) << i;
        const auto reads = plan.calls_of(Call::read);
        // 300 KiB: two lines, then 2, 4, 8 and 16 lines ahead, then 64 KiB a
        // read up to the end.
        EXPECT_LE(reads.size(), 9u) << "pass " << pass;
        for (const CallRecord &r : reads) EXPECT_LE(r.asked, 65536) << "pass " << pass;
        plan.reset_record();
        EXPECT_EQ(get(memo.handle, field_of(block_of(100))), text_of(100));
        EXPECT_TRUE(plan.calls().empty()) << "still kept after pass " << pass;
    }
    // Reads out of order still go to the slots and are kept there (these
    // three to slots 14 and 15, 1 and 2, 5 and 6).
    FaultPlan plan;
    for (int again = 0; again < 2; ++again)
        for (int i : {250, 68, 148}) EXPECT_EQ(get(memo.handle, field_of(block_of(i))), text_of(i)) << i;
    EXPECT_EQ(plan.count(Call::read), 3) << "each fetched once";
}

// What a read through the window gives is what the file holds, wherever a
// read starts: in a memo's middle, at a line boundary, past the end.
TEST_F(MemoCacheWindow, ReadsFromAnyBlockAgreeWithTheFile) {
    const Bytes file = read_file("T.DBT");
    const int last = block_of(kMemos - 1) + 4;
    for (int block = 0; block <= last; ++block)
        ASSERT_EQ(get(memo.handle, field_of(block)), memo_in_file(file, block)) << block;
}

// A store into a file larger than the slots hold forgets the lines it goes
// over (the header's line among them) instead of copying its bytes in; what
// is read afterwards is the file's.
TEST_F(MemoCacheWindow, StoresForgetTheLinesTheyWriteOver) {
    _vexamemowidth = 0;
    // The header block and the file's last line, kept.
    (void)get(memo.handle, kBlankField);
    EXPECT_EQ(get(memo.handle, field_of(block_of(kMemos - 1))), text_of(kMemos - 1));
    const std::string field = put(memo.handle, std::string(700, 'n'));
    EXPECT_EQ(field, field_of(block_of(kMemos)));
    FaultPlan plan;
    const Bytes file = read_file("T.DBT");
    EXPECT_EQ(get(memo.handle, kBlankField), memo_in_file(file, 0)) << "the header as the store left it";
    EXPECT_EQ(get(memo.handle, field), std::string(700, 'n'));
    EXPECT_EQ(get(memo.handle, field_of(block_of(kMemos - 1))), text_of(kMemos - 1));
    EXPECT_GE(plan.count(Call::read), 2) << "the header's line and the memo's fetched again";
}

// A store whose header write failed leaves its blocks at the end, and the
// next store goes over them: when the window holds them by then, it must let
// go of them.
TEST_F(MemoCacheWindow, AStoreOverBlocksTheWindowHoldsIsReadBackAsStored) {
    _vexamemowidth = 0;
    const int32_t next = memo.handle->nextfree;
    {
        FaultPlan header_fails;
        header_fails.fail_nth(Call::write, 2);
        char field[10];
        ASSERT_EQ(vxputm(memo.handle, std::string(900, 'A').c_str(), field), v_WTFAIL);
        ASSERT_EQ(_vexaerr, 4411);
    }
    // The failed store's blocks, read to the end of the file (its length is
    // known again), then another line of their slot read over them.
    const int64_t line = int64_t{next} * 512 / 4096;
    EXPECT_EQ(get(memo.handle, field_of(next)), std::string(900, 'A'));
    EXPECT_EQ(get(memo.handle, field_of(static_cast<int32_t>((line - 16) * 8))),
              memo_in_file(read_file("T.DBT"), static_cast<int32_t>((line - 16) * 8)));
    // A pass through the last memos: the failed store's line comes in through
    // the window.
    for (int i = kMemos - 10; i < kMemos; ++i) ASSERT_EQ(get(memo.handle, field_of(block_of(i))), text_of(i)) << i;
    {
        FaultPlan plan;
        EXPECT_EQ(get(memo.handle, field_of(next)), std::string(900, 'A'));
        EXPECT_TRUE(plan.calls().empty()) << "held in memory";
    }
    const std::string field = put(memo.handle, std::string(700, 'B'));
    EXPECT_EQ(field, field_of(next)) << "the same blocks";
    EXPECT_EQ(get(memo.handle, field), std::string(700, 'B'));
    const Bytes file = read_file("T.DBT");
    for (int32_t block = next - 2; block < next + 4; ++block)
        EXPECT_EQ(get(memo.handle, field_of(block)), memo_in_file(file, block)) << block;
}

// Memos whose end marks fall just before, on and after block and line
// boundaries, a memo of no characters, one without an end mark at the end of
// the file, and blocks past the end, read from every block in order and in
// reverse: with no cache, with one line, with the window (the file is larger
// than its 16 slots) and with the default cache, every read gives the same
// status, detail and text, and, where it succeeds, what the file holds.  A
// limit of 600 makes the longer memos fail for want of room (4305) alike.
TEST(MemoCacheSettingsAgree, AtEveryBoundaryAndOnDamagedFiles) {
    TempDir dir;
    SettingsGuard settings;
    std::vector<std::pair<int, Bytes>> memos;
    int block = 1;
    const auto add = [&](Bytes bytes) {
        const int blocks = static_cast<int>((bytes.size() + 511) / 512);
        memos.push_back({block, std::move(bytes)});
        block += std::max(blocks, 1);
    };
    for (std::size_t n : {0, 1, 510, 511, 512, 513, 1023, 1024, 4095, 4096, 4097})
        add(stored(std::string(n, static_cast<char>('a' + n % 26))));
    // Filler past 64 KiB, then memos whose end marks stand at a line boundary
    // (the line ends at block 8k - 1), one of them a single end mark.
    while (block < 160) add(stored(std::string(900, 'f')));
    block = 167;
    add(stored(std::string(511, 'L')));  // its first end mark is the line's last byte
    block = 175;
    add(stored(std::string(512, 'M')));  // its end marks open the next line
    block = 183;
    add(stored("s\x1A" "st"));
    // The last memo has no end mark: the end of the file ends it.
    add(bytes_of(std::string(700, 'z')));
    const Bytes file = dbt_file(block, memos);
    write_file("T.DBT", file);
    const int32_t last = block + 3;
    for (const int16_t limit : {int16_t{5000}, int16_t{600}}) {
        _vexamemolimit = limit;
        std::vector<std::string> uncached;
        for (const long setting : {0L, 4096L, 131072L, 4194304L}) {
            const CacheSetting cache(setting);
            OpenMemo memo;
            ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
            ASSERT_EQ(memo.handle->cache.has_window(), setting >= 131072L);
            if (setting == 131072L) {
                ASSERT_GT(static_cast<int64_t>(file.size()), memo.handle->cache.slot_bytes());
            }
            std::vector<std::string> got;
            for (int32_t b = 0; b <= last; ++b) got.push_back(get(memo.handle, field_of(b)));
            for (int32_t b = last; b >= 0; --b)
                ASSERT_EQ(get(memo.handle, field_of(b)), got[static_cast<std::size_t>(b)]) << setting << " " << b;
            if (setting == 0) {
                uncached = got;
                for (int32_t b = 0; b <= last; ++b) {
                    const std::string &text = got[static_cast<std::size_t>(b)];
                    if (text.front() != '<') {
                        EXPECT_EQ(text, memo_in_file(file, b)) << b;
                    } else {
                        EXPECT_EQ(text, "<status " + std::to_string(v_ERROR) + " detail 4305>") << b;
                        // At least 599 bytes, NULs counted, before an end mark or the end.
                        std::size_t at = static_cast<std::size_t>(b) * kBlock;
                        const std::size_t from = at;
                        while (at < file.size() && file[at] != 0x1A) ++at;
                        EXPECT_GE(at - from, std::size_t{599}) << b;
                    }
                }
                continue;
            }
            for (int32_t b = 0; b <= last; ++b)
                EXPECT_EQ(got[static_cast<std::size_t>(b)], uncached[static_cast<std::size_t>(b)])
                    << "setting " << setting << " limit " << limit << " block " << b;
        }
    }
}

// Every failure of a read through the window: the statuses and details the
// file read gives, nothing half-read kept, and the pass then goes on whole.
TEST(MemoCacheWindowFaults, AFailedFetchIntoTheWindowKeepsNothing) {
    TempDir dir;
    const CacheSetting with_window(131072);
    std::vector<std::pair<int, Bytes>> memos;
    for (int i = 0; i < 200; ++i) memos.push_back({1 + 2 * i, stored(std::string(1000, static_cast<char>('a' + i % 26)))});
    write_file("T.DBT", dbt_file(401, memos));
    OpenMemo memo;
    sweep_faults(
        [&] {
            memo.close();
            ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
            // Reads in order up to memo 40, so the next miss goes to the window.
            for (int i = 0; i < 40; ++i) ASSERT_EQ(get(memo.handle, field_of(1 + 2 * i)).size(), 1000u) << i;
        },
        [&](FaultPlan &plan, const Injection *fault) {
            const std::string what = fault ? fault->describe() : "no fault";
            std::vector<std::string> got;
            for (int i = 40; i < 80; ++i) {
                _vexaerr = 0;
                std::vector<char> area(5000, '#');
                const int16_t status = vxgetm(memo.handle, field_of(1 + 2 * i).c_str(), area.data());
                got.push_back(status == SUCCESS ? std::string(area.data())
                                                : "<" + std::to_string(status) + " " + std::to_string(_vexaerr) + ">");
            }
            const bool fired = plan.fired();
            plan.heal();
            int failures = 0;
            for (int i = 40; i < 80; ++i) {
                const std::string &g = got[static_cast<std::size_t>(i - 40)];
                if (g.front() == '<') {
                    ++failures;
                    EXPECT_TRUE(g == "<" + std::to_string(v_ERROR) + " 4304>" ||
                                g == "<" + std::to_string(v_ERROR) + " 4302>")
                        << g << ": " << what;
                } else {
                    EXPECT_EQ(g, std::string(1000, static_cast<char>('a' + i % 26))) << i << ": " << what;
                }
            }
            // A single fault fails one memo; a lasting one every memo whose
            // bytes were not in memory yet.
            if (fired) {
                EXPECT_GE(failures, 1) << what;
            } else {
                EXPECT_EQ(failures, 0) << what;
            }
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(get(memo.handle, field_of(1 + 2 * i)), std::string(1000, static_cast<char>('a' + i % 26)))
                    << i << ": " << what;
        });
}

struct SettingCase {
    const char *what;
    long bytes;
    bool on;
    int64_t memory;  // what the open asks for: 4096 bytes a line, 8 a slot outside the window
};

class CacheSettings : public MemoCache, public ::testing::WithParamInterface<SettingCase> {};

// Off: the file is read as without a cache, every read of a memo a read of
// the file at the memo's own block, and the open takes no memory.
TEST_P(CacheSettings, DecideAtOpenWhetherBlocksAreKept) {
    const SettingCase &c = GetParam();
    write_file("T.DBT", dbt_file(3, {{1, stored("one")}, {2, stored("two")}}));
    const CacheSetting setting(c.bytes);
    FaultPlan plan;
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    EXPECT_EQ(memo.handle->cache.on(), c.on);
    EXPECT_EQ(plan.count(Call::allocate), c.on ? 1 : 0);
    if (c.on) {
        ASSERT_EQ(plan.calls_of(Call::allocate).size(), 1u);
        EXPECT_EQ(plan.calls_of(Call::allocate)[0].asked, c.memory);
    }
    _vexacache = 4194304;  // read at open only: a later change does not matter
    plan.reset_record();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(get(memo.handle, field_of(2)), "two");
        EXPECT_EQ(get(memo.handle, field_of(1)), "one");
    }
    const auto seeks = plan.calls_of(Call::seek);
    if (c.on) {
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0].asked, 0);
    } else {
        ASSERT_EQ(seeks.size(), 4u);
        const std::vector<int64_t> at{1024, 512, 1024, 512};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(seeks[i].asked, at[i]) << i;
        for (const CallRecord &r : plan.calls_of(Call::read)) EXPECT_EQ(r.asked, 4096);
    }
    plan.reset_record();
    ASSERT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(plan.count(Call::release), c.on ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Memo, CacheSettings,
    ::testing::Values(SettingCase{"default_four_mebibytes", 4194304, true, 1024 * 4096 + 1008 * 8},
                      SettingCase{"zero", 0, false, 0}, SettingCase{"negative", -1, false, 0},
                      SettingCase{"below_one_line", 4095, false, 0}, SettingCase{"one_line", 4096, true, 4096 + 8},
                      SettingCase{"below_the_window", 32 * 4096 - 1, true, 31 * (4096 + 8)},
                      SettingCase{"the_window_and_16_slots", 32 * 4096, true, 32 * 4096 + 16 * 8}),
    [](const auto &info) { return info.param.what; });

TEST_F(MemoCache, ItsMemoryIsGivenBackAtClose) {
    FaultPlan plan;
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
        put(memo.handle, "kept a while");
        EXPECT_EQ(plan.live_blocks(), 1);
        ASSERT_EQ(memo.close(), SUCCESS);
        EXPECT_EQ(plan.live_blocks(), 0);
    }
}

// Every failure of a store's calls, with the cache holding the blocks the
// store writes over: the line with the header and the previous memo, and the
// blocks a store that failed at its header write left behind.  After each, every
// block read through the library is what the file holds.
TEST(MemoCacheFaults, AFailedWriteNeverLeavesAStaleBlock) {
    TempDir dir;
    OpenMemo memo;
    const std::string second(700, 's');
    sweep_faults(
        [&] {
            memo.close();
            write_file("T.DBT", dbt_file(2, {{1, stored("first")}}));
            ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
            for (int block : {0, 1, 2, 3}) (void)get(memo.handle, field_of(block));
            // A store whose header write fails: its blocks hold a memo now,
            // kept in the cache too, and the store below goes over them.
            FaultPlan header_fails;
            header_fails.fail_nth(Call::write, 2);
            char field[10];
            ASSERT_EQ(vxputm(memo.handle, std::string(900, 'a').c_str(), field), v_WTFAIL);
            ASSERT_EQ(_vexaerr, 4411);
        },
        [&](FaultPlan &plan, const Injection *fault) {
            const std::string what = fault ? fault->describe() : "no fault";
            char field[10];
            const int16_t status = vxputm(memo.handle, second.c_str(), field);
            // A fault planned for a call of the checks below never fires.
            const bool fired = plan.fired();
            plan.heal();
            if (!fired) {
                EXPECT_EQ(status, SUCCESS) << what;
            } else {
                EXPECT_NE(status, SUCCESS) << what;
                EXPECT_TRUE(_vexaerr == 4407 || _vexaerr == 14403 || _vexaerr == 4411) << _vexaerr << ": " << what;
            }
            const Bytes file = read_file("T.DBT");
            for (int block = 0; block < 5; ++block)
                EXPECT_EQ(get(memo.handle, field_of(block)), memo_in_file(file, block)) << what << ", block " << block;
            // The next store, going to the same blocks after a failure, is
            // read back as stored.
            const std::string third_field = put(memo.handle, "third");
            EXPECT_EQ(get(memo.handle, third_field), "third") << what;
            const Bytes after = read_file("T.DBT");
            for (int block = 0; block < 5; ++block)
                EXPECT_EQ(get(memo.handle, field_of(block)), memo_in_file(after, block)) << what << ", block " << block;
        });
}

// Every failure of a read through the cache: the statuses and details the
// file read gives, and nothing half-read kept: the next read is whole.
TEST(MemoCacheFaults, AFailedReadKeepsNothing) {
    TempDir dir;
    std::string long_text;
    for (int i = 0; i < 4500; ++i) long_text += static_cast<char>('a' + i % 26);
    write_file("T.DBT", dbt_file(12, {{1, stored("one")}, {3, stored(long_text)}}));
    OpenMemo memo;
    sweep_faults(
        [&] {
            memo.close();
            ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
            // The header block: the first line alone is fetched and kept.
            (void)get(memo.handle, kBlankField);
        },
        [&](FaultPlan &plan, const Injection *fault) {
            const std::string what = fault ? fault->describe() : "no fault";
            std::vector<char> area(5000, '#');
            _vexaerr = 0;
            const int16_t status = vxgetm(memo.handle, field_of(3).c_str(), area.data());
            const bool fired = plan.fired();
            plan.heal();
            EXPECT_EQ(plan.count(Call::allocate), 0) << what;
            EXPECT_EQ(plan.count(Call::write), 0) << what;
            if (!fired) {
                EXPECT_EQ(status, SUCCESS);
                EXPECT_EQ(std::string(area.data()), long_text);
            } else {
                EXPECT_EQ(status, v_ERROR) << what;
                // The memo's first bytes come from the line kept, so even a
                // refused offset counts as a failed read.
                EXPECT_EQ(_vexaerr, 4304) << what;
                const std::size_t filled = static_cast<std::size_t>(
                    std::find(area.begin(), area.end(), '#') - area.begin());
                EXPECT_EQ(filled, 4096u - 3 * 512) << "the first line's part: " << what;
                EXPECT_EQ(std::string(area.data(), filled), long_text.substr(0, filled)) << what;
            }
            EXPECT_EQ(get(memo.handle, field_of(3)), long_text) << what;
            EXPECT_EQ(get(memo.handle, field_of(1)), "one") << what;
        });
}

TEST_F(MemoCache, AnOffsetRefusedAtTheFirstFetchIsStillAPositioningFailure) {
    write_file("T.DBT", dbt_file(2, {{1, stored("one")}}));
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    FaultPlan plan;
    plan.fail_nth(Call::seek, 1, EINVAL);
    std::vector<char> area(5000, '#');
    _vexaerr = 0;
    EXPECT_EQ(vxgetm(memo.handle, field_of(1).c_str(), area.data()), v_ERROR);
    EXPECT_EQ(_vexaerr, 4302);
    EXPECT_EQ(area[0], '#');
    plan.heal();
    EXPECT_EQ(get(memo.handle, field_of(1)), "one");
}

// A seeded run of stores and reads, with a cache of one or two lines, so
// that lines are replaced all the time and memos run across lines and past
// what the cache holds.  The model is the text each field was stored with;
// every read is also checked against the file's bytes, and at the end a
// reopen without the cache reads every memo the same.
class CacheWorkload : public MemoCache, public ::testing::WithParamInterface<long> {};

TEST_P(CacheWorkload, AgreesWithTheModel) {
    _vexamemowidth = 0;  // no inserted breaks: a memo reads back as its text
    const CacheSetting tiny(GetParam());
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    ASSERT_TRUE(memo.handle->cache.on());
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    std::map<std::string, std::string> model;
    std::vector<std::string> fields;
    for (int step = 0; step < 600; ++step) {
        const unsigned what = rng() % 12;
        if (what < 4 || fields.empty()) {
            std::string text;
            const std::size_t length = 1 + rng() % (rng() % 4 == 0 ? 4900 : 700);
            while (text.size() < length) {
                if (rng() % 50 == 0 && text.size() + 2 <= length) {
                    text += "\r\n";
                } else {
                    text += static_cast<char>(' ' + rng() % 95);
                }
            }
            const std::string field = put(memo.handle, text);
            ASSERT_EQ(model.count(field), 0u) << "a block handed out twice";
            model[field] = text;
            fields.push_back(field);
        } else if (what < 9) {
            const std::string &field = fields[rng() % fields.size()];
            ASSERT_EQ(get(memo.handle, field), model[field]) << "step " << step << " field " << field;
        } else if (what >= 10) {
            // A run of memos in the order they were stored: in file order, as
            // a pass through the file reads them.
            const std::size_t from = rng() % fields.size();
            for (std::size_t i = from; i < std::min(fields.size(), from + 40); ++i)
                ASSERT_EQ(get(memo.handle, fields[i]), model[fields[i]]) << "step " << step << " field " << fields[i];
        } else {
            // The header block or a block past the end, against the file.
            const int32_t block = rng() % 2 == 0 ? 0 : memo.handle->nextfree + static_cast<int32_t>(rng() % 20);
            ASSERT_EQ(get(memo.handle, field_of(block)), memo_in_file(read_file("T.DBT"), block)) << step;
        }
    }
    ASSERT_EQ(memo.close(), SUCCESS);
    const CacheSetting none(0);
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    ASSERT_FALSE(memo.handle->cache.on());
    for (const auto &[field, text] : model) ASSERT_EQ(get(memo.handle, field), text) << field;
}

// 128 KiB has the window besides 16 slots; the file outgrows both.
INSTANTIATE_TEST_SUITE_P(Memo, CacheWorkload, ::testing::Values(4096L, 8192L, 65536L, 131072L),
                         [](const auto &info) { return "cache_of_" + std::to_string(info.param) + "_bytes"; });

}  // namespace
