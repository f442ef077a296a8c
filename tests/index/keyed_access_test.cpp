// Data records reached through an index: the record of a key, walks in key
// order both ways, an index naming a record the data file lacks, storing a
// record under a new or a present key, the checks of both handles, and the
// failures of the index and data operations underneath.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/dbf_fixture.h"
#include "frame/frame.h"
#include "ndx_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {
namespace {

using ndx::OpenIndex;

// Both the field width and the default key length. Record literals in the tests, such as
// "NEW-RECORD", are exactly this long, because the store calls are given no length.
constexpr int kWidth = 10;

// A data file of `records` records of one 10-byte field and an index whose
// keys are the records' contents, both open.
class KeyedFiles {
public:
    // A key length of 100 gives the fault tests small trees: an entry takes 108 bytes, so a
    // 512-byte node holds four. The 10 bytes of a record are then padded out to the key length.
    explicit KeyedFiles(int records, int keylen = kWidth) : index_("K.NDX", 'C', keylen) {
        make_file("D.DBF", one_field(kWidth), records);
        EXPECT_EQ(vxopen("D.DBF", &data_), SUCCESS);
        for (int i = 1; i <= records; ++i) {
            EXPECT_EQ(index_.add(key(i), i), SUCCESS);
            order_.push_back(i);
        }
        // Keys go in by record number, but the walks meet them by key text, so the expected order
        // is worked out here independently of the index.
        std::sort(order_.begin(), order_.end(), [&](int a, int b) { return key(a) < key(b); });
    }
    ~KeyedFiles() {
        // Runs before the members are destroyed, so the data file is closed first, then index_
        // closes its handle, and dir_ goes last.
        if (data_ != nullptr) (void)vxclose(data_);
    }
    KeyedFiles(const KeyedFiles &) = delete;
    KeyedFiles &operator=(const KeyedFiles &) = delete;

    std::string key(int i) const { return padded(record_data(i, kWidth), index_.keylen()); }
    vxDATA *data() const { return data_; }
    // Clears the pointer so that the destructor does not close the handle again. After this,
    // data() returns null and a test has to open D.DBF itself.
    void close_data() {
        EXPECT_EQ(vxclose(data_), SUCCESS);
        data_ = nullptr;
    }
    vxINDEX *index() const { return index_.h(); }
    OpenIndex &ix() { return index_; }
    // Record numbers in the order of their keys.
    const std::vector<int> &order() const { return order_; }
    // Starts from -1, so a failed vxsize cannot pass for a real record count.
    int32_t size() const {
        int32_t n = -1;
        EXPECT_EQ(vxsize(data_, &n), SUCCESS);
        return n;
    }

private:
    // Declared before index_ because members are built in this order: the directory has to exist
    // before the index constructor creates K.NDX.
    TempDir dir_;
    OpenIndex index_;
    vxDATA *data_ = nullptr;
    std::vector<int> order_;
};

// What one keyed read left behind: its status, the ten bytes of the record buffer and the deleted
// flag, which is 1 for a deleted record.
struct Read {
    int16_t status;
    std::string record;
    uint8_t flag;
};

// The buffer is filled with '#' and the flag set to 9 beforehand, so a test can tell a call that
// wrote nothing from one that delivered a record. The key goes in without a length and must
// already be padded to the index's key length.
Read get_by_key(KeyedFiles &f, const std::string &key) {
    char rec[kWidth + 1] = {};
    std::memset(rec, '#', kWidth);
    uint8_t flag = 9;
    const int16_t s = vxgetrk(f.data(), f.index(), key.data(), rec, &flag);
    return {s, std::string(rec, kWidth), flag};
}

// Moves the index by one entry and reads the record it names, with the same '#' and 9 markers as
// get_by_key. The result depends on where the previous call left the index.
Read step(KeyedFiles &f, bool forward) {
    char rec[kWidth + 1] = {};
    std::memset(rec, '#', kWidth);
    uint8_t flag = 9;
    const int16_t s = forward ? vxgetnr(f.data(), f.index(), rec, &flag) : vxgetpr(f.data(), f.index(), rec, &flag);
    return {s, std::string(rec, kWidth), flag};
}

// Asks for the current entry without moving the index, so tests can call it between two steps of a
// walk.
KeyEntry position(KeyedFiles &f) {
    std::string key(static_cast<std::size_t>(f.ix().keylen()), '\0');
    int32_t recno = 0;
    EXPECT_EQ(vxckey(f.index(), key.data(), &recno), SUCCESS);
    return {key, recno};
}

TEST(KeyedAccess, TheRecordOfAKeyIsTheRecordOfItsFirstEntry) {
    KeyedFiles f(12);
    const Read r = get_by_key(f, f.key(7));
    EXPECT_EQ(r.status, SUCCESS);
    EXPECT_EQ(r.record, record_data(7, kWidth));
    EXPECT_EQ(r.flag, 0);
    // A second entry under the same key with a lower record number wins.
    ASSERT_EQ(f.ix().add(f.key(7), 2), SUCCESS);
    // Record 2 does not itself contain key 7, so this shows that the record number in the entry
    // decides what is read, not the record's contents.
    EXPECT_EQ(get_by_key(f, f.key(7)).record, record_data(2, kWidth));
}

TEST(KeyedAccess, AnAbsentKeyReadsNoRecordAndKeepsTheSearchDetail) {
    KeyedFiles f(5);
    const std::string between = f.key(3).substr(0, kWidth - 1) + "~";  // just above key 3
    // Cleared first so that a detail left by an earlier call cannot satisfy the check below.
    _vexaerr = 0;
    Read r = get_by_key(f, between);
    EXPECT_EQ(r.status, v_NOKEY);
    EXPECT_EQ(_vexaerr, 2602);
    EXPECT_EQ(r.record, std::string(kWidth, '#'));
    // The search left the index on the next greater key.
    const auto next = std::upper_bound(f.order().begin(), f.order().end(), between,
                                       [&](const std::string &k, int i) { return k < f.key(i); });
    ASSERT_NE(next, f.order().end());
    EXPECT_EQ(position(f), (KeyEntry{f.key(*next), *next}));

    r = get_by_key(f, std::string(kWidth, '\xFF'));
    EXPECT_EQ(r.status, v_NOKEY);
    // The detail tells the misses apart: 2602 when a greater key follows, 2603 when the key is
    // beyond the last one, and 2601 when the index is empty.
    EXPECT_EQ(_vexaerr, 2603);
    EXPECT_EQ(r.record, std::string(kWidth, '#'));
}

TEST(KeyedAccess, AnEmptyIndexHasNoRecordForAnyKey) {
    TempDir dir;
    // The data file has three records, so the failures below can come only from the empty index.
    make_file("D.DBF", one_field(kWidth), 3);
    vxDATA *d = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &d), SUCCESS);
    OpenIndex ix("E.NDX", 'C', kWidth);
    char rec[kWidth];
    uint8_t flag = 0;
    _vexaerr = 0;
    EXPECT_EQ(vxgetrk(d, ix.h(), padded("x", kWidth).data(), rec, &flag), v_NOKEY);
    EXPECT_EQ(_vexaerr, 2601);
    // With no entries at all a step reports v_NOKEY, not the v_ENDKEY that a walk gets after its
    // last entry.
    EXPECT_EQ(vxgetnr(d, ix.h(), rec, &flag), v_NOKEY);
    EXPECT_EQ(_vexaerr, 2020);
    EXPECT_EQ(vxclose(d), SUCCESS);
}

TEST(KeyedAccess, WalksReadEveryRecordOnceInKeyOrderBothWays) {
    KeyedFiles f(40);
    ASSERT_EQ(vxdelete(f.data(), 5), SUCCESS);
    ASSERT_EQ(vxrewind(f.index()), SUCCESS);
    for (int i : f.order()) {
        SCOPED_TRACE(i);
        const Read r = step(f, true);
        ASSERT_EQ(r.status, SUCCESS);
        EXPECT_EQ(r.record, record_data(i, kWidth));
        EXPECT_EQ(r.flag, i == 5 ? 1 : 0) << "a deleted record is read like any other";
    }
    _vexaerr = 0;
    // This extra step moves past the last entry, which is why the backward walk below begins with
    // the last record and covers all 40.
    EXPECT_EQ(step(f, true).status, v_ENDKEY);
    EXPECT_EQ(_vexaerr, 2010);
    std::vector<int> reverse(f.order().rbegin(), f.order().rend());
    for (int i : reverse) {
        SCOPED_TRACE(i);
        const Read r = step(f, false);
        ASSERT_EQ(r.status, SUCCESS);
        EXPECT_EQ(r.record, record_data(i, kWidth));
    }
    EXPECT_EQ(step(f, false).status, v_TOPKEY);
    EXPECT_EQ(_vexaerr, 1810);
}

// The walks leave the index on the key of each record they read: vxckey
// then gives that key and record number, one way and the other.
TEST(KeyedAccess, AWalkLeavesTheIndexOnTheKeyOfEachRecordRead) {
    KeyedFiles f(90);
    ASSERT_EQ(vxrewind(f.index()), SUCCESS);
    for (const bool forward : {true, false}) {
        // The forward pass stops on the last entry without stepping past it, so the first step
        // back gives the last but one: 90 steps forward, then 89 back. An entry takes at least 18
        // bytes, so 90 of them need several 512-byte nodes and the walk crosses node boundaries.
        std::vector<int> order = f.order();
        if (!forward) std::reverse(order.begin(), order.end());
        // Backward from the end: the first step back reads the last record.
        if (!forward) order.erase(order.begin());
        for (int i : order) {
            SCOPED_TRACE(i);
            ASSERT_EQ(step(f, forward).status, SUCCESS);
            EXPECT_TRUE((position(f) == KeyEntry{f.key(i), i}));
        }
    }
}

TEST(KeyedAccess, ABackwardWalkReadsTheDataFileOncePerBuffer) {
    // Keys in record order, so that both walks go through the file in order.
    TempDir dir;
    constexpr int kRecords = 2000;
    make_file("D.DBF", one_field(kWidth), kRecords);
    vxDATA *d = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &d), SUCCESS);
    OpenIndex ix("K.NDX", 'C', 8);
    for (int i = 1; i <= kRecords; ++i) ASSERT_EQ(ix.add(numbered(i, 8), i), SUCCESS);
    ASSERT_EQ(vxiflsh(ix.h()), SUCCESS);
    char rec[kWidth];
    uint8_t flag = 0;
    // The plan sets no fault and only counts reads. It is created after the index is positioned,
    // so the reads made by vxrewind or vxfwd are left out.
    auto reads_of_walk = [&](bool forward) {
        EXPECT_EQ(forward ? vxrewind(ix.h()) : vxfwd(ix.h()), SUCCESS);
        FaultPlan plan;
        for (int n = 0; n < kRecords; ++n)
            EXPECT_EQ(forward ? vxgetnr(d, ix.h(), rec, &flag) : vxgetpr(d, ix.h(), rec, &flag), SUCCESS);
        return plan.count(Call::read);
    };
    const int forward = reads_of_walk(true);
    const int backward = reads_of_walk(false);
    // Under 400 reads for 2000 records, so one read has to serve more than five records on
    // average.
    EXPECT_LT(forward, kRecords / 5);
    // Refilling the buffer for each record on the way back would cost about 2000 reads; going
    // backward may cost just two more than going forward.
    EXPECT_LE(backward, forward + 2);
    EXPECT_EQ(vxclose(d), SUCCESS);
}

TEST(KeyedAccess, AnEntryNamingARecordTheDataFileLacksIsOutOfStep) {
    KeyedFiles f(5);
    // Has to sort after the five fixture keys: the checks below expect it first when walking back
    // from the end and sixth when walking forward.
    const std::string stray = padded("zzstray", kWidth);
    ASSERT_EQ(f.ix().add(stray, 99), SUCCESS);
    _vexaerr = 0;
    EXPECT_EQ(get_by_key(f, stray).status, v_NOSYNC);
    EXPECT_EQ(_vexaerr, 401);
    // The walks move onto the entry even though its record cannot be read.
    ASSERT_EQ(vxfwd(f.index()), SUCCESS);
    _vexaerr = 0;
    EXPECT_EQ(step(f, false).status, v_NOSYNC);
    EXPECT_EQ(_vexaerr, 401);
    EXPECT_EQ(position(f), (KeyEntry{stray, 99}));
    ASSERT_EQ(vxrewind(f.index()), SUCCESS);
    // order() lists just the five records added by the fixture, so this loop stops right before
    // the stray entry.
    for (std::size_t i = 0; i < f.order().size(); ++i) ASSERT_EQ(step(f, true).status, SUCCESS);
    EXPECT_EQ(step(f, true).status, v_NOSYNC);
    EXPECT_EQ(position(f), (KeyEntry{stray, 99}));
}

TEST(KeyedAccess, StoringUnderANewKeyAppendsTheRecordAndAddsTheKey) {
    KeyedFiles f(5);
    const std::string key = padded("new", kWidth);
    const std::string record = "NEW-RECORD";
    ASSERT_EQ(vxputrk(f.data(), f.index(), key.data(), record.data()), SUCCESS);
    EXPECT_EQ(f.size(), 6);
    EXPECT_EQ(_vexarecno, 6);
    // The key "new" is not part of the record's text: vxputrk files the record under the key it is
    // given and leaves the index on the new entry.
    EXPECT_EQ(position(f), (KeyEntry{key, 6}));
    const Read r = get_by_key(f, key);
    EXPECT_EQ(r.status, SUCCESS);
    EXPECT_EQ(r.record, record);
    EXPECT_EQ(scan_index(f.index(), kWidth, true).entries.size(), 6u);
}

TEST(KeyedAccess, StoringUnderAPresentKeyRewritesItsFirstRecordOnly) {
    KeyedFiles f(5);
    // Key 4 also names record 2; record 2 is its first.
    ASSERT_EQ(f.ix().add(f.key(4), 2), SUCCESS);
    // Taken after the second entry was added, so it holds six entries and the later comparison
    // covers the duplicate too.
    const std::vector<KeyEntry> entries = scan_index(f.index(), kWidth, true).entries;
    const std::string record = "CHANGED!!!";
    ASSERT_EQ(vxputrk(f.data(), f.index(), f.key(4).data(), record.data()), SUCCESS);
    EXPECT_EQ(f.size(), 5);
    EXPECT_EQ(position(f), (KeyEntry{f.key(4), 2}));
    EXPECT_EQ(scan_index(f.index(), kWidth, true).entries, entries) << "the index is not changed";
    char rec[kWidth];
    uint8_t flag = 0;
    ASSERT_EQ(vxgetr(f.data(), 2, rec, &flag), SUCCESS);
    EXPECT_EQ(std::string(rec, kWidth), record);
    // Record 4 has the same key but is not its first entry, so its contents must stay as they
    // were.
    ASSERT_EQ(vxgetr(f.data(), 4, rec, &flag), SUCCESS);
    EXPECT_EQ(std::string(rec, kWidth), record_data(4, kWidth));
}

// --- handles ----------------------------------------------------------------------

struct HandleRow {
    // One library call with the detail expected for a bad data handle and for a bad index handle,
    // wrapped so that the same cases run against each call.
    const char *name;
    int16_t data_detail, index_detail;
    std::function<int16_t(vxDATA *, vxINDEX *)> call;
};

TEST(KeyedAccess, BothHandlesMustBeOpenTheDataFileFirst) {
    KeyedFiles f(3);
    // Static because the lambdas below capture nothing and can use only variables of static
    // storage.
    static char rec[kWidth];
    static uint8_t flag;
    static const std::string key = padded("k", kWidth);
    const HandleRow rows[] = {
        {"vxgetrk", 2201, 2202, [](vxDATA *d, vxINDEX *i) { return vxgetrk(d, i, key.data(), rec, &flag); }},
        {"vxgetnr", 2301, 2302, [](vxDATA *d, vxINDEX *i) { return vxgetnr(d, i, rec, &flag); }},
        {"vxgetpr", 2101, 2102, [](vxDATA *d, vxINDEX *i) { return vxgetpr(d, i, rec, &flag); }},
        {"vxputrk", 2401, 2402, [](vxDATA *d, vxINDEX *i) { return vxputrk(d, i, key.data(), "ABCDEFGHIJ"); }},
    };
    vxDATA *closed_data = nullptr;
    make_file("C.DBF", one_field(kWidth), 1);
    ASSERT_EQ(vxopen("C.DBF", &closed_data), SUCCESS);
    ASSERT_EQ(vxclose(closed_data), SUCCESS);
    vxINDEX *closed_index = nullptr;
    ASSERT_EQ(vxicreat("C.NDX", "K", kWidth, 'C'), SUCCESS);
    ASSERT_EQ(vxiopen("C.NDX", &closed_index), SUCCESS);
    ASSERT_EQ(vxiclose(closed_index), SUCCESS);
    // A non-null, aligned address that no open call returned, used as a handle of either kind.
    alignas(16) static unsigned char foreign[4096];
    for (const HandleRow &row : rows) {
        SCOPED_TRACE(row.name);
        struct Case {
            vxDATA *d;
            vxINDEX *i;
            int16_t detail;
        };
        // Eight cases for each of four calls. With both handles null the data detail is expected,
        // which fixes the order of the checks.
        const Case cases[] = {
            {nullptr, f.index(), row.data_detail},
            {closed_data, f.index(), row.data_detail},
            {reinterpret_cast<vxDATA *>(foreign), f.index(), row.data_detail},
            {f.data(), nullptr, row.index_detail},
            {f.data(), closed_index, row.index_detail},
            {f.data(), reinterpret_cast<vxINDEX *>(foreign), row.index_detail},
            {nullptr, nullptr, row.data_detail},
            // Handles of the other kind are not open entries of the table.
            {reinterpret_cast<vxDATA *>(f.index()), f.index(), row.data_detail},
        };
        for (const Case &c : cases) {
            _vexaerr = 0;
            EXPECT_EQ(row.call(c.d, c.i), v_ERROR);
            EXPECT_EQ(_vexaerr, c.detail);
        }
    }
    EXPECT_EQ(f.size(), 3) << "nothing was stored";
}

// --- failures underneath ------------------------------------------------------------

TEST(KeyedAccess, AFailedSearchStoresNothing) {
    KeyedFiles f(5, 100);
    // A fresh handle makes the search read the root from the file; nodes kept from the insertions
    // would leave the planned fault nothing to hit.
    f.ix().reopen();
    {
        FaultPlan plan;
        plan.fail_nth(Call::read, 1);  // the root, on the fresh handle
        _vexaerr = 0;
        EXPECT_EQ(vxputrk(f.data(), f.index(), padded("new", 100).data(), "NEW-RECORD"), v_ERROR);
        EXPECT_EQ(_vexaerr, 2705);
    }
    // The search comes before the append, so its failure leaves the data file at five records.
    EXPECT_EQ(f.size(), 5);
    EXPECT_EQ(scan_index(f.index(), 100, true).entries.size(), 5u);
}

TEST(KeyedAccess, AKeyThatCannotGoInLeavesTheRecordAppendedWithoutIt) {
    // Four keys of 100 bytes fill the root leaf; the fifth record's key
    // splits it, and the split has no memory.
    KeyedFiles f(4, 100);
    // Four entries use 4 + 4 * 108 = 436 bytes of the 512-byte node; a fifth would need 544, hence
    // the split.
    const std::string key = padded("new", 100);
    char rec[kWidth];
    uint8_t flag = 0;
    // Without this read, the first allocation under the plan could be the record buffer's, and the
    // append would fail instead of the split.
    ASSERT_EQ(vxgetr(f.data(), 1, rec, &flag), SUCCESS);  // the record buffer is in place
    {
        FaultPlan plan;
        plan.fail_nth(Call::allocate, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxputrk(f.data(), f.index(), key.data(), "NEW-RECORD"), kNoMemory);
        EXPECT_EQ(_vexaerr, 1601);
    }
    // The append is done before the key goes in and is not undone: record 5 exists, but the index
    // has no entry for it.
    EXPECT_EQ(f.size(), 5);
    ASSERT_EQ(vxgetr(f.data(), 5, rec, &flag), SUCCESS);
    EXPECT_EQ(std::string(rec, kWidth), "NEW-RECORD");
    int32_t recno = 0;
    EXPECT_NE(vxtkey(f.index(), key.data(), &recno), SUCCESS);
}

TEST(KeyedAccess, AFailedRecordReadStillMovesTheIndex) {
    KeyedFiles f(5);
    f.close_data();
    vxDATA *d = nullptr;
    ASSERT_EQ(vxopen("D.DBF", &d), SUCCESS);  // an empty record buffer
    // Done before the plan starts, so that the first read to fail is the one for the record, not
    // one for the index.
    ASSERT_EQ(vxrewind(f.index()), SUCCESS);
    char rec[kWidth];
    uint8_t flag = 0;
    {
        FaultPlan plan;
        plan.fail_nth(Call::read, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxgetnr(d, f.index(), rec, &flag), v_ERROR);
        // 403 marks a read that failed, as against 401 for a record number the data file does not
        // have.
        EXPECT_EQ(_vexaerr, 403);
    }
    const int first = f.order().front();
    EXPECT_EQ(position(f), (KeyEntry{f.key(first), first}));
    // Calling again does not retry the first record. The index has already moved onto its key, so
    // this reads the second in key order.
    ASSERT_EQ(vxgetnr(d, f.index(), rec, &flag), SUCCESS);
    EXPECT_EQ(std::string(rec, kWidth), record_data(f.order().at(1), kWidth));
    EXPECT_EQ(vxclose(d), SUCCESS);
}

}  // namespace
}  // namespace vexa::test
