// vexa reindex: a bulk build reads as the library's key-at-a-time build of
// the same data (the same entries in the same order, both passing the tree
// walker, the library's scans alike); a rebuild keeps the expression and type
// the index holds and mends a damaged index; refusals name what is wrong and
// leave any existing file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/ndx_fixture.h"
#include "index/tree_walker.h"
#include "support/temp_dir.h"
#include "tool/keyed_fixture.h"
#include "tool/tool_run.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::keyed;
using vexa::test::ndx::OpenIndex;
using vexa::test::ndx::put32;

// One way of indexing the fixture. The expression goes to the tool, while key computes the same
// bytes in C++ from a Person, so the two must agree in content and in keylen.
struct Built {
    const char *name;
    const char *expression;
    char type;
    int keylen;
    std::string (*key)(const Person &);
};

std::string upper_name(const Person &p) { return name_key(p); }
std::string day(const Person &p) { return day_key(p); }
std::string amount(const Person &p) { return amount_key(p); }
// DTOS(DAY)+LEFT(NAME,5): 13 bytes.
std::string day_and_name(const Person &p) {
    // A blank date still fills eight places, so the name part starts at byte 8 in every key. For
    // example, 19900102 and ANDERSON give 19900102ANDER.
    std::string key = p.day.empty() ? std::string(8, ' ') : p.day;
    key += p.name.substr(0, 5);
    return key;
}

class Reindex : public ::testing::TestWithParam<Built> {};

// Indexes the same rows twice, through the library and through the tool, then compares the two
// files by tree contents, header, scans in both directions and keyed reads.
TEST_P(Reindex, BuildsWhatTheLibraryBuildsKeyByKey) {
    const Built &b = GetParam();
    TempDir dir;
    const auto ps = people(3000, 11);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    ASSERT_NO_FATAL_FAILURE(library_index("LIB.NDX", b.expression, b.type, b.keylen, ps, b.key));
    const RunResult r =
        run_vexa({"reindex", "P.DBF", "--key", b.expression, "--type", std::string(1, b.type), "--output", "BULK.NDX"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Standard error is a pipe here, so not even a progress bar may appear.
    EXPECT_EQ(r.err, "");

    const IndexWalk lib = walk_index("LIB.NDX");
    const IndexWalk bulk = walk_index("BULK.NDX");
    // Both trees must be sound before their entries are compared, since a walk of a broken tree
    // proves nothing.
    ASSERT_TRUE(lib.sound()) << lib.report();
    ASSERT_TRUE(bulk.sound()) << bulk.report();
    EXPECT_EQ(bulk.all, lib.all);
    // The entries are also checked against a list computed from the rows, which catches a mistake
    // that both builds share. Date and numeric keys take the non-character ordering.
    EXPECT_EQ(bulk.all, expected_entries(ps, b.type != 'C', b.key));
    // The comparison leaves out the first 8 bytes, where an .NDX keeps its root page and page
    // count: a bulk build may fill its pages differently and end with another tree shape.
    const Bytes lb = read_file("LIB.NDX"), bb = read_file("BULK.NDX");
    // The same header from byte 8 on: sizes, key type and expression.
    EXPECT_TRUE(std::equal(lb.begin() + 8, lb.begin() + 512, bb.begin() + 8));

    OpenIndex a("LIB.NDX", b.keylen, OpenIndex::Existing{});
    OpenIndex c("BULK.NDX", b.keylen, OpenIndex::Existing{});
    for (bool forward : {true, false}) EXPECT_EQ(scan_index(c.h(), b.keylen, forward).entries, scan_index(a.h(), b.keylen, forward).entries);
    // Keyed reads through the library find the same records.
    vxDATA *data = nullptr;
    ASSERT_EQ(vxopen("P.DBF", &data), SUCCESS);
    // A sample is enough here: a step of 97 over 3000 rows tries 31 keys.
    for (std::size_t i = 0; i < ps.size(); i += 97) {
        char ra[40] = {}, rc[40] = {};
        uint8_t sa = 0, sc = 0;
        const std::string key = b.key(ps[i]);
        // The tool's index is measured against the library's, not against ps[i], because several
        // people can share a key and the read may then find another of them. The status, the
        // record and the flag byte's source call must come out alike for both.
        EXPECT_EQ(vxgetrk(data, c.h(), key.data(), rc, &sc), vxgetrk(data, a.h(), key.data(), ra, &sa));
        EXPECT_EQ(std::string(rc, 39), std::string(ra, 39));
    }
    EXPECT_EQ(vxclose(data), SUCCESS);
}

// The cases cover a character, a date, a numeric and a joined key. The name of each becomes part
// of the test's name, so it must stay alphanumeric.
INSTANTIATE_TEST_SUITE_P(Keys, Reindex,
                         ::testing::Values(Built{"name", "UPPER(NAME)", 'C', 12, upper_name},
                                           Built{"date", "DAY", 'D', 8, day},
                                           Built{"amount", "AMT", 'N', 8, amount},
                                           Built{"joined", "DTOS(DAY)+LEFT(NAME,5)", 'C', 13, day_and_name}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every line of a text once: consecutive repeats dropped.
std::string without_repeats(const std::string &text) {
    std::string out, last;
    for (const std::string &line : lines_of(text)) {
        // Only neighbours are compared: A, A, B, A gives A, B, A. As last starts out empty, blank
        // lines at the very start are dropped too.
        if (line == last) continue;
        out += line + "\n";
        last = line;
    }
    return out;
}

TEST(Reindex, APeerReadsTheBuiltIndexAsTheLibrarysOwn) {
    // Perl's XBase::Index (Debian's libdbd-xbase-perl) walks an .NDX on its
    // own and hands out every key with its record number in index order.
    const std::string script =
        "use XBase::Index; my $i = XBase::Index->new($ARGV[0]) or die XBase::Index->errstr;"
        "$i->prepare_select; while (my @d = $i->fetch) { print join('|', @d), qq(\\n) }";
    // Counts the comparisons made on the full output, so that the final check fails if every pair
    // of trees went down the looser branch.
    int exact = 0;
    // Two sizes, to get both shallow trees and deeper ones.
    for (int records : {300, 3000}) {
        TempDir dir;
        const auto ps = people(records, 13);
        ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
        ASSERT_NO_FATAL_FAILURE(library_index("LIBN.NDX", "UPPER(NAME)", 'C', 12, ps, upper_name));
        ASSERT_NO_FATAL_FAILURE(library_index("LIBD.NDX", "DAY", 'D', 8, ps, day));
        ASSERT_EQ(run_vexa({"reindex", "P.DBF", "--key", "UPPER(NAME)", "--type", "C", "--output", "BULKN.NDX"}).status, 0);
        ASSERT_EQ(run_vexa({"reindex", "P.DBF", "--key", "DAY", "--type", "D", "--output", "BULKD.NDX"}).status, 0);
        for (const auto &[lib, bulk] : {std::pair{"LIBN.NDX", "BULKN.NDX"}, std::pair{"LIBD.NDX", "BULKD.NDX"}}) {
            const RunResult a = run_program({"perl", "-e", script, lib});
            const RunResult b = run_program({"perl", "-e", script, bulk});
            ASSERT_EQ(a.status, 0) << a.err;
            ASSERT_EQ(b.status, 0) << b.err;
            // Both trees must have two levels: if either were deeper, its output alone would carry
            // repeats and the texts would differ.
            if (walk_index(lib).height == 2 && walk_index(bulk).height == 2) {
                EXPECT_EQ(lines_of(b.out).size(), ps.size());
                EXPECT_EQ(b.out, a.out) << bulk;
                ++exact;
            } else {
                // In trees of three levels and more this reader hands out the
                // last entry of a leaf twice, in the library's files as in
                // these, so the walks are compared with repeats dropped (no
                // two pairs of an index are equal).
                EXPECT_EQ(lines_of(without_repeats(b.out)).size(), ps.size());
                EXPECT_EQ(without_repeats(b.out), without_repeats(a.out)) << bulk;
            }
        }
    }
    EXPECT_GT(exact, 0);  // the small set is walked whole, repeats and all
}

// Damages a tree page but leaves the header page alone, since a rebuild with --index takes the
// expression and type from there.
TEST(Reindex, RebuildsADamagedIndexWithTheExpressionAndTypeItHolds) {
    TempDir dir;
    const auto ps = people(800);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    // The expression is stored in lower case on purpose: finding the same spelling after the
    // rebuild shows that it was carried over from the old header.
    ASSERT_NO_FATAL_FAILURE(library_index("DAY.NDX", "dtos(day)", 'C', 8, ps, [](const Person &p) {
        return p.day.empty() ? std::string(8, ' ') : p.day;
    }));
    Bytes damaged = read_file("DAY.NDX");
    // Pages are 512 bytes, and after a page's 4-byte entry count comes the child page number of
    // its first entry. With 800 keys the root is a branch page, so this sends its first child to
    // page 9999, far past the end of the file.
    put32(damaged, walk_index_bytes(damaged).root * 512 + 4, 9999);
    write_file("DAY.NDX", damaged);
    // Confirms that the damage is noticed, so the clean check after the rebuild means something.
    EXPECT_EQ(run_vexa({"check", "P.DBF", "--index", "DAY.NDX"}).status, 1);

    const RunResult r = run_vexa({"reindex", "P.DBF", "--index", "DAY.NDX"});
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult check = run_vexa({"check", "P.DBF", "--index", "DAY.NDX"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
    const IndexWalk w = walk_index("DAY.NDX");
    ASSERT_TRUE(w.sound()) << w.report();
    EXPECT_EQ(w.keylen, 8);
    EXPECT_EQ(w.keytype, 0);
    // Ten bytes are read: the nine characters of the expression and the zero that ends it, so
    // leftover text after it would fail too.
    EXPECT_EQ(ndx::text(read_file("DAY.NDX"), 24, 10), std::string("dtos(day)") + '\0');
    EXPECT_EQ(w.all.size(), ps.size());
    // Only the rebuilt file is left: the scratch file took its place.
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"DAY.NDX", "P.DBF", "P.DBT"}));
}

// Changes a bulk-built index through the library and repeats every change in an in-memory model;
// at the end the tree must hold exactly what the model holds.
TEST(Reindex, ABuiltIndexKeepsWorkingUnderTheLibrary) {
    TempDir dir;
    const auto ps = people(1000);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    // The type is given in lower case, which the tool must accept as well.
    ASSERT_EQ(run_vexa({"reindex", "P.DBF", "--key", "UPPER(NAME)", "--type", "c", "--output", "N.NDX"}).status, 0);
    IndexModel model(EntryLess{false});
    for (const KeyEntry &e : expected_entries(ps, false, name_key)) model.insert(e);
    {
        // The inner scope ends the use of the index before walk_index reads the file.
        OpenIndex ix("N.NDX", 12, OpenIndex::Existing{});
        for (int i = 0; i < 400; ++i) {
            // As 7 and 400 share no factor, i * 7 % 400 takes each value from 0 to 399 once, in
            // scattered order (0, 7, 14, ... then 6 at i = 58), so inserts land all over the new
            // keys' range. Record numbers from 5000 up cannot clash with the 1000 real ones.
            const KeyEntry e{padded("NEW" + std::to_string(i * 7 % 400), 12), 5000 + i};
            ASSERT_EQ(ix.add(e.key, e.recno), SUCCESS);
            model.insert(e);
        }
        // Removes every third person, 334 of the 1000. Record numbers start at 1, hence i + 1, and
        // the number is needed along with the key because keys may repeat.
        for (std::size_t i = 0; i < ps.size(); i += 3) {
            ASSERT_EQ(vxrmvkey(ix.h(), name_key(ps[i]).data(), static_cast<int32_t>(i + 1)), SUCCESS);
            model.erase({name_key(ps[i]), static_cast<int32_t>(i + 1)});
        }
    }
    const IndexWalk w = walk_index("N.NDX");
    ASSERT_TRUE(w.sound()) << w.report();
    EXPECT_EQ(w.all, entries_of(model));
}

// The arguments that follow "reindex P.DBF", and a piece of text that the error message must
// contain.
struct Refused {
    std::vector<std::string> args;
    const char *says;
};

TEST(Reindex, RefusesWhatItCannotBuildAndLeavesTheFilesAsTheyWere) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", people(50)));
    // Not an index at all, so it serves both as an output file that must survive and as an index
    // whose header cannot be used.
    write_text("OLD.NDX", "old contents");
    const Bytes data = read_file("P.DBF");
    // The long expression joins nine NAME fields of 12 characters, which makes 108. The ./P.DBF
    // case spells the data file's path differently, so comparing the names as text would not catch
    // it.
    const std::vector<Refused> cases = {
        {{"--key", "IIF(AMT>0,NAME,DAY)", "--type", "C", "--output", "OLD.NDX"}, "key expression \"IIF(AMT>0,NAME,DAY)\""},
        {{"--key", "AMT", "--type", "C", "--output", "OLD.NDX"}, "is numeric, but --type C asks for character keys"},
        {{"--key", "NAME", "--type", "X", "--output", "OLD.NDX"}, "--type must be C, N or D"},
        {{"--key", "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME", "--type", "C", "--output", "OLD.NDX"},
         "makes keys of 108 characters"},
        {{"--index", "OLD.NDX"}, "OLD.NDX: its header cannot be used"},
        {{"--index", "NONE.NDX"}, "NONE.NDX"},
        {{"--key", "NAME", "--type", "C", "--output", "./P.DBF"}, "./P.DBF: is the same file as P.DBF"},
        {{"--key", "NAME"}, "--key requires --type"},
        {{}, "reindex needs --index, or --key, --type and --output"},
    };
    for (const Refused &c : cases) {
        std::vector<std::string> args = {"reindex", "P.DBF"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_vexa(args);
        // A refusal exits with 2, unlike the 1 that check gives for a damaged index.
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(read_text("OLD.NDX"), "old contents");
        EXPECT_EQ(read_file("P.DBF"), data);
        // The exact listing also shows that no scratch file is left and that NONE.NDX was not
        // created.
        EXPECT_EQ(directory_entries(), (std::vector<std::string>{"OLD.NDX", "P.DBF", "P.DBT"}));
    }
}

}  // namespace

namespace {

// Runs each command three ways: on a terminal, where the bar must show; on a terminal with
// --quiet; and with standard error on a pipe. The last two must print nothing there.
TEST(LongWork, ShowsABarOnATerminalAndNothingOtherwise) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", people(20000, 9)));
    RunOptions terminal;
    terminal.terminal = true;
    // The order matters: reindex creates the N.NDX that check and pack then use.
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{"reindex", "P.DBF", "--key", "UPPER(NAME)", "--type", "C", "--output", "N.NDX"}, "reindex "},
        {{"check", "P.DBF", "--index", "N.NDX"}, "check N.NDX "},
        {{"pack", "P.DBF", "--memo", "P.DBT", "--index", "N.NDX"}, "pack "},
    };
    for (const auto &[args, label] : runs) {
        const RunResult shown = run_vexa(args, terminal);
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_NE(shown.err.find(label), std::string::npos) << shown.err;
        EXPECT_NE(shown.err.find("records"), std::string::npos) << shown.err;
        std::vector<std::string> quiet_args = args;
        quiet_args.push_back("--quiet");
        const RunResult quiet = run_vexa(quiet_args, terminal);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "") << args.front();
        const RunResult piped = run_vexa(args);
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "") << args.front();
    }
}

}  // namespace
