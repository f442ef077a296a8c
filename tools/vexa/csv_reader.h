// Reading CSV as RFC 4180 writes it: fields separated by commas, records by
// CRLF (a bare LF is taken too), fields in double quotes may hold commas,
// quotes (doubled) and line breaks. A UTF-8 byte order mark at the start is
// skipped. The whole input is held in memory, so it can be read more than
// once (import reads it twice: to infer the schema, then to write).
#ifndef VEXA_TOOL_CSV_READER_H
#define VEXA_TOOL_CSV_READER_H

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vexatool {

class CsvReader {
public:
    // Reads the whole file ("-" for standard input); throws Failure when it cannot.
    explicit CsvReader(const std::string &path);

    // Starts again from the first row.
    void rewind();
    // The next row's fields, or false at the end of the input. Throws a
    // Failure naming the row for a quote that is never closed or a stray quote
    // inside a quoted field. Views stay valid until the next call.
    bool next(std::vector<std::string_view> &fields);
    // The row next() returned last, counting the first row of the file as 1.
    uint64_t row() const { return row_; }
    const std::string &path() const { return path_; }
    uint64_t size() const { return text_.size(); }
    uint64_t position() const { return position_; }

private:
    std::string path_;
    std::string text_;
    std::size_t start_ = 0;     // after a byte order mark
    std::size_t position_ = 0;
    uint64_t row_ = 0;
    std::deque<std::string> unquoted_;  // storage for fields that had quotes (stable addresses)
};

}  // namespace vexatool

#endif
