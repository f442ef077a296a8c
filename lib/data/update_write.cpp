// The guarded in-place write of an update flush.
//
// Why a kill at any point leaves the range as it was or as written: until the
// journal's record is whole, nothing in place has been touched, and the next
// vxopen throws a torn record away; once it is whole, the next vxopen writes
// the saved bytes back, which is right whatever the write in place did
// (nothing, part, all).  The journal goes only after the write has ended
// (under _vexasync, after the file is synced), so a journal whose removal
// was not reached restores the state before a flush that never returned.
#include <algorithm>

#include "data/update_journal.h"
#include "data/update_write.h"
#include "frame/frame.h"
#include "frame/seam.h"

namespace vexa::data {
namespace {

// The journal stays beside the file for the next vxopen to act on.
void stay(vxDATA &e) {
    e.journal_live = true;
    e.undo_pending = true;
}

// A journal that guarded nothing yet is taken away; if it cannot be, it may
// be whole and would write its bytes back at the next vxopen over whatever
// the handle wrote later: the handle then writes no more.
void discard(vxDATA &e, int journal_fd) {
    const int saved_errno = sys::failed_call_errno;
    sys::close_quietly(journal_fd);
    if (sys::remove(e.journal) != 0) stay(e);
    // The step that failed is the one to report, not the cleanup's.
    sys::failed_call_errno = saved_errno;
}

}  // namespace

UpdateOutcome write_update(vxDATA &e, const uint8_t *bytes, int32_t n, int64_t at) {
    if (!crosses_page(at, n)) {
        const int32_t put = longwrite_at(e.fd, bytes, n, at);
        if (put == sys::kBadOffset) return UpdateOutcome::bad_offset;
        return put == n ? UpdateOutcome::written : UpdateOutcome::failed;
    }
    // The record buffer is at most kMaxUndo bytes: room on the stack, so the
    // write needs no allocation.
    uint8_t work[kUndoHeader + kMaxUndo];
    if (n > kMaxUndo) return UpdateOutcome::failed;
    UndoRecord undo;
    undo.offset = at;
    undo.saved = std::clamp<int64_t>(e.filesize - at, 0, n);
    undo.old_length = e.filesize;
    undo.recsize = e.recsize;
    undo.hdrlen = e.hdrlen;
    if (undo.saved > 0) {
        const int64_t got = sys::read_at(e.fd, work + kUndoHeader, undo.saved, at);
        if (got == sys::kBadOffset) return UpdateOutcome::bad_offset;
        if (got != undo.saved) return UpdateOutcome::failed;
    }
    write_undo_header(undo, work);

    const bool durable = _vexasync != 0;
    const int journal_fd = sys::create(e.journal);
    if (journal_fd < 0) return UpdateOutcome::failed;
    const int64_t record = kUndoHeader + undo.saved;
    if (sys::write_at(journal_fd, work, record, 0) != record ||
        (durable && (sys::sync(journal_fd) != 0 || sys::sync_directory(e.journal) != 0))) {
        discard(e, journal_fd);
        return UpdateOutcome::failed;
    }

    const int32_t put = longwrite_at(e.fd, bytes, n, at);
    sys::close_quietly(journal_fd);
    // From here the journal stays on any failure: the range may be torn, and
    // only the next vxopen can put it back.
    if (put != n) {
        stay(e);
        return put == sys::kBadOffset ? UpdateOutcome::bad_offset : UpdateOutcome::failed;
    }
    if (durable && sys::sync(e.fd) != 0) {
        stay(e);
        return UpdateOutcome::failed;
    }
    if (sys::remove(e.journal) != 0) {
        stay(e);
        return UpdateOutcome::failed;
    }
    // The records are in place and the journal is gone; only the removal's
    // durability is in doubt, and writing the records again is harmless.
    if (durable && sys::sync_directory(e.journal) != 0) return UpdateOutcome::failed;
    return UpdateOutcome::written;
}

}  // namespace vexa::data
