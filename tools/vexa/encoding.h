// Text conversion between a data file's code page and UTF-8, through iconv.
//
// Transcoder converts one value at a time and appends to a caller's string.
// For single-byte code pages (cp437, cp850, latin1, ...) it converts each of
// the 256 byte values once at construction and afterwards looks them up, so
// converting a record costs no iconv call; for other encodings (UTF-8 itself,
// multi-byte code pages) every value goes through iconv.
//
// A byte sequence the source encoding does not define, or a character the
// target cannot represent, is refused: convert() returns false and the
// caller names the record and field. Nothing is ever replaced silently.
#ifndef VEXA_TOOL_ENCODING_H
#define VEXA_TOOL_ENCODING_H

#include <iconv.h>

#include <array>
#include <string>
#include <string_view>

namespace vexatool {

class Transcoder {
public:
    // from/to are any names iconv knows ("cp437", "UTF-8", "latin1"). Throws a
    // Failure naming the encoding when iconv does not know it.
    Transcoder(const std::string &from, const std::string &to);
    ~Transcoder();
    Transcoder(const Transcoder &) = delete;
    Transcoder &operator=(const Transcoder &) = delete;

    // Appends the converted text to out; false when it cannot be converted
    // (out then holds an unspecified part of it).
    bool convert(std::string_view text, std::string &out);

    // True when converting `text` would give it back unchanged (ASCII text
    // and a code page that keeps ASCII as it is), so callers may use it as is.
    bool unchanged(std::string_view text) const {
        if (!ascii_identity_) {
            return false;
        }
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
        }
        return true;
    }

private:
    bool convert_iconv(std::string_view text, std::string &out);

    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    bool by_table_ = false;
    bool ascii_identity_ = false;  // the table maps every byte below 0x80 to itself
    // Per byte value: its converted bytes (at most 7), length in [0], or -1 if undefined.
    std::array<std::array<char, 8>, 256> table_{};
    std::array<signed char, 256> table_length_{};
};

}  // namespace vexatool

#endif
