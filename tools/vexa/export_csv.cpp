// CSV as RFC 4180 describes it: a header row of the column names, CRLF after
// every row, a field quoted when it holds a comma, a quote, CR or LF (quotes
// inside doubled). Null is the empty field; logicals are true/false, dates
// YYYY-MM-DD, numbers as stored.
#include "export_sink.h"
#include "output_file.h"

namespace vexatool {
namespace {

void append_csv_field(std::string &out, std::string_view text) {
    bool quote = false;
    for (char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        out.append(text);
        return;
    }
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            out.append(text.data() + run, i + 1 - run);
            out.push_back('"');
            run = i + 1;
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

class CsvSink : public ExportSink {
public:
    explicit CsvSink(const std::string &output) : out_(output) {}

    void begin(const std::vector<Column> &columns) override {
        std::string &buffer = out_.buffer();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                buffer.push_back(',');
            }
            append_csv_field(buffer, columns[i].name);
        }
        buffer += "\r\n";
    }

    void row(const std::vector<Cell> &cells) override {
        std::string &buffer = out_.buffer();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                buffer.push_back(',');
            }
            const Cell &cell = cells[i];
            switch (cell.kind) {
            case ValueKind::Null:
                break;
            case ValueKind::Text:
            case ValueKind::Memo:
                append_csv_field(buffer, cell.text);
                break;
            case ValueKind::Number:
                buffer.append(cell.text);
                break;
            case ValueKind::Date:
                buffer.append(cell.date, 10);
                break;
            case ValueKind::Logical:
                buffer.append(cell.logical ? "true" : "false");
                break;
            }
        }
        buffer += "\r\n";
        out_.maybe_flush();
    }

    void finish() override { out_.commit(); }

private:
    Output out_;
};

}  // namespace

std::unique_ptr<ExportSink> make_csv_sink(const std::string &output) { return std::make_unique<CsvSink>(output); }

}  // namespace vexatool
