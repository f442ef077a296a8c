/*
 * Loads a whole CSV input into one string and cuts rows from it on demand. The constructor reads
 * the bytes, notes where the text starts after a byte order mark and calls rewind; next then moves
 * position_ on by one row per call. Unquoted fields are views straight into the loaded text, while
 * quoted ones are rebuilt in unquoted_, whose strings are reused by the following row.
 */
#include "csv_reader.h"

#include "failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vexatool {

CsvReader::CsvReader(const std::string &path) : path_(path) {
    int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        fail_system(path, "open", errno);
    }
    char chunk[1 << 16];
    while (true) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The error number is saved first because close may overwrite errno. Standard input is
            // left open, since it was not opened here.
            int err = errno;
            if (fd != STDIN_FILENO) {
                ::close(fd);
            }
            fail_system(path, "read", err);
        }
        if (got == 0) {
            break;
        }
        text_.append(chunk, static_cast<std::size_t>(got));
    }
    if (fd != STDIN_FILENO) {
        ::close(fd);
    }
    // For a text shorter than three bytes, compare looks at what is there and finds it unequal, so
    // no length check is needed.
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        start_ = 3;
    }
    rewind();
}

void CsvReader::rewind() {
    position_ = start_;
    row_ = 0;
}

bool CsvReader::next(std::vector<std::string_view> &fields) {
    fields.clear();
    // A line break at the end of the input adds no row: after "a,b\n" the position equals the
    // size. An empty line elsewhere is a row with one empty field.
    if (position_ >= text_.size()) {
        return false;
    }
    ++row_;
    std::size_t quoted_used = 0;
    std::size_t i = position_;
    const std::size_t n = text_.size();
    while (true) {
        if (i < n && text_[i] == '"') {
            // Quoted field: runs to the quote that is not doubled.
            if (quoted_used == unquoted_.size()) {
                // Growing a deque at its end leaves its elements in place, so views of this row's
                // earlier quoted fields stay valid; a vector could move the strings.
                unquoted_.emplace_back();
            }
            std::string &value = unquoted_[quoted_used++];
            value.clear();
            ++i;
            while (true) {
                std::size_t quote = text_.find('"', i);
                if (quote == std::string::npos) {
                    fail(path_, "row " + std::to_string(row_) + ": a quoted field is never closed");
                }
                value.append(text_, i, quote - i);
                i = quote + 1;
                // Two quotes in a row stand for one: in "a""b" the first pass appends a and one
                // quote, the second appends b and ends the field.
                if (i < n && text_[i] == '"') {
                    value.push_back('"');
                    ++i;
                    continue;
                }
                break;
            }
            // The view is taken once the value is complete, since appending can move its
            // characters.
            fields.emplace_back(value);
            if (i < n && text_[i] != ',' && text_[i] != '\r' && text_[i] != '\n') {
                fail(path_, "row " + std::to_string(row_) + ", field " + std::to_string(fields.size()) +
                                ": text after the closing quote");
            }
        } else {
            std::size_t start = i;
            while (i < n && text_[i] != ',' && text_[i] != '\r' && text_[i] != '\n') {
                if (text_[i] == '"') {
                    // The field is not in the list yet, hence the + 1 that the message for a
                    // quoted field does without.
                    fail(path_, "row " + std::to_string(row_) + ", field " + std::to_string(fields.size() + 1) +
                                    ": a quote inside an unquoted field");
                }
                ++i;
            }
            fields.emplace_back(text_.data() + start, i - start);
        }
        if (i < n && text_[i] == ',') {
            ++i;
            // Going round again after a comma, even at the end of the input, gives "a," its empty
            // second field.
            continue;
        }
        // End of the row: CRLF, LF, a lone CR, or the end of the input.
        if (i < n && text_[i] == '\r') {
            ++i;
        }
        if (i < n && text_[i] == '\n') {
            ++i;
        }
        position_ = i;
        return true;
    }
}

}  // namespace vexatool
