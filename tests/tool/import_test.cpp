// vexa import: schemas inferred and given, values that do not fit refused
// with their row and column, nothing half-written, the files read by a peer
// (python3-dbfread), and import followed by export giving the input back.
#include "support/temp_dir.h"
#include "tool/tool_run.h"

#include <gtest/gtest.h>

namespace vexa::test {
namespace {

// The fields of a data file as `info --json` gives them: NAME:TYPE:WIDTH:DECIMALS.
std::string fields_of(const std::string &path) {
    // info --json prints a list with one entry per file; the script below takes entry 0, the only
    // file asked for.
    RunResult info = run_vexa({"info", "--json", path});
    EXPECT_EQ(info.status, 0) << info.err;
    RunResult fields = run_program({"/usr/bin/python3", "-c",
                                    "import json,sys\n"
                                    "f=json.loads(sys.stdin.read())[0]['fields']\n"
                                    "print(','.join('%s:%s:%d:%d' % (x['name'], x['type'], x['width'], x['decimals'])"
                                    " for x in f))\n"},
                                   with_input(info.out));
    EXPECT_EQ(fields.status, 0) << fields.err;
    // The text still ends with the newline from Python's print, so expected values need one too.
    return fields.out;
}

TEST(ImportSchema, InferredAsTheNarrowestTypesThatHoldEveryValue) {
    TempDir dir;
    // Longer than the 254 characters a C field may hold, which pushes the story column to a memo.
    std::string long_text(300, 'w');
    write_text("in.csv",
               "id,price,day,ok,zip,empty,label,story\r\n"
               "1,1.5,2024-02-29,true,01234,,a,short\r\n"
               "-12,22.25,1999-12-31,F,99999,,\"b, c\"," + long_text + "\r\n"
               "7,0.125,,,00001,,,\r\n");
    RunResult result = run_vexa({"import", "in.csv", "--output", "OUT.DBF"});
    ASSERT_EQ(result.status, 0) << result.err;
    // id: "-12" needs 3; price: "22.25" and "0.125" need 2 + 1 + 3; zip keeps its
    // leading zeros as text; a column of blanks is C 1; 300 characters need a memo.
    EXPECT_EQ(fields_of("OUT.DBF"),
              "ID:N:3:0,PRICE:N:6:3,DAY:D:8:0,OK:L:1:0,ZIP:C:5:0,EMPTY:C:1:0,LABEL:C:4:0,STORY:M:10:0\n");
    // The memo file was not asked for by name; it takes its name from the data file, and it exists
    // because story became a memo field.
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"OUT.DBF", "OUT.DBT", "in.csv"}));
}

// Prints what python3-dbfread reads: each record's values, '|' between them.
constexpr const char *kDbfread = R"(import sys
from dbfread import DBF
t = DBF(sys.argv[1], load=True, char_decode_errors='strict', encoding=sys.argv[2])
for r in t.records:
    print('|'.join(repr(v) for v in r.values()))
for r in t.deleted:
    print('deleted|' + '|'.join(repr(v) for v in r.values()))
)";

TEST(ImportRoundTrip, ExportGivesTheInputBackAndAPeerReadsTheFiles) {
    TempDir dir;
    // What export --deleted writes, memo and all, as the input.
    const std::string input =
        "NAME,AMOUNT,DAY,OK,NOTE,_deleted\r\n"
        "\"Ann, \"\"the\"\" 1st\",12.50,1990-01-02,true,\"line one\r\nline two\",false\r\n"
        "Bob,-3.25,,false,,true\r\n"
        ",,,,,false\r\n"
        "Zed,0.75,2000-02-29,true,x,false\r\n";
    write_text("in.csv", input);
    // _deleted is not in the schema and is still accepted: it sets each record's deletion flag
    // instead of becoming a field. Any other column left out of the schema is refused, as
    // BadInputIsRefusedClearly shows.
    RunResult imported = run_vexa({"import", "in.csv", "--output", "T.DBF", "--memo", "T.DBT", "--schema",
                                   "NAME:C:20,AMOUNT:N:8:2,DAY:D,OK:L,NOTE:M"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    RunResult exported = run_vexa({"export", "T.DBF", "--format", "csv", "--deleted", "--output", "back.csv"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The comparison is byte for byte, which works because the input is already in export's own
    // form: CRLF rows, two decimals, and quotes only where a field needs them.
    EXPECT_EQ(read_text("back.csv"), input);

    // The script prints the deleted records after the live ones, so Bob comes last here although
    // he is the second record.
    RunResult peer = run_program({"/usr/bin/python3", "-c", kDbfread, "T.DBF", "cp437"});
    ASSERT_EQ(peer.status, 0) << peer.err;
    // vxputm stores a CR LF of a memo as 0x8D 0x0A (and vxgetm gives CR LF
    // back), so the peer, decoding code page 437, sees 0x8D as i grave.
    EXPECT_EQ(peer.out,
              "'Ann, \"the\" 1st'|12.5|datetime.date(1990, 1, 2)|True|'line one\xC3\xAC\\nline two'\n"
              "''|None|None|None|None\n"
              "'Zed'|0.75|datetime.date(2000, 2, 29)|True|'x'\n"
              "deleted|'Bob'|-3.25|None|False|None\n");
}

TEST(ImportRoundTrip, ThroughACodePage) {
    TempDir dir;
    // UTF-8 in, code page 437 bytes on disk, UTF-8 out again.
    const std::string input = "WORD,NOTE\r\nGr\xC3\xB6\xC3\x9F" "e \xC2\xBD,Gr\xC3\xB6\xC3\x9F" "e \xC2\xBD\r\n";
    write_text("in.csv", input);
    ASSERT_EQ(run_vexa({"import", "in.csv", "--output", "W.DBF", "--schema", "WORD:C:10,NOTE:M"}).status, 0);
    std::string bytes = read_text("W.DBF");
    // Looks at the stored bytes themselves, because a round trip alone would also succeed if UTF-8
    // had been written and read back unchanged.
    EXPECT_NE(bytes.find("Gr\x94\xE1" "e \xAB"), std::string::npos);
    RunResult back = run_vexa({"export", "W.DBF", "--format", "csv"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, input);
    // o with a stroke is 0x9B in code page 850 and absent from 437.
    write_text("o.csv", "WORD\r\n\xC3\xB8\r\n");
    RunResult absent = run_vexa({"import", "o.csv", "--output", "O.DBF"});
    EXPECT_EQ(absent.status, 2);
    EXPECT_NE(absent.err.find("o.csv: row 2, column WORD: the text cannot be written in cp437"), std::string::npos)
        << absent.err;
    EXPECT_FALSE(file_exists("O.DBF"));
    // The same input is accepted once the code page has the letter, so the refusal above was about
    // the encoding and not the file.
    ASSERT_EQ(run_vexa({"import", "o.csv", "--output", "O.DBF", "--encoding", "cp850"}).status, 0);
    EXPECT_NE(read_text("O.DBF").find("\x9B"), std::string::npos);
    EXPECT_EQ(run_vexa({"export", "O.DBF", "--format", "csv", "--encoding", "cp850"}).out, "WORD\r\n\xC3\xB8\r\n");
}

// One value that its field cannot hold. name becomes the end of the test's name, so it must be
// unique and made of letters, digits or underscores; message is the text expected after "row 2,
// column V: ".
struct Misfit {
    const char *name;
    const char *schema;
    const char *value;
    const char *message;
};

class ImportMisfit : public ::testing::TestWithParam<Misfit> {};

TEST_P(ImportMisfit, IsRefusedNamingRowAndColumnAndWritesNothing) {
    TempDir dir;
    const Misfit &misfit = GetParam();
    // Rows count from the header (row 1), as a spreadsheet shows them.
    write_text("in.csv", std::string("V\r\n") + misfit.value + "\r\n");
    // Stands for an earlier result that a refused import must leave as it was.
    write_text("OUT.DBF", "the old file");
    RunResult result = run_vexa({"import", "in.csv", "--output", "OUT.DBF", "--schema", misfit.schema});
    EXPECT_EQ(result.status, 2);
    // Compares the whole of the error output, so a second message or a stray line would fail too.
    EXPECT_EQ(result.err, std::string("vexa: in.csv: row 2, column V: ") + misfit.message + "\n");
    EXPECT_EQ(read_text("OUT.DBF"), "the old file");
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"OUT.DBF", "in.csv"}));
}

// N 5 2 keeps three of its five places for the point and two decimals, which leaves two for "-10",
// one too few. 1.25 in N 6 1 would lose its last digit, and 2023 has no 29 February.
INSTANTIATE_TEST_SUITE_P(
    Values, ImportMisfit,
    ::testing::Values(Misfit{"TextTooLong", "V:C:3", "four", "the text has 4 characters, the field holds 3"},
                      Misfit{"TooManyDigits", "V:N:4", "12345", "\"12345\" does not fit N 4 0"},
                      Misfit{"NoRoomBeforeThePoint", "V:N:5:2", "-10.5", "\"-10.5\" does not fit N 5 2"},
                      Misfit{"TooManyDecimals", "V:N:6:1", "1.25", "\"1.25\" has more than the field's 1 decimals"},
                      Misfit{"NotANumber", "V:N:6", "1e5", "\"1e5\" is not a number"},
                      Misfit{"NoSuchDay", "V:D", "2023-02-29", "\"2023-02-29\" is not a date YYYY-MM-DD"},
                      Misfit{"NotALogical", "V:L", "maybe", "\"maybe\" is not a logical value (true/false, t/f, yes/no, y/n)"}),
    [](const ::testing::TestParamInfo<Misfit> &info) { return std::string(info.param.name); });

TEST(ImportSchema, ValuesThatFitExactlyAreStored) {
    TempDir dir;
    // Trailing zeros beyond the decimals are no loss; a width that just holds.
    write_text("in.csv", "A,B,C\r\n1.50,-9.9,abc\r\n");
    // 1.50 becomes 1.5 and fills N 3 1, -9.9 fills N 4 1 with its sign and point, and abc fills C
    // 3.
    ASSERT_EQ(run_vexa({"import", "in.csv", "--output", "X.DBF", "--schema", "A:N:3:1,B:N:4:1,C:C:3"}).status, 0);
    EXPECT_EQ(run_vexa({"export", "X.DBF", "--format", "csv"}).out, "A,B,C\r\n1.5,-9.9,abc\r\n");
}

TEST(ImportInput, BadInputIsRefusedClearly) {
    TempDir dir;
    // extra is appended to the command line, and message need only occur somewhere in the error
    // output.
    struct Case {
        std::string csv;
        std::vector<std::string> extra;
        std::string message;
    };
    // An empty extra leaves the schema to be inferred. "A,a" clashes because names are compared
    // without regard to case, and in A:N:3:2 the point and two decimals use up the whole width,
    // leaving no digit before the point.
    const std::vector<Case> cases = {
        {"A,B\r\n1,2\r\n3\r\n", {}, "in.csv: row 3: 1 columns, the header has 2"},
        {"A\r\n\"open\r\n", {}, "in.csv: row 2: a quoted field is never closed"},
        {"A\r\nab\"c\r\n", {}, "in.csv: row 2, field 1: a quote inside an unquoted field"},
        {"", {}, "in.csv: empty: no header row"},
        {"A_VERY_LONG_NAME\r\n1\r\n", {}, "in.csv: column \"A_VERY_LONG_NAME\" is no field name"},
        {"A,a\r\n1,2\r\n", {}, "in.csv: two columns are both named A"},
        {"A,B\r\n1,2\r\n", {"--schema", "A:N:3"}, "in.csv: column \"B\" is not in --schema (its values would be lost)"},
        {"A\r\n1\r\n", {"--schema", "A:X:3"}, "--schema: \"A:X:3\": the type must be C, N, D, L or M"},
        {"A\r\n1\r\n", {"--schema", "A:C:300"}, "--schema: \"A:C:300\": the width must be 1 to 254"},
        {"A\r\n1\r\n", {"--schema", "A:N:3:2"}, "--schema: \"A:N:3:2\": a width of 3 leaves no room"},
        {"A\r\n1\r\n", {"--schema", "B:N:3"}, "in.csv: no column B for the --schema field of that name"},
    };
    for (const Case &c : cases) {
        write_text("in.csv", c.csv);
        std::vector<std::string> args{"import", "in.csv", "--output", "OUT.DBF"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult result = run_vexa(args);
        EXPECT_EQ(result.status, 2) << c.csv;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.csv << ": " << result.err;
        // Only the input may remain after each case; OUT.DBF is not removed between cases, so one
        // left behind would show in the later ones as well.
        EXPECT_EQ(directory_entries(), (std::vector<std::string>{"in.csv"})) << c.csv;
    }
}

TEST(ImportInput, MemosAsLongAsTheLibraryReadsAndNoLonger) {
    TempDir dir;
    // Exactly the longest memo that export can read back, so import must accept this length and
    // refuse one more.
    std::string longest(32766, 'q');
    write_text("in.csv", "ID,NOTE\r\n1," + longest + "\r\n");
    ASSERT_EQ(run_vexa({"import", "in.csv", "--output", "M.DBF"}).status, 0);
    EXPECT_EQ(run_vexa({"export", "M.DBF", "--format", "csv", "--fields", "NOTE"}).out, "NOTE\r\n" + longest + "\r\n");
    // One character more, 32767 in all. The output gets a new name, so the files of the successful
    // import cannot hide leftovers of this one.
    write_text("in.csv", "ID,NOTE\r\n1," + longest + "q\r\n");
    RunResult result = run_vexa({"import", "in.csv", "--output", "N.DBF"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("row 2, column NOTE: the memo text has 32767 characters, more than the 32766"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(file_exists("N.DBF"));
    EXPECT_FALSE(file_exists("N.DBT"));
}

}  // namespace
}  // namespace vexa::test

namespace vexa::test {
namespace {

TEST(ImportProgress, ABarOnATerminalNothingWithQuiet) {
    TempDir dir;
    std::string csv = "N\r\n";
    for (int i = 0; i < 20000; ++i) {
        csv += std::to_string(i) + "\r\n";
    }
    write_text("in.csv", csv);
    RunOptions terminal;
    terminal.terminal = true;
    RunResult shown = run_vexa({"import", "in.csv", "--output", "A.DBF"}, terminal);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The fragments show a bar that counts bytes, where the one of export counts records.
    EXPECT_NE(shown.err.find("import "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" bytes "), std::string::npos) << shown.err;
    // Here --quiet stands before the command, while the export test puts it at the end; both
    // places must work.
    RunResult quiet = run_vexa({"--quiet", "import", "in.csv", "--output", "B.DBF"}, terminal);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace vexa::test
