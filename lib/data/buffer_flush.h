// Writing a data file's record buffer out.
#ifndef VEXA_DATA_BUFFER_FLUSH_H
#define VEXA_DATA_BUFFER_FLUSH_H

#include <cstdint>

#include "data/data_table.h"

namespace vexa::data {

// Writes what the buffer holds pending and empties it; a read buffer is left
// as it is.  Returns SUCCESS, v_ERROR, v_WTFAIL or 12 with the detail set.  A
// failure keeps what is pending for the next flush to write again, unless
// writing it again is not safe: a removal, an insertion whose move has begun
// (its journal finishes it at the next vxopen), a damaged mode.
[[nodiscard]] int16_t flush(vxDATA &e);

// The flush that other record operations start: any failure becomes v_WTFAIL,
// the flush's detail standing.
[[nodiscard]] int16_t flush_for_operation(vxDATA &e);

}  // namespace vexa::data

#endif
