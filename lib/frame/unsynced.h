// Which descriptors the library has written to since it last synced them.
//
// A durable flush or close syncs a file only when something was written to it
// since its last sync: a flush after only reads costs no sync.  Noting happens
// in the seam's own wrappers (write, write_at, truncate), so no write of any
// file kind can slip past; a sync that succeeds, a close, and a create or open
// that hands the number out afresh forget the descriptor.
#ifndef VEXA_FRAME_UNSYNCED_H
#define VEXA_FRAME_UNSYNCED_H

namespace vexa::sys {

void note_unsynced(int fd);
void forget_unsynced(int fd);
[[nodiscard]] bool is_unsynced(int fd);

}  // namespace vexa::sys

#endif
