// Any text, width, decimals, alignment and length given to vxatofld, vxfldtoa
// and vxstrcpy: a status with its detail number, a result of the documented
// form, and no byte read or written outside the buffers.  Every buffer is a
// heap block of exactly its documented size, so AddressSanitizer sees the
// first byte beyond it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

int16_t take16(const uint8_t *&data, std::size_t &size) {
    uint16_t v = 0;
    for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) v = static_cast<uint16_t>(v << 8 | *data);
    return static_cast<int16_t>(v);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric field: blanks, an optional minus, integer digits, and with
// decimals a point followed by exactly that many digits.
void check_field(const char *field, int width, int decimal) {
    int i = 0;
    while (i < width && field[i] == ' ') ++i;
    require(i < width);
    if (field[i] == '-') ++i;
    const int int_start = i;
    while (i < width && is_digit(field[i])) ++i;
    if (decimal == 0) {
        require(i == width && i > int_start);
        return;
    }
    require(i == width - decimal - 1 && field[i] == '.');
    for (++i; i < width; ++i) require(is_digit(field[i]));
}

void fuzz_atofld(const char *text, int16_t width, int16_t decimal) {
    const std::size_t room = width > 0 ? static_cast<std::size_t>(width) : 1;
    std::vector<char> field(room, '#');
    _vexaerr = 0;
    const int16_t status = vxatofld(text, width, decimal, field.data());
    if (status != SUCCESS) {
        require(status == v_ERROR && _vexaerr >= 10801 && _vexaerr <= 10812);
        for (char c : field) require(c == '#');  // refused before any byte is written
        return;
    }
    require(_vexaerr == 0);
    check_field(field.data(), width, decimal);
    // What vxatofld writes, vxfldtoa reads back.
    std::vector<char> back(room + 1);
    require(vxfldtoa(field.data(), width, back.data()) == SUCCESS);
}

void fuzz_fldtoa(const char *bytes, std::size_t count, int16_t width) {
    if (width > 0 && static_cast<std::size_t>(width) > count) width = static_cast<int16_t>(count);
    const std::size_t n = width > 0 ? static_cast<std::size_t>(width) : 0;
    std::vector<char> field(bytes, bytes + n);
    std::vector<char> text(n + 1, '#');
    _vexaerr = 0;
    const int16_t status = vxfldtoa(field.data(), width, text.data());
    if (status != SUCCESS) {
        require(status == v_ERROR && (_vexaerr == 10851 || _vexaerr == 10852));
        return;
    }
    std::size_t blanks = 0;
    while (blanks < n && field[blanks] == ' ') ++blanks;
    require(blanks < n);
    require(std::memcmp(text.data(), field.data() + blanks, n - blanks) == 0 && text[n - blanks] == '\0');
}

void fuzz_strcpy(const char *text, char adjmode, int16_t length) {
    const auto n = static_cast<std::size_t>(static_cast<uint16_t>(length));
    std::vector<char> out(n + 1, '#');
    vxstrcpy(out.data(), adjmode, length, text);
    require(out[n] == '#');  // exactly length bytes, no NUL
    const std::size_t have = std::strlen(text);
    const std::size_t kept = have < n ? have : n;
    const bool right = adjmode == 'R' || adjmode == 'r';
    for (std::size_t i = 0; i < n; ++i) {
        const bool in_text = right ? i >= n - kept : i < kept;
        const char expected = !in_text ? ' ' : right ? text[have - n + i] : text[i];
        require(out[i] == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const int16_t width = take16(data, size);
    const int16_t decimal = take16(data, size);
    const char adjmode = size > 0 ? static_cast<char>(*data) : 'L';
    if (size > 0) {
        ++data;
        --size;
    }
    // The rest is the text: as a string of exactly its length and NUL, and as
    // raw field bytes.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const char *bytes = reinterpret_cast<const char *>(data);

    fuzz_atofld(text.data(), width, decimal);
    fuzz_fldtoa(bytes, size, width);
    // Lengths up to a few hundred bytes, and now and then the whole 16 bits.
    const int16_t length = (decimal & 0x100) ? decimal : static_cast<int16_t>(decimal & 0x1FF);
    fuzz_strcpy(text.data(), adjmode, length);
    return 0;
}
