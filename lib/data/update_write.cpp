// The guarded in-place write of an update flush, and the journal that the
// crossing flushes of one stretch share.
//
// Why a kill at any point leaves the range as it was or as written:
//
// - Only the newest crossing flush can be torn.  Flushes run one after the
//   other, each write in place ends before the next flush begins, and a write
//   inside one page cannot be torn at all; so at a kill at most one write in
//   place is unfinished, that of the flush in progress.
// - Until that flush's record is whole, nothing in place has been touched,
//   and the next vxopen finds no live record: the journal holds the previous
//   flush's cancelled record, the new one torn over it (no mix of the two
//   passes the check, data/update_journal.h), or the new one cut short.  Any
//   of them means nothing to undo.
// - Once it is whole, the next vxopen writes the saved bytes back, which is
//   right whatever the write in place did (nothing, part, all).
// - Once the write in place has ended (under _vexasync, once the file is
//   synced), the record is cancelled.  A record left live after that would
//   put its bytes back at the next vxopen over whatever later flushes wrote
//   to the range, and cut off what they appended: so no flush returns with a
//   live record, and a cancel that fails takes the journal away, or else the
//   handle writes no more.
//
// The journal's name is the record move journal's too: a move of the stretch
// removes the update journal before it creates its own (free_journal_name).
#include <algorithm>
#include <cstring>

#include "data/update_journal.h"
#include "data/update_write.h"
#include "frame/frame.h"
#include "frame/seam.h"

namespace vexa::data {
namespace {

// The journal's live record stays beside the file for the next vxopen to act
// on; its descriptor is of no more use.
void stay(vxDATA &e) {
    sys::close_quietly(e.undo_fd);
    e.undo_fd = -1;
    e.journal_live = true;
    e.undo_pending = true;
}

// A journal whose record must not be acted on (it guards no write yet, or a
// write that ended and whose cancel failed) is taken away; if it cannot be,
// it may be whole and would write its bytes back at the next vxopen over
// whatever the handle wrote later: the handle then writes no more.
void discard(vxDATA &e) {
    const int saved_errno = sys::failed_call_errno;
    if (sys::remove(e.journal) != 0) {
        stay(e);
    } else {
        sys::close_quietly(e.undo_fd);
        e.undo_fd = -1;
    }
    // The step that failed is the one to report, not the cleanup's.
    sys::failed_call_errno = saved_errno;
}

}  // namespace

UpdateOutcome write_update(vxDATA &e, const uint8_t *bytes, int32_t n, int64_t at, const uint8_t *old) {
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
    if (undo.saved > 0 && old != nullptr) {
        std::memcpy(work + kUndoHeader, old, static_cast<std::size_t>(undo.saved));
    } else if (undo.saved > 0) {
        const int64_t got = sys::read_at(e.fd, work + kUndoHeader, undo.saved, at);
        if (got == sys::kBadOffset) return UpdateOutcome::bad_offset;
        if (got != undo.saved) return UpdateOutcome::failed;
    }
    write_undo_header(undo, work);

    const bool durable = _vexasync != 0;
    const bool fresh = e.undo_fd < 0;
    if (fresh) {
        e.undo_fd = sys::create(e.journal);
        if (e.undo_fd < 0) return UpdateOutcome::failed;
    }
    const int64_t record = kUndoHeader + undo.saved;
    if (sys::write_at(e.undo_fd, work, record, 0) != record ||
        (durable && (sys::sync(e.undo_fd) != 0 || (fresh && sys::sync_directory(e.journal) != 0)))) {
        discard(e);
        return UpdateOutcome::failed;
    }

    const int32_t put = longwrite_at(e.fd, bytes, n, at);
    // From here the record stays live on any failure: the range may be torn,
    // and only the next vxopen can put it back.
    if (put != n) {
        stay(e);
        return put == sys::kBadOffset ? UpdateOutcome::bad_offset : UpdateOutcome::failed;
    }
    // Under _vexasync the records are on the device before the record that
    // guards them goes: a power loss cannot find the range torn and no record.
    if (durable && sys::sync(e.fd) != 0) {
        stay(e);
        return UpdateOutcome::failed;
    }
    // The records are in place: the record is cancelled, or else taken away.
    // Either way they stay; a cancel that failed still fails the flush, which
    // keeps them waiting, and the next flush writes them again.
    static constexpr uint8_t kCleared[kCancelWidth] = {};
    if (sys::write_at(e.undo_fd, kCleared, kCancelWidth, kCancelAt) != kCancelWidth) {
        discard(e);
        return UpdateOutcome::failed;
    }
    return UpdateOutcome::written;
}

void keep_old_image(vxDATA &e) {
    e.old_image_at = -1;
    const int64_t at = record_offset(e, e.firstrec);
    const int64_t n = int64_t{e.nbuf} * e.recsize;
    if (!e.buffer || !crosses_page(at, n) || n > e.bufsize) return;
    std::memcpy(old_image(e), e.buffer.get(), static_cast<std::size_t>(n));
    e.old_image_at = at;
    e.old_image_length = static_cast<int32_t>(n);
}

JournalEnd end_update_journal(vxDATA &e) {
    if (e.undo_fd < 0) return JournalEnd::done;
    // Removed while still open: should the removal fail, the next end tries
    // again with the journal as it is, cancelled.
    if (sys::remove(e.journal) != 0) return JournalEnd::remove;
    sys::close_quietly(e.undo_fd);
    e.undo_fd = -1;
    if (_vexasync != 0 && sys::sync_directory(e.journal) != 0) return JournalEnd::sync_directory;
    return JournalEnd::done;
}

bool free_journal_name(vxDATA &e) {
    if (e.undo_fd < 0) return true;
    if (sys::remove(e.journal) != 0) return false;
    sys::close_quietly(e.undo_fd);
    e.undo_fd = -1;
    return true;
}

void close_update_journal(vxDATA &e) {
    if (e.undo_fd < 0) return;
    sys::close_quietly(e.undo_fd);
    e.undo_fd = -1;
}

}  // namespace vexa::data
