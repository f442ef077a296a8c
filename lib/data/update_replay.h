// Undoing, at open, an update flush whose in-place write a kill interrupted.
#ifndef VEXA_DATA_UPDATE_REPLAY_H
#define VEXA_DATA_UPDATE_REPLAY_H

#include <cstdint>

#include "data/move_replay.h"
#include "frame/descriptor.h"

namespace vexa::data {

// Acts on an open journal of the undo kind: one whose record is cancelled
// (its write in place ended) or not whole (its write in place never started)
// is removed; a whole one has its saved
// bytes written back over the range, the file cut back to its length before
// if the write had extended it, the file synced, the journal removed and its
// directory synced; `file` then shows the length.  A failure keeps the
// journal and sets vxopen's detail (208, 209, 211, 213, 214, 216).
[[nodiscard]] int16_t replay_undo(Descriptor &journal_fd, const char *journal, OpenedFile &file);

}  // namespace vexa::data

#endif
