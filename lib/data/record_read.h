// The directed record read behind vxgetr, which the keyed reads of the index
// family share.
#ifndef VEXA_DATA_RECORD_READ_H
#define VEXA_DATA_RECORD_READ_H

#include <cstdint>

#include "vexa.h"

namespace vexa::data {

// Which neighbours a buffer load takes around the record asked for: the
// following records (forward) or the preceding ones (backward).
enum class Direction { forward, backward };

// Reads record recno into record (record length - 1 bytes) and its deletion
// state into *status (0 active, 1 deleted), loading the record buffer in the
// given direction when the record is not in it.  Runs the full handle check.
// Returns SUCCESS, v_ERROR, v_BADREC (401) or v_WTFAIL.
[[nodiscard]] int16_t readrec(vxDATA *dbffd, int32_t recno, Direction direction, char *record,
                              uint8_t *status);

}  // namespace vexa::data

#endif
