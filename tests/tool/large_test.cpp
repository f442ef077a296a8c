// A million records through import and export: the CSV comes back byte for
// byte, and the SQLite database holds every record with the same sums.
#include "support/temp_dir.h"
#include "tool/tool_run.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>

namespace vexa::test {
namespace {

TEST(LargeFile, AMillionRecordsImportAndExport) {
    TempDir dir;
    constexpr int kRecords = 1000000;
    std::string csv = "NAME,AMOUNT,COUNT,DAY,OK\r\n";
    csv.reserve(static_cast<std::size_t>(kRecords) * 48);
    long long count_sum = 0;
    for (int i = 0; i < kRecords; ++i) {
        char row[96];
        // The product reaches about 7.9 billion, too much for an int, hence the long long. 7919
        // shares no factor with 100000, so the counts run through 0 to 99999 without a repeat in
        // every 100000 rows.
        int count = static_cast<int>((static_cast<long long>(i) * 7919) % 100000);
        count_sum += count;
        // Rows must already have the form export writes, or the byte comparison fails. Row 1 is
        // "Name 1 x,-99998.01,7919,1901-02-02,true". Days stop at 28, so they exist in every
        // month.
        std::snprintf(row, sizeof row, "Name %d%s,%d.%02d,%d,%04d-%02d-%02d,%s\r\n", i, i % 3 ? " x" : "",
                      (i % 199999) - 99999, i % 100, count, 1900 + i % 130, 1 + i % 12, 1 + i % 28,
                      i % 2 ? "true" : "false");
        csv += row;
    }
    write_text("big.csv", csv);
    RunResult imported = run_vexa({"import", "big.csv", "--output", "BIG.DBF"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    RunResult exported = run_vexa({"export", "BIG.DBF", "--format", "csv", "--output", "back.csv"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of many megabytes.
    EXPECT_TRUE(read_text("back.csv") == csv) << "the exported CSV differs from the input";

    RunResult database = run_vexa({"export", "BIG.DBF", "--format", "sqlite", "--output", "big.db"});
    ASSERT_EQ(database.status, 0) << database.err;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2("big.db", &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(count), sum(ok), typeof(count) FROM big", -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(query, 0), kRecords);
    EXPECT_EQ(sqlite3_column_int64(query, 1), count_sum);
    // True counts as 1, and the odd rows are true: 500000 of them.
    EXPECT_EQ(sqlite3_column_int64(query, 2), kRecords / 2);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(query, 3)), "integer");
    // The text pointer read above is valid only until the statement is finalized, and the
    // statement has to go before the database can close.
    sqlite3_finalize(query);
    sqlite3_close(db);
}

}  // namespace
}  // namespace vexa::test
