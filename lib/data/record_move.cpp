// Moving the records behind an insertion or removal point, in place, through
// one transfer buffer taken for the move and given back after it, each piece
// logged in the journal before it is written in place.
//
// Why a kill at any point leaves a file that the next vxopen finishes (the
// replay redoes the last whole piece record and carries on from the piece
// after it; see data/move_replay.cpp):
//
// - The destinations of the pieces tile the moved tail without overlapping,
//   and no destination touches the source of a later piece: an insertion
//   moves up and takes the pieces from the end, so piece k lands at or above
//   the end of piece k+1's source; a removal moves down and takes them from
//   the start, so piece k lands below piece k+1's source.  Until piece k's
//   own write starts, every later piece's source is still in the file.
// - Piece k is logged (its source bytes, where they came from) before its
//   write starts, and piece k+1 is logged only after piece k's write ended.
//   A slot whose check holds is therefore the last piece written or being
//   written, or the one about to be; the other slot holds the piece before
//   it or a torn record of the next one, never a later one.
// - Redoing the piece of the newest whole slot writes its logged bytes over
//   its destination.  Those bytes do not come from the file, so it does not
//   matter what the kill left there: nothing at all, part of the piece (a kill
//   inside the write), all of it (a kill between the write and the next log),
//   or later bytes (the new records written into the gap).  Every piece before
//   it is already in place, and every piece after it still has its source in
//   the file, so carrying on from there moves exactly what the uninterrupted
//   move would have.  A kill inside a replay leaves the same situation again.
// - The new records, the count and the cut that follow are fixed by the
//   journal alone, so writing them again is harmless.
// - A journal whose header is not whole was cut before any in-place write,
//   and so was one with no whole slot: the file is still as before.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/record_move.h"
#include "data/update_write.h"
#include "frame/frame.h"
#include "frame/heap.h"
#include "frame/seam.h"

namespace vexa::data {
namespace {

// The bytes of the tail that the file holds: all of it, or all but a missing
// end mark (files written elsewhere do not always end in one); -1 when records
// are missing, so a move never runs on over bytes that are not there.
int64_t present(int64_t start, int64_t tail, int64_t filesize) {
    const int64_t have = filesize - start;
    if (have >= tail) return tail;
    return have == tail - 1 ? have : -1;
}

// The piece size for a tail: at most the setting (the durable one under
// _vexasync), never more than the tail, so a short move takes only what it
// moves.
int64_t piece_for(int64_t tail) {
    const MoveSettings &settings = move_settings();
    return std::clamp<int64_t>(tail, 1, _vexasync != 0 ? settings.durable_piece : settings.piece);
}

MovePlan plan_for(const vxDATA &e, MoveKind kind, int64_t start, int64_t tail, int64_t distance) {
    MovePlan p;
    p.kind = kind;
    p.start = start;
    p.tail = tail;
    p.distance = distance;
    p.piece = piece_for(tail);
    p.old_length = e.filesize;
    p.old_count = e.reccount;
    p.recsize = e.recsize;
    p.hdrlen = e.hdrlen;
    if (kind == MoveKind::insert) {
        p.new_count = e.reccount + e.nbuf;
        p.payload = static_cast<uint32_t>(distance);
    } else {
        p.new_count = e.reccount - 1;
    }
    return p;
}

// One positioned write that must store every byte: a short one is a failure.
MoveFault write_whole(int fd, const uint8_t *bytes, int64_t n, int64_t at, MoveFault failure) {
    const int64_t put = sys::write_at(fd, bytes, n, at);
    if (put == sys::kBadOffset && failure == MoveFault::write) return MoveFault::write_offset;
    return put == n ? MoveFault::none : failure;
}

// The detail of a failed move: an insertion's (121x) or a removal's (122x).
int16_t report(MoveFault fault, const MoveRun &run, bool insert) {
    const bool first = run.failed_piece == 0;
    switch (fault) {
    case MoveFault::none: return SUCCESS;
    case MoveFault::read_offset:
        if (insert) return fail(v_ERROR, first ? 1211 : 1215);
        return fail(v_ERROR, first ? 1221 : 1225);
    case MoveFault::read: return fail(v_ERROR, insert ? 1212 : 1222);
    case MoveFault::write_offset: return fail(v_ERROR, insert ? 1213 : 1223);
    // A journal that cannot be written or synced fails the move as a piece
    // that cannot be written would.
    case MoveFault::write:
    case MoveFault::journal:
    case MoveFault::sync: break;
    }
    return fail(v_WTFAIL, insert ? 1214 : 1224);
}

// Runs a move of e's file: creates the journal (unless switched off), moves,
// closes the journal.  A move that failed before anything in place was tried
// takes its journal away again, so the entry goes on as if it had not begun.
int16_t run_move(vxDATA &e, const MovePlan &plan) {
    const bool insert = plan.kind == MoveKind::insert;
    HeapBytes work = allocate_bytes(static_cast<std::size_t>(plan.work_size()));
    if (!work) return fail(kNoMemory, insert ? 1210 : 1220);
    auto *bytes = reinterpret_cast<uint8_t *>(work.get());
    MoveRun run;
    run.fd = e.fd;
    run.plan = &plan;
    run.work = bytes;
    run.journal = e.journal;
    run.fresh = true;
    run.durable = _vexasync != 0;
    run.filesize = e.filesize;
    if (move_settings().journal) {
        if (plan.payload > 0) std::memcpy(bytes + kJournalHeader, e.buffer.get(), plan.payload);
        write_header(plan, bytes);
        // The journal's name may still hold the stretch's update journal
        // (cancelled, so nothing is lost with it): it goes first, and while
        // it cannot, the move does not begin.
        if (!free_journal_name(e)) return fail(v_WTFAIL, insert ? 1214 : 1224);
        run.journal_fd = sys::create(e.journal);
        if (run.journal_fd < 0) return fail(v_WTFAIL, insert ? 1214 : 1224);
        e.journal_live = true;
    }
    const MoveFault fault = move_pieces(run, 0);
    if (run.journal_fd >= 0) sys::close_quietly(run.journal_fd);
    e.filesize = run.filesize;
    if (fault == MoveFault::none) return SUCCESS;
    const int saved_errno = sys::failed_call_errno;
    if (e.journal_live && !run.touched && sys::remove(e.journal) == 0) e.journal_live = false;
    // The move's own failure is the one to report, not a cleanup's.
    sys::failed_call_errno = saved_errno;
    return report(fault, run, insert);
}

}  // namespace

MoveSettings &move_settings() {
    static MoveSettings settings;
    return settings;
}

int64_t read_exactly(int fd, uint8_t *to, int64_t n, int64_t at) {
    int64_t got = 0;
    while (got < n) {
        const int64_t r = sys::read_at(fd, to + got, n - got, at + got);
        if (r == sys::kBadOffset) return r;
        if (r <= 0) return -1;
        got += r;
    }
    return got;
}

MoveFault move_pieces(MoveRun &run, int64_t first) {
    const MovePlan &plan = *run.plan;
    const bool logged = run.journal_fd >= 0;
    const uint64_t check = header_check(run.work);
    uint8_t *slot = run.work + kJournalHeader + plan.payload;
    uint8_t *piece = slot + kSlotHead;
    const int64_t pieces = plan.pieces();
    // A move without pieces (a removal of the last record of a file without
    // end mark) still needs its journal for the count and the cut.
    if (logged && pieces == 0 && first == 0) {
        if (write_whole(run.journal_fd, run.work, kJournalHeader + plan.payload, 0, MoveFault::journal) !=
            MoveFault::none)
            return MoveFault::journal;
        if (run.durable && sys::sync(run.journal_fd) != 0) return MoveFault::sync;
        if (run.durable && run.fresh && sys::sync_directory(run.journal) != 0) return MoveFault::sync;
    }
    for (int64_t k = first; k < pieces; ++k) {
        run.failed_piece = k;
        const int64_t size = plan.piece_size(k);
        const int64_t got = read_exactly(run.fd, piece, size, plan.piece_at(k));
        if (got == sys::kBadOffset) return MoveFault::read_offset;
        if (got != size) return MoveFault::read;
        if (logged) {
            // Before a slot is overwritten, the pieces it and the other slot
            // guarded must be on the device: a power loss must not lose a
            // piece written in place whose record is gone.
            if (run.durable && k > first && sys::sync(run.fd) != 0) return MoveFault::sync;
            write_slot_head(plan, check, k, slot);
            // Piece 0 goes out with the header in front of it: one write.
            const bool with_header = k == 0;
            const uint8_t *from = with_header ? run.work : slot;
            const int64_t n = (with_header ? kJournalHeader + plan.payload : 0) + kSlotHead + size;
            const int64_t at = with_header ? 0 : plan.slot_offset(k);
            if (write_whole(run.journal_fd, from, n, at, MoveFault::journal) != MoveFault::none)
                return MoveFault::journal;
            if (run.durable && sys::sync(run.journal_fd) != 0) return MoveFault::sync;
            if (run.durable && run.fresh && k == 0 && sys::sync_directory(run.journal) != 0)
                return MoveFault::sync;
        }
        run.touched = true;
        const int64_t to = plan.destination(k);
        if (const MoveFault f = write_whole(run.fd, piece, size, to, MoveFault::write); f != MoveFault::none)
            return f;
        run.filesize = std::max(run.filesize, to + size);
    }
    return MoveFault::none;
}

// Upwards, the last piece goes first, so no byte is overwritten before it has
// been read (and logged).  The caller writes what goes into the gap at its own
// offset, so the file's position is left as it is.
int16_t opengap(vxDATA &e, int64_t start, int64_t tail) {
    const int64_t distance = int64_t{e.nbuf} * e.recsize;
    tail = present(start, tail, e.filesize);
    if (tail < 0) {
        // Checked before any memory is taken, as a read that finds no bytes.
        return fail(v_ERROR, 1212);
    }
    return run_move(e, plan_for(e, MoveKind::insert, start, tail, distance));
}

// Downwards, the first piece goes first; each read continues where the last
// one ended.
int16_t closegap(vxDATA &e, int64_t start, int64_t tail) {
    tail = present(start, tail, e.filesize);
    if (tail < 0) return fail(v_ERROR, 1222);
    if (const int16_t moved = run_move(e, plan_for(e, MoveKind::removal, start, tail, e.recsize)))
        return moved;
    if (sys::seek(e.fd, start, SEEK_SET) != start) return fail(v_ERROR, 1226);
    return SUCCESS;
}

FinishStep finish_move(vxDATA &e) {
    if (!e.journal_live) return FinishStep::none;
    if (_vexasync != 0 && sys::sync(e.fd) != 0) return FinishStep::sync;
    if (sys::remove(e.journal) != 0) return FinishStep::remove;
    e.journal_live = false;
    if (_vexasync != 0 && sys::sync_directory(e.journal) != 0) return FinishStep::sync_directory;
    return FinishStep::none;
}

}  // namespace vexa::data
