// Creating and opening index files: the bytes of a new index, the sizes that
// follow from the key length, every refusal of create and open, the key
// expression report, the table of ten handles, the exclusive open and the
// handle check every index function starts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/seam.h"
#include "index/index_table.h"
#include "ndx_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {
namespace {

using ndx::Header;
using ndx::header_of;
using ndx::OpenIndex;

// An index is a row of 512-byte blocks: block 0 is the header and block 1 the root leaf, hence
// 1024 bytes, root 1 and next free block 2. The whole file is compared against a zero-filled
// buffer, so bytes not set below, the leaf's key count among them, must be zero too.
TEST(IndexCreate, NewIndexIsExactlyAHeaderAndAnEmptyRootLeaf) {
    TempDir dir;
    ASSERT_EQ(vxicreat("NAME.NDX", "UPPER(NAME)", 10, 'C'), SUCCESS);
    Bytes expected(1024, 0);
    ndx::put32(expected, 0, 1);
    ndx::put32(expected, 4, 2);
    ndx::put16(expected, 12, 10);
    // Keys per node is 504 divided by the entry size, rounded down. An entry is the key plus 8
    // bytes, so a 10-byte key makes 18-byte entries and 504 / 18 = 28 of them.
    ndx::put16(expected, 14, 28);
    ndx::put16(expected, 16, 0);
    ndx::put16(expected, 18, 18);
    // Copies the 11 characters without their terminator; the zero byte after them comes from the
    // buffer's fill.
    std::memcpy(expected.data() + 24, "UPPER(NAME)", 11);
    EXPECT_EQ(read_file("NAME.NDX"), expected);
}

TEST(IndexCreate, RecreatingTruncatesAnExistingFile) {
    TempDir dir;
    // The old file is longer than a new index and filled with a nonzero byte, so anything kept
    // from it would show either in the size or in the bytes read back.
    write_file("OLD.NDX", Bytes(5000, 0xAB));
    ASSERT_EQ(vxicreat("OLD.NDX", "K", 8, 'c'), SUCCESS);
    const Bytes b = read_file("OLD.NDX");
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(ndx::node_count(b, 1), 0u);
    // The one-letter expression sits at byte 24 and its terminator at 25, so byte 26 is the first
    // one that could still hold old content.
    EXPECT_EQ(b.at(26), 0) << "the rest of the header after the expression is zero";
}

struct SizeCase {
    uint8_t keylen;
    char type;
    uint16_t want_keylen, want_entsize, want_maxkeys, want_type;
};

// Entry size is key length + 8 and keys per node is 504 / entry size rounded down: 50 gives 58 and
// 8 (464 bytes used), 7 gives 15 and 33. For N and D in either case the length argument is
// ignored, even 0 or 255: the key is 8 bytes, the entry 16, and 504 / 16 gives 31.
TEST(IndexCreate, SizesFollowFromTheKeyLengthAndNumericKeysAreAlwaysEightBytes) {
    const SizeCase cases[] = {
        {1, 'C', 1, 9, 56, 0},    {8, 'C', 8, 16, 31, 0},   {10, 'C', 10, 18, 28, 0},
        {50, 'C', 50, 58, 8, 0},  {100, 'C', 100, 108, 4, 0}, {7, 'c', 7, 15, 33, 0},
        {0, 'N', 8, 16, 31, 1},   {200, 'n', 8, 16, 31, 1}, {10, 'D', 8, 16, 31, 1},
        {0, 'd', 8, 16, 31, 1},   {255, 'N', 8, 16, 31, 1},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + " keylen " + std::to_string(c.keylen));
        // A fresh directory per case, so that S.NDX never carries over from the case before.
        TempDir dir;
        ASSERT_EQ(vxicreat("S.NDX", "EXPR", c.keylen, c.type), SUCCESS);
        const Bytes b = read_file("S.NDX");
        ASSERT_EQ(b.size(), 1024u);
        const Header h = header_of(b);
        EXPECT_EQ(h.root, 1u);
        EXPECT_EQ(h.next, 2u);
        EXPECT_EQ(h.keylen, c.want_keylen);
        EXPECT_EQ(h.entsize, c.want_entsize);
        EXPECT_EQ(h.maxkeys, c.want_maxkeys);
        EXPECT_EQ(h.keytype, c.want_type);
        // The index opens and reports the same sizes.
        vxINDEX *ix = nullptr;
        ASSERT_EQ(vxiopen("S.NDX", &ix), SUCCESS);
        char type = 0;
        // 350 bytes is the room vxkexpr may fill, the zero byte included; a smaller buffer could
        // be overrun.
        char expr[350];
        int16_t exprlen = 0;
        uint8_t keylen = 0;
        ASSERT_EQ(vxkexpr(ix, &type, expr, &exprlen, &keylen), SUCCESS);
        // The file stores the type as 0 or 1, while the report gives a letter. A date key comes
        // back as N, since the header keeps no difference between D and N.
        EXPECT_EQ(type, c.want_type == 0 ? 'C' : 'N');
        EXPECT_EQ(keylen, c.want_keylen);
        EXPECT_EQ(vxiclose(ix), SUCCESS);
    }
}

struct CreateRefusal {
    const char *what;
    uint8_t keylen;
    char type;
    std::string expr;
    int16_t status, detail;
};

// The arguments are judged before anything is created. The case with type Q and length 0 has two
// faults and must give 1301, which fixes the order: type first, then length. The expression limit
// of 449 characters is below the 488 bytes the header has from byte 24 to 511, so it is a rule of
// its own and not the size of the field.
TEST(IndexCreate, RefusalsLeaveNoFile) {
    const CreateRefusal cases[] = {
        {"character key length 0", 0, 'C', "K", v_ERROR, 1302},
        {"character key length 101", 101, 'C', "K", v_ERROR, 1302},
        {"character key length 255", 255, 'c', "K", v_ERROR, 1302},
        {"key type X", 10, 'X', "K", v_ERROR, 1301},
        {"key type L", 10, 'L', "K", v_ERROR, 1301},
        {"key type NUL", 10, '\0', "K", v_ERROR, 1301},
        {"bad type before bad length", 0, 'Q', "K", v_ERROR, 1301},
        {"empty expression", 10, 'C', "", v_KYLONG, 1304},
        {"expression of 450", 10, 'C', std::string(450, 'E'), v_KYLONG, 1304},
        {"expression of 600", 10, 'N', std::string(600, 'E'), v_KYLONG, 1304},
    };
    for (const CreateRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Cleared before the call so that a detail left by an earlier case cannot satisfy the
        // check.
        _vexaerr = 0;
        EXPECT_EQ(vxicreat("R.NDX", c.expr.c_str(), c.keylen, c.type), c.status);
        EXPECT_EQ(_vexaerr, c.detail);
        EXPECT_FALSE(file_exists("R.NDX"));
    }
}

// With 449 characters from byte 24 the terminator lands on byte 473, and the header stays zero up
// to byte 511. A key of 100 bytes, the longest accepted, makes entries of 108 bytes, and 504 / 108
// gives 4 to a node, the fewest an open accepts.
TEST(IndexCreate, LongestExpressionIsKeptWithItsZeroByte) {
    TempDir dir;
    const std::string expr(449, 'x');
    ASSERT_EQ(vxicreat("L.NDX", expr.c_str(), 100, 'C'), SUCCESS);
    const Bytes b = read_file("L.NDX");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data()) + 24, 449), expr);
    EXPECT_EQ(b.at(24 + 449), 0);
    EXPECT_EQ(b.at(511), 0);
    EXPECT_EQ(header_of(b).maxkeys, 4);
}

TEST(IndexCreate, EveryFailingCallOfACreateGivesItsDetail) {
    TempDir dir;
    // The first function clears away the file of the run before; the second makes the create with
    // one call failing. A null injection marks the run where nothing fails.
    sweep_faults([] { std::remove("F.NDX"); },
                 [](FaultPlan &plan, const Injection *inj) {
                     _vexaerr = 0;
                     const int16_t status = vxicreat("F.NDX", "KEY", 12, 'C');
                     // The fault is lifted as soon as the status is known, so that the checks
                     // below work with an undisturbed file system.
                     plan.heal();
                     EXPECT_EQ(plan.live_blocks(), 0) << "the work block is always given back";
                     if (inj == nullptr) {
                         EXPECT_EQ(status, SUCCESS);
                         return;
                     }
                     SCOPED_TRACE(inj->describe());
                     int16_t want_status = SUCCESS, want_detail = 0;
                     switch (inj->kind) {
                     // The comma sets both expected values in one statement. Each kind of call has
                     // its own detail code, so the detail alone tells which step of the create
                     // failed.
                     case Call::allocate: want_status = kNoMemory, want_detail = 1303; break;
                     case Call::create: want_status = v_ERROR, want_detail = 1305; break;
                     // The removal of a journal left by an earlier file of
                     // the name: none is there (ENOENT) unless the plan fails
                     // it otherwise, and then nothing is created.
                     case Call::remove: want_status = v_ERROR, want_detail = 1309; break;
                     // A write that stores half is carried on to the end.
                     case Call::write: if (!inj->shorten) want_status = v_WTFAIL, want_detail = 1306; break;
                     case Call::close: want_status = v_ERROR, want_detail = 1307; break;
                     default: ADD_FAILURE() << "unexpected call"; break;
                     }
                     EXPECT_EQ(status, want_status);
                     if (want_status != SUCCESS) {
                         EXPECT_EQ(_vexaerr, want_detail);
                     } else {
                         // Reached by a shortened write, which leaves the expected status at
                         // SUCCESS: the file must still be its full two blocks.
                         EXPECT_EQ(read_file("F.NDX").size(), 1024u);
                     }
                     // The journal's removal comes before the file's creation, so when it fails
                     // there must be no new file at all. In the other order a death between the
                     // two steps could leave old block images beside a new index.
                     if (inj->kind == Call::remove) {
                         EXPECT_FALSE(std::filesystem::exists("F.NDX"));
                     }
                     // Every descriptor the create took is closed again.
                     EXPECT_EQ(plan.count(Call::close), plan.count(Call::create) -
                                                            (inj->kind == Call::create ? 1 : 0));
                 });
}

// --- opening -----------------------------------------------------------------

// True when a handle can still be opened on every entry: a refused open gave
// its entry and the file's descriptor back.
void expect_table_free_and_file_closed(const char *refused_file) {
    // The ten handles have to be open at the same time: with one entry leaked, nine would open and
    // the last would be refused. The caller must therefore hold no index open itself.
    std::vector<vxINDEX *> open;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "T" + std::to_string(i) + ".NDX";
        ASSERT_EQ(vxicreat(name.c_str(), "K", 5, 'C'), SUCCESS);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen(name.c_str(), &h), SUCCESS) << "entry " << i;
        open.push_back(h);
    }
    for (vxINDEX *h : open) EXPECT_EQ(vxiclose(h), SUCCESS);
    if (refused_file != nullptr && file_exists(refused_file)) {
        // The refused file is not held by a leftover exclusive open.
        const int fd = vexa::sys::posix_seam.open_exclusive(refused_file);
        EXPECT_GE(fd, 0);
        // This descriptor was taken from the seam directly and belongs to no index handle, so it
        // has to be closed here; left open, it would keep the file held against later exclusive
        // opens.
        if (fd >= 0) vexa::sys::posix_seam.close(fd);
    }
}

TEST(IndexOpen, NewHandleIsBeforeTheFirstKeyOfAnEmptyIndex) {
    TempDir dir;
    OpenIndex ix("E.NDX", 'C', 6);
    char key[6];
    // A marker value: a call that finds no current key must leave the caller's record number as it
    // was, which the last check confirms.
    int32_t recno = 77;
    _vexaerr = 0;
    EXPECT_EQ(vxckey(ix.h(), key, &recno), v_TOPKEY);
    EXPECT_EQ(_vexaerr, 1901);
    EXPECT_EQ(vxpkey(ix.h(), key, &recno), v_TOPKEY);
    EXPECT_EQ(_vexaerr, 1810);
    EXPECT_EQ(recno, 77);
}

// The table has ten entries, so the eleventh open fails with 1401 and leaves the caller's pointer
// null. Closing the handle of entry 3 frees that entry, and the next open returns the very same
// address. An old handle value can thus come to mean a different index after a close.
TEST(IndexOpen, EleventhOpenIsRefusedUntilOneCloses) {
    TempDir dir;
    std::vector<vxINDEX *> open;
    for (int i = 0; i < 11; ++i) {
        const std::string name = "I" + std::to_string(i) + ".NDX";
        ASSERT_EQ(vxicreat(name.c_str(), "K", 5, 'C'), SUCCESS);
    }
    for (int i = 0; i < 10; ++i) {
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen(("I" + std::to_string(i) + ".NDX").c_str(), &h), SUCCESS);
        open.push_back(h);
    }
    vxINDEX *eleventh = nullptr;
    _vexaerr = 0;
    EXPECT_EQ(vxiopen("I10.NDX", &eleventh), v_ERROR);
    EXPECT_EQ(_vexaerr, 1401);
    EXPECT_EQ(eleventh, nullptr);
    ASSERT_EQ(vxiclose(open[3]), SUCCESS);
    EXPECT_EQ(vxiopen("I10.NDX", &eleventh), SUCCESS);
    EXPECT_EQ(eleventh, open[3]) << "the first free entry is taken";
    // Puts the reopened handle back in its place so that the loop below closes each of the ten
    // once.
    open[3] = eleventh;
    for (vxINDEX *h : open) EXPECT_EQ(vxiclose(h), SUCCESS);
}

// The file is opened exclusively, so a second open fails at the open call itself and reports 1402,
// the detail of a failed open, not one of its own. After the close the same name opens normally.
TEST(IndexOpen, AnOpenIndexCannotBeOpenedASecondTime) {
    TempDir dir;
    OpenIndex ix("X.NDX", 'C', 5);
    vxINDEX *second = nullptr;
    _vexaerr = 0;
    EXPECT_EQ(vxiopen("X.NDX", &second), v_ERROR);
    EXPECT_EQ(_vexaerr, 1402);
    EXPECT_EQ(second, nullptr);
    ASSERT_NO_FATAL_FAILURE(ix.close());
    EXPECT_EQ(vxiopen("X.NDX", &second), SUCCESS);
    EXPECT_EQ(vxiclose(second), SUCCESS);
}

// Read as a whole the key length would be 0x010A = 266, far over the limit of 100, and the open
// would be refused. Taking the low byte gives 10, and likewise 0x1C = 28 keys a node and 0x12 = 18
// bytes an entry.
TEST(IndexOpen, HeaderFieldsAreReadFromTheirLowBytes) {
    TempDir dir;
    // keylen 10, maxkeys 28, type 0, entsize 18, each with a high byte set.
    Bytes b = ndx::hand_made(0x010A, 0x021C, 0x0300, 0x0412);
    write_file("H.NDX", b);
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("H.NDX", &h), SUCCESS);
    char type = 0;
    char expr[350];
    int16_t exprlen = 0;
    uint8_t keylen = 0;
    ASSERT_EQ(vxkexpr(h, &type, expr, &exprlen, &keylen), SUCCESS);
    EXPECT_EQ(type, 'C');
    EXPECT_EQ(keylen, 10);
    EXPECT_STREQ(expr, "K");
    // Adding a key shows that the sizes are not merely reported from the low bytes but also used
    // to work on a node.
    EXPECT_EQ(vxakey(h, "abcdefghij", 4), SUCCESS);
    EXPECT_EQ(vxiclose(h), SUCCESS);
}

// A 4-byte key needs just 12 bytes, but the header says 20, so the entry size must come from the
// header and not be worked out again from the key length.
TEST(IndexOpen, EntriesWithPaddingAreUsedAsTheHeaderSays) {
    TempDir dir;
    // keylen 4 in 20-byte entries, 5 a node: splits come early.
    write_file("P.NDX", ndx::hand_made(4, 5, 0, 20));
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("P.NDX", &h), SUCCESS);
    for (int i = 1; i <= 12; ++i) ASSERT_EQ(vxakey(h, numbered(i, 4).data(), i), SUCCESS);
    std::vector<KeyEntry> want;
    for (int i = 1; i <= 12; ++i) want.push_back({numbered(i, 4), i});
    EXPECT_EQ(scan_index(h, 4, true).entries, want);
    EXPECT_EQ(scan_index(h, 4, false).entries, want);
    ASSERT_EQ(vxiclose(h), SUCCESS);
    const Bytes bytes = read_file("P.NDX");
    const uint32_t next = ndx::header_of(bytes).next;
    // Two nodes of five hold ten keys at most, so twelve need at least three nodes. With blocks 1
    // to 3 taken, the next free block is 4 or higher.
    EXPECT_GT(next, 3u) << "twelve keys in nodes of five split";
    // The next free block also gives the file's length: blocks 0 to next - 1 are all there and
    // nothing follows them.
    EXPECT_EQ(bytes.size(), std::size_t{next} * 512);
    // Whatever a node holds, the padding after each key is zero bytes.
    for (uint32_t block = 1; block < next; ++block) {
        const uint32_t count = ndx::node_count(bytes, block);
        ASSERT_LE(count, 5u);
        // A node starts with a 4-byte count, then come the entries of 20 bytes: 8 bytes of
        // numbers, 4 of key, 8 of padding. For block 1, entry 2, the padding starts at 512 + 4 +
        // 20 + 12 = 548.
        for (uint32_t i = 1; i <= count; ++i)
            for (std::size_t k = 12; k < 20; ++k)
                EXPECT_EQ(bytes.at(block * 512 + 4 + (i - 1) * 20 + k), 0) << "node " << block << " entry " << i;
    }
}

// The file is given as a function, so its bytes are built when its own case runs and inside that
// case's trace.
struct OpenRefusal {
    const char *what;
    std::function<Bytes()> file;
    int16_t status, detail;
};

// The detail tells the group of the fault: 1404 for a file too short to hold a header, 1405 for
// the type byte, 1406 for sizes that do not fit together, 1407 for root and next block. Limits are
// tried one step outside: 29 entries of 18 bytes need 522 of the 504 bytes, while 4 entries of 121
// need 484 and are refused for the entry size alone.
TEST(IndexOpen, HeadersThatCannotBeWorkedWithAreRefused) {
    const OpenRefusal cases[] = {
        {"key type byte 2", [] { return ndx::hand_made(10, 28, 2, 18); }, v_NONDX, 1405},
        {"key type byte 255", [] { return ndx::hand_made(10, 28, 255, 18); }, v_NONDX, 1405},
        {"511 bytes", [] { return Bytes(511, 0); }, v_ERROR, 1404},
        {"empty file", [] { return Bytes{}; }, v_ERROR, 1404},
        {"key length 0", [] { return ndx::hand_made(0, 28, 0, 18); }, v_NONDX, 1406},
        {"key length 101", [] { return ndx::hand_made(101, 4, 0, 109); }, v_NONDX, 1406},
        {"entry shorter than key + 8", [] { return ndx::hand_made(10, 28, 0, 17); }, v_NONDX, 1406},
        {"entry above 120 bytes", [] { return ndx::hand_made(100, 4, 0, 121); }, v_NONDX, 1406},
        {"3 keys a node", [] { return ndx::hand_made(10, 3, 0, 18); }, v_NONDX, 1406},
        {"0 keys a node", [] { return ndx::hand_made(10, 0, 0, 18); }, v_NONDX, 1406},
        {"nodes beyond 504 bytes", [] { return ndx::hand_made(10, 29, 0, 18); }, v_NONDX, 1406},
        {"numeric key of 10 bytes", [] { return ndx::hand_made(10, 28, 1, 18); }, v_NONDX, 1406},
        {"root 0", [] { return ndx::hand_made(10, 28, 0, 18, 0, 2); }, v_NONDX, 1407},
        {"root beyond the file", [] { return ndx::hand_made(10, 28, 0, 18, 2, 2); }, v_NONDX, 1407},
        {"next node 1", [] { return ndx::hand_made(10, 28, 0, 18, 1, 1); }, v_NONDX, 1407},
        {"next node past the end", [] { return ndx::hand_made(10, 28, 0, 18, 1, 3); }, v_NONDX, 1407},
        {"header only", [] { Bytes b = ndx::hand_made(10, 28, 0, 18); b.resize(512); return b; }, v_NONDX, 1407},
    };
    for (const OpenRefusal &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file("B.NDX", c.file());
        vxINDEX *h = nullptr;
        _vexaerr = 0;
        EXPECT_EQ(vxiopen("B.NDX", &h), c.status);
        EXPECT_EQ(_vexaerr, c.detail);
        EXPECT_EQ(h, nullptr);
        // Run after each refusal, so an entry or a descriptor kept by one of the error paths is
        // pinned to the case that kept it.
        expect_table_free_and_file_closed("B.NDX");
    }
}

// The accepting side of the limits refused above: four keys a node, an entry of 120 bytes (4 x 120
// = 480), and a node filled to its last byte (28 x 18 = 504). Tightening a comparison by one
// breaks one of these.
TEST(IndexOpen, SmallestWorkableHeadersOpen) {
    struct Case {
        const char *what;
        Bytes file;
    };
    const Case cases[] = {
        {"4 keys a node", ndx::hand_made(10, 4, 0, 18)},
        {"entry of 120 bytes", ndx::hand_made(100, 4, 0, 120)},
        {"nodes of exactly 504 bytes", ndx::hand_made(10, 28, 0, 18)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file("G.NDX", c.file);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("G.NDX", &h), SUCCESS);
        EXPECT_EQ(vxiclose(h), SUCCESS);
    }
}

TEST(IndexOpen, NowhereToPutTheHandleIsRefusedBeforeTheFileIsTouched) {
    TempDir dir;
    ASSERT_EQ(vxicreat("N.NDX", "K", 5, 'C'), SUCCESS);
    // No failure is set here: the plan just records calls, and an empty record proves that the
    // missing handle pointer was noticed before any file call.
    FaultPlan plan;
    _vexaerr = 0;
    EXPECT_EQ(vxiopen("N.NDX", nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 1409);
    EXPECT_TRUE(plan.calls().empty());
    EXPECT_EQ(vxiopen(nullptr, nullptr), v_ERROR);
    vxINDEX *h = nullptr;
    // A null name with a valid handle pointer gets the same detail as a file that cannot be
    // opened. The detail held 1409 from the first refusal, so 1402 has to come from a later call.
    EXPECT_EQ(vxiopen(nullptr, &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 1402);
}

TEST(IndexOpen, EveryFailingCallOfAnOpenFreesTheEntryAndClosesTheFile) {
    TempDir dir;
    ASSERT_EQ(vxicreat("O.NDX", "K", 5, 'C'), SUCCESS);
    sweep_faults([] {},
                 [](FaultPlan &plan, const Injection *inj) {
                     vxINDEX *h = nullptr;
                     _vexaerr = 0;
                     const int16_t status = vxiopen("O.NDX", &h);
                     // The block cache's memory is asked for last, once
                     // nothing can fail the open any more: refused, the
                     // index is opened with a smaller cache or none.
                     const bool cache_memory = inj != nullptr && inj->kind == Call::allocate && inj->nth > 1;
                     // Three kinds of run end with a successful open: no fault, a fault on the
                     // close, and a refused allocation after the first. The first allocation is
                     // needed by the handle and its refusal does fail the open, with 1403 below.
                     if (inj == nullptr || inj->kind == Call::close || cache_memory) {
                         // The open itself closes nothing: a failing close is the close's.
                         ASSERT_EQ(status, SUCCESS);
                         if (cache_memory) {
                             plan.heal();
                             EXPECT_EQ(vxiclose(h), SUCCESS);
                             // Even when part of the cache's memory was refused, whatever was
                             // obtained has to be given back by the close.
                             EXPECT_EQ(plan.live_blocks(), 0);
                             expect_table_free_and_file_closed("O.NDX");
                             return;
                         }
                         _vexaerr = 0;
                         EXPECT_EQ(vxiclose(h), inj == nullptr ? SUCCESS : v_ERROR);
                         EXPECT_EQ(_vexaerr, inj == nullptr ? 0 : 1501);
                         plan.heal();
                         // A close that reports 1501 must still free the table entry, or each
                         // failure would cost one of the ten for good. The null name leaves out
                         // the check on the file, whose own close was the call made to fail.
                         if (inj != nullptr) expect_table_free_and_file_closed(nullptr);
                         return;
                     }
                     SCOPED_TRACE(inj->describe());
                     int16_t want_status = v_ERROR, want_detail = 0;
                     // The second open is the look for a journal beside the
                     // file: a failure other than "none there" is a journal
                     // that cannot be read, and the file is closed again.
                     const bool journal_open = inj->kind == Call::open && inj->nth == 2;
                     // The detail follows the step that failed. The same kind of call can have two
                     // meanings, which is why an open is told apart by its number: the first is
                     // the index, the second the journal.
                     switch (inj->kind) {
                     case Call::open: want_detail = journal_open ? 1410 : 1402; break;
                     case Call::read: want_detail = 1404; break;
                     case Call::seek: want_detail = 1408; break;
                     case Call::allocate: want_status = kNoMemory, want_detail = 1403; break;
                     default: ADD_FAILURE() << "unexpected call"; break;
                     }
                     EXPECT_EQ(status, want_status);
                     EXPECT_EQ(_vexaerr, want_detail);
                     EXPECT_EQ(h, nullptr);
                     EXPECT_EQ(plan.live_blocks(), 0);
                     // When the index file's own open fails there is no descriptor to close. In
                     // each other failure, the journal's open included, the index file was open
                     // and is closed exactly once.
                     EXPECT_EQ(plan.count(Call::close), inj->kind == Call::open && !journal_open ? 0 : 1);
                     plan.heal();
                     expect_table_free_and_file_closed("O.NDX");
                 });
}

// --- the key expression -------------------------------------------------------

struct ExprCase {
    char type;
    std::size_t length;
    char want_type;
    uint8_t want_keylen;
};

// Key length 20 is asked for in each case, but the numeric and date ones report 8. The longest
// expression here, 349 characters, is the last that fits the 350-byte buffer together with its
// zero byte.
TEST(IndexExpression, ReportsTypeExpressionItsLengthAndTheKeyLength) {
    const ExprCase cases[] = {
        {'C', 1, 'C', 20}, {'D', 11, 'N', 8}, {'N', 40, 'N', 8}, {'c', 349, 'C', 20},
    };
    for (const ExprCase &c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + std::to_string(c.length));
        TempDir dir;
        std::string expr;
        // A running alphabet rather than one repeated letter, so that a shifted or wrongly cut
        // copy differs from the original.
        for (std::size_t i = 0; i < c.length; ++i) expr += static_cast<char>('A' + i % 26);
        OpenIndex ix("E.NDX", c.type, 20, expr.c_str());
        char type = 0;
        char out[400];
        // The buffer is larger than the 350 bytes allowed and filled with a marker byte, which
        // makes a write past the end visible instead of harmful.
        std::memset(out, 0x55, sizeof out);
        int16_t exprlen = -1;
        uint8_t keylen = 0;
        ASSERT_EQ(vxkexpr(ix.h(), &type, out, &exprlen, &keylen), SUCCESS);
        EXPECT_EQ(type, c.want_type);
        EXPECT_EQ(std::string(out), expr);
        EXPECT_EQ(exprlen, static_cast<int16_t>(c.length));
        EXPECT_EQ(keylen, c.want_keylen);
        EXPECT_EQ(static_cast<uint8_t>(out[c.length + 1]), 0x55) << "nothing copied after the zero byte";
    }
}

// The caller's buffer holds 350 bytes: a longer expression, which vxicreat
// accepts up to 449 characters, comes back cut to its first 349 characters
// and the zero byte, with the length of what was handed over.
TEST(IndexExpression, LongerExpressionsComeBackCutToTheBuffer) {
    // 350 is the first length that no longer fits, since its zero byte would be the 351st. All
    // three lengths must therefore report 349, not the length stored in the header.
    for (const std::size_t length : {350u, 351u, 449u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        std::string expr;
        for (std::size_t i = 0; i < length; ++i) expr += static_cast<char>('a' + i % 26);
        OpenIndex ix("E.NDX", 'C', 10, expr.c_str());
        char type = 0;
        char out[400];
        std::memset(out, 0x55, sizeof out);
        int16_t exprlen = -7;
        uint8_t keylen = 0;
        ASSERT_EQ(vxkexpr(ix.h(), &type, out, &exprlen, &keylen), SUCCESS);
        EXPECT_EQ(type, 'C');
        EXPECT_EQ(keylen, 10);
        EXPECT_EQ(exprlen, 349);
        EXPECT_EQ(std::string(out), expr.substr(0, 349));
        // Indexes 0 to 348 hold the text and 349 the zero byte, so 350 is the first byte that must
        // be untouched.
        EXPECT_EQ(static_cast<uint8_t>(out[350]), 0x55) << "no more than 350 bytes copied";
    }
}

// Five keys added, then the report of a 449-character expression: the close
// writes all five.
TEST(IndexExpression, ALongExpressionKeepsTheKeysWaitingInThePath) {
    TempDir dir;
    const std::string expr(449, 'q');
    {
        OpenIndex ix("E.NDX", 'C', 10, expr.c_str());
        for (int i = 1; i <= 5; ++i) ASSERT_EQ(ix.add_text("k" + std::to_string(i), i), SUCCESS);
        char type = 0;
        char out[350];
        int16_t exprlen = 0;
        uint8_t keylen = 0;
        EXPECT_EQ(vxkexpr(ix.h(), &type, out, &exprlen, &keylen), SUCCESS);
        // Closing and opening again forces the waiting keys into the file, so the walk that
        // follows sees what was really written.
        ASSERT_NO_FATAL_FAILURE(ix.reopen());
        const IndexWalk walk = walk_index("E.NDX");
        ASSERT_TRUE(walk.sound()) << walk.report();
        std::vector<KeyEntry> want;
        for (int i = 1; i <= 5; ++i) want.push_back({padded("k" + std::to_string(i), 10), i});
        // The keys are checked twice: in the file's own blocks by the walk, then through the
        // library after a rewind.
        EXPECT_TRUE(walk.all == want);
        ASSERT_EQ(vxrewind(ix.h()), SUCCESS);
        EXPECT_TRUE(ndx::rest_forward(ix) == want);
    }
}

// A header whose expression field (bytes 24 to 511) holds no zero byte is
// damaged: refused with 2504, the buffer still ended within its 350 bytes,
// and the keys waiting in the path are kept.
TEST(IndexExpression, AnUnendedExpressionIsRefusedAndKeepsWaitingKeys) {
    TempDir dir;
    {
        OpenIndex ix("E.NDX", 'C', 10);
        ASSERT_EQ(ix.add_text("kept", 4), SUCCESS);
        Bytes b = ix.bytes();
        // 24 + 488 = 512, so the marker letter fills the field to the header's last byte and no
        // terminator is left to find.
        std::memset(b.data() + 24, 'z', 488);
        // Mode r+b writes over the header in place; a mode that truncates would destroy the blocks
        // behind it.
        FILE *f = std::fopen("E.NDX", "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(b.data(), 1, 512, f), 512u);
        std::fclose(f);
        char type = 0;
        char out[400];
        std::memset(out, 0x55, sizeof out);
        int16_t exprlen = -7;
        uint8_t keylen = 0;
        _vexaerr = 0;
        EXPECT_EQ(vxkexpr(ix.h(), &type, out, &exprlen, &keylen), v_NONDX);
        EXPECT_EQ(_vexaerr, 2504);
        EXPECT_EQ(std::string(out), std::string(349, 'z'));
        EXPECT_EQ(static_cast<uint8_t>(out[350]), 0x55);
        // On refusal the length keeps the caller's value although the buffer was filled, so the
        // status has to be looked at before the length is used.
        EXPECT_EQ(exprlen, -7);
        // Still on the key just added.
        char key[10];
        int32_t recno = 0;
        ASSERT_EQ(vxckey(ix.h(), key, &recno), SUCCESS);
        EXPECT_EQ(recno, 4);
    }
    const IndexWalk walk = walk_index("E.NDX");
    ASSERT_EQ(walk.all.size(), 1u);
    EXPECT_EQ(walk.all[0], (KeyEntry{padded("kept", 10), 4}));
}

TEST(IndexExpression, TheHeaderIsReadFromTheFileEveryTime) {
    TempDir dir;
    OpenIndex ix("E.NDX", 'C', 10, "FIRST");
    // Another writer changes the expression; the report follows the file.
    Bytes b = ix.bytes();
    // Seven bytes are the six letters and their zero byte, which replaces the end of the shorter
    // FIRST.
    std::memcpy(b.data() + 24, "SECOND", 7);
    {
        FILE *f = std::fopen("E.NDX", "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite(b.data(), 1, 512, f);
        // Closing flushes the stream's buffer; without it the new header might not be in the file
        // yet when vxkexpr reads it.
        std::fclose(f);
    }
    char type = 0;
    char out[350];
    int16_t exprlen = 0;
    uint8_t keylen = 0;
    ASSERT_EQ(vxkexpr(ix.h(), &type, out, &exprlen, &keylen), SUCCESS);
    EXPECT_STREQ(out, "SECOND");
    EXPECT_EQ(exprlen, 6);
}

// A failed header read changes nothing else: the position stays on the key
// just added and the keys waiting in the path reach the file at the close.
TEST(IndexExpression, FailedHeaderReadsKeepThePathAndItsChanges) {
    TempDir dir;
    struct Row {
        Call kind;
        int16_t detail;
    };
    // Each row fails one step of reading the header and has its own detail. The second row creates
    // the index anew over the file the first one left, so the final count is three keys, not six.
    for (const Row &row : {Row{Call::seek, 2501}, Row{Call::read, 2503}}) {
        SCOPED_TRACE(call_name(row.kind));
        {
            OpenIndex ix("E.NDX", 'C', 10);
            for (int i = 1; i <= 3; ++i) ASSERT_EQ(ix.add_text("m" + std::to_string(i), i), SUCCESS);
            char type = 0;
            char out[350];
            int16_t exprlen = 0;
            uint8_t keylen = 0;
            {
                FaultPlan plan;
                // The plan starts after the keys were added, so the first seek or read it counts
                // is one made by vxkexpr.
                plan.fail_nth(row.kind, 1);
                _vexaerr = 0;
                EXPECT_EQ(vxkexpr(ix.h(), &type, out, &exprlen, &keylen), v_ERROR);
                EXPECT_EQ(_vexaerr, row.detail);
                // Guards the test itself: if vxkexpr stopped making this call, the fault would
                // never strike and the row would prove nothing.
                EXPECT_TRUE(plan.fired());
            }
            char key[10];
            int32_t recno = 0;
            ASSERT_EQ(vxckey(ix.h(), key, &recno), SUCCESS);
            EXPECT_EQ(recno, 3);
            // With the fault gone the same handle reports normally, so the failure left no lasting
            // error state behind.
            EXPECT_EQ(vxkexpr(ix.h(), &type, out, &exprlen, &keylen), SUCCESS);
        }
        const IndexWalk walk = walk_index("E.NDX");
        ASSERT_TRUE(walk.sound()) << walk.report();
        EXPECT_EQ(walk.all.size(), 3u);
    }
}

// --- the handle check ---------------------------------------------------------

using IndexCall = std::function<int16_t(vxINDEX *)>;

struct NamedCall {
    const char *name;
    IndexCall call;
};

std::vector<NamedCall> index_calls() {
    // Static because the functions returned below use these variables after this one has returned.
    // The key buffer, 128 bytes, is larger than the longest key of 100.
    static char key[128];
    static int32_t recno;
    static char type;
    static char expr[350];
    static int16_t exprlen;
    static uint8_t keylen;
    return {
        {"vxiclose", [](vxINDEX *h) { return vxiclose(h); }},
        {"vxiflsh", [](vxINDEX *h) { return vxiflsh(h); }},
        {"vxkexpr", [](vxINDEX *h) { return vxkexpr(h, &type, expr, &exprlen, &keylen); }},
        {"vxakey", [](vxINDEX *h) { return vxakey(h, key, 1); }},
        {"vxrmvkey", [](vxINDEX *h) { return vxrmvkey(h, key, 1); }},
        {"vxtkey", [](vxINDEX *h) { return vxtkey(h, key, &recno); }},
        {"vxckey", [](vxINDEX *h) { return vxckey(h, key, &recno); }},
        {"vxnkey", [](vxINDEX *h) { return vxnkey(h, key, &recno); }},
        {"vxpkey", [](vxINDEX *h) { return vxpkey(h, key, &recno); }},
        {"vxrewind", [](vxINDEX *h) { return vxrewind(h); }},
        {"vxfwd", [](vxINDEX *h) { return vxfwd(h); }},
    };
}

TEST(IndexHandle, EveryIndexFunctionRefusesAHandleThatIsNotAnOpenEntry) {
    TempDir dir;
    OpenIndex live("LIVE.NDX", 'C', 10);
    // Leaves the live index positioned on a known key; any refused call that wrongly reached this
    // entry would move the position or change the key, which the end of the test looks for.
    ASSERT_EQ(live.add_text("kept", 9), SUCCESS);
    vxINDEX *closed = nullptr;
    {
        ASSERT_EQ(vxicreat("GONE.NDX", "K", 10, 'C'), SUCCESS);
        // Opened while LIVE.NDX is open, so it takes another entry. After the close the pointer
        // still points into the table, at an entry not in use, which a mere range check would let
        // through.
        ASSERT_EQ(vxiopen("GONE.NDX", &closed), SUCCESS);
        ASSERT_EQ(vxiclose(closed), SUCCESS);
    }
    // Aligned, so the refusal cannot rest on a crooked address alone; the address one byte inside
    // a live entry covers that kind.
    alignas(16) static unsigned char foreign[4096];
    struct Bad {
        const char *what;
        vxINDEX *handle;
    };
    const Bad bad[] = {
        {"null", nullptr},
        {"foreign", reinterpret_cast<vxINDEX *>(foreign)},
        {"inside an entry", reinterpret_cast<vxINDEX *>(reinterpret_cast<char *>(live.h()) + 1)},
        {"closed", closed},
    };
    for (const NamedCall &call : index_calls()) {
        for (const Bad &b : bad) {
            SCOPED_TRACE(std::string(call.name) + " with a " + b.what + " handle");
            _vexaerr = 0;
            // vxiclose is among these calls, so a bad handle must also not close or free anything.
            EXPECT_EQ(call.call(b.handle), v_ERROR);
            EXPECT_EQ(_vexaerr, 1590);
        }
    }
    // The open index beside them is untouched.
    char key[10];
    int32_t recno = 0;
    ASSERT_EQ(vxckey(live.h(), key, &recno), SUCCESS);
    EXPECT_EQ(std::string(key, 10), padded("kept", 10));
    EXPECT_EQ(recno, 9);
}

// Every byte address from an entry's length before the table of index files
// to an entry's length after it: only the starts of the two open entries are
// taken by vxrewind; every other address is refused with 1590.
TEST(IndexHandle, OnlyTheStartOfAnOpenEntryIsTakenAnywhereNearTheTable) {
    TempDir dir;
    OpenIndex first("A.NDX", 'C', 10);
    OpenIndex second("B.NDX", 'N', 8);
    const auto lowest = std::min(first.h(), second.h());
    // The table's ten entries lie within ten entries of either open one.
    const char *from = reinterpret_cast<const char *>(lowest) - 11 * sizeof(vxINDEX);
    const char *to = reinterpret_cast<const char *>(lowest) + 12 * sizeof(vxINDEX);
    int taken = 0;
    for (const char *at = from; at < to; ++at) {
        auto *handle = reinterpret_cast<vxINDEX *>(const_cast<char *>(at));
        _vexaerr = 0;
        // A rewind succeeds on an empty index, so the status here depends on the handle alone.
        const int16_t status = vxrewind(handle);
        const bool open = handle == first.h() || handle == second.h();
        ASSERT_EQ(status, open ? SUCCESS : v_ERROR) << at - from;
        ASSERT_EQ(_vexaerr, open ? 0 : 1590) << at - from;
        taken += status == SUCCESS;
    }
    EXPECT_EQ(taken, 2);
}

// A process with tens of thousands of files open: descriptors above 65535
// are kept whole by index handles, and every call names the one handed out.
TEST(IndexOpen, DescriptorsAboveSixtyFiveThousandAreKeptWhole) {
    TempDir dir;
    ASSERT_EQ(vxicreat("B.NDX", "K", 10, 'C'), SUCCESS);
    {
        FaultPlan plan;
        plan.offset_descriptors(70000);
        vxINDEX *h = nullptr;
        ASSERT_EQ(vxiopen("B.NDX", &h), SUCCESS);
        // Sixty keys do not fit one leaf: a 10-byte key allows 28 entries a node. The splits
        // overwrite blocks that existed at the open, which is what brings a journal into play.
        for (int i = 1; i <= 60; ++i) ASSERT_EQ(vxakey(h, numbered(i, 10).data(), i), SUCCESS) << i;
        ASSERT_EQ(vxiclose(h), SUCCESS);
        const int handed = plan.calls_of(Call::open).at(0).result;
        EXPECT_GE(handed, 70000);
        // The journal's calls name its own descriptor, the one its create
        // handed out; the look for a journal at the open, the removal and
        // the directory syncs name none.
        const std::vector<CallRecord> creates = plan.calls_of(Call::create);
        ASSERT_EQ(creates.size(), 1u) << "the splits overwrite old blocks: one journal";
        const int journal = static_cast<int>(creates.at(0).result);
        EXPECT_GE(journal, 70000);
        for (std::size_t i = 0; i < plan.calls().size(); ++i) {
            const CallRecord &c = plan.calls()[i];
            // Memory calls carry no descriptor, so they are left out of the comparison.
            if (c.kind == Call::allocate || c.kind == Call::release) continue;
            // The first recorded call is the open of the index itself; an open later in the record
            // is the look for a journal, which finds none and so has no descriptor to name.
            if (c.kind == Call::remove || (c.kind == Call::open && i > 0)) {
                EXPECT_EQ(c.fd, -1) << call_name(c.kind);
                continue;
            }
            if (c.kind == Call::create || c.fd == journal) continue;
            EXPECT_EQ(c.fd, handed) << call_name(c.kind);
        }
        for (const CallRecord &c : plan.calls()) {
            // Turns the check round: of the calls that name the journal's descriptor, none may be
            // a read, sync or truncate meant for the index.
            if (c.fd != journal) continue;
            EXPECT_TRUE(c.kind == Call::create || c.kind == Call::write || c.kind == Call::seek || c.kind == Call::close)
                << call_name(c.kind) << " on the journal";
        }
    }
    const IndexWalk walk = walk_index("B.NDX");
    ASSERT_TRUE(walk.sound()) << walk.report();
    EXPECT_EQ(walk.all.size(), 60u);
}

}  // namespace
}  // namespace vexa::test
