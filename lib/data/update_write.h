// Rewriting a run of records in place so that a kill inside the write cannot
// cost their last flushed version (data/update_journal.h).
#ifndef VEXA_DATA_UPDATE_WRITE_H
#define VEXA_DATA_UPDATE_WRITE_H

#include <cstdint>

#include "data/data_table.h"

namespace vexa::data {

// How an update write ended: written, or failed (bad_offset: an offset the
// system refused).  A failure with e.journal_live unset left the file holding
// the old or the new version of the range and no live journal record: the
// records may be written again.  With e.journal_live and e.undo_pending set,
// the journal stays beside the file, the next vxopen puts the old bytes back,
// and the handle must write nothing more.
enum class UpdateOutcome { written, bad_offset, failed };

// Writes n bytes at `at` over existing records.  A write inside one page is
// one positioned write.  One that crosses a page boundary is guarded: the old
// bytes taken from `old` (what the file holds over the range, or nullptr: one
// positioned read), the journal created if the stretch has none yet (kept
// open in e.undo_fd), the record written at its start (synced, and after the
// creation its directory, under _vexasync), the write made, the file synced
// (under _vexasync), the record cancelled (its check cleared).  A failure before the
// write in place, or of the cancel, takes the journal away again (the handle
// writes no more if it cannot); one of the write in place or of the file's
// sync leaves the record live (e.journal_live).
[[nodiscard]] UpdateOutcome write_update(vxDATA &e, const uint8_t *bytes, int32_t n, int64_t at,
                                         const uint8_t *old);

// Keeps the bytes of a freshly loaded buffer that is about to be changed,
// when its write will cross a page (old_image): the flush then takes the
// journal's old bytes from there instead of reading them back.
void keep_old_image(vxDATA &e);

// How ending the stretch's journal went: done (or there was none), its
// removal failed (it stays open, cancelled, and the next end tries again), or
// under _vexasync the directory sync after the removal failed.
enum class JournalEnd { done, remove, sync_directory };

// Removes the stretch's update journal at vxflush and vxclose, after the
// file's own sync: it holds no live record by then.
[[nodiscard]] JournalEnd end_update_journal(vxDATA &e);

// Frees the journal's name for a record move, whose journal has the same
// name: false when the update journal cannot be removed (the move must not
// begin).
[[nodiscard]] bool free_journal_name(vxDATA &e);

// Closes the stretch's update journal without removing it (vxclose, once its
// outcome is settled).
void close_update_journal(vxDATA &e);

}  // namespace vexa::data

#endif
