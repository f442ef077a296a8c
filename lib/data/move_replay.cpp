// Finishing, at open, a record move that a killed process or a failed write
// left half done: the journal's newest whole piece is written again, the rest
// of the move carried out as the operation would have (each piece logged
// again, so a kill during the replay is finished by the next open in the same
// way), then the new records, the count and the cut.  Why redoing that piece
// and carrying on is right wherever the kill fell: data/record_move.cpp.
//
// A replay always syncs (the file before the journal goes, the directory
// after): it runs rarely, and what it finished must not come undone.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "data/dbf_format.h"
#include "data/move_journal.h"
#include "data/move_replay.h"
#include "data/record_move.h"
#include "data/update_journal.h"
#include "data/update_replay.h"
#include "frame/descriptor.h"
#include "frame/frame.h"
#include "frame/heap.h"
#include "frame/seam.h"
#include "frame/side_file.h"

namespace vexa::data {
namespace {

// The most a journal's payload can be: a full record buffer of new records.
constexpr int64_t kMaxPayload = 16384;

// A journal that recorded no in-place write yet is only taken away.
int16_t discard(Descriptor &journal_fd, const char *journal) {
    sys::close_quietly(journal_fd.release());
    if (sys::remove(journal) != 0) return fail(v_WTFAIL, 214);
    return SUCCESS;
}

int16_t report(MoveFault fault) {
    switch (fault) {
    case MoveFault::none: return SUCCESS;
    case MoveFault::read_offset:
    case MoveFault::read: return fail(v_ERROR, 210);
    case MoveFault::sync: return fail(v_WTFAIL, 213);
    case MoveFault::write_offset:
    case MoveFault::write:
    case MoveFault::journal: break;
    }
    return fail(v_WTFAIL, 211);
}

// The newest whole slot's piece number, its bytes left in the work area's
// slot; -1 when neither slot is whole.  -2 when the journal cannot be read.
int64_t newest_slot(int journal_fd, const MovePlan &plan, uint64_t check, uint8_t *slot) {
    int64_t best = -1;
    for (int s = 0; s < 2; ++s) {
        const int64_t got = sys::read_at(journal_fd, slot, kSlotHead + plan.piece, plan.slot_offset(s));
        if (got < 0) return -2;
        const int64_t k = read_slot(plan, check, slot, got);
        if (k >= 0 && k % 2 == s) best = std::max(best, k);
    }
    // The bytes of slot 1 are in the work area now; slot 0's may be the ones
    // wanted.
    if (best >= 0 && best % 2 == 0) {
        const int64_t got = sys::read_at(journal_fd, slot, kSlotHead + plan.piece, plan.slot_offset(0));
        if (got < 0) return -2;
        if (read_slot(plan, check, slot, got) != best) return -2;
    }
    return best;
}

}  // namespace

int16_t replay_move(const char *journal, OpenedFile &file) {
    Descriptor journal_fd(sys::open_exclusive(journal));
    if (!journal_fd.valid()) {
        if (errno != ENOENT) return fail(v_ERROR, 208);
        // No journal: the usual case, and no one's failure.
        sys::failed_call_errno = 0;
        return SUCCESS;
    }
    const int jfd = journal_fd.get();

    uint8_t head[kJournalHeader];
    const int64_t got = sys::read_at(jfd, head, kJournalHeader, 0);
    if (got < 0) return fail(v_ERROR, 208);
    // The same name holds an update flush's undo record: undone instead.
    if (is_undo(head, got)) return replay_undo(journal_fd, journal, file);
    if (got < kJournalHeader) return discard(journal_fd, journal);
    const uint32_t payload = claimed_payload(head);
    if (payload > kMaxPayload) return discard(journal_fd, journal);
    // The piece size is checked before it sizes the work area; a header
    // whose check fails below was never whole, whatever it claims.
    MovePlan plan;
    int64_t piece = get_int64(head + 40);
    if (piece < 1 || piece > kMaxPiece) piece = 1;
    HeapBytes work_bytes = allocate_bytes(static_cast<std::size_t>(kJournalHeader + payload + kSlotHead + piece));
    if (!work_bytes) return fail(kNoMemory, 215);
    auto *work = reinterpret_cast<uint8_t *>(work_bytes.get());
    std::memcpy(work, head, kJournalHeader);
    const int64_t have = payload == 0 ? 0 : sys::read_at(jfd, work + kJournalHeader, payload, kJournalHeader);
    if (have < 0) return fail(v_ERROR, 208);
    if (have < payload || !read_header(work, have, &plan)) return discard(journal_fd, journal);

    // A whole header, written by this library: it must describe a move of
    // this very file, caught before or after its count was written.
    if (!plan_fits(plan, file.recsize, file.hdrlen, kMaxPiece) || plan.piece != piece ||
        (file.reccount != plan.old_count && file.reccount != plan.new_count))
        return fail(v_ERROR, 209);

    const uint64_t check = header_check(work);
    uint8_t *slot = work + kJournalHeader + plan.payload;
    const int64_t newest = newest_slot(jfd, plan, check, slot);
    if (newest == -2) return fail(v_ERROR, 208);

    MoveRun run;
    run.fd = file.fd;
    run.plan = &plan;
    run.work = work;
    run.journal_fd = jfd;
    run.journal = journal;
    run.durable = true;
    run.filesize = file.filesize;
    if (newest >= 0) {
        // The last piece logged, written again from its logged bytes.
        const int64_t size = plan.piece_size(newest);
        const int64_t to = plan.destination(newest);
        if (sys::write_at(file.fd, slot + kSlotHead, size, to) != size) return fail(v_WTFAIL, 211);
        run.filesize = std::max(run.filesize, to + size);
    }
    if (const int16_t moved = report(move_pieces(run, newest + 1))) return moved;

    if (plan.kind == MoveKind::insert) {
        const uint8_t *records = work + kJournalHeader;
        if (sys::write_at(file.fd, records, plan.payload, plan.start) != plan.payload) return fail(v_WTFAIL, 211);
    }
    uint8_t count[dbf::kCountWidth];
    putlong(plan.new_count, count);
    if (sys::write_at(file.fd, count, dbf::kCountWidth, dbf::kCountOffset) != dbf::kCountWidth)
        return fail(v_WTFAIL, 211);
    if (plan.kind == MoveKind::removal) {
        // The cut the removal makes: behind the new end mark, or, for a file
        // that had none, behind the last record.
        const int64_t mark = plan.hdrlen + int64_t{plan.new_count} * plan.recsize;
        const int64_t end = std::min(plan.old_length - plan.recsize, mark + 1);
        if (end < run.filesize) {
            if (sys::truncate(file.fd, end) != 0) return fail(v_WTFAIL, 212);
            run.filesize = end;
        }
    }
    if (sys::sync(file.fd) != 0) return fail(v_WTFAIL, 213);
    sys::close_quietly(journal_fd.release());
    if (sys::remove(journal) != 0) return fail(v_WTFAIL, 214);
    if (sys::sync_directory(journal) != 0) return fail(v_WTFAIL, 213);
    file.reccount = plan.new_count;
    file.filesize = run.filesize;
    return SUCCESS;
}

}  // namespace vexa::data
