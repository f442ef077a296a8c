// Rewriting a run of records in place so that a kill inside the write cannot
// cost their last flushed version (data/update_journal.h).
#ifndef VEXA_DATA_UPDATE_WRITE_H
#define VEXA_DATA_UPDATE_WRITE_H

#include <cstdint>

#include "data/data_table.h"

namespace vexa::data {

// How an update write ended: written, or failed (bad_offset: an offset the
// system refused).  A failure with e.journal_live unset left the file holding
// the old or the new version of the range and no journal: the records may be
// written again.  With e.journal_live and e.undo_pending set, the journal
// stays beside the file, the next vxopen puts the old bytes back, and the
// handle must write nothing more.
enum class UpdateOutcome { written, bad_offset, failed };

// Writes n bytes at `at` over existing records.  A write inside one page is
// one positioned write.  One that crosses a page boundary is guarded: the old
// bytes read (one positioned read), saved to the journal (synced with its
// directory under _vexasync), the write made, the journal closed, the file
// synced (under _vexasync), the journal removed (and its directory synced).
// A failure before the write in place takes the journal away again; one of
// the write in place, or after it, leaves the journal (e.journal_live).
[[nodiscard]] UpdateOutcome write_update(vxDATA &e, const uint8_t *bytes, int32_t n, int64_t at);

}  // namespace vexa::data

#endif
