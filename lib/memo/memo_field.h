// The 10-byte memo field of a data record: the number of a memo's first
// block in decimal, right-aligned with blanks on the left.
#ifndef VEXA_MEMO_MEMO_FIELD_H
#define VEXA_MEMO_MEMO_FIELD_H

#include <cstdint>
#include <optional>

namespace vexa::memo {

enum class FieldError { not_a_number, too_large };

struct FieldValue {
    int32_t block = 0;
    std::optional<FieldError> error;
};

// Reads the block number: blanks are skipped wherever they stand, every other
// byte must be a digit, ten blanks read as block 0.  A number past the largest
// block number (2^31 - 1) is refused rather than wrapped onto another memo.
FieldValue read_field(const char *field);

// Ten blanks.
void blank_field(char *field);

// Writes block (>= 0) right-aligned into the 10 bytes, blanks on the left.
void write_field(int32_t block, char *field);

}  // namespace vexa::memo

#endif
