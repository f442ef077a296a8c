// Creating, opening and closing memo files, and every failure of the three.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "data/data_table.h"
#include "data/dbf_fixture.h"
#include "frame/seam.h"
#include "memo/memo_table.h"
#include "memo_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::memo;

// Walks the whole library-wide table, so it also fails on a handle that an earlier step left open.
// The tests call it after refused opens and after closes to show that no entry stays taken.
bool every_entry_free() {
    for (const vxMEMO &e : vexa::memo::table().entries())
        if (e.in_use()) return false;
    return true;
}

TEST(MemoCreate, WritesTheHeaderBlockAndOneEndMark) {
    TempDir dir;
    write_file("T.DBT", Bytes(2000, 'q'));  // an existing file is truncated
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    // One 512-byte header block plus a single end mark makes 513 bytes. The header number 1 is
    // stored low byte first, so only byte 0 is set. The mark stands at offset 512, the start of
    // block 1. The old file was longer than this, so leftovers would show in the comparison.
    Bytes expected(513, 0);
    expected[0] = 1;
    expected[512] = 0x1A;
    EXPECT_EQ(read_file("T.DBT"), expected);
}

TEST(MemoCreate, LeavesTheFileClosed) {
    TempDir dir;
    // The count includes the descriptor that listing /proc/self/fd itself opens. Both counts
    // include it, so only their equality means anything.
    const int before = open_descriptors();
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    EXPECT_EQ(open_descriptors(), before);
    OpenMemo memo;
    EXPECT_EQ(memo.open("T.DBT"), SUCCESS) << "no one else holds it";
}

TEST(MemoCreate, RefusesANameThatCannotBeCreated) {
    TempDir dir;
    _vexaerr = 0;
    EXPECT_EQ(vxmcreat("no/such/dir/T.DBT"), v_ERROR);
    EXPECT_EQ(_vexaerr, 4001);
    EXPECT_EQ(vxmcreat(nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 4001);
}

TEST(MemoCreate, EveryFailureOfItsCalls) {
    TempDir dir;
    const int descriptors = open_descriptors();
    // The first callable restores the starting state and the second makes the call under test. A
    // null fault marks the run in which nothing is made to fail.
    sweep_faults([] { std::filesystem::remove("T.DBT"); },
                 [&](FaultPlan &plan, const Injection *fault) {
                     _vexaerr = 0;
                     const int16_t status = vxmcreat("T.DBT");
                     plan.heal();
                     EXPECT_EQ(open_descriptors(), descriptors);
                     EXPECT_EQ(plan.live_blocks(), 0);
                     const std::string what = fault ? fault->describe() : "no fault";
                     if (!fault || fault->kind == Call::close) {
                         // A failing close is not reported: the file is complete.
                         EXPECT_EQ(status, SUCCESS) << what;
                         EXPECT_EQ(read_file("T.DBT").size(), 513u) << what;
                     } else if (fault->kind == Call::create) {
                         EXPECT_EQ(status, v_ERROR) << what;
                         EXPECT_EQ(_vexaerr, 4001) << what;
                         // A refused create leaves no file, while a failed write, below, leaves a
                         // short one behind: vxmcreat does not remove what it began, but still
                         // closes it exactly once.
                         EXPECT_FALSE(file_exists("T.DBT")) << what;
                     } else {
                         ASSERT_EQ(fault->kind, Call::write) << what;
                         EXPECT_EQ(status, v_WTFAIL) << what;
                         EXPECT_EQ(_vexaerr, 4002) << what;
                         EXPECT_LT(read_file("T.DBT").size(), 513u) << what;
                         EXPECT_EQ(plan.count(Call::close), 1) << what;
                     }
                 });
}

TEST(MemoOpen, ReadsTheNextFreeBlockAndTouchesNothing) {
    TempDir dir;
    // Four different header bytes (04 03 02 01 in the file) expose any mistake in byte order or
    // width. The file holds only two blocks, so the header's number is the larger and is taken
    // unchanged.
    const Bytes file = dbt_file(0x01020304, {{1, stored("x")}});
    write_file("T.DBT", file);
    OpenMemo memo;
    FaultPlan plan;
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    ASSERT_NE(memo.handle, nullptr);
    EXPECT_EQ(memo.handle->openfree, 0x01020304);
    EXPECT_EQ(memo.handle->nextfree, 0x01020304);
    EXPECT_EQ(plan.count(Call::write), 0);
    EXPECT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(read_file("T.DBT"), file);
}

TEST(MemoOpen, AcceptsAHeaderOfJustFourBytes) {
    TempDir dir;
    // Four bytes round up to one block, so the header's 7 wins. The rest of the header block is
    // not required for an open.
    write_file("T.DBT", {7, 0, 0, 0});
    OpenMemo memo;
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    EXPECT_EQ(memo.handle->nextfree, 7);
}

// The next free block is the larger of the header's and the blocks the file
// holds, its length rounded up to 512 bytes: a header that lags behind memos
// already in the file (a writer killed before it could raise it) never hands
// their blocks out again.
struct OpenRuleCase {
    // Also the suffix of the generated test's name, so it has to be unique and made of letters,
    // digits and underscores only.
    const char *what;
    int32_t header;
    // Pairs of block number and raw bytes, end marks included, as dbt_file lays them down.
    std::vector<std::pair<int, Bytes>> memos;
    int32_t next_free;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const OpenRuleCase &c, std::ostream *os) { *os << c.what; }

class MemoOpenRule : public ::testing::TestWithParam<OpenRuleCase> {};

TEST_P(MemoOpenRule, TakesTheLargerOfTheHeaderAndTheBlocksHeld) {
    const OpenRuleCase &c = GetParam();
    TempDir dir;
    const Bytes file = dbt_file(c.header, c.memos);
    write_file("T.DBT", file);
    OpenMemo memo;
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    // openfree keeps the header's number exactly as read, even zero or negative, while nextfree
    // holds the corrected one. With a header of -5 and one short memo they are -5 and 2.
    EXPECT_EQ(memo.handle->openfree, c.header);
    EXPECT_EQ(memo.handle->nextfree, c.next_free);
    ASSERT_EQ(memo.close(), SUCCESS);
    // Holds also where nextfree was raised above the header: the correction stays in memory until
    // a store gives a reason to write.
    EXPECT_EQ(read_file("T.DBT"), file) << "an open and a close alone write nothing";
}

// The same 513 bytes that vxmcreat writes, built by hand so that the open is tested apart from the
// create.
Bytes fresh_file() {
    Bytes b = dbt_file(1);
    b.push_back(0x1A);
    return b;
}

// Worked lengths: 600 characters and two marks from offset 512 end at 1114, which is 3 blocks. In
// the two-memo case the second starts at 1024 and ends at 2126, which is 5 blocks. 511 characters
// end at 1025, one byte into a third block, whereas 510 end at exactly 1024 and leave block 2
// free.
INSTANTIATE_TEST_SUITE_P(
    Memo, MemoOpenRule,
    ::testing::Values(
        // A new file's end mark is where its first memo goes.
        OpenRuleCase{"header_block_only", 1, {}, 1},
        OpenRuleCase{"header_lags_one_memo", 1, {{1, stored(std::string(600, 'a'))}}, 3},
        OpenRuleCase{"header_lags_two_memos", 2, {{1, stored("a")}, {2, stored(std::string(1100, 'b'))}}, 5},
        // A last block holding a single byte still counts.
        OpenRuleCase{"last_block_of_one_byte", 1, {{1, stored(std::string(511, 'c'))}}, 3},
        OpenRuleCase{"whole_last_block", 1, {{1, stored(std::string(510, 'd'))}}, 2},
        OpenRuleCase{"header_ahead_of_the_file", 9, {{1, stored("e")}}, 9},
        OpenRuleCase{"header_zero", 0, {}, 1},
        OpenRuleCase{"header_negative", -5, {{1, stored("f")}}, 2}),
    [](const auto &info) { return info.param.what; });

// Rounding 513 bytes up would give two blocks and a next free block of 2. The lone end mark is the
// exception to that rule, so the first memo still goes to block 1 and overwrites the mark.
TEST(MemoOpen, ANewFilesEndMarkIsNotAMemo) {
    TempDir dir;
    write_file("T.DBT", fresh_file());
    OpenMemo memo;
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    EXPECT_EQ(memo.handle->nextfree, 1);
}

// What a writer killed before its memo header reached the file left: records
// name memos at blocks 1 and 3, the header still says 1.  Stores after the
// reopen go behind them, and both read back as written.
TEST(MemoOpen, AfterAKillNewMemosNeverOverwriteNamedOnes) {
    TempDir dir;
    const std::string first(600, 'p');
    // The first memo takes 602 bytes and so fills blocks 1 and 2. The second starts at 1536 and
    // ends at 1544, which rounds up to 4 blocks. The next store therefore goes to block 4 and
    // raises the header to 5.
    write_file("T.DBT", dbt_file(1, {{1, stored(first)}, {3, stored("second")}}));
    OpenMemo memo;
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    // A memo field is ten characters without a closing NUL, which is why it is turned into a
    // string with an explicit length.
    char field[10];
    ASSERT_EQ(vxputm(memo.handle, "third", field), SUCCESS);
    EXPECT_EQ(std::string(field, 10), field_of(4));
    // vxgetm is given no size: it may fill as many bytes as the memo limit allows, the closing NUL
    // included. The area must be at least that large, 5000 in these tests.
    char text[5000];
    ASSERT_EQ(vxgetm(memo.handle, field_of(1).c_str(), text), SUCCESS);
    EXPECT_EQ(text, first);
    ASSERT_EQ(vxgetm(memo.handle, field_of(3).c_str(), text), SUCCESS);
    EXPECT_STREQ(text, "second");
    ASSERT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(header_of(read_file("T.DBT")), 5);
}

TEST(MemoOpen, RefusesAFileShorterThanItsHeaderNumber) {
    TempDir dir;
    const int descriptors = open_descriptors();
    // All sizes below the four bytes of the header number that are tried here fail with the same
    // detail as a read that fails outright.
    for (std::size_t size : {0u, 1u, 3u}) {
        write_file("T.DBT", Bytes(size, 1));
        vxMEMO *handle = reinterpret_cast<vxMEMO *>(0x1);  // must stay untouched
        _vexaerr = 0;
        EXPECT_EQ(vxmopen("T.DBT", &handle), v_ERROR) << size;
        EXPECT_EQ(_vexaerr, 4103) << size;
        EXPECT_EQ(handle, reinterpret_cast<vxMEMO *>(0x1)) << size;
        EXPECT_EQ(open_descriptors(), descriptors) << size;
        EXPECT_TRUE(every_entry_free()) << size;
    }
}

TEST(MemoOpen, RefusesAMissingFileAndANullName) {
    TempDir dir;
    vxMEMO *handle = nullptr;
    EXPECT_EQ(vxmopen("NONE.DBT", &handle), v_ERROR);
    // A null name gets the same status and detail as a file that cannot be opened, so a caller
    // cannot tell the two apart by the code.
    EXPECT_EQ(_vexaerr, 4102);
    EXPECT_EQ(vxmopen(nullptr, &handle), v_ERROR);
    EXPECT_EQ(_vexaerr, 4102);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(every_entry_free());
}

TEST(MemoOpen, RefusesANullHandleVariable) {
    TempDir dir;
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    // The file exists and could be opened, so the missing place for the handle is the only cause.
    // The refusal must not leave a table entry taken, since nobody would hold a handle to free it.
    EXPECT_EQ(vxmopen("T.DBT", nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 4104);
    EXPECT_TRUE(every_entry_free());
}

TEST(MemoOpen, HoldsTheFileExclusively) {
    TempDir dir;
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    OpenMemo first;
    ASSERT_EQ(first.open("T.DBT"), SUCCESS);
    vxMEMO *second = nullptr;
    EXPECT_EQ(vxmopen("T.DBT", &second), v_ERROR);
    // A file already held is reported with the same detail as a missing one. The handle variable
    // keeps its earlier value, as on the other refused opens.
    EXPECT_EQ(_vexaerr, 4102);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(first.close(), SUCCESS);
    EXPECT_EQ(vxmopen("T.DBT", &second), SUCCESS) << "free again once closed";
    EXPECT_EQ(vxmclose(second), SUCCESS);
}

TEST(MemoOpen, TenAtOnceAndNoMore) {
    TempDir dir;
    // OpenMemo can be neither copied nor moved, so the vector is built at its full size and must
    // not grow afterwards.
    std::vector<OpenMemo> open(10);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "M" + std::to_string(i) + ".DBT";
        ASSERT_EQ(vxmcreat(name.c_str()), SUCCESS);
        ASSERT_EQ(open[static_cast<std::size_t>(i)].open(name.c_str()), SUCCESS) << i;
        // A handle is the address of the table entry itself, not a copy, so comparing addresses
        // shows which entry an open took.
        EXPECT_EQ(open[static_cast<std::size_t>(i)].handle, &vexa::memo::table().entries()[static_cast<std::size_t>(i)])
            << "the first free entry in table order";
    }
    // The eleventh file is created and closed normally, so its open can fail only for want of a
    // table entry, not because of the file.
    ASSERT_EQ(vxmcreat("M10.DBT"), SUCCESS);
    vxMEMO *eleventh = nullptr;
    EXPECT_EQ(vxmopen("M10.DBT", &eleventh), v_ERROR);
    EXPECT_EQ(_vexaerr, 4101);
    EXPECT_EQ(eleventh, nullptr);
    // Closing one frees its entry for the next open.
    ASSERT_EQ(open[3].close(), SUCCESS);
    EXPECT_EQ(vxmopen("M10.DBT", &eleventh), SUCCESS);
    EXPECT_EQ(eleventh, &vexa::memo::table().entries()[3]);
    EXPECT_EQ(vxmclose(eleventh), SUCCESS);
}

TEST(MemoOpen, EveryFailureOfItsCalls) {
    TempDir dir;
    const int descriptors = open_descriptors();
    // Lives outside both callables because a successful run leaves the file open and the next
    // preparation has to close it.
    vxMEMO *handle = nullptr;
    sweep_faults(
        [&] {
            // Without this close the exclusive hold of the previous run would make the next open
            // fail with 4102 and hide the injected fault.
            if (handle) vxmclose(handle);
            handle = nullptr;
            write_file("T.DBT", dbt_file(5));
        },
        [&](FaultPlan &plan, const Injection *fault) {
            _vexaerr = 0;
            // Cleared so that the check after a refused cache allocation sees only what this open
            // left behind.
            vexa::sys::failed_call_errno = 0;
            const int16_t status = vxmopen("T.DBT", &handle);
            plan.heal();
            const std::string what = fault ? fault->describe() : "no fault";
            if (!fault) {
                ASSERT_EQ(status, SUCCESS);
                EXPECT_EQ(handle->nextfree, 5);
                EXPECT_EQ(plan.live_blocks(), 1) << "the cache, given back by vxmclose";
                EXPECT_TRUE(handle->cache.on());
                return;
            }
            // The cache's block is taken last; without it the file opens all
            // the same and is read and written as without a cache.
            if (fault->kind == Call::allocate) {
                EXPECT_EQ(status, SUCCESS) << what;
                EXPECT_EQ(handle->nextfree, 5) << what;
                EXPECT_FALSE(handle->cache.on()) << what;
                EXPECT_EQ(plan.live_blocks(), 0) << what;
                EXPECT_EQ(vexa::sys::failed_call_errno, 0) << "no reason left for a later failure: " << what;
                return;
            }
            EXPECT_EQ(plan.live_blocks(), 0) << what;
            EXPECT_EQ(status, v_ERROR) << what;
            // The preparation set the variable to null, and a failed open does not store into it.
            EXPECT_EQ(handle, nullptr) << what;
            EXPECT_TRUE(every_entry_free()) << what;
            EXPECT_EQ(open_descriptors(), descriptors) << what;
            if (fault->kind == Call::open) {
                EXPECT_EQ(_vexaerr, 4102) << what;
            } else if (fault->kind == Call::read) {
                EXPECT_EQ(_vexaerr, 4103) << what;
            } else if (fault->kind == Call::seek) {
                EXPECT_EQ(_vexaerr, 4105) << "the file's length: " << what;
            } else {
                ADD_FAILURE() << "unexpected call " << what;
            }
        });
    if (handle) vxmclose(handle);
}

class MemoClose : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so memo is closed while dir still exists. Keep dir
    // declared first.
    TempDir dir;
    OpenMemo memo;
    void SetUp() override {
        ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
        ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    }
};

TEST_F(MemoClose, AfterReadsOnlyWritesNothing) {
    ASSERT_EQ(vxmclose(memo.handle), SUCCESS);
    // Cleared by hand because the close bypassed the OpenMemo. Should the next open fail, it would
    // leave the variable untouched and the destructor would close a stale handle.
    memo.handle = nullptr;
    write_file("T.DBT", dbt_file(2, {{1, stored("abc")}}));
    const Bytes before = read_file("T.DBT");
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    char text[5000];
    FaultPlan plan;
    ASSERT_EQ(vxgetm(memo.handle, field_of(1).c_str(), text), SUCCESS);
    // Ten blanks count as block 0, so this reads the header block as text. Even that must not make
    // the close write a header.
    ASSERT_EQ(vxgetm(memo.handle, kBlankField.c_str(), text), SUCCESS);
    ASSERT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0);
    EXPECT_EQ(plan.count(Call::close), 1);
    EXPECT_EQ(read_file("T.DBT"), before);
}

TEST_F(MemoClose, AfterStoresThatWentThroughWritesNothing) {
    char field[10];
    ASSERT_EQ(vxputm(memo.handle, "abc", field), SUCCESS);
    EXPECT_EQ(header_of(read_file("T.DBT")), 2) << "the store raised the header itself";
    // Starts after the store, so the counts below belong to the close alone.
    FaultPlan plan;
    ASSERT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(plan.count(Call::seek), 0);
    EXPECT_EQ(plan.count(Call::write), 0);
    EXPECT_EQ(plan.count(Call::close), 1);
    const Bytes file = read_file("T.DBT");
    EXPECT_EQ(header_of(file), 2);
    // 512 header bytes, three characters and two end marks. The single mark written at creation
    // was at offset 512 and has been overwritten.
    EXPECT_EQ(file.size(), 517u);
}

// A store whose header write failed leaves the header behind: the close
// writes it, in one positioned write of its 4 bytes.
TEST_F(MemoClose, WritesAHeaderThatAStoreCouldNotWrite) {
    char field[10];
    ASSERT_EQ(vxputm(memo.handle, "first", field), SUCCESS);
    {
        FaultPlan failing;
        // The second store goes to block 2 and would raise the header from 2 to 3. Only the low
        // byte 03 of that write lands, and as the other three bytes were already zero the header
        // reads as a complete 3.
        failing.shorten_nth_write(2, 1);  // the memo's block, then the header
        EXPECT_EQ(vxputm(memo.handle, "second", field), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 4411);
    }
    // A failed store hands back a blank field, so no record can name the block it had written.
    // That is what allows the block to be given out again.
    EXPECT_EQ(std::string(field, 10), kBlankField);
    EXPECT_EQ(header_of(read_file("T.DBT")), 3) << "torn: its first byte written";
    FaultPlan plan;
    ASSERT_EQ(memo.close(), SUCCESS);
    const auto writes = plan.calls_of(Call::write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].asked, 4);
    // A positioned write appears in the plan both as a seek carrying the offset and as a write
    // carrying the length, so one of each stands for a single call.
    const auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].asked, 0);
    EXPECT_TRUE(seeks[0].positioned);
    EXPECT_EQ(header_of(read_file("T.DBT")), 2) << "the failed store's blocks were never named";
}

TEST_F(MemoClose, RefusesHandlesNotOpen) {
    vxMEMO *closed = memo.handle;
    ASSERT_EQ(memo.close(), SUCCESS);
    vxMEMO *foreign = reinterpret_cast<vxMEMO *>(&dir);
    // Pointing into the table is not enough: a handle has to be the exact address of an entry that
    // is in use.
    vxMEMO *inside = reinterpret_cast<vxMEMO *>(reinterpret_cast<char *>(closed) + 1);
    for (vxMEMO *bad : {static_cast<vxMEMO *>(nullptr), closed, foreign, inside}) {
        _vexaerr = 0;
        EXPECT_EQ(vxmclose(bad), v_ERROR);
        EXPECT_EQ(_vexaerr, 4290);
    }
}

// The close that has a header to write: the one after a store whose header
// write stored only its first byte, leaving the header at 2 while the store
// took no block.
void store_with_a_lagging_header(vxMEMO *&handle) {
    // An ASSERT that fails in this helper returns from the helper only, not from the test that
    // called it. The plan below ends with the helper too, so its fault does not reach the close
    // under test.
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    ASSERT_EQ(vxmopen("T.DBT", &handle), SUCCESS);
    char field[10];
    FaultPlan failing;
    // The store puts its text in block 1, then tries to raise the header from 1 to 2. The one byte
    // that lands already makes the file say 2, while the handle still counts block 1 as free.
    failing.shorten_nth_write(2, 1);
    ASSERT_EQ(vxputm(handle, "abc", field), v_WTFAIL);
    ASSERT_EQ(_vexaerr, 4411);
    ASSERT_EQ(header_of(read_file("T.DBT")), 2);
}

TEST(MemoCloseFaults, EveryFailureOfItsCalls) {
    TempDir dir;
    const int descriptors = open_descriptors();
    vxMEMO *handle = nullptr;
    sweep_faults(
        [&] { store_with_a_lagging_header(handle); },
        [&](FaultPlan &plan, const Injection *fault) {
            _vexaerr = 0;
            const int16_t status = vxmclose(handle);
            plan.heal();
            const std::string what = fault ? fault->describe() : "no fault";
            // Whatever the outcome, the entry is free and the file closed.
            EXPECT_TRUE(every_entry_free()) << what;
            EXPECT_EQ(open_descriptors(), descriptors) << what;
            // The plan began after the open, so it saw the cache released but not taken: 0 - 1 =
            // -1.
            EXPECT_EQ(plan.live_blocks(), -1) << "the cache taken at open, given back: " << what;
            // The second close below fails with its own detail and would overwrite the one being
            // tested.
            const int16_t detail = _vexaerr;
            EXPECT_EQ(vxmclose(handle), v_ERROR) << "no longer valid: " << what;
            _vexaerr = detail;
            const int32_t header = header_of(read_file("T.DBT"));
            if (!fault) {
                EXPECT_EQ(status, SUCCESS);
                // The close writes the handle's number even when it is lower than the file's, here
                // 1 over the torn 2.
                EXPECT_EQ(header, 1) << "the failed store took no block";
            } else if (fault->kind == Call::close) {
                EXPECT_EQ(status, v_ERROR) << what;
                EXPECT_EQ(_vexaerr, 4202) << what;
                // The header goes out before the descriptor is closed, so a failing close costs
                // the status but not the update.
                EXPECT_EQ(header, 1) << what;
            } else {
                EXPECT_TRUE(fault->kind == Call::seek || fault->kind == Call::write) << what;
                EXPECT_EQ(status, v_WTFAIL) << what;
                EXPECT_EQ(_vexaerr, 4201) << what;
                EXPECT_EQ(plan.count(Call::close), 1) << "closed all the same: " << what;
                if (fault->kind == Call::seek) {
                    EXPECT_EQ(plan.count(Call::write), 0) << "the write is not attempted: " << what;
                }
            }
        });
}

// --- descriptors above 65535 ---------------------------------------------------

// A process with tens of thousands of files open gets descriptors above
// 65535.  The seam hands the memo file the number 65536 + D, where D is the
// descriptor of an open data file: a handle that kept only 16 bits of it
// would write the memo into the data file, and its close would overwrite the
// data file's header.
TEST(MemoDescriptors, AboveSixtyFiveThousandNameTheirOwnFile) {
    TempDir dir;
    make_file("D.DBF", one_field(10), 3);
    const Bytes data_before = read_file("D.DBF");
    vxDATA *data = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &data), SUCCESS);
    const int data_fd = data->fd;
    // The descriptor the system hands out next, for the memo file.
    const int next = ::dup(0);
    // dup returns the lowest free number. Closing it again makes it free for vxmcreat, which also
    // gives it back, so the open that follows receives it. Any descriptor opened in between would
    // upset the arithmetic below.
    ASSERT_GE(next, 0);
    ::close(next);
    ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
    vxMEMO *handle = nullptr;
    // One byte more than the field and zeroed, so the ten characters are followed by a NUL and can
    // be passed straight to vxgetm.
    char field[11] = {};
    {
        FaultPlan plan;
        // With data_fd 5 and next 6 the offset is 65535, and the memo file gets 6 + 65535 = 65541.
        // Cut to 16 bits that is 5, the data file's own descriptor.
        plan.offset_descriptors(65536 + data_fd - next);
        ASSERT_EQ(vxmopen("T.DBT", &handle), SUCCESS);
        EXPECT_EQ(handle->fd, 65536 + data_fd) << "the whole number is kept";
        ASSERT_EQ(vxputm(handle, "far away", field), SUCCESS);
        char back[5000];
        ASSERT_EQ(vxgetm(handle, field, back), SUCCESS);
        EXPECT_STREQ(back, "far away");
        // Must come before the plan ends, since the shifted number in the handle means something
        // only while the plan is in force.
        ASSERT_EQ(vxmclose(handle), SUCCESS);
        // Every call after the open named the memo's own descriptor.
        for (const CallRecord &c : plan.calls())
            if (c.kind != Call::allocate && c.kind != Call::release) {
                // Heap calls are left out of the check because they involve no descriptor.
                EXPECT_EQ(c.fd, 65536 + data_fd) << call_name(c.kind);
            }
    }
    ASSERT_EQ(vxclose(data), SUCCESS);
    EXPECT_EQ(read_file("D.DBF"), data_before) << "the data file is untouched";
    const Bytes memo = read_file("T.DBT");
    EXPECT_EQ(header_of(memo), 2);
    EXPECT_EQ(Bytes(memo.begin() + 512, memo.end()), stored("far away"));
}

// A close whose header update fails and whose descriptor close fails too
// reports the update's failure.
TEST(MemoCloseFaults, TheFirstOfSeveralFailuresStands) {
    TempDir dir;
    for (const Call kind : {Call::write, Call::seek}) {
        vxMEMO *handle = nullptr;
        // Runs anew in each pass, which works only because the previous close freed the entry and
        // gave up the file although it reported failure.
        store_with_a_lagging_header(handle);
        FaultPlan plan;
        plan.fail_from(kind, 1);
        plan.fail_from(Call::close, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxmclose(handle), v_WTFAIL) << call_name(kind);
        // The descriptor's failure alone would give v_ERROR with 4202. Here it must not replace
        // the earlier result, and the close is neither skipped nor tried twice.
        EXPECT_EQ(_vexaerr, 4201) << call_name(kind);
        EXPECT_EQ(plan.count(Call::close), 1);
        EXPECT_TRUE(every_entry_free());
    }
}

}  // namespace
