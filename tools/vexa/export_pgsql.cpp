// A script for PostgreSQL's psql: CREATE TABLE with typed columns, then the
// rows as COPY ... FROM stdin in COPY's text format, all in one transaction.
// Identifiers are always double-quoted; every value is escaped for COPY
// (backslash, tab, newline and carriage return as \\ \t \n \r; null as \N).
#include "export_sink.h"
#include "output_file.h"

#include <cstring>

namespace vexatool {
namespace {

std::string column_type(const Column &column) {
    switch (column.type) {
    case 'C':
        return "varchar(" + std::to_string(column.width) + ")";
    case 'N':
        if (column.decimals == 0) {
            if (column.width <= 9) {
                return "integer";
            }
            if (column.width <= 18) {
                return "bigint";
            }
        }
        // The width counts the sign and the point; it is enough precision.
        return "numeric(" + std::to_string(column.width) + "," + std::to_string(column.decimals) + ")";
    case 'D':
        return "date";
    case 'L':
        return "boolean";
    default:
        return "text";
    }
}

char *put(char *at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

// Writes text escaped for COPY at `at` (room for 2 * size); returns the end.
char *put_copy_text(char *at, std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u > '\\' || (u >= ' ' && u != '\\')) {
            *at++ = c;  // the common case: nothing to escape
            continue;
        }
        switch (c) {
        case '\\': *at++ = '\\'; *at++ = '\\'; break;
        case '\t': *at++ = '\\'; *at++ = 't'; break;
        case '\n': *at++ = '\\'; *at++ = 'n'; break;
        case '\r': *at++ = '\\'; *at++ = 'r'; break;
        default: *at++ = c;
        }
    }
    return at;
}

class PgsqlSink : public ExportSink {
public:
    PgsqlSink(const std::string &output, std::string table) : out_(output), table_(std::move(table)) {}

    void begin(const std::vector<Column> &columns) override {
        std::string buffer;
        buffer += "SET client_encoding = 'UTF8';\n";
        buffer += "BEGIN;\n";
        buffer += "CREATE TABLE " + sql_identifier(table_) + " (";
        std::string names;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            buffer += i ? ",\n  " : "\n  ";
            buffer += sql_identifier(columns[i].sql_name) + " " + column_type(columns[i]);
            names += (i ? ", " : "") + sql_identifier(columns[i].sql_name);
        }
        buffer += "\n);\n";
        buffer += "COPY " + sql_identifier(table_) + " (" + names + ") FROM stdin;\n";
        out_.write(buffer);
    }

    void row(const std::vector<Cell> &cells) override {
        std::size_t room = 1;
        for (const Cell &cell : cells) {
            room += 2 * cell.text.size() + 11;
        }
        char *start = out_.claim(room);
        char *at = start;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                *at++ = '\t';
            }
            const Cell &cell = cells[i];
            switch (cell.kind) {
            case ValueKind::Null:
                at = put(at, "\\N");
                break;
            case ValueKind::Text:
            case ValueKind::Memo:
                at = put_copy_text(at, cell.text);
                break;
            case ValueKind::Number:
                at = put(at, cell.text);
                break;
            case ValueKind::Date:
                at = put(at, std::string_view(cell.date, 10));
                break;
            case ValueKind::Logical:
                *at++ = cell.logical ? 't' : 'f';
                break;
            }
        }
        *at++ = '\n';
        out_.advance(static_cast<std::size_t>(at - start));
    }

    void finish() override {
        out_.write("\\.\nCOMMIT;\n");
        out_.commit();
    }

private:
    Output out_;
    std::string table_;
};

}  // namespace

std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    out.push_back('"');
    return out;
}

std::unique_ptr<ExportSink> make_pgsql_sink(const std::string &output, const std::string &table) {
    return std::make_unique<PgsqlSink>(output, table);
}

}  // namespace vexatool
