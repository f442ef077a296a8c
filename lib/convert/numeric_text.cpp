// Numeric key text.  Reading multiplies by the library's one tenth rather than
// dividing by ten, so equal texts give equal keys with the keys already stored.
// Writing generates the decimals one at a time by multiplying the fraction by
// ten and rounds half up on the first digit not shown, carrying leftwards.
#include "convert/numeric_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "convert/whole_digits.h"

namespace vexa::numeric {

namespace {

// Integer digits a plain text may carry; a magnitude with more (10^62 and
// above) is written with an exponent.
constexpr std::size_t kMostPlainDigits = 62;
// Digits generated in all, integer digits included.
constexpr std::size_t kWorkDigits = 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds one at digits[last] and carries leftwards through nines; true when
// the carry ran out of digits[0].
bool carry_into(char *digits, std::size_t last) {
    for (std::size_t i = last + 1; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

char *put(char *at, const char *from, std::size_t count) {
    std::memcpy(at, from, count);
    return at + count;
}

// 10^62 and above: the first significant digit, the decimals, an exponent.
void format_scientific(const char *digits, std::size_t count, unsigned decimals, char *text) {
    std::array<char, kMaxDecimals + 1> mantissa;
    mantissa.fill('0');
    const std::size_t kept = std::min<std::size_t>(count, decimals + 1);
    std::memcpy(mantissa.data(), digits, kept);
    std::size_t exponent = count - 1;
    if (count > decimals + 1 && digits[decimals + 1] >= '5' && carry_into(mantissa.data(), decimals)) {
        mantissa[0] = '1';  // 9.99E+70 rounds to 1.00E+71
        ++exponent;
    }
    text = put(text, mantissa.data(), 1);
    if (decimals > 0) {
        *text++ = '.';
        text = put(text, mantissa.data() + 1, decimals);
    }
    *text++ = 'E';
    *text++ = '+';
    char reversed[4];
    std::size_t n = 0;
    for (; exponent > 0 || n < 2; exponent /= 10) reversed[n++] = static_cast<char>('0' + exponent % 10);
    while (n > 0) *text++ = reversed[--n];
    *text = '\0';
}

}  // namespace

double parse(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+') {
        ++text;
    } else if (*text == '-') {
        negative = true;
        ++text;
    }
    while (*text == '0') ++text;
    // One binary64 operation a statement, so no compiler fuses them into an
    // FMA and changes the keys.
    double value = 0.0;
    for (; is_digit(*text); ++text) {
        value *= 10.0;
        value += *text - '0';
    }
    if (*text == '.') {
        double scale = 1.0;
        double fraction = 0.0;
        for (++text; is_digit(*text); ++text) {
            scale *= kTenth;
            const double term = (*text - '0') * scale;
            fraction += term;
        }
        value += fraction;
    }
    // "-" and "-0" give plain zero: a key of all zero bytes.
    return negative && value != 0.0 ? -value : value;
}

void format(double value, unsigned decimals, char *text) {
    if (decimals > kMaxDecimals) decimals = kDefaultDecimals;
    if (std::isnan(value)) {
        std::strcpy(text, "nan");
        return;
    }
    if (value == 0.0) {  // negative zero too: no sign
        *text++ = '0';
        if (decimals > 0) {
            *text++ = '.';
            std::memset(text, '0', decimals);
            text += decimals;
        }
        *text = '\0';
        return;
    }
    if (value < 0) {
        *text++ = '-';  // stays even when the value rounds to zero
        value = -value;
    }
    if (std::isinf(value)) {
        std::strcpy(text, "inf");
        return;
    }

    const double whole = std::trunc(value);
    double fraction = value - whole;  // exact
    const bool has_fraction = fraction != 0.0;

    // integer[0] is the carry position; the digits follow it.
    std::array<char, 1 + kMostWholeDigits> integer;
    integer[0] = '0';
    std::size_t count = 1;  // a magnitude below 1 shows its units digit 0
    if (whole >= 1.0) {
        count = whole_digits(whole, integer.data() + 1);
        if (count > kMostPlainDigits) {
            format_scientific(integer.data() + 1, count, decimals, text);
            return;
        }
    } else {
        integer[1] = '0';
    }
    const std::size_t generated_whole = whole >= 1.0 ? count : 0;

    // places[1 .. decimals + 1] are the decimals; the last one only rounds.
    std::array<char, kMaxDecimals + 2> places;
    places.fill('0');
    if (has_fraction) {
        std::size_t zeros = 0;
        if (whole < 1.0) {
            while (fraction < kTenth && zeros < decimals + 1) {
                fraction *= 10.0;
                ++zeros;
            }
        }
        const std::size_t room = kWorkDigits - generated_whole;
        for (std::size_t made = 0; made < decimals + 1 && made < room; ++made) {
            const double tenfold = fraction * 10.0;
            const double digit = std::trunc(tenfold);
            fraction = tenfold - digit;
            const std::size_t place = zeros + 1 + made;
            if (place <= decimals + 1) places[place] = static_cast<char>('0' + static_cast<int>(digit));
        }
        // Half up on the first decimal not shown: 9.996 gives 10.00.
        if (places[decimals + 1] >= '5') {
            const bool into_units = decimals == 0 || carry_into(places.data() + 1, decimals - 1);
            if (into_units) carry_into(integer.data(), count);
        }
    }

    const char *first = integer[0] == '0' ? integer.data() + 1 : integer.data();
    text = put(text, first, count + 1 - static_cast<std::size_t>(first - integer.data()));
    if (decimals > 0) {
        *text++ = '.';
        text = put(text, places.data() + 1, decimals);
    }
    *text = '\0';
}

}  // namespace vexa::numeric
