// JSON Lines: one object per record, members in column order, typed values:
// numbers as JSON numbers, dates as "YYYY-MM-DD", logicals true/false, blank
// values null, text and memos as strings.
#include "export_sink.h"
#include "json_text.h"
#include "output_file.h"

namespace vexatool {
namespace {

class JsonlSink : public ExportSink {
public:
    explicit JsonlSink(const std::string &output) : out_(output) {}

    void begin(const std::vector<Column> &columns) override {
        // The member names with their quotes, colon and separator, built once.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string prefix = i == 0 ? "{" : ",";
            append_json_string(prefix, columns[i].name);
            prefix.push_back(':');
            prefixes_.push_back(std::move(prefix));
        }
    }

    void row(const std::vector<Cell> &cells) override {
        std::string &buffer = line_;
        buffer.clear();
        if (cells.empty()) {
            buffer.push_back('{');
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            buffer.append(prefixes_[i]);
            const Cell &cell = cells[i];
            switch (cell.kind) {
            case ValueKind::Null:
                buffer.append("null");
                break;
            case ValueKind::Text:
            case ValueKind::Memo:
                append_json_string(buffer, cell.text);
                break;
            case ValueKind::Number:
                buffer.append(cell.text);
                break;
            case ValueKind::Date:
                buffer.push_back('"');
                buffer.append(cell.date, 10);
                buffer.push_back('"');
                break;
            case ValueKind::Logical:
                buffer.append(cell.logical ? "true" : "false");
                break;
            }
        }
        buffer += "}\n";
        out_.write(buffer);
    }

    void finish() override { out_.commit(); }

private:
    Output out_;
    std::vector<std::string> prefixes_;
    std::string line_;
};

}  // namespace

std::unique_ptr<ExportSink> make_jsonl_sink(const std::string &output) {
    return std::make_unique<JsonlSink>(output);
}

}  // namespace vexatool
