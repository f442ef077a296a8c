// Finishing, at open, a record move that was interrupted.
#ifndef VEXA_DATA_MOVE_REPLAY_H
#define VEXA_DATA_MOVE_REPLAY_H

#include <cstdint>

namespace vexa::data {

// What the data file's header says, and its length, for the replay to check
// the journal against and to update when it finishes the move.
struct OpenedFile {
    int fd;
    uint16_t recsize;
    uint16_t hdrlen;
    int32_t reccount;
    int64_t filesize;
};

// Looks for the journal beside the file and acts on it: none, or one whose
// header is not whole (nothing was moved yet: it is removed), is SUCCESS with
// the file as it is; otherwise the move is finished as the operation would
// have finished it, the file synced and the journal removed, and `file` shows
// the new count and length.  A failure keeps the journal and sets vxopen's
// detail (208 to 215).
[[nodiscard]] int16_t replay_move(const char *journal, OpenedFile &file);

}  // namespace vexa::data

#endif
