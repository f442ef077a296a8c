// vexa export: CSV and JSON Lines read back by Python's csv and json, SQLite
// read back through libsqlite3, the PostgreSQL script loaded into a scratch
// server; memos, deleted records, field choice, code pages and damaged input.
#include "support/temp_dir.h"
#include "tool/export_fixture.h"
#include "tool/tool_run.h"

#include <vexa.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

namespace vexa::test {
namespace {

// Reads a CSV file with Python's csv module; prints the rows as one JSON list.
constexpr const char *kCsvRows = R"(import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f, strict=True))))
)";

// Reads JSON Lines with Python's json module; prints each object back, so
// types show: numbers unquoted, null, true/false.
constexpr const char *kJsonRows = R"(import json, sys
with open(sys.argv[1], encoding='utf-8') as f:
    for line in f:
        print(json.dumps(json.loads(line)))
)";

TEST(ExportCsv, IsReadBackByPythonsCsvModule) {
    TempDir dir;
    make_export_fixture();
    RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", "csv", "--output", "out.csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    // With --output the rows go to the file, and nothing may reach standard output.
    EXPECT_EQ(result.out, "");
    // Record 2 is deleted and so absent. AMOUNT was given as 12.5 but comes out with the field's
    // two decimals; T and Y both become true, while blanks and the ? of record 3 become empty
    // strings.
    EXPECT_EQ(run_python(kCsvRows, {"out.csv"}),
              R"([["NAME", "AMOUNT", "COUNT", "BORN", "OK", "NOTE"], )"
              R"(["Ann, \"the\" 1st", "12.50", "42", "1990-01-02", "true", "line one\r\nline two\ttab \\ back"], )"
              R"(["", "", "", "", "", ""], )"
              R"(["Zed", "0.25", "0", "2000-02-29", "true", "x"]])"
              "\n");
    // RFC 4180: CRLF after each row, quotes doubled inside a quoted field.
    std::string raw = read_text("out.csv");
    // The header row is compared with its line end included. Were there no CRLF at all, npos + 2
    // would wrap round to 1 and the one-character result would still fail the comparison.
    EXPECT_EQ(raw.substr(0, raw.find("\r\n") + 2), "NAME,AMOUNT,COUNT,BORN,OK,NOTE\r\n");
    EXPECT_NE(raw.find("\"Ann, \"\"the\"\" 1st\",12.50,42,"), std::string::npos) << raw;
}

TEST(ExportCsv, DeletedRecordsOnlyOnRequestAndMarked) {
    TempDir dir;
    make_export_fixture();
    // The fields are asked for as "name,OK", yet the header shows NAME as the file spells it.
    // _deleted is added as the last column without being listed in --fields.
    RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", "csv", "--deleted", "--fields", "name,OK"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "NAME,OK,_deleted\r\n"
              "\"Ann, \"\"the\"\" 1st\",true,false\r\n"
              "Gr\xC3\xBC\xC3\x9F" "e \xC2\xBD,false,true\r\n"
              ",,false\r\n"
              "Zed,true,false\r\n");
}

TEST(ExportJsonl, ValuesAreTyped) {
    TempDir dir;
    make_export_fixture();
    RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", "jsonl", "--output", "out.jsonl", "--deleted"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(run_python(kJsonRows, {"out.jsonl"}),
              R"({"NAME": "Ann, \"the\" 1st", "AMOUNT": 12.5, "COUNT": 42, "BORN": "1990-01-02", "OK": true, )"
              R"("NOTE": "line one\r\nline two\ttab \\ back", "_deleted": false})"
              "\n"
              R"({"NAME": "Gr\u00fc\u00dfe \u00bd", "AMOUNT": -3.0, "COUNT": -7, "BORN": null, "OK": false, )"
              R"("NOTE": null, "_deleted": true})"
              "\n"
              R"({"NAME": "", "AMOUNT": null, "COUNT": null, "BORN": null, "OK": null, "NOTE": null, "_deleted": false})"
              "\n"
              R"({"NAME": "Zed", "AMOUNT": 0.25, "COUNT": 0, "BORN": "2000-02-29", "OK": true, "NOTE": "x", )"
              R"("_deleted": false})"
              "\n");
}

TEST(ExportEncoding, TheCodePageDecidesTheLetters) {
    TempDir dir;
    // 0x9B is a cent sign in code page 437 and o with a stroke in 850.
    make_data_file("CP.DBF", {{"WORD", 'C', 4, 0}}, {{{"\x9B" "ab"}}});
    // Both runs read the same bytes; only --encoding differs, so the first shows what export takes
    // when none is given, here code page 437.
    RunResult cp437 = run_vexa({"export", "CP.DBF", "--format", "csv"});
    RunResult cp850 = run_vexa({"export", "CP.DBF", "--format", "csv", "--encoding", "cp850"});
    ASSERT_EQ(cp437.status, 0) << cp437.err;
    ASSERT_EQ(cp850.status, 0) << cp850.err;
    EXPECT_EQ(cp437.out, "WORD\r\n\xC2\xA2" "ab\r\n");
    EXPECT_EQ(cp850.out, "WORD\r\n\xC3\xB8" "ab\r\n");
    RunResult unknown = run_vexa({"export", "CP.DBF", "--format", "csv", "--encoding", "no-such-code-page"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown encoding"), std::string::npos) << unknown.err;
    // Bytes UTF-8 does not allow are refused with the record and field, not passed on.
    RunResult invalid = run_vexa({"export", "CP.DBF", "--format", "csv", "--encoding", "UTF-8"});
    // 0x9B is a continuation byte in UTF-8 and cannot begin a character, so the very first byte of
    // WORD is refused.
    EXPECT_EQ(invalid.status, 2);
    EXPECT_NE(invalid.err.find("CP.DBF: record 1, field WORD: text is not valid in UTF-8"), std::string::npos)
        << invalid.err;
}

TEST(ExportFields, ChosenInTheOrderGivenAndUnknownNamesRefused) {
    TempDir dir;
    make_export_fixture();
    RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", "jsonl", "--fields", "COUNT,name"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Compares the raw first line, not a parsed object, because the order of the members matters:
    // COUNT comes first although NAME precedes it in the file.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), R"({"COUNT":42,"NAME":"Ann, \"the\" 1st"})");
    // No memo field chosen: no memo file needed.
    std::remove("PEOPLE.DBT");
    EXPECT_EQ(run_vexa({"export", "PEOPLE.DBF", "--format", "csv", "--fields", "NAME"}).status, 0);
    RunResult memo = run_vexa({"export", "PEOPLE.DBF", "--format", "csv"});
    EXPECT_EQ(memo.status, 2);
    EXPECT_NE(memo.err.find("has memo fields but no memo file"), std::string::npos) << memo.err;
    // Field names match whatever their case, so NAME and name are one field chosen twice. The
    // message quotes the second spelling as it was typed.
    RunResult twice = run_vexa({"export", "PEOPLE.DBF", "--format", "csv", "--fields", "NAME,name"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("--fields names name twice"), std::string::npos) << twice.err;
    RunResult unknown = run_vexa({"export", "PEOPLE.DBF", "--format", "csv", "--fields", "NAME,SALARY"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("PEOPLE.DBF: no field named \"SALARY\""), std::string::npos) << unknown.err;
}

// Column declared types, then each row's values with their storage classes.
std::string sqlite_dump(const std::string &path, const std::string &table) {
    sqlite3 *db = nullptr;
    // Read-only and without the create flag, so a missing database fails to open instead of being
    // made empty.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string out;
    // Runs one query and appends its rows to out, columns separated by "|". With typed set, each
    // value also gets its storage class, which tells an empty string (":text") from NULL
    // (":null").
    auto each = [&](const std::string &sql, bool typed) {
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                if (c) out += "|";
                // The pointer is null for an SQL NULL, and appending a null pointer to a string is
                // undefined, hence the test on the next line.
                const unsigned char *text = sqlite3_column_text(statement, c);
                out += text ? reinterpret_cast<const char *>(text) : "";
                if (typed) {
                    // Indexed by SQLite's type codes, which run from SQLITE_INTEGER, 1, to
                    // SQLITE_NULL, 5; slot 0 only fills the gap.
                    static const char *const types[] = {"", "int", "real", "text", "blob", "null"};
                    out += std::string(":") + types[sqlite3_column_type(statement, c)];
                }
            }
            out += "\n";
        }
        // Must come before sqlite3_close, which refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(statement);
    };
    // Builds a quoted SQL identifier by doubling each quote inside the name: we"ird; DROP becomes
    // "we""ird; DROP".
    std::string quoted = "\"";
    for (char c : table) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    quoted += "\"";
    // Here the table name is a string literal, not an identifier, so it goes in single quotes as
    // it stands and must not contain one itself.
    each("SELECT name, type FROM pragma_table_info('" + table + "')", false);
    // Ordering by rowid makes the row order definite, so the dump can be compared as one string.
    each("SELECT * FROM " + quoted + " ORDER BY rowid", true);
    sqlite3_close(db);
    return out;
}

TEST(ExportSqlite, TypedColumnsReadBackThroughSqlite) {
    TempDir dir;
    make_export_fixture();
    // A table name that needs quoting is written as one identifier.
    const std::string table = "we\"ird; DROP";
    RunResult result =
        run_vexa({"export", "PEOPLE.DBF", "--format", "sqlite", "--output", "people.db", "--table", table, "--deleted"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The first seven lines are the columns, their names in lower case; logicals and _deleted are
    // stored as integers 1 and 0. Then come all four records, the deleted one in its place with
    // _deleted set to 1.
    EXPECT_EQ(sqlite_dump("people.db", table),
              "name|TEXT\namount|REAL\ncount|INTEGER\nborn|TEXT\nok|INTEGER\nnote|TEXT\n_deleted|INTEGER\n"
              "Ann, \"the\" 1st:text|12.5:real|42:int|1990-01-02:text|1:int|line one\r\nline two\ttab \\ back:text|0:int\n"
              "Gr\xC3\xBC\xC3\x9F" "e \xC2\xBD:text|-3.0:real|-7:int|:null|0:int|:null|1:int\n"
              ":text|:null|:null|:null|:null|:null|0:int\n"
              "Zed:text|0.25:real|0:int|2000-02-29:text|1:int|x:text|0:int\n");
    // The exact listing also shows that no journal or temporary file stays beside the finished
    // database.
    std::vector<std::string> entries = directory_entries();
    EXPECT_EQ(entries, (std::vector<std::string>{"PEOPLE.DBF", "PEOPLE.DBT", "people.db"}));
    // Without --output the CSV and JSON Lines exports write to standard output, but the sqlite
    // format is refused.
    RunResult no_output = run_vexa({"export", "PEOPLE.DBF", "--format", "sqlite"});
    EXPECT_EQ(no_output.status, 2);
    EXPECT_NE(no_output.err.find("needs --output"), std::string::npos) << no_output.err;
}

TEST(ExportDamaged, ABadValueStopsTheExportNamingRecordAndFieldAndLeavesNoOutput) {
    TempDir dir;
    make_export_fixture();
    // An earlier output file with known contents, so that each failed export can be shown to leave
    // it untouched.
    write_text("out.csv", "the old contents\n");
    // Record 4's AMOUNT field: after the header, three records, the flag and NAME.
    std::string bytes = read_text("PEOPLE.DBF");
    // Each field has a 32-byte descriptor, and the rest of the header takes 34 bytes, so records
    // start at 226. A record is the deletion flag plus the six widths, 54 bytes.
    const std::size_t header = 32 * 6 + 34, record = 1 + 20 + 9 + 5 + 8 + 1 + 10;
    // Writes at 226 + 162 + 21 = 409. The replacement has exactly the field's nine characters;
    // another length would shift every byte after it and damage more than this value.
    bytes.replace(header + 3 * record + 1 + 20, 9, "  12x.50 ");
    write_text("PEOPLE.DBF", bytes);
    // Three sound records precede the bad one, so the failure comes only after part of the export
    // has been handled. The output name stays out.csv for all four, since --format decides what is
    // written.
    for (const char *format : {"csv", "jsonl", "pgsql", "sqlite"}) {
        RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", format, "--output", "out.csv"});
        EXPECT_EQ(result.status, 2) << format;
        // The value is quoted with its blanks, just as it lies in the file.
        EXPECT_NE(result.err.find("vexa: PEOPLE.DBF: record 4, field AMOUNT: not a number: \"  12x.50 \""),
                  std::string::npos)
            << format << ": " << result.err;
        EXPECT_EQ(read_text("out.csv"), "the old contents\n") << format;
        EXPECT_EQ(directory_entries(), (std::vector<std::string>{"PEOPLE.DBF", "PEOPLE.DBT", "out.csv"})) << format;
    }
}

TEST(ExportDamaged, ADataFileTheLibraryRefusesIsReportedWithItsCall) {
    TempDir dir;
    make_export_fixture();
    std::string bytes = read_text("PEOPLE.DBF");
    // Only the first byte changes, so the refusal comes from opening the file, before any record
    // is read.
    bytes[0] = 0x04;  // no version byte of a data file
    write_text("PEOPLE.DBF", bytes);
    RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", "csv", "--output", "out.csv"});
    EXPECT_EQ(result.status, 2);
    // The file, the call, and the library's status and detail (with its own
    // text beside them where the library has one).
    EXPECT_EQ(result.err.rfind("vexa: PEOPLE.DBF: vxopen: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("status v_NODBF, detail 205"), std::string::npos) << result.err;
    // No output file may exist after the refusal, not even an empty one.
    EXPECT_FALSE(file_exists("out.csv"));
}

TEST(ExportDamaged, AFileShorterThanItsRecordCountStopsAtTheMissingRecord) {
    TempDir dir;
    make_export_fixture();
    std::string bytes = read_text("PEOPLE.DBF");
    const std::size_t header = 32 * 6 + 34, record = 1 + 20 + 9 + 5 + 8 + 1 + 10;
    // Keeps 226 + 108 + 10 = 344 bytes. The header still promises four records, but only 10 of
    // record 3's 54 bytes remain, so records 1 and 2 can be read and the third cannot.
    write_text("PEOPLE.DBF", bytes.substr(0, header + 2 * record + 10));  // records 1, 2 and a piece of 3
    RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", "jsonl", "--output", "out.jsonl"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("vexa: PEOPLE.DBF: vxgetr of record 3: "), std::string::npos) << result.err;
    EXPECT_FALSE(file_exists("out.jsonl"));
}

TEST(ExportDamaged, MemoFieldsThatNameNoMemo) {
    TempDir dir;
    make_export_fixture();
    std::string bytes = read_text("PEOPLE.DBF");
    const std::size_t header = 32 * 6 + 34;
    // The flag byte and the 43 bytes of the five fields before it put NOTE at offset 270. The new
    // text keeps the width of ten but is no block number because of its letter.
    bytes.replace(header + 1 + 43, 10, "     12a  ");  // record 1's NOTE
    write_text("PEOPLE.DBF", bytes);
    RunResult result = run_vexa({"export", "PEOPLE.DBF", "--format", "csv"});
    EXPECT_EQ(result.status, 2);
    // The message names the memo file, where the read was attempted, although the bad bytes are in
    // PEOPLE.DBF.
    EXPECT_NE(result.err.find("PEOPLE.DBT: vxgetm (record 1, field NOTE): "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("status v_ERROR, detail 4301"), std::string::npos) << result.err;
}

TEST(ExportMemo, MemosUpToTheLibrarysLimitAreCarriedLongerOnesRefused) {
    TempDir dir;
    make_data_file("LONG.DBF", {{"ID", 'N', 3, 0}, {"TEXT", 'M', 10, 0}}, {{{"1", "a"}}, {{"2", "b"}}}, "LONG.DBT");
    // Rewrite the memo file by hand: record 1's memo (block 1) of 32766
    // characters, record 2's (block 2) one of 40000.
    std::string memo = read_text("LONG.DBT");
    // With its two end marks this memo takes 32768 bytes, exactly 64 blocks of 512.
    std::string first(32766, 'm');
    first += "\x1a\x1a";
    // Rounds up to the next whole block: (512 + 32768 + 511) / 512 = 65. The first memo fills
    // blocks 1 to 64, so the second starts right behind it.
    std::size_t second_block = (512 + first.size() + 511) / 512;
    // Keeps only the first 512-byte block of the file and drops the short memos that were stored
    // after it.
    memo.resize(512);
    memo += first;
    memo.resize(second_block * 512, '\0');
    memo += std::string(40000, 'n') + "\x1a\x1a";
    std::string field = std::to_string(second_block);
    write_text("LONG.DBT", memo);
    std::string data = read_text("LONG.DBF");
    const std::size_t header = 32 * 2 + 34, record = 14;
    // Points record 2 at the new block. Records start at 98 and are 14 bytes long, flag, ID of 3
    // and TEXT of 10, so the field is at 98 + 14 + 4 = 116. The number is padded on the left to
    // keep all ten characters.
    data.replace(header + record + 4, 10, std::string(10 - field.size(), ' ') + field);
    write_text("LONG.DBF", data);

    RunResult one = run_vexa({"export", "LONG.DBF", "--format", "csv", "--fields", "TEXT"});
    // One memo over the limit refuses the whole export, even though record 1 could be written.
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("LONG.DBT: record 2, field TEXT: vxgetm: the memo is longer than 32766 characters"),
              std::string::npos)
        << one.err;
    // The first record alone goes through, its memo whole.
    data.replace(header + record, 1, "*");
    write_text("LONG.DBF", data);
    RunResult ok = run_vexa({"export", "LONG.DBF", "--format", "csv", "--fields", "TEXT"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "TEXT\r\n" + std::string(32766, 'm') + "\r\n");
}

TEST(ExportPeer, ATableWrittenByPythonDbfComesOutAsItsWriterReadsIt) {
    TempDir dir;
    // python3-dbf writes a dBASE III table with memos; the same program then
    // prints each record as the JSON object export must produce.
    std::string expected = run_python(R"(import dbf, json, datetime
t = dbf.Table('peer.dbf', 'name C(15); price N(8,3); qty N(4,0); day D; ok L; memo M', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('Widget', 1.5, 3, dbf.Date(2021, 12, 31), True, 'two\r\nlines'))
t.append(('Gadget', -0.125, 0, None, False, 'plain memo text'))
t.append(('Bolt', 1000, 12, dbf.Date(1999, 1, 1), None, ''))
t.close()
t.open(dbf.READ_ONLY)
for r in t:
    row = {}
    for name in t.field_names:
        v = r[name]
        if isinstance(v, str): v = v.rstrip()
        if isinstance(v, (datetime.date, dbf.Date)): v = v.strftime('%Y-%m-%d') if v else None
        if v is not None and name == 'price': v = float(v)
        if isinstance(v, bool) or v is None: pass
        elif name == 'ok': v = bool(v)
        row[name.upper()] = v
    print(json.dumps(row))
t.close()
)");
    // The table is read just as the other library left it. Its printed rows carry upper-case names
    // and text without trailing blanks, to match what export gives.
    RunResult result = run_vexa({"export", "peer.dbf", "--format", "jsonl", "--output", "out.jsonl"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Both sides were printed by Python's json.dumps, so spacing, escapes and number forms agree
    // and plain text comparison is enough.
    EXPECT_EQ(run_python(kJsonRows, {"out.jsonl"}), expected);
    // Checks the peer's own output, so two empty results could not pass as equal, and confirms
    // that the memo's CR LF really reached the file.
    EXPECT_NE(expected.find("\"MEMO\": \"two\\r\\nlines\""), std::string::npos) << expected;
}

TEST(ExportPeer, MemoLettersOfTheCodePageSurviveTheLibrarysSevenBitRead) {
    TempDir dir;
    // vxgetm clears the high bit of every byte; the letters of code page 437
    // (0x80 and up) must still come out as written.
    run_python(R"(import dbf
t = dbf.Table('accents.dbf', 'name C(10); memo M', dbf_type='db3', codepage='cp437')
t.open(dbf.READ_WRITE)
t.append(('Gr\u00fc\u00dfe', 'Gr\u00fc\u00dfe \u00bd \u00ec\r\nend'))
t.close()
)");
    RunResult result = run_vexa({"export", "accents.dbf", "--format", "csv"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The i grave is the telling letter: it is 0x8D in code page 437, which becomes a carriage
    // return, 0x0D, once its high bit is cleared. It must come out as a letter, with the real CR
    // LF still behind it.
    EXPECT_EQ(result.out,
              "NAME,MEMO\r\nGr\xC3\xBC\xC3\x9F" "e,\"Gr\xC3\xBC\xC3\x9F" "e \xC2\xBD \xC3\xAC\r\nend\"\r\n");
}

TEST(ExportProgress, ABarOnATerminalNothingOtherwise) {
    TempDir dir;
    std::vector<FixtureRow> rows;
    for (int i = 0; i < 10000; ++i) {
        rows.push_back({{std::to_string(i)}});
    }
    make_data_file("MANY.DBF", {{"N", 'N', 6, 0}}, rows);
    RunOptions terminal;
    terminal.terminal = true;
    // Only fragments of the bar are checked below, since its rate depends on the speed of the
    // machine.
    RunResult shown = run_vexa({"export", "MANY.DBF", "--format", "csv", "--output", "out.csv"}, terminal);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("export "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("/10k records"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("/s"), std::string::npos) << shown.err;
    // Still set up as a terminal, so the silence here is due to --quiet alone. The run also
    // replaces the out.csv of the run before.
    RunResult quiet = run_vexa({"export", "MANY.DBF", "--format", "csv", "--output", "out.csv", "--quiet"}, terminal);
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // Default options, with neither a terminal nor --quiet: the bar must stay away by itself.
    RunResult piped = run_vexa({"export", "MANY.DBF", "--format", "csv", "--output", "out.csv"});
    ASSERT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace vexa::test
