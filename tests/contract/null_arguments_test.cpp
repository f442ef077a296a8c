// Every pointer argument of every public function, given as null: the call
// returns v_ERROR with its routine's detail and has no effect at all: no file,
// heap or clock call through the seam, no file on disk changed or made, the
// index position, the record count and the last appended record number as they
// were, and every result area the call was given left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {
namespace {

// One number ties the fixture together: it is the width of the only field, the length of the index
// key and the length of each text stored as a record. A different value would need row texts of
// the same new length.
constexpr int kKeyLength = 5;

// The result areas the calls are given, all filled with one pattern so that
// any byte a refused call wrote shows.
struct Areas {
    char record[64];
    uint8_t status;
    char key[16];
    int32_t recno;
    int32_t size;
    char memo[5000];
    char field[16];
    char ascii[80];
    vxFIELD fields[4];
    int16_t reclen;
    uint8_t month, day, year, nofields;
    char keytype;
    char keyexpr[512];
    int16_t kexprlen;
    uint8_t keylen;
    // Slots for the handles the open functions hand back. After fill() they hold pattern bytes,
    // neither null nor a real address, so they are only ever compared as bytes and never followed.
    vxDATA *data;
    vxINDEX *index;
    vxMEMO *memo_handle;
};

// Sets the padding between the members too. The test compares two Areas with one memcmp over the
// whole struct, which is only meaningful when the padding bytes agree as well.
void fill(Areas &a) { std::memset(static_cast<void *>(&a), 0x55, sizeof a); }

// The open files every case works on: a data file with one record still
// waiting in its buffer, an index positioned on its middle key, a memo file.
struct Files {
    vxDATA *d = nullptr;
    vxINDEX *i = nullptr;
    vxMEMO *m = nullptr;
    // Filled by vxputm in open() and not NUL-terminated. The first memo of a new file goes to
    // block 1, so it holds nine blanks and the digit 1, a field that vxgetm accepts. The cases
    // that pass it can therefore be refused only for their null argument.
    char memo_field[10];
    const vxFIELD name{"NAME", 'C', kKeyLength, 0};
    // Equal to the middle key, which is in the index under record 2, so a case that searches for
    // it or adds it would have real work to do if its null went unnoticed.
    const char *input = "BBBBB";  // a record, a key and a text at once

    // Returns void because the ASSERT macros need that, and a failed one leaves only this
    // function. The caller has to wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well. The
    // file names are relative, so the files land in the directory that observe() lists.
    void open() {
        ASSERT_EQ(vxcreat("D.DBF", 1, &name), SUCCESS);
        ASSERT_EQ(vxopen("D.DBF", &d), SUCCESS);
        ASSERT_EQ(vxicreat("N.NDX", "NAME", kKeyLength, 'C'), SUCCESS);
        ASSERT_EQ(vxiopen("N.NDX", &i), SUCCESS);
        ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
        ASSERT_EQ(vxmopen("T.DBT", &m), SUCCESS);
        const char *rows[] = {"AAAAA", "BBBBB", "CCCCC"};
        for (int n = 0; n < 3; ++n) {
            ASSERT_EQ(vxputr(d, -987, rows[n]), SUCCESS);
            // Record numbers start at 1, so row n is indexed as n + 1: AAAAA is record 1, BBBBB 2
            // and CCCCC 3.
            ASSERT_EQ(vxakey(i, rows[n], n + 1), SUCCESS);
        }
        // Flushed before the fourth record is added, so that DDDDD alone is left waiting. A
        // refused call that wrote the buffer out would change D.DBF, and the comparison of the
        // disk contents would show it.
        ASSERT_EQ(vxflush(d), SUCCESS);
        ASSERT_EQ(vxiflsh(i), SUCCESS);
        ASSERT_EQ(vxputm(m, "a memo", memo_field), SUCCESS);
        ASSERT_EQ(vxputr(d, -987, "DDDDD"), SUCCESS);  // waits in the buffer
        int32_t r = 0;
        // Keys lie on both sides of this one, so a refused call that stepped either way would
        // leave a different current key behind.
        ASSERT_EQ(vxtkey(i, "BBBBB", &r), SUCCESS);
    }
    // Uses EXPECT, not ASSERT, so that a failed close does not keep the remaining files from being
    // closed. After a refused call the three SUCCESS results also show that the handles still
    // work.
    void close() {
        EXPECT_EQ(vxclose(d), SUCCESS);
        EXPECT_EQ(vxiclose(i), SUCCESS);
        EXPECT_EQ(vxmclose(m), SUCCESS);
    }
};

// What a refused call must leave as it was.
struct Observed {
    // File name to whole contents. A file that was made or removed changes the set of names, and a
    // changed one differs in its bytes.
    std::map<std::string, Bytes> disk;
    std::string key;
    int32_t recno = 0;
    int32_t size = 0;
    int32_t last_append = 0;
    // Compares member by member, so a new member joins the check by itself, provided observe()
    // fills it.
    bool operator==(const Observed &) const = default;
};

// Needs the files open, since it asks the library for the key and the record count. Call it
// outside a FaultPlan's scope, or its own seam calls would be counted as those of the case.
Observed observe(const Files &f) {
    Observed o;
    // The directory is listed in no fixed order. Storing the contents in a map sorted by name
    // makes two observations of the same files equal.
    for (const auto &entry : std::filesystem::directory_iterator("."))
        o.disk[entry.path().filename().string()] = read_file(entry.path().string());
    char key[kKeyLength];
    EXPECT_EQ(vxckey(f.i, key, &o.recno), SUCCESS);
    // The key area has exactly kKeyLength bytes and no room for a NUL, so the length is given
    // instead of being searched for.
    o.key.assign(key, kKeyLength);
    EXPECT_EQ(vxsize(f.d, &o.size), SUCCESS);
    o.last_append = _vexarecno;
    return o;
}

struct NullCase {
    // The part before the first underscore is taken as the function's name by the coverage test
    // below. The whole also becomes the test's name, so it must be unique and made of letters,
    // digits and underscores only.
    const char *name;  // function_argument
    // What _vexaerr must hold after the call.
    int16_t detail;
    // Passes null for one argument and usable values for the others, so that nothing else can
    // cause the refusal. Both parameters are there for each case, used or not, to give the table
    // one signature.
    std::function<int16_t(Files &, Areas &)> call;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const NullCase &c, std::ostream *os) { *os << c.name; }

// The table is built on the first call and then shared by the parameterized test and the coverage
// test. Being local to a function, it is ready whenever test registration asks for it.
const std::vector<NullCase> &cases() {
    using F = Files;
    using A = Areas;
    // A new pointer argument needs a line here and a higher count in the coverage test. Details
    // follow the order of each routine's checks: vxputm looks at its handle first (4290), then at
    // its two other pointers (4410), and only then blanks the field, so a.field keeps its pattern
    // in the vxputm_memo case. The NEW names belong to no existing file, so a file created by
    // mistake would appear as an extra entry on disk.
    static const std::vector<NullCase> all = {
        // Data files.
        {"vxcreat_dbfname", 107, [](F &f, A &) { return vxcreat(nullptr, 1, &f.name); }},
        {"vxcreat_fields", 109, [](F &, A &) { return vxcreat("NEW.DBF", 1, nullptr); }},
        {"vxopen_dbfname", 202, [](F &, A &a) { return vxopen(nullptr, &a.data); }},
        {"vxopen_dbffd", 206, [](F &, A &) { return vxopen("D.DBF", nullptr); }},
        {"vxgetf_dbffd", 390,
         [](F &, A &a) { return vxgetf(nullptr, &a.reclen, &a.month, &a.day, &a.year, &a.nofields, a.fields); }},
        {"vxclose_dbffd", 390, [](F &, A &) { return vxclose(nullptr); }},
        {"vxgetr_dbffd", 390, [](F &, A &a) { return vxgetr(nullptr, 1, a.record, &a.status); }},
        {"vxgetr_recbuf", 404, [](F &f, A &a) { return vxgetr(f.d, 1, nullptr, &a.status); }},
        {"vxgetr_status", 404, [](F &f, A &a) { return vxgetr(f.d, 1, a.record, nullptr); }},
        {"vxputr_dbffd", 390, [](F &f, A &) { return vxputr(nullptr, -987, f.input); }},
        {"vxputr_recbuf", 502, [](F &f, A &) { return vxputr(f.d, -987, nullptr); }},
        {"vxupdr_dbffd", 390, [](F &f, A &) { return vxupdr(nullptr, 1, f.input); }},
        {"vxupdr_recbuf", 704, [](F &f, A &) { return vxupdr(f.d, 1, nullptr); }},
        {"vxdelete_dbffd", 390, [](F &, A &) { return vxdelete(nullptr, 1); }},
        {"vxrecall_dbffd", 390, [](F &, A &) { return vxrecall(nullptr, 1); }},
        {"vxrmvr_dbffd", 390, [](F &, A &) { return vxrmvr(nullptr, 1); }},
        {"vxsize_dbffd", 390, [](F &, A &a) { return vxsize(nullptr, &a.size); }},
        {"vxsize_size", 1002, [](F &f, A &) { return vxsize(f.d, nullptr); }},
        {"vxflush_dbffd", 390, [](F &, A &) { return vxflush(nullptr); }},
        // Index files.
        {"vxicreat_ndxname", 1305, [](F &, A &) { return vxicreat(nullptr, "NAME", kKeyLength, 'C'); }},
        {"vxicreat_keyexpr", 1308, [](F &, A &) { return vxicreat("NEW.NDX", nullptr, kKeyLength, 'C'); }},
        {"vxiopen_ndxname", 1402, [](F &, A &a) { return vxiopen(nullptr, &a.index); }},
        {"vxiopen_ndxfd", 1409, [](F &, A &) { return vxiopen("N.NDX", nullptr); }},
        {"vxiclose_ndxfd", 1590, [](F &, A &) { return vxiclose(nullptr); }},
        {"vxiflsh_ndxfd", 1590, [](F &, A &) { return vxiflsh(nullptr); }},
        {"vxkexpr_ndxfd", 1590,
         [](F &, A &a) { return vxkexpr(nullptr, &a.keytype, a.keyexpr, &a.kexprlen, &a.keylen); }},
        {"vxkexpr_keytype", 2505,
         [](F &f, A &a) { return vxkexpr(f.i, nullptr, a.keyexpr, &a.kexprlen, &a.keylen); }},
        {"vxkexpr_keyexpr", 2505,
         [](F &f, A &a) { return vxkexpr(f.i, &a.keytype, nullptr, &a.kexprlen, &a.keylen); }},
        {"vxkexpr_kexprlen", 2505,
         [](F &f, A &a) { return vxkexpr(f.i, &a.keytype, a.keyexpr, nullptr, &a.keylen); }},
        {"vxkexpr_keylen", 2505,
         [](F &f, A &a) { return vxkexpr(f.i, &a.keytype, a.keyexpr, &a.kexprlen, nullptr); }},
        {"vxakey_ndxfd", 1590, [](F &f, A &) { return vxakey(nullptr, f.input, 4); }},
        {"vxakey_key", 11602, [](F &f, A &) { return vxakey(f.i, nullptr, 4); }},
        {"vxrmvkey_ndxfd", 1590, [](F &f, A &) { return vxrmvkey(nullptr, f.input, 2); }},
        {"vxrmvkey_key", 1704, [](F &f, A &) { return vxrmvkey(f.i, nullptr, 2); }},
        {"vxtkey_ndxfd", 1590, [](F &f, A &a) { return vxtkey(nullptr, f.input, &a.recno); }},
        {"vxtkey_key", 2604, [](F &f, A &a) { return vxtkey(f.i, nullptr, &a.recno); }},
        {"vxtkey_recno", 2604, [](F &f, A &) { return vxtkey(f.i, f.input, nullptr); }},
        {"vxckey_ndxfd", 1590, [](F &, A &a) { return vxckey(nullptr, a.key, &a.recno); }},
        {"vxckey_key", 1904, [](F &f, A &a) { return vxckey(f.i, nullptr, &a.recno); }},
        {"vxckey_recno", 1904, [](F &f, A &a) { return vxckey(f.i, a.key, nullptr); }},
        {"vxnkey_ndxfd", 1590, [](F &, A &a) { return vxnkey(nullptr, a.key, &a.recno); }},
        {"vxnkey_key", 2030, [](F &f, A &a) { return vxnkey(f.i, nullptr, &a.recno); }},
        {"vxnkey_recno", 2030, [](F &f, A &a) { return vxnkey(f.i, a.key, nullptr); }},
        {"vxpkey_ndxfd", 1590, [](F &, A &a) { return vxpkey(nullptr, a.key, &a.recno); }},
        {"vxpkey_key", 1830, [](F &f, A &a) { return vxpkey(f.i, nullptr, &a.recno); }},
        {"vxpkey_recno", 1830, [](F &f, A &a) { return vxpkey(f.i, a.key, nullptr); }},
        {"vxrewind_ndxfd", 1590, [](F &, A &) { return vxrewind(nullptr); }},
        {"vxfwd_ndxfd", 1590, [](F &, A &) { return vxfwd(nullptr); }},
        {"vxgetrk_dbffd", 2201, [](F &f, A &a) { return vxgetrk(nullptr, f.i, f.input, a.record, &a.status); }},
        {"vxgetrk_ndxfd", 2202, [](F &f, A &a) { return vxgetrk(f.d, nullptr, f.input, a.record, &a.status); }},
        {"vxgetrk_key", 2203, [](F &f, A &a) { return vxgetrk(f.d, f.i, nullptr, a.record, &a.status); }},
        {"vxgetrk_record", 2203, [](F &f, A &a) { return vxgetrk(f.d, f.i, f.input, nullptr, &a.status); }},
        {"vxgetrk_status", 2203, [](F &f, A &a) { return vxgetrk(f.d, f.i, f.input, a.record, nullptr); }},
        {"vxgetnr_dbffd", 2301, [](F &f, A &a) { return vxgetnr(nullptr, f.i, a.record, &a.status); }},
        {"vxgetnr_ndxfd", 2302, [](F &f, A &a) { return vxgetnr(f.d, nullptr, a.record, &a.status); }},
        {"vxgetnr_record", 2303, [](F &f, A &a) { return vxgetnr(f.d, f.i, nullptr, &a.status); }},
        {"vxgetnr_status", 2303, [](F &f, A &a) { return vxgetnr(f.d, f.i, a.record, nullptr); }},
        {"vxgetpr_dbffd", 2101, [](F &f, A &a) { return vxgetpr(nullptr, f.i, a.record, &a.status); }},
        {"vxgetpr_ndxfd", 2102, [](F &f, A &a) { return vxgetpr(f.d, nullptr, a.record, &a.status); }},
        {"vxgetpr_record", 2103, [](F &f, A &a) { return vxgetpr(f.d, f.i, nullptr, &a.status); }},
        {"vxgetpr_status", 2103, [](F &f, A &a) { return vxgetpr(f.d, f.i, a.record, nullptr); }},
        {"vxputrk_dbffd", 2401, [](F &f, A &) { return vxputrk(nullptr, f.i, "EEEEE", f.input); }},
        {"vxputrk_ndxfd", 2402, [](F &f, A &) { return vxputrk(f.d, nullptr, "EEEEE", f.input); }},
        {"vxputrk_key", 2403, [](F &f, A &) { return vxputrk(f.d, f.i, nullptr, f.input); }},
        {"vxputrk_record", 2403, [](F &f, A &) { return vxputrk(f.d, f.i, "EEEEE", nullptr); }},
        // Memo files.
        {"vxmcreat_dbtname", 4001, [](F &, A &) { return vxmcreat(nullptr); }},
        {"vxmopen_dbtname", 4102, [](F &, A &a) { return vxmopen(nullptr, &a.memo_handle); }},
        {"vxmopen_dbtfd", 4104, [](F &, A &) { return vxmopen("T.DBT", nullptr); }},
        {"vxmclose_dbtfd", 4290, [](F &, A &) { return vxmclose(nullptr); }},
        {"vxgetm_dbtfd", 4290, [](F &f, A &a) { return vxgetm(nullptr, f.memo_field, a.memo); }},
        {"vxgetm_field", 4307, [](F &f, A &a) { return vxgetm(f.m, nullptr, a.memo); }},
        {"vxgetm_memo", 4307, [](F &f, A &) { return vxgetm(f.m, f.memo_field, nullptr); }},
        {"vxputm_dbtfd", 4290, [](F &f, A &a) { return vxputm(nullptr, f.input, a.field); }},
        {"vxputm_memo", 4410, [](F &f, A &a) { return vxputm(f.m, nullptr, a.field); }},
        {"vxputm_field", 4410, [](F &f, A &) { return vxputm(f.m, f.input, nullptr); }},
        // Conversions.
        {"vxatofld_ascii", 10813, [](F &, A &a) { return vxatofld(nullptr, 5, 0, a.field); }},
        {"vxatofld_field", 10813, [](F &, A &) { return vxatofld("5", 5, 0, nullptr); }},
        {"vxfldtoa_field", 10853, [](F &, A &a) { return vxfldtoa(nullptr, 5, a.ascii); }},
        {"vxfldtoa_ascii", 10853, [](F &, A &) { return vxfldtoa("    5", 5, nullptr); }},
        {"vxatokey_ascii", 12902, [](F &, A &a) { return vxatokey(nullptr, a.key); }},
        {"vxatokey_key", 12902, [](F &, A &) { return vxatokey("5", nullptr); }},
        {"vxkeytoa_key", 12912, [](F &, A &a) { return vxkeytoa(nullptr, a.ascii); }},
        {"vxkeytoa_ascii", 12912, [](F &, A &) { return vxkeytoa("\0\0\0\0\0\0\0\0", nullptr); }},
    };
    return all;
}

// Empty on purpose of the parameter alone: each case runs as a test of its own with freshly made
// files, so no case can see what another left behind.
class NullArgument : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullArgument, IsRefusedWithItsDetailAndNothingHappens) {
    TempDir dir;
    Files files;
    // Without this stop a failed open() would leave null handles, and a case could then be refused
    // for the wrong null.
    ASSERT_NO_FATAL_FAILURE(files.open());
    const Observed before = observe(files);
    // Both get the same pattern but only the first is given to the call, which makes the second
    // the reference for the comparison.
    Areas areas, untouched;
    fill(areas);
    fill(untouched);
    // Cleared after the set-up calls, so that the detail found later must come from the call under
    // test.
    _vexaerr = 0;
    int16_t status = SUCCESS;
    std::vector<CallRecord> calls;
    {
        // Lives around the one call only, which keeps the seam calls of open(), observe() and
        // close() out of the record.
        FaultPlan plan;
        status = GetParam().call(files, areas);
        // Copied out because the checks run after the plan has gone out of scope.
        calls = plan.calls();
    }
    EXPECT_EQ(status, v_ERROR);
    // Checked before observe() calls into the library again, so it is still the detail left by the
    // refused call.
    EXPECT_EQ(_vexaerr, GetParam().detail);
    // The message is evaluated only when the check fails, that is when the list has an entry, so
    // front() is never asked of an empty one.
    EXPECT_TRUE(calls.empty()) << calls.size() << " seam calls, the first " << call_name(calls.front().kind);
    EXPECT_EQ(std::memcmp(&areas, &untouched, sizeof areas), 0) << "a result area was written";
    // Has to precede close(), which ends the handles that observe() reads through.
    EXPECT_TRUE(observe(files) == before) << "a file, the position, the size or _vexarecno changed";
    files.close();
}

// The last argument names each test after its case instead of its index, for example vxgetm_field,
// so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(EveryPointerArgument, NullArgument, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// 39 functions, and one case for each pointer argument of each; vxgetf's
// outputs and vxstrcpy's areas are the only ones not refused (below).
TEST(NullArgument, TheTableCoversEveryPointerArgument) {
    std::map<std::string, int> per_function;
    for (const NullCase &c : cases()) {
        const std::string name = c.name;
        // Cuts at the first underscore: vxgetr_recbuf, vxgetr_status and vxgetr_dbffd all count
        // for vxgetr.
        ++per_function[name.substr(0, name.find('_'))];
    }
    EXPECT_EQ(per_function.size(), 38u);  // all but vxstrcpy
    // One term per function, in the order of the table, so the two can be compared side by side:
    // 19 for data files, 46 for index files, 10 for memo files and 8 for conversions, 83 in all.
    // vxgetf counts 1, for its handle.
    const int pointer_arguments = 2 + 2 + 1 + 1 + 3 + 2 + 2 + 1 + 1 + 1 + 2 + 1  // data files
                                  + 2 + 2 + 1 + 1 + 5 + 2 + 2 + 3 + 3 + 3 + 3 + 1 + 1 + 5 + 4 + 4 +
                                  4                      // index files
                                  + 1 + 2 + 1 + 3 + 3    // memo files
                                  + 2 + 2 + 2 + 2;       // conversions
    EXPECT_EQ(static_cast<int>(cases().size()), pointer_arguments);
}

// vxgetf's outputs can each be done without: a null one is skipped and the
// others are still delivered.
TEST(NullArgument, VxgetfSkipsEachNullOutputAndDeliversTheOthers) {
    TempDir dir;
    Files files;
    ASSERT_NO_FATAL_FAILURE(files.open());
    // One pass for each of the six outputs, numbered in argument order from reclen (0) to fields
    // (5).
    for (int skipped = 0; skipped < 6; ++skipped) {
        SCOPED_TRACE(skipped);
        // The outputs are zeroed anew in each pass, so a zero after the call means that nothing
        // was delivered in this pass, not that an earlier value survived.
        int16_t reclen = 0;
        uint8_t month = 0, day = 0, year = 0, nofields = 0;
        // One element is enough, as the data file has a single field. The empty braces make its
        // name an empty string, which is what the last check expects when fields is skipped.
        vxFIELD fields[1] = {};
        ASSERT_EQ(vxgetf(files.d, skipped == 0 ? nullptr : &reclen, skipped == 1 ? nullptr : &month,
                         skipped == 2 ? nullptr : &day, skipped == 3 ? nullptr : &year,
                         skipped == 4 ? nullptr : &nofields, skipped == 5 ? nullptr : fields),
                  SUCCESS);
        EXPECT_EQ(reclen, skipped == 0 ? 0 : kKeyLength);
        // No date has month or day 0, so zero can stand for "not delivered": the check holds when
        // the value is zero in exactly the pass that skips it.
        EXPECT_EQ(month == 0, skipped == 1);
        EXPECT_EQ(day == 0, skipped == 2);
        EXPECT_EQ(nofields, skipped == 4 ? 0 : 1);
        EXPECT_EQ(std::string(fields[0].name), skipped == 5 ? "" : "NAME");
    }
    files.close();
}

// vxstrcpy returns nothing: a null area receives nothing, a null source
// leaves the area all blanks.
TEST(NullArgument, VxstrcpyWritesNothingWithoutAnAreaAndBlanksWithoutASource) {
    // There is no result to look at; the call passes by returning without touching memory through
    // the null area.
    vxstrcpy(nullptr, 'L', 5, "abc");
    // Five characters and a NUL. With width 5 the blanks must replace the five x's, and the
    // comparison as a C string holds only if the sixth byte is a NUL afterwards.
    char area[6] = "xxxxx";
    vxstrcpy(area, 'L', 5, nullptr);
    EXPECT_STREQ(area, "     ");
}

}  // namespace
}  // namespace vexa::test
