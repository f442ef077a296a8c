#include "memo/memo_field.h"

#include <cstring>

#include "memo/dbt_format.h"

namespace vexa::memo {

FieldValue read_field(const char *field) {
    int64_t value = 0;
    for (int i = 0; i < dbt::kFieldWidth; ++i) {
        const char c = field[i];
        if (c == ' ') continue;
        if (c < '0' || c > '9') return {0, FieldError::not_a_number};
        value = value * 10 + (c - '0');
    }
    // Ten digits stay well inside 64 bits.  Tested once at the end: only ten
    // digits can pass the largest block number, so no byte follows the one
    // that passes it and a test after each step would give the same answer.
    if (value > dbt::kLastBlock) return {0, FieldError::too_large};
    return {static_cast<int32_t>(value), std::nullopt};
}

void blank_field(char *field) { std::memset(field, ' ', dbt::kFieldWidth); }

void write_field(int32_t block, char *field) {
    auto value = static_cast<uint32_t>(block);
    int at = dbt::kFieldWidth - 1;
    do {
        field[at--] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at >= 0);
}

}  // namespace vexa::memo
