// CSV as RFC 4180 describes it: a header row of the column names, CRLF after
// every row, a field quoted when it holds a comma, a quote, CR or LF (quotes
// inside doubled). Null is the empty field; logicals are true/false, dates
// YYYY-MM-DD, numbers as stored.
#include "export_sink.h"
#include "output_file.h"

#include <cstring>

namespace vexatool {
namespace {

char *put(char *at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

// Writes one field at `at` (room for 2 * size + 2 bytes); returns the end.
char *put_csv_field(char *at, std::string_view text) {
    bool quote = false;
    for (char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        return put(at, text);
    }
    *at++ = '"';
    for (char c : text) {
        *at++ = c;
        if (c == '"') {
            *at++ = '"';
        }
    }
    *at++ = '"';
    return at;
}

class CsvSink : public ExportSink {
public:
    explicit CsvSink(const std::string &output) : out_(output) {}

    void begin(const std::vector<Column> &columns) override {
        std::size_t room = 2;
        for (const Column &column : columns) {
            room += 2 * column.name.size() + 3;
        }
        char *start = out_.claim(room);
        char *at = start;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                *at++ = ',';
            }
            at = put_csv_field(at, columns[i].name);
        }
        at = put(at, "\r\n");
        out_.advance(static_cast<std::size_t>(at - start));
    }

    void row(const std::vector<Cell> &cells) override {
        std::size_t room = 2;
        for (const Cell &cell : cells) {
            room += 2 * cell.text.size() + 13;
        }
        char *start = out_.claim(room);
        char *at = start;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                *at++ = ',';
            }
            const Cell &cell = cells[i];
            switch (cell.kind) {
            case ValueKind::Null:
                break;
            case ValueKind::Text:
            case ValueKind::Memo:
                at = put_csv_field(at, cell.text);
                break;
            case ValueKind::Number:
                at = put(at, cell.text);
                break;
            case ValueKind::Date:
                at = put(at, std::string_view(cell.date, 10));
                break;
            case ValueKind::Logical:
                at = put(at, cell.logical ? std::string_view("true") : std::string_view("false"));
                break;
            }
        }
        at = put(at, "\r\n");
        out_.advance(static_cast<std::size_t>(at - start));
    }

    void finish() override { out_.commit(); }

private:
    Output out_;
};

}  // namespace

std::unique_ptr<ExportSink> make_csv_sink(const std::string &output) { return std::make_unique<CsvSink>(output); }

}  // namespace vexatool
