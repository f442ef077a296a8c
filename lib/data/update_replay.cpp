// Putting back, at open, the records an interrupted update flush was
// rewriting: the file is then as the last completed flush left it there.
// Like the move replay it always syncs: it runs rarely, and what it restored
// must not come undone.
#include "data/update_journal.h"
#include "data/update_replay.h"
#include "frame/frame.h"
#include "frame/seam.h"

namespace vexa::data {
namespace {

int16_t discard(Descriptor &journal_fd, const char *journal) {
    sys::close_quietly(journal_fd.release());
    if (sys::remove(journal) != 0) return fail(v_WTFAIL, 214);
    return SUCCESS;
}

}  // namespace

int16_t replay_undo(Descriptor &journal_fd, const char *journal, OpenedFile &file) {
    // A whole record is never larger than this: one read takes it, and a
    // longer file past it is not looked at.
    uint8_t work[kUndoHeader + kMaxUndo];
    const int64_t got = sys::read_at(journal_fd.get(), work, sizeof work, 0);
    if (got < 0) return fail(v_ERROR, 208);
    if (got < kUndoHeader) return discard(journal_fd, journal);
    // A cancelled record's write in place ended: nothing to undo, and its
    // bytes may be older than what later flushes wrote over the range.
    if (is_cancelled(work)) return discard(journal_fd, journal);
    const int64_t saved = claimed_saved(work);
    UndoRecord undo;
    if (saved < 0 || saved > kMaxUndo || got < kUndoHeader + saved || !read_undo_header(work, &undo))
        return discard(journal_fd, journal);
    if (!undo_fits(undo, file.recsize, file.hdrlen, file.filesize)) return fail(v_ERROR, 209);

    if (undo.saved > 0 && sys::write_at(file.fd, work + kUndoHeader, undo.saved, undo.offset) != undo.saved)
        return fail(v_WTFAIL, 211);
    if (file.filesize > undo.old_length) {
        if (sys::truncate(file.fd, undo.old_length) != 0) return fail(v_WTFAIL, 216);
        file.filesize = undo.old_length;
    }
    if (sys::sync(file.fd) != 0) return fail(v_WTFAIL, 213);
    sys::close_quietly(journal_fd.release());
    if (sys::remove(journal) != 0) return fail(v_WTFAIL, 214);
    if (sys::sync_directory(journal) != 0) return fail(v_WTFAIL, 213);
    return SUCCESS;
}

}  // namespace vexa::data
