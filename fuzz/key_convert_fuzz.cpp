// Any text given to vxatokey and any 8 key bytes, decimals and flag given to
// vxkeytoa: a status with its detail number, a text of the documented form
// inside its documented room, and conversions that agree with each other.
// Buffers are heap blocks of exactly their documented size, so
// AddressSanitizer sees the first byte beyond them.
#include <bit>
#include <cmath>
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

double value_of(const char *key) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
    return std::bit_cast<double>(bits);
}

bool means_date(char c) { return c == 'D' || c == 'd'; }

// The longest numeric text: a sign, 63 digits, the point, 59 decimals, NUL.
constexpr std::size_t kNumberRoom = 125;
constexpr std::size_t kDateRoom = 9;

void fuzz_atokey(const char *text, char flag) {
    std::vector<char> key(8, '#');
    key[0] = flag;
    _vexaerr = 77;
    const int16_t status = vxatokey(text, key.data());
    if (status != SUCCESS) {
        require(means_date(flag) && status == 15 && _vexaerr == 12901);
        require(key[0] == flag);
        for (int i = 1; i < 8; ++i) require(key[i] == '#');
        return;
    }
    require(_vexaerr == 77);
    const double value = value_of(key.data());
    if (!means_date(flag)) {
        require(!std::isnan(value));
        return;
    }
    // A date that was taken comes back as the same 8 characters.
    require(value >= 1721426 && value <= 5373484 && value == std::floor(value));
    std::vector<char> back(kDateRoom);
    back[1] = 'D';
    require(vxkeytoa(key.data(), back.data()) == SUCCESS);
    require(std::memcmp(back.data(), text, 8) == 0 && back[8] == '\0');
}

void fuzz_keytoa(const char *key, unsigned char decimals_byte, char flag) {
    const double value = value_of(key);
    const bool date = means_date(flag);
    std::vector<char> text(date ? kDateRoom : kNumberRoom, '#');
    text[0] = static_cast<char>(decimals_byte);
    text[1] = flag;
    _vexaerr = 55;
    const int16_t status = vxkeytoa(key, text.data());
    if (date) {
        if (status != SUCCESS) {
            require(status == 15 && _vexaerr == 12911 && text[0] == '\0');
            require(!(value >= 1721426 && value <= 5373484));
            return;
        }
        require(_vexaerr == 55 && text[8] == '\0');
        for (int i = 0; i < 8; ++i) require(is_digit(text[i]));
        std::vector<char> back(8);
        back[0] = 'd';
        require(vxatokey(text.data(), back.data()) == SUCCESS);
        require(value_of(back.data()) == std::floor(value));
        return;
    }
    require(status == SUCCESS && _vexaerr == 55);
    const std::size_t length = strnlen(text.data(), text.size());
    require(length < text.size());
    if (std::isnan(value) || std::isinf(value)) return;
    const unsigned decimals = decimals_byte <= 59 ? decimals_byte : 2;
    const char *p = text.data();
    if (*p == '-') ++p;
    const char *digits = p;
    while (is_digit(*p)) ++p;
    // 10^62 and beyond: one digit, the decimals, an exponent of 62 to 308.
    const bool scientific = std::strchr(text.data(), 'E') != nullptr;
    require(scientific == (std::fabs(value) >= 1e62));
    require(scientific ? p == digits + 1 : p > digits && p - digits <= 63);
    if (decimals > 0) {
        require(*p == '.');
        for (unsigned i = 0; i < decimals; ++i) require(is_digit(*++p));
        ++p;
    }
    if (scientific) {
        require(p[0] == 'E' && p[1] == '+');
        const long exponent = std::strtol(p + 2, nullptr, 10);
        require(exponent >= 62 && exponent <= 308 && std::strlen(p) == 2 + (exponent >= 100 ? 3 : 2));
        return;
    }
    require(*p == '\0');
    // Where a double still resolves the last decimal, the text is the value
    // rounded to it.
    const double step = std::pow(10.0, -static_cast<double>(decimals));
    if (std::fabs(value) < 1e12 && decimals <= 6) {
        const double shown = std::strtod(text.data(), nullptr);
        require(std::fabs(shown - value) <= step * 0.5 + std::fabs(value) * 1e-12 + 1e-12);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 10) return 0;
    char key[8];
    std::memcpy(key, data, 8);
    const unsigned char decimals = data[8];
    const char flag = static_cast<char>(data[9]);
    fuzz_keytoa(key, decimals, flag);

    std::vector<char> text(data + 10, data + size);
    text.push_back('\0');
    fuzz_atokey(text.data(), flag);
    // Numbers made from the text convert back to text within the room.
    char made[8];
    made[0] = 'N';
    if (vxatokey(text.data(), made) == SUCCESS) fuzz_keytoa(made, decimals, 'N');
    return 0;
}
