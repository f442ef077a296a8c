// Whole numbers up to 2^1024 held exactly in 32-bit limbs and divided down by
// 10^9, nine digits a pass.  Dividing the double itself by 10.0 goes wrong
// above 2^53, where v / 10 rounds and v - 10 * q can leave a "digit" of -2 or
// 12; the limbs keep every digit exact.  At most 35 passes over 33 limbs, on
// the stack.
#include "convert/whole_digits.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace vexa::numeric {

std::size_t whole_digits(double whole, char *digits) {
    int exponent = 0;
    const double fraction = std::frexp(whole, &exponent);  // whole = fraction * 2^exponent
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int shift = exponent - 53;

    std::array<uint32_t, 33> limbs{};  // 1024 bits and room for the top of the mantissa
    std::size_t used = 0;
    if (shift <= 0) {
        mantissa >>= -shift;  // whole: the bits shifted out are zero
        limbs[0] = static_cast<uint32_t>(mantissa);
        limbs[1] = static_cast<uint32_t>(mantissa >> 32);
        used = 2;
    } else {
        const auto at = static_cast<std::size_t>(shift / 32);
        const int bit = shift % 32;
        limbs[at] = static_cast<uint32_t>(mantissa << bit);
        limbs[at + 1] = static_cast<uint32_t>(mantissa >> (32 - bit));
        limbs[at + 2] = bit == 0 ? 0 : static_cast<uint32_t>(mantissa >> (64 - bit));
        used = at + 3;
    }
    while (used > 0 && limbs[used - 1] == 0) --used;

    constexpr uint64_t kNineDigits = 1000000000;
    char reversed[kMostWholeDigits + 9];
    std::size_t count = 0;
    while (used > 0) {
        uint64_t rest = 0;
        for (std::size_t i = used; i-- > 0;) {
            const uint64_t current = rest << 32 | limbs[i];
            limbs[i] = static_cast<uint32_t>(current / kNineDigits);
            rest = current % kNineDigits;
        }
        while (used > 0 && limbs[used - 1] == 0) --used;
        for (int k = 0; k < 9; ++k, rest /= 10) reversed[count++] = static_cast<char>('0' + rest % 10);
    }
    while (count > 1 && reversed[count - 1] == '0') --count;  // the last pass's leading zeros
    for (std::size_t i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
    return count;
}

}  // namespace vexa::numeric
