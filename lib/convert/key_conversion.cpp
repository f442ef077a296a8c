// Text to and from the 8-byte keys of numeric and date indexes.  The key does
// not say whether it is a number or a date: the caller says so in the first
// bytes of the result area (key[0] for vxatokey; ascii[1], and ascii[0] for
// the decimals, for vxkeytoa).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "convert/julian.h"
#include "convert/numeric_text.h"
#include "frame/frame.h"
#include "vexa.h"

namespace {

// Detail numbers of routine 129.
enum : int16_t {
    kBadDateText = 12901,
    kNullTextOrKey = 12902,
    kDateOutOfRange = 12911,
    kNullKeyOrText = 12912,
};

bool means_date(char flag) { return flag == 'D' || flag == 'd'; }

// Keys are little-endian doubles whatever the machine's own order.
void store(double value, char *key) {
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8) key[i] = static_cast<char>(bits & 0xFF);
}

double load(const char *key) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
    return std::bit_cast<double>(bits);
}

}  // namespace

extern "C" {

int16_t vxatokey(const char *ascii, char *key) {
    if (ascii == nullptr || key == nullptr) return vexa::fail(v_ERROR, kNullTextOrKey);
    if (!means_date(key[0])) {
        store(vexa::numeric::parse(ascii), key);
        return SUCCESS;
    }
    vexa::julian::Date date{};
    if (!vexa::julian::parse(ascii, date)) return vexa::fail(vexa::kBadDate, kBadDateText);
    store(vexa::julian::day_number(date), key);
    return SUCCESS;
}

int16_t vxkeytoa(const char *key, char *ascii) {
    if (key == nullptr || ascii == nullptr) return vexa::fail(v_ERROR, kNullKeyOrText);
    const double value = load(key);
    if (!means_date(ascii[1])) {
        vexa::numeric::format(value, static_cast<unsigned char>(ascii[0]), ascii);
        return SUCCESS;
    }
    // NaN fails both comparisons, hence the negated form.
    if (!(value >= vexa::julian::kFirstDay && value <= vexa::julian::kLastDay)) {
        ascii[0] = '\0';
        return vexa::fail(vexa::kBadDate, kDateOutOfRange);
    }
    // A key between two day numbers names the day that has begun.
    vexa::julian::format(vexa::julian::date_of(std::floor(value)), ascii);
    return SUCCESS;
}

}  // extern "C"
