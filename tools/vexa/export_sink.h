// The formats `vexa export` writes, behind one interface: the exporter
// decodes and converts each record once and hands the same cells to whichever
// sink the --format option chose.
#ifndef VEXA_TOOL_EXPORT_SINK_H
#define VEXA_TOOL_EXPORT_SINK_H

#include "field_value.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexatool {

// One output column: a data file field, or the marker of deleted records.
struct Column {
    std::string name;       // as written in CSV and JSON Lines (the field name, UTF-8)
    std::string sql_name;   // lower case, for SQL (always quoted when written)
    char type = 'C';        // field type; 'L' for the deleted marker
    int width = 0;
    int decimals = 0;
    bool deleted_marker = false;
};

// One value of a row, ready for output.
struct Cell {
    ValueKind kind = ValueKind::Null;  // Memo values arrive as Text
    std::string_view text;  // Text: UTF-8; Number: normalised number text
    bool logical = false;
    bool integral = false;
    char date[11] = {};     // Date: "YYYY-MM-DD"
};

class ExportSink {
public:
    virtual ~ExportSink() = default;
    virtual void begin(const std::vector<Column> &columns) = 0;
    virtual void row(const std::vector<Cell> &cells) = 0;
    // Completes the output and puts it in place (nothing is visible before).
    virtual void finish() = 0;
};

// output: a path, or empty / "-" for standard output (not for sqlite).
std::unique_ptr<ExportSink> make_csv_sink(const std::string &output);
std::unique_ptr<ExportSink> make_jsonl_sink(const std::string &output);
std::unique_ptr<ExportSink> make_sqlite_sink(const std::string &output, const std::string &table);
std::unique_ptr<ExportSink> make_pgsql_sink(const std::string &output, const std::string &table);

// A quoted SQL identifier: "name", inner quotes doubled.
std::string sql_identifier(std::string_view name);

}  // namespace vexatool

#endif
