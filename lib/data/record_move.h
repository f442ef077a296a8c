// Moving the records behind an insertion or removal point, in place.
#ifndef VEXA_DATA_RECORD_MOVE_H
#define VEXA_DATA_RECORD_MOVE_H

#include <cstdint>

namespace vexa::data {

// Moves the tail of tail bytes starting at start up by distance, last piece
// first, with positioned transfers: the file's position is not kept.  0, v_ERROR, v_WTFAIL or 12.
// The tail's last byte is the end mark; the file's length (updated here) shows
// whether it is there.
[[nodiscard]] int16_t opengap(int fd, int64_t start, int64_t tail, int64_t distance, int64_t &filesize);

// Moves the tail of tail bytes starting at start down by distance, first piece
// first, with positioned transfers, and leaves the file positioned at start.  0, v_ERROR, v_WTFAIL or 12.
[[nodiscard]] int16_t closegap(int fd, int64_t start, int64_t tail, int64_t distance, int64_t filesize);

}  // namespace vexa::data

#endif
