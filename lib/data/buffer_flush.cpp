// Writing the record buffer out according to its mode, then the record count.
#include <algorithm>
#include <cstdio>

#include "data/buffer_flush.h"
#include "data/dbf_format.h"
#include "data/record_move.h"
#include "data/update_write.h"
#include "frame/frame.h"
#include "frame/seam.h"

namespace vexa::data {
namespace {

// A failed flush keeps what the buffer holds whenever writing it again is
// safe, so that records reported added or changed reach the file with a
// later flush (or that flush, or the close, fails too).  Appends and changes
// land where they land, however often they are written; an insertion is safe
// to write again only while its move has not touched the file.  A removal's
// buffer holds nothing but the failed removal itself; a half-moved file takes
// no more writes (its journal finishes it), and neither does a file whose
// update write failed in place or after it (its journal puts the range back);
// those buffers are given up.
// drop gives the buffer up; keep holds on to it where that is safe.
int16_t drop(vxDATA &e, int16_t status, int16_t detail) {
    freebuf(e);
    return fail(status, detail);
}

int16_t drop(vxDATA &e, int16_t status) {
    freebuf(e);
    return status;
}

int16_t keep(vxDATA &e, int16_t status, int16_t detail) {
    if (e.mode == BUF_REMOVE || e.journal_live) freebuf(e);
    return fail(status, detail);
}

int16_t keep(vxDATA &e, int16_t status) {
    if (e.mode == BUF_REMOVE || e.journal_live) freebuf(e);
    return status;
}

// The records are on disk by now and reccount counts them: however the count
// update goes, they must not be written a second time.
void settle(vxDATA &e) {
    e.firstrec = 0;
    e.nbuf = 0;
    e.hdrdirty = 1;
}

// The detail of the positioning that a positioned write of the buffer's bytes
// replaces: behind the last record, the insertion point the move opened (the
// move's closing positioning), or the buffer's first record.
int16_t positioning_detail(int mode) {
    switch (mode) {
    case BUF_APPEND: return 1201;
    case BUF_INSERT: return 1216;
    default: return 1203;
    }
}

}  // namespace

int16_t flush(vxDATA &e) {
    // The loaded bytes kept for the journal serve this flush only: once it has
    // written, or failed part way, they may no longer be what the file holds.
    const int64_t image_at = e.old_image_at;
    e.old_image_at = -1;
    if (e.nbuf == 0) return SUCCESS;
    // A half-moved file waits for the next vxopen to finish its move, and a
    // torn update for it to put the range back: records written now would
    // land on bytes that the replay rewrites.
    if (e.journal_live && e.mode != BUF_READ) return drop(e, v_WTFAIL, 1207);
    const int fd = e.fd;
    const int64_t length = int64_t{e.nbuf} * e.recsize;
    int64_t written = length;
    switch (e.mode) {
    case BUF_APPEND: {
        const int64_t behind = record_offset(e, int64_t{e.reccount} + 1);
        // Behind the end of a file shorter than its count, new records would
        // leave a hole of records that were never written.
        if (behind > e.filesize) return drop(e, v_ERROR, 1201);
        // The end mark goes out with the records; perbuf leaves room for it.
        e.buffer[length] = static_cast<char>(dbf::kEndMark);
        written = length + 1;
        break;
    }
    case BUF_INSERT: {
        // The moves take their places explicitly; this positioning stays as
        // the check that the records' start can be reached at all.
        if (sys::seek(fd, e.hdrlen, SEEK_SET) != e.hdrlen) return keep(e, v_ERROR, 1202);
        const int64_t tail = (int64_t{e.reccount} - e.firstrec + 1) * e.recsize + 1;
        // Records missing from a file shorter than its count cannot be
        // moved, however often it is tried: the insertion is given up.
        if (e.filesize - record_offset(e, e.firstrec) < tail - 1) return drop(e, v_ERROR, 1212);
        const int16_t moved = opengap(e, record_offset(e, e.firstrec), tail);
        // Unjournalled (the benchmark's switch), a failed move may have
        // touched the file without leaving a trace.
        if (moved != SUCCESS) return move_settings().journal ? keep(e, moved) : drop(e, moved);
        break;
    }
    case BUF_UPDATE: break;
    case BUF_REMOVE: {
        const int64_t last = int64_t{e.firstrec} - 1 + e.nbuf;
        if (sys::seek(fd, e.hdrlen, SEEK_SET) != e.hdrlen) return drop(e, v_ERROR, 1204);
        const int64_t tail = (int64_t{e.reccount} - last) * e.recsize + 1;
        const int16_t moved = closegap(e, record_offset(e, last + 1), tail);
        if (moved != SUCCESS) return drop(e, moved);
        written = 0;
        break;
    }
    case BUF_READ: return SUCCESS;
    default: return drop(e, v_ERROR, 1205);
    }

    // From here on an insertion has moved the file: it is never moved again.
    const bool retry_safe = e.mode != BUF_INSERT;
    if (written > 0) {
        const int64_t at = e.mode == BUF_APPEND ? record_offset(e, int64_t{e.reccount} + 1)
                                                : record_offset(e, e.firstrec);
        if (e.mode == BUF_UPDATE) {
            // Rewritten in place: a write that a kill could tear is guarded
            // by the journal; a failure that left the journal behind sets
            // journal_live, and keep then gives the buffer up.
            const auto *bytes = reinterpret_cast<const uint8_t *>(e.buffer.get());
            const bool held = image_at == at && e.old_image_length == written;
            const auto *old = held ? reinterpret_cast<const uint8_t *>(old_image(e)) : nullptr;
            switch (write_update(e, bytes, static_cast<int32_t>(written), at, old)) {
            case UpdateOutcome::written: break;
            case UpdateOutcome::bad_offset: return keep(e, v_ERROR, 1203);
            case UpdateOutcome::failed: return keep(e, v_WTFAIL, 1206);
            }
            e.filesize = std::max(e.filesize, at + written);
            settle(e);
            return SUCCESS;
        }
        const int32_t put = longwrite_at(fd, e.buffer.get(), static_cast<int32_t>(written), at);
        // A refused offset is the positioning step failing, told apart by mode.
        if (put == sys::kBadOffset) {
            if (retry_safe) return keep(e, v_ERROR, positioning_detail(e.mode));
            return drop(e, v_ERROR, positioning_detail(e.mode));
        }
        if (put != written) {
            if (retry_safe) return keep(e, v_WTFAIL, 1206);
            return drop(e, v_WTFAIL, 1206);
        }
        e.filesize = std::max(e.filesize, at + written);
    }

    const int32_t count_after = e.reccount + (e.mode == BUF_REMOVE ? -e.nbuf : e.nbuf);
    uint8_t count[dbf::kCountWidth];
    putlong(count_after, count);
    const int64_t put = sys::write_at(fd, count, dbf::kCountWidth, dbf::kCountOffset);
    // The records are written: they are counted in memory whatever the count
    // write does, and a failed one is made good by the close (or, for a
    // half-moved file, by the next vxopen).
    e.reccount = count_after;
    settle(e);
    if (put == sys::kBadOffset) return fail(v_ERROR, 11207);
    if (put != dbf::kCountWidth) return fail(v_WTFAIL, 11208);
    // A removal ends in vxrmvr, which cuts the file before the journal goes.
    if (e.mode == BUF_INSERT) {
        switch (finish_move(e)) {
        case FinishStep::none: break;
        case FinishStep::sync: return fail(v_WTFAIL, 1217);
        case FinishStep::remove: return fail(v_WTFAIL, 1218);
        case FinishStep::sync_directory: return fail(v_WTFAIL, 1219);
        }
    }
    return SUCCESS;
}

int16_t flush_for_operation(vxDATA &e) { return flush(e) == SUCCESS ? SUCCESS : v_WTFAIL; }

}  // namespace vexa::data

// Under _vexasync the flush ends with a sync of whatever reached the file
// since the last one, the writes of operations that flushed on their own and
// of vxrmvr included, so that what vxflush reports written is on the device.
// Then the stretch's update journal goes (its directory synced under
// _vexasync): a completed vxflush leaves no side file.
extern "C" int16_t vxflush(vxDATA *dbffd) {
    vxDATA *e = vexa::data::chkdbf(dbffd);
    if (e == nullptr) return v_ERROR;
    if (const int16_t status = vexa::data::flush(*e)) return status;
    // A failed update's journal puts its range back at the next vxopen: the
    // changes so far are not written, even with nothing waiting.
    if (e->undo_pending) return vexa::fail(v_WTFAIL, 1207);
    if (!vexa::make_durable(e->fd)) return vexa::fail(v_WTFAIL, 1209);
    switch (vexa::data::end_update_journal(*e)) {
    case vexa::data::JournalEnd::done: break;
    case vexa::data::JournalEnd::remove: return vexa::fail(v_WTFAIL, 1208);
    case vexa::data::JournalEnd::sync_directory: return vexa::fail(v_WTFAIL, 1209);
    }
    return SUCCESS;
}
