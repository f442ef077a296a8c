#include "encoding.h"

#include "failure.h"

#include <cerrno>
#include <cstring>

namespace vexatool {


Transcoder::Transcoder(const std::string &from, const std::string &to) {
    cd_ = iconv_open(to.c_str(), from.c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
        fail("", "unknown encoding: iconv cannot convert from " + from + " to " + to);
    }
    // Single-byte source: every byte value converts on its own, or is
    // undefined (EILSEQ); a byte that starts a longer sequence (EINVAL) or a
    // conversion with state means the source is not single-byte.
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        char *in_ptr = &in;
        std::size_t in_left = 1;
        char out[8];
        char *out_ptr = out;
        std::size_t out_left = 7;
        std::size_t result = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
        if (result == static_cast<std::size_t>(-1)) {
            if (errno == EILSEQ) {
                table_length_[b] = -1;
                continue;
            }
            single = false;
            break;
        }
        // Anything a reset would add (shift states) rules the table out.
        char *flush_ptr = out_ptr;
        std::size_t flush_left = out_left;
        if (iconv(cd_, nullptr, nullptr, &flush_ptr, &flush_left) == static_cast<std::size_t>(-1) ||
            flush_ptr != out_ptr) {
            single = false;
            break;
        }
        table_length_[b] = static_cast<signed char>(out_ptr - out);
        std::memcpy(table_[b].data(), out, static_cast<std::size_t>(out_ptr - out));
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    by_table_ = single;
    if (single) {
        ascii_identity_ = true;
        for (int b = 0; b < 0x80 && ascii_identity_; ++b) {
            ascii_identity_ = table_length_[b] == 1 && table_[b][0] == static_cast<char>(b);
        }
    } else {
        // A multi-byte source (UTF-8 when importing): ASCII passes unchanged
        // when the 128 ASCII bytes convert to themselves.
        std::string ascii;
        for (int b = 1; b < 0x80; ++b) {
            ascii.push_back(static_cast<char>(b));
        }
        std::string converted;
        ascii_identity_ = convert_iconv(ascii, converted) && converted == ascii;
    }
}

Transcoder::~Transcoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd_);
    }
}

bool Transcoder::convert(std::string_view text, std::string &out) {
    // ASCII text is the common case; it is copied whole when the conversion
    // keeps ASCII as it is (every code page of DOS and Windows does).
    if (unchanged(text)) {
        out.append(text);
        return true;
    }
    if (!by_table_) {
        return convert_iconv(text, out);
    }
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        int length = table_length_[b];
        if (length < 0) {
            return false;
        }
        if (length == 1 && table_[b][0] == static_cast<char>(b)) {
            std::size_t run = i + 1;
            while (run < text.size()) {
                unsigned char c = static_cast<unsigned char>(text[run]);
                if (table_length_[c] != 1 || table_[c][0] != static_cast<char>(c)) {
                    break;
                }
                ++run;
            }
            out.append(text.data() + i, run - i);
            i = run;
            continue;
        }
        out.append(table_[b].data(), static_cast<std::size_t>(length));
        ++i;
    }
    return true;
}

bool Transcoder::convert_iconv(std::string_view text, std::string &out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char *in_ptr = const_cast<char *>(text.data());
    std::size_t in_left = text.size();
    char chunk[1024];
    while (in_left > 0) {
        char *out_ptr = chunk;
        std::size_t out_left = sizeof chunk;
        std::size_t result = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
        out.append(chunk, static_cast<std::size_t>(out_ptr - chunk));
        // E2BIG only means the chunk is full; EILSEQ and EINVAL (a sequence
        // cut off at the end) mean the text cannot be converted.
        if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
            return false;
        }
    }
    // Ends any shift state the target needs closed.
    char *out_ptr = chunk;
    std::size_t out_left = sizeof chunk;
    if (iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
        return false;
    }
    out.append(chunk, static_cast<std::size_t>(out_ptr - chunk));
    return true;
}

}  // namespace vexatool
