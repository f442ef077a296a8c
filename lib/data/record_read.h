// What the keyed reads of the index family need from the data family: the
// open-entry test and the directed record read behind vxgetr.
#ifndef VEXA_DATA_RECORD_READ_H
#define VEXA_DATA_RECORD_READ_H

#include <cstdint>

#include "vexa.h"

namespace vexa::data {

// Which neighbours a buffer load takes around the record asked for: the
// following records (forward) or the preceding ones (backward).
enum class Direction { forward, backward };

// Whether dbffd designates a data file entry in use (its mode is not 0).  No
// detail number is set; callers report their own.
[[nodiscard]] bool is_open(const vxDATA *dbffd);

// Reads record recno into record (record length - 1 bytes) and its deletion
// state into *status (0 active, 1 deleted), loading the record buffer in the
// given direction when the record is not in it.  Runs the full handle check.
// Returns SUCCESS, v_ERROR, v_BADREC (401) or v_WTFAIL.
[[nodiscard]] int16_t readrec(vxDATA *dbffd, int32_t recno, Direction direction, char *record,
                              uint8_t *status);

}  // namespace vexa::data

#endif
