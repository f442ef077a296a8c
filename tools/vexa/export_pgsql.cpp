// A script for PostgreSQL's psql: CREATE TABLE with typed columns, then the
// rows as COPY ... FROM stdin in COPY's text format, all in one transaction.
// Identifiers are always double-quoted; every value is escaped for COPY
// (backslash, tab, newline and carriage return as \\ \t \n \r; null as \N).
#include "export_sink.h"
#include "output_file.h"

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

void append_copy_text(std::string &out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char *escape = nullptr;
        switch (text[i]) {
        case '\\': escape = "\\\\"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        default: continue;
        }
        out.append(text.data() + run, i - run);
        out.append(escape);
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

class PgsqlSink : public ExportSink {
public:
    PgsqlSink(const std::string &output, std::string table) : out_(output), table_(std::move(table)) {}

    void begin(const std::vector<Column> &columns) override {
        std::string &buffer = out_.buffer();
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
    }

    void row(const std::vector<Cell> &cells) override {
        std::string &buffer = out_.buffer();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                buffer.push_back('\t');
            }
            const Cell &cell = cells[i];
            switch (cell.kind) {
            case ValueKind::Null:
                buffer.append("\\N");
                break;
            case ValueKind::Text:
            case ValueKind::Memo:
                append_copy_text(buffer, cell.text);
                break;
            case ValueKind::Number:
                buffer.append(cell.text);
                break;
            case ValueKind::Date:
                buffer.append(cell.date, 10);
                break;
            case ValueKind::Logical:
                buffer.append(cell.logical ? "t" : "f");
                break;
            }
        }
        buffer.push_back('\n');
        out_.maybe_flush();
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
