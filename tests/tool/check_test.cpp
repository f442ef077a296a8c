// vexa check: a sound set passes without a word, every kind of problem is
// reported on a line of its own with exit status 1, and what the tool cannot
// check is an error (exit status 2).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tool/keyed_fixture.h"
#include "tool/tool_run.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::keyed;
using vexa::test::ndx::put32;

constexpr int kPeopleCount = 300;
// The field descriptors, 32 bytes each, begin at byte 32 and their 0x0D end mark stands at 160;
// records begin at 162. A record is its deletion flag and 39 bytes of fields.
constexpr std::size_t kHeader = 162, kRecord = 40;

// Record numbers start at 1: record 1 is at byte 162, record 17 at 162 + 16 * 40 = 802. That byte
// is the deletion flag, so the fields begin one further on.
std::size_t record_at(int recno) { return kHeader + static_cast<std::size_t>(recno - 1) * kRecord; }

// The people, their memos, an index on UPPER(NAME) and one on DAY.
void make_set(const std::vector<Person> &ps) {
    // A fatal assertion returns only from the function it stands in; the wrapper makes a failure
    // inside the helper end this function as well.
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    ASSERT_NO_FATAL_FAILURE(library_index("NAME.NDX", "UPPER(NAME)", 'C', 12, ps, name_key));
    ASSERT_NO_FATAL_FAILURE(library_index("DAY.NDX", "DAY", 'D', 8, ps, day_key));
}

// The names are relative, so the set must have been made in the current directory, under a live
// TempDir.
RunResult check_set() {
    return run_vexa({"check", "P.DBF", "--memo", "P.DBT", "--index", "NAME.NDX", "--index", "DAY.NDX"});
}

TEST(Check, ASoundSetPassesWithoutAWord) {
    TempDir dir;
    const auto ps = people(kPeopleCount, 7);
    ASSERT_NO_FATAL_FAILURE(make_set(ps));
    const RunResult r = check_set();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The memo file is found beside the data file when not named.
    const RunResult beside = run_vexa({"check", "P.DBF", "--index", "NAME.NDX"});
    EXPECT_EQ(beside.status, 0) << beside.out << beside.err;
    EXPECT_EQ(beside.out, "");
}

// One problem: what is done to the sound set, and what a line must say.
struct Problem {
    // Also becomes the name of the test, so it must be unique and hold just letters, digits and
    // blanks.
    const char *name;
    // Runs in the test's directory once the sound set is made.
    std::function<void()> damage;
    const char *file;  // the file the line names
    // A part of the expected line, not the whole of it; it may stop where the text depends on the
    // generated people.
    const char *says;
};

// Changes the file behind the library's back, so nothing else in the set follows the change. The
// whole file is written anew, which lets the change shorten it as well. No handle should be open
// on it.
void patch(const std::string &path, const std::function<void(Bytes &)> &change) {
    Bytes b = read_file(path);
    change(b);
    write_file(path, b);
}

// The name of record r through the library, changed in place.
void rename_record(int recno, const std::string &name) {
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("P.DBF", &h), SUCCESS);
    char record[40] = {};
    uint8_t status = 0;
    ASSERT_EQ(vxgetr(h, recno, record, &status), SUCCESS);
    std::string padded_name = name;
    // NAME is 12 characters wide: a shorter name is filled with blanks and a longer one cut.
    padded_name.resize(12, ' ');
    // NAME begins the record area at byte 0, whereas in the file the deletion flag stands before
    // it.
    std::copy(padded_name.begin(), padded_name.end(), record);
    // Only the data file is opened and updated, so NAME.NDX keeps the old key. The row for a
    // record changed behind the index depends on this.
    ASSERT_EQ(vxupdr(h, recno, record), SUCCESS);
    ASSERT_EQ(vxclose(h), SUCCESS);
}

void with_name_index(const std::function<void(vxINDEX *)> &change) {
    vxINDEX *h = nullptr;
    ASSERT_EQ(vxiopen("NAME.NDX", &h), SUCCESS);
    // A fatal assertion inside the callback returns from the callback alone, so the index is still
    // closed below.
    change(h);
    ASSERT_EQ(vxiclose(h), SUCCESS);
}

TEST(Check, AnIndexTheLibraryHasWorkedOnIsSound) {
    // Removals empty and bypass nodes (blocks left unreached, leaves at
    // different depths); adding the pairs back splits new nodes.
    TempDir dir;
    const auto ps = people(kPeopleCount);
    ASSERT_NO_FATAL_FAILURE(make_set(ps));
    with_name_index([&](vxINDEX *h) {
        // Takes out 261 of the 300 entries. Record r is element r - 1, since records count from 1.
        for (int r = 20; r <= 280; ++r) ASSERT_EQ(vxrmvkey(h, name_key(ps[static_cast<std::size_t>(r - 1)]).data(), r), SUCCESS);
        // The even records go back in falling order, 131 of them, and the 130 odd ones then in
        // rising order. Each record is in the index once again, so the check has to find nothing.
        for (int r = 280; r >= 20; r -= 2) ASSERT_EQ(vxakey(h, name_key(ps[static_cast<std::size_t>(r - 1)]).data(), r), SUCCESS);
        for (int r = 21; r <= 279; r += 2) ASSERT_EQ(vxakey(h, name_key(ps[static_cast<std::size_t>(r - 1)]).data(), r), SUCCESS);
    });
    const IndexWalk w = walk_index("NAME.NDX");
    ASSERT_TRUE(w.sound()) << w.report();
    // The one added is the header in block 0. Were every block still in use, 30 nodes would fill
    // blocks 1 to 30 and the next free one would be 31, making both sides equal. This shows that
    // the removals did leave blocks behind, without which the test would prove little.
    EXPECT_LT(w.nodes.size() + 1, w.next_node);  // some blocks are no longer reached
    const RunResult r = check_set();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
}

// Built on first use and then shared, so that a row which needs a person's key takes it from the
// same people the set was made of.
const std::vector<Person> &the_people() {
    static const std::vector<Person> ps = people(kPeopleCount, 7);
    return ps;
}

// Building the table touches no file; the lambdas run later, inside the tests. Rows that patch a
// file count on the exact layout of the fixture, and the messages on its numbers: 300 records with
// 5 added to the count give the 305 expected.
const Problem kProblems[] = {
    {"version byte", [] { patch("P.DBF", [](Bytes &b) { b[0] = 0x05; }); }, "P.DBF", "version byte 0x05"},
    {"count above the records",
     [] { patch("P.DBF", [](Bytes &b) { put32(b, 4, kPeopleCount + 5); }); }, "P.DBF",
     "the header counts 305 records, but the file holds 300 whole records"},
    {"count below the records", [] { patch("P.DBF", [](Bytes &b) { put32(b, 4, kPeopleCount - 1); }); },
     "P.DBF", "where the end-of-file mark 0x1A belongs"},
    {"record length", [] { patch("P.DBF", [](Bytes &b) { b[10] = 41; }); }, "P.DBF",
     "record length 41, but the fields add up to 39 + 1"},
    {"descriptors without their end", [] { patch("P.DBF", [](Bytes &b) { b[160] = ' '; }); }, "P.DBF",
     "no 0x0D ends the field descriptors"},
    {"field type", [] { patch("P.DBF", [](Bytes &b) { b[64 + 11] = 'X'; }); }, "P.DBF",
     "field 2 (AMT): type 0x58 is none of C, N, L, D, M"},
    {"date field width", [] { patch("P.DBF", [](Bytes &b) { b[96 + 16] = 6; b[32 + 16] = 14; }); }, "P.DBF",
     "field 3 (DAY): a field of type D of width 6 (it has 8)"},
    {"deletion flag", [] { patch("P.DBF", [](Bytes &b) { b[record_at(17)] = 0; }); }, "P.DBF",
     "record 17: deletion flag 0x00 is neither a blank nor *"},
    {"memo flag missing", [] { patch("P.DBF", [](Bytes &b) { b[0] = 0x03; }); }, "P.DBF",
     "memo fields, but version byte 0x03"},
    {"memo field not a number",
     [] { patch("P.DBF", [](Bytes &b) { b[record_at(3) + 1 + kNoteOffset + 9] = 'a'; }); }, "P.DBF",
     "record 3, memo field NOTE: \""},
    {"memo block not handed out",
     [] {
         // Record 6 starts at 162 + 5 * 40 = 362. The 1 added skips its deletion flag, as
         // kNoteOffset counts from the first field.
         patch("P.DBF", [](Bytes &b) {
             // A memo field is ten characters with the block number at the right, so the blanks
             // are part of the value.
             const std::string far = "     99999";
             std::copy(far.begin(), far.end(), b.begin() + static_cast<std::ptrdiff_t>(record_at(6) + 1 + kNoteOffset));
         });
     },
     "P.DBF", "record 6, memo field NOTE: points at block 99999, which the memo file has not handed out"},
    {"memo block 0",
     [] {
         patch("P.DBF", [](Bytes &b) {
             // Block 0 holds the memo file's header, so no memo can begin there.
             const std::string zero = "         0";
             std::copy(zero.begin(), zero.end(), b.begin() + static_cast<std::ptrdiff_t>(record_at(6) + 1 + kNoteOffset));
         });
     },
     "P.DBF", "record 6, memo field NOTE: points at block 0"},
    {"memo beyond the end of the file",
     [] { patch("P.DBT", [](Bytes &b) { put32(b, 0, 1000000); }); }, "P.DBT",
     "header: next free block 1000000, but the file ends in block"},
    {"memo cut short",
     [] {
         // The damage is in P.DBT, but the line expected names P.DBF, because the problem is
         // reported for the record whose memo field leads there.
         patch("P.DBT", [](Bytes &b) {
             // The last memo loses its end marks.
             while (!b.empty() && b.back() == 0x1A) b.pop_back();
         });
     },
     "P.DBF", "runs to the end of the file without its end mark"},
    {"index entries out of order",
     [] {
         patch("NAME.NDX", [](Bytes &b) {
             const IndexWalk w = walk_index_bytes(b);
             const uint32_t leaf = w.leaves().at(2)->block;
             // A node starts with 4 bytes before its entries, and an entry here is 4 bytes of
             // child block, 4 of record number and 12 of key, 20 in all. For a leaf in block 3 the
             // first entry is at 3 * 512 + 4 = 1540 and the second at 1560; swapping them breaks
             // the order and leaves the rest of the node as it was.
             const std::size_t a = leaf * 512 + 4, e = 20;
             std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(a), b.begin() + static_cast<std::ptrdiff_t>(a + e),
                              b.begin() + static_cast<std::ptrdiff_t>(a + e));
         });
     },
     "NAME.NDX", "out of order after"},
    {"inner entry not the greatest",
     [] {
         patch("NAME.NDX", [](Bytes &b) {
             const IndexWalk w = walk_index_bytes(b);
             // Overwrites the record number of the root's first entry, past the 4 leading bytes
             // and the child block. The root is an inner node here: a block has room for at most
             // 25 entries of 20 bytes, and there are 300.
             put32(b, w.root * 512 + 4 + 4, 77777);
         });
     },
     "NAME.NDX", "is not the greatest entry of its subtree"},
    {"index child outside", [] { patch("DAY.NDX", [](Bytes &b) { put32(b, walk_index_bytes(b).root * 512 + 4, 4000); }); },
     "DAY.NDX", "points to block 4000, outside the blocks handed out"},
    {"record changed behind the index", [] { rename_record(5, "Zed"); }, "NAME.NDX",
     "record 5 is filed under"},
    {"record missing from the index",
     [] {
         with_name_index([](vxINDEX *h) {
             // Element 10 is record 11. The data file still holds the record, so the index is what
             // falls short.
             ASSERT_EQ(vxrmvkey(h, name_key(the_people()[10]).data(), 11), SUCCESS);
         });
     },
     "NAME.NDX", "record 11 (key \""},
    {"entry naming no record",
     [] { with_name_index([](vxINDEX *h) { ASSERT_EQ(vxakey(h, "AAAA        ", kPeopleCount + 1), SUCCESS); }); },
     "NAME.NDX", "entry \"AAAA\" record 301 names no record of P.DBF (it has 300 records)"},
    {"record twice in the index",
     [] { with_name_index([](vxINDEX *h) { ASSERT_EQ(vxakey(h, "AAAA        ", 4), SUCCESS); }); }, "NAME.NDX",
     "record 4 is in the index twice, under \"AAAA\" and"},
    {"index of the wrong kind",
     [] {
         // Replaces the date index by a numeric one over a character field, so the key type and
         // the expression disagree.
         ASSERT_EQ(vxicreat("DAY.NDX", "NAME", 12, 'N'), SUCCESS);
     },
     "DAY.NDX", "the index holds numeric or date keys, but its key expression \"NAME\" gives character ones"},
    {"index of another data file", [] { ASSERT_EQ(vxicreat("DAY.NDX", "BIRTHDAY", 8, 'D'), SUCCESS); }, "DAY.NDX",
     "key expression \"BIRTHDAY\" does not fit P.DBF: no field named BIRTHDAY"},
    {"date field holding no date",
     [] {
         patch("P.DBF", [](Bytes &b) {
             // Month 13 and day 45. Only the data file is patched, and the problem is expected
             // against the index, where no key can be formed to look the record up.
             const std::string bad = "19891345";
             std::copy(bad.begin(), bad.end(), b.begin() + static_cast<std::ptrdiff_t>(record_at(8) + 1 + kDayOffset));
         });
     },
     "DAY.NDX", "record 8 has no key to look for: field DAY holds \"19891345\", which is no date"},
};

class CheckFinds : public ::testing::TestWithParam<Problem> {};

TEST_P(CheckFinds, ReportsTheProblemOnALineOfItsOwn) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_set(the_people()));
    // A failure while doing the damage ends the test here, before the tool is run on a set that
    // may still be sound.
    ASSERT_NO_FATAL_FAILURE(GetParam().damage());
    const RunResult r = check_set();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    bool found = false;
    for (const std::string &line : lines_of(r.out)) {
        // The first colon of a line has to be the one that ends the file name, with a blank after
        // it.
        EXPECT_EQ(line.find(": "), line.find(':')) << line;  // FILE: WHAT
        // Searching backwards from position 0 can match only at the start of the line. Other lines
        // are allowed, as one damage may show up as several problems; one matching line is enough.
        if (line.rfind(std::string(GetParam().file) + ": ", 0) == 0 && line.find(GetParam().says) != std::string::npos)
            found = true;
    }
    EXPECT_TRUE(found) << "no line of " << GetParam().file << " says: " << GetParam().says << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckFinds, ::testing::ValuesIn(kProblems), [](const auto &info) {
    std::string name = info.param.name;
    // Test names may not hold blanks: "memo block 0" becomes "memo_block_0".
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(Check, AFileTheLibraryCannotOpenIsAProblemNotAnError) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_set(the_people()));
    // Less than the 32 bytes that come before the first field descriptor.
    patch("P.DBF", [](Bytes &b) { b.resize(20); });
    const RunResult r = check_set();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("P.DBF: the file has 20 bytes, too few for a data file header"), std::string::npos) << r.out;
}

TEST(Check, AKeyExpressionOutsideTheSetIsAnErrorQuotingIt) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_set(the_people()));
    // The library creates the index with this expression, so the refusal expected below is the
    // tool's own.
    ASSERT_EQ(vxicreat("ODD.NDX", "IIF(AMT>0,NAME,DAY)", 12, 'C'), SUCCESS);
    const RunResult r = run_vexa({"check", "P.DBF", "--index", "ODD.NDX"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("key expression \"IIF(AMT>0,NAME,DAY)\": IIF() is not one of the functions"), std::string::npos)
        << r.err;
    // A sound file held by another program is an error, not a problem.
    {
        vxDATA *held = nullptr;
        // The handle has to stay open while the tool runs; closing it earlier would leave nothing
        // in the tool's way.
        ASSERT_EQ(vxopen("P.DBF", &held), SUCCESS);
        const RunResult locked = run_vexa({"check", "P.DBF"});
        EXPECT_EQ(locked.status, 2) << locked.out;
        EXPECT_EQ(locked.out, "");
        EXPECT_NE(locked.err.find("P.DBF: vxopen"), std::string::npos) << locked.err;
        ASSERT_EQ(vxclose(held), SUCCESS);
    }
    const RunResult missing = run_vexa({"check", "NONE.DBF"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("NONE.DBF"), std::string::npos) << missing.err;
}

TEST(Check, APeerWrittenTableWithMemosIsSoundAndSoIsItsRebuiltIndex) {
    TempDir dir;
    // 37 and 120 have no common factor, so i * 37 % 120 gives each name once, out of order. Ages
    // repeat from record 91 on, which puts equal keys in the AGE index. Days stop at 28 to suit
    // every month, and every seventh record, from the first, has an empty memo.
    run_python(R"(
import dbf, sys
t = dbf.Table('PEER.DBF', 'NAME C(20); AGE N(3,0); BORN D; NOTE M', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(120):
    t.append(('name %03d' % ((i * 37) % 120), i % 90, dbf.Date(1950 + i % 50, 1 + i % 12, 1 + i % 28),
              ('memo %d ' % i) * (i % 7)))
t.close()
)");
    const RunResult plain = run_vexa({"check", "PEER.DBF", "--memo", "PEER.DBT"});
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.out, "");
    for (const auto &[expression, type] : std::vector<std::pair<std::string, std::string>>{
             {"UPPER(NAME)", "C"}, {"BORN", "D"}, {"AGE", "N"}, {"STR(AGE,3)+DTOS(BORN)", "C"}}) {
        const RunResult built = run_vexa({"reindex", "PEER.DBF", "--key", expression, "--type", type, "--output", "X.NDX"});
        // X.NDX is reused in each round; going on after a failed rebuild could check the index
        // left by the round before.
        ASSERT_EQ(built.status, 0) << built.err;
        const RunResult r = run_vexa({"check", "PEER.DBF", "--memo", "PEER.DBT", "--index", "X.NDX"});
        EXPECT_EQ(r.status, 0) << expression << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
