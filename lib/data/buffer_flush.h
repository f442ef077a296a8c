// Writing a data file's record buffer out, and the record moves that inserts
// and removals need.
#ifndef VEXA_DATA_BUFFER_FLUSH_H
#define VEXA_DATA_BUFFER_FLUSH_H

#include <cstdint>

#include "data/data_table.h"

namespace vexa::data {

// Writes what the buffer holds pending and empties it; a read buffer is left
// as it is.  Returns SUCCESS, v_ERROR, v_WTFAIL or 12 with the detail set.  A
// failure releases the buffer, except a failed count update, after which the
// records are on disk and the buffer is only emptied.
[[nodiscard]] int16_t flush(vxDATA &e);

// The flush that other record operations start: any failure becomes v_WTFAIL,
// the flush's detail standing, and the buffer is released.
[[nodiscard]] int16_t flush_for_operation(vxDATA &e);

// Moves the tail of tail bytes starting at start up by distance, last piece
// first, and leaves the file positioned at start.  0, v_ERROR, v_WTFAIL or 12.
// The tail's last byte is the end mark; the file's length (updated here) shows
// whether it is there.
[[nodiscard]] int16_t opengap(int fd, int64_t start, int64_t tail, int64_t distance, int64_t &filesize);

// Moves the tail of tail bytes starting at start down by distance, first piece
// first, and leaves the file positioned at start.  0, v_ERROR, v_WTFAIL or 12.
[[nodiscard]] int16_t closegap(int fd, int64_t start, int64_t tail, int64_t distance, int64_t filesize);

// The size as callers see it: records in the file plus those waiting in an
// append or insert buffer, minus those a removal buffer names.
[[nodiscard]] int16_t dbfsize(const vxDATA &e, int64_t *size);

}  // namespace vexa::data

#endif
