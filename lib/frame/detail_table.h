// The table of every detail number the library sets, compiled from
// detail_table.def: the number, the status that goes with it and its text.
#ifndef VEXA_FRAME_DETAIL_TABLE_H
#define VEXA_FRAME_DETAIL_TABLE_H

#include <cstdint>
#include <span>

namespace vexa {

struct DetailText {
    int16_t number;
    int16_t status;
    const char *routine;
    const char *text;
};

// All rows, in ascending order of number.
std::span<const DetailText> detail_table();

// The row of `number`, or nullptr when the library never sets it.
const DetailText *find_detail(int16_t number);

// The general meaning of a status, or nullptr for a value no call returns.
const char *status_text(int16_t status);

}  // namespace vexa

#endif
