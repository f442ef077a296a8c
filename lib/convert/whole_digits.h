// The exact decimal digits of a whole double.
#ifndef VEXA_CONVERT_WHOLE_DIGITS_H
#define VEXA_CONVERT_WHOLE_DIGITS_H

#include <cstddef>

namespace vexa::numeric {

// A finite double has at most 309 integer digits.
inline constexpr std::size_t kMostWholeDigits = 309;

// Writes the digits of whole (finite, whole-numbered, at least 1) in reading
// order, without a NUL, into digits (kMostWholeDigits bytes); returns how many.
[[nodiscard]] std::size_t whole_digits(double whole, char *digits);

}  // namespace vexa::numeric

#endif
