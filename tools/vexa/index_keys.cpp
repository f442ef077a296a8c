/*
 * Compares index keys held as raw bytes and turns them, and other byte strings, into text. Numeric
 * keys go through key_number both for ordering and for display, so both use the same value;
 * character keys are compared and shown byte by byte. The functions keep no state, and the caller
 * must pass pointers to whole keys.
 */
#include "index_keys.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vexatool {

double key_number(const char *key) {
    uint64_t bits = 0;
    // Goes from byte 7 down to byte 0, so the result does not depend on the machine's byte order.
    // The unsigned cast keeps bytes above 0x7F from spreading sign bits.
    for (int i = kNumericKeyLength - 1; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
    return std::bit_cast<double>(bits);
}

int compare_keys(bool numeric, const char *a, const char *b, int keylen) {
    if (!numeric) {
        const int c = std::memcmp(a, b, static_cast<std::size_t>(keylen));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const double x = key_number(a);
    const double y = key_number(b);
    const bool xn = std::isnan(x);
    const bool yn = std::isnan(y);
    // Without this a NaN would compare equal to every number, since both tests below would be
    // false.
    if (xn || yn) return xn == yn ? 0 : xn ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}

std::string printable(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string show_key(bool numeric, std::string_view key) {
    if (numeric) {
        // key_number reads eight bytes whatever the view's length.
        if (key.size() < static_cast<std::size_t>(kNumericKeyLength)) return "(short key)";
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, key_number(key.data()));
        return std::string(text, result.ptr);
    }
    // Only the shown end moves: "AB  " prints as "AB", an all-blank key as "".
    std::size_t end = key.size();
    while (end > 0 && key[end - 1] == ' ') --end;
    std::string out = "\"";
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            static const char digits[] = "0123456789ABCDEF";
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace vexatool
