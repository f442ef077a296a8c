// Decimal text to and from the doubles of numeric keys.
#ifndef VEXA_CONVERT_NUMERIC_TEXT_H
#define VEXA_CONVERT_NUMERIC_TEXT_H

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vexa::numeric {

// The library's one tenth: one unit in the last place below the double
// nearest to 0.1.  Keys already stored were made with it, so the fractions of
// new keys must be made with it too or equal texts would stop finding them.
inline constexpr double kTenth = std::bit_cast<double>(UINT64_C(0x3FB9999999999999));

// Most decimals a text can ask for; a larger request means 2.
inline constexpr unsigned kMaxDecimals = 59;
inline constexpr unsigned kDefaultDecimals = 2;

// The longest text format() writes, NUL included: a sign, 63 integer digits,
// the point, 59 decimals and the NUL.
inline constexpr std::size_t kLongestText = 1 + 63 + 1 + kMaxDecimals + 1;

// Reads [blanks][sign][digits][.digits] and ignores whatever follows; a text
// with no digits is 0.  A value beyond the range of a double is infinite.
[[nodiscard]] double parse(const char *text);

// Writes value with the given number of decimals (at most kMaxDecimals),
// rounded half up on the generated digits, and a NUL; never more than
// kLongestText bytes.  Magnitudes of 10^62 and more are written as a mantissa
// with the decimals and an exponent ("1.50E+62"); infinities as "inf" and
// "-inf", and not-a-number as "nan".
void format(double value, unsigned decimals, char *text);

}  // namespace vexa::numeric

#endif
