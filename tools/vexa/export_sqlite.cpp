// An SQLite database written through libsqlite3: one table with typed
// columns (INTEGER, REAL, TEXT; logicals as INTEGER 0/1, dates as TEXT
// YYYY-MM-DD), filled by one prepared INSERT inside one transaction. The
// database is built under a temporary name and renamed when complete, so the
// rollback journal is not needed and is switched off.
#include "export_sink.h"
#include "failure.h"
#include "output_file.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>

namespace vexatool {
namespace {

// INTEGER is chosen only where the column's full width fits a signed 64-bit integer: 18 digits
// reach 999999999999999999, below the limit of 9223372036854775807. A width of 19, or any
// decimals, gives REAL. bind_number() repeats this test, so the two must change together.
std::string column_type(const Column &column) {
    switch (column.type) {
    case 'N':
        return column.decimals == 0 && column.width <= 18 ? "INTEGER" : "REAL";
    case 'L':
        return "INTEGER";
    default:
        return "TEXT";
    }
}

class SqliteSink : public ExportSink {
public:
    SqliteSink(const std::string &output, std::string table) : file_(output), table_(std::move(table)) {
        file_.release_descriptor();
        // Without SQLITE_OPEN_CREATE the open succeeds only if a file already exists at
        // temp_path(); SQLite takes an empty file as an empty database.
        if (sqlite3_open_v2(file_.temp_path().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            fail_sqlite("sqlite3_open_v2");
        }
    }

    // After finish() both handles are null and these calls do nothing. On an abandoned export they
    // release the statement first, because sqlite3_close() refuses while one is open, and they run
    // before file_ is destroyed.
    ~SqliteSink() override {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }

    void begin(const std::vector<Column> &columns) override {
        columns_ = columns;
        execute("PRAGMA journal_mode = OFF");
        execute("PRAGMA synchronous = OFF");
        execute("BEGIN");
        std::string create = "CREATE TABLE " + sql_identifier(table_) + " (";
        std::string insert = "INSERT INTO " + sql_identifier(table_) + " VALUES (";
        for (std::size_t i = 0; i < columns.size(); ++i) {
            create += (i ? ", " : "") + sql_identifier(columns[i].sql_name) + " " + column_type(columns[i]);
            insert += i ? ", ?" : "?";
        }
        create += ")";
        insert += ")";
        execute(create.c_str());
        // Preparing resolves the table name, so the CREATE TABLE must already have run.
        if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
            fail_sqlite("sqlite3_prepare_v2");
        }
    }

    void row(const std::vector<Cell> &cells) override {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // SQLite numbers parameters from 1. Bindings survive sqlite3_reset(), so a row with
            // fewer cells than columns would repeat the previous row's values in the rest.
            int place = static_cast<int>(i) + 1;
            const Cell &cell = cells[i];
            int result = SQLITE_OK;
            switch (cell.kind) {
            case ValueKind::Null:
                result = sqlite3_bind_null(insert_, place);
                break;
            case ValueKind::Text:
            case ValueKind::Memo:
                // SQLITE_STATIC makes SQLite read the caller's bytes without a copy; they need to
                // stay valid only until the step below has run.
                result = sqlite3_bind_text(insert_, place, cell.text.data(), static_cast<int>(cell.text.size()),
                                           SQLITE_STATIC);
                break;
            case ValueKind::Number:
                result = bind_number(place, cell, columns_[i]);
                break;
            case ValueKind::Date:
                result = sqlite3_bind_text(insert_, place, cell.date, 10, SQLITE_TRANSIENT);
                break;
            case ValueKind::Logical:
                result = sqlite3_bind_int(insert_, place, cell.logical ? 1 : 0);
                break;
            }
            if (result != SQLITE_OK) {
                fail_sqlite("sqlite3_bind");
            }
        }
        if (sqlite3_step(insert_) != SQLITE_DONE) {
            fail_sqlite("sqlite3_step (INSERT)");
        }
        sqlite3_reset(insert_);
    }

    void finish() override {
        execute("COMMIT");
        // The statement has to go before the close, and the close before file_.commit(), so the
        // database is complete when it gets its final name. Nulling each handle keeps the
        // destructor from releasing it twice.
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        if (sqlite3_close(db_) != SQLITE_OK) {
            fail_sqlite("sqlite3_close");
        }
        db_ = nullptr;
        file_.commit();
    }

private:
    int bind_number(int place, const Cell &cell, const Column &column) {
        // The text is normalised (field_value.h), so only range can fail.
        std::string text(cell.text);
        // A value with a fraction in a column without decimals, such as 12.5, is bound as a double
        // instead of being cut to 12. strtoll() reports overflow only through errno, hence the
        // reset before the call.
        if (column.decimals == 0 && column.width <= 18 && cell.integral) {
            errno = 0;
            char *end = nullptr;
            long long number = std::strtoll(text.c_str(), &end, 10);
            if (errno == 0 && end != nullptr && *end == '\0') {
                return sqlite3_bind_int64(insert_, place, number);
            }
        }
        return sqlite3_bind_double(insert_, place, std::strtod(text.c_str(), nullptr));
    }

    void execute(const char *sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail_sqlite(sql);
        }
    }

    [[noreturn]] void fail_sqlite(const std::string &call) {
        // Names the final path, since the temporary one means nothing to the user. db_ can be null
        // when SQLite could not allocate a connection.
        fail(file_.final_path(), call + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot open"));
    }

    TemporaryFile file_;
    std::string table_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    std::vector<Column> columns_;
};

}  // namespace

std::unique_ptr<ExportSink> make_sqlite_sink(const std::string &output, const std::string &table) {
    return std::make_unique<SqliteSink>(output, table);
}

}  // namespace vexatool
