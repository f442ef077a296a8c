// Writing records through the record buffer: new records (appended or
// inserted), changed records and deletion marks wait in the buffer for the
// next flush; a removal is carried out at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/buffer_flush.h"
#include "data/dbf_format.h"
#include "data/record_copy.h"
#include "data/record_count.h"
#include "data/record_move.h"
#include "data/update_write.h"
#include "frame/frame.h"
#include "frame/seam.h"

using namespace vexa;
using namespace vexa::data;

namespace {

// The record number vxputr takes as "after the last record".
constexpr int32_t kAppendMarker = -987;

enum class Change { replace, remove_mark, recall };

// After a removal has moved the later records down, the bytes behind the new
// end mark are a stale copy of the former last record: a reader that goes by
// the file's length would show it as a live record.  They are cut off.  A
// file that had no end mark keeps none; one with bytes behind its mark loses
// them too.  A failed cut leaves the journal in place, so the next vxopen
// cuts the file.
int16_t cut_behind_end_mark(vxDATA &e) {
    const int64_t mark = record_offset(e, int64_t{e.reccount} + 1);
    const int64_t end = std::min(e.filesize - e.recsize, mark + 1);
    if (end >= e.filesize) return SUCCESS;
    if (sys::truncate(e.fd, end) != 0) return fail(v_WTFAIL, 602);
    e.filesize = end;
    return SUCCESS;
}

bool holds(const vxDATA &e, int64_t recno) {
    return recno >= e.firstrec && recno < int64_t{e.firstrec} + e.nbuf;
}

// Brings record recno into a freshly loaded buffer; the detail names the
// caller's load.  A file that ends before the record is refused too, so a
// change is never made to bytes that were not read and then silently dropped.
int16_t load_for_change(vxDATA &e, int32_t recno, int16_t detail) {
    if (ensure_buffer(e) != SUCCESS) return v_ERROR;
    if (loadbuf(e, recno) < 0) return fail(v_ERROR, detail);
    if (e.nbuf == 0) {
        e.firstrec = 0;
        return fail(v_ERROR, detail);
    }
    return SUCCESS;
}

[[gnu::noinline]] int16_t chgrec(vxDATA *dbffd, int32_t recno, const char *data, Change kind) {
    vxDATA *found = chkdbf(dbffd);
    if (found == nullptr) return v_ERROR;
    vxDATA &e = *found;
    if (kind == Change::replace && data == nullptr) return fail(v_ERROR, 704);
    if (recno > e.reccount) {
        int64_t size = 0;
        const int16_t counted = dbfsize(e, &size);
        if (counted != SUCCESS) return counted;
        if (recno > size) return fail(v_BADREC, 701);
    }
    if (recno < 1) return fail(v_BADREC, 701);

    bool keeps_mode = false;
    // Whether the buffer holds the records exactly as the file does: read
    // and not yet changed.
    bool as_in_file = false;
    switch (e.mode) {
    case BUF_READ:
    case BUF_APPEND:
    case BUF_INSERT:
    case BUF_UPDATE:
        if (holds(e, recno)) {
            // A change to a record not yet written lands in the new record.
            keeps_mode = e.mode == BUF_APPEND || e.mode == BUF_INSERT;
            as_in_file = e.mode == BUF_READ;
            break;
        }
        if (e.mode != BUF_READ && flush_for_operation(e) != SUCCESS) return v_WTFAIL;
        if (const int16_t loaded = load_for_change(e, recno, 702); loaded != SUCCESS) return loaded;
        as_in_file = true;
        break;
    case BUF_REMOVE:
        if (flush_for_operation(e) != SUCCESS) return v_WTFAIL;
        if (const int16_t loaded = load_for_change(e, recno, 703); loaded != SUCCESS) return loaded;
        as_in_file = true;
        break;
    default: return fail(v_ERROR, 705);
    }
    // Its first change: what the file holds is kept for the journal of a
    // write that will cross a page.
    if (as_in_file && !keeps_mode) keep_old_image(e);

    char *at = e.buffer.get() + int64_t{recno - e.firstrec} * e.recsize;
    switch (kind) {
    case Change::replace:
        at[0] = dbf::kActive;
        copy_record_data(at + 1, data, e.recsize - 1u);
        break;
    case Change::remove_mark: at[0] = dbf::kDeleted; break;
    case Change::recall: at[0] = dbf::kActive; break;
    }
    if (!keeps_mode) e.mode = BUF_UPDATE;
    return SUCCESS;
}

// The record just placed at the buffer's end is counted in, and the buffer
// flushed when it is full.
int16_t count_in(vxDATA &e) {
    if (++e.nbuf < e.perbuf || flush_for_operation(e) == SUCCESS) return SUCCESS;
    // The call failed, so its record is not added: taken out of the buffer,
    // whose earlier records wait for the next flush, or, when only the count
    // could not be written, left uncounted behind the last record (the next
    // append writes over it).
    if (e.buffer && e.nbuf > 0) {
        --e.nbuf;
    } else if (e.buffer && e.mode == BUF_APPEND) {
        --e.reccount;
    }
    return v_WTFAIL;
}

// An append while the buffer is an append buffer that still has its block:
// the record number and size checks, the flush and the buffer setup of
// put_record come to nothing then (the size is the count plus the records
// waiting, the record goes behind them, and the mode stays), so only the
// record is placed.  Anything else, a size at the 32-bit limit included, is
// left to put_record (false).
inline bool append_in_buffer(vxDATA &e, const char *recbuf, int16_t &status) {
    // Read once: the stores into the record below may alias any of them.
    char *const buffer = e.buffer.get();
    const int32_t nbuf = e.nbuf;
    const std::size_t recsize = e.recsize;
    if (e.mode != BUF_APPEND || buffer == nullptr) return false;
    const int64_t n = int64_t{e.reccount} + nbuf + 1;
    if (n > INT32_MAX) return false;
    if (nbuf == 0)
        e.firstrec = static_cast<int32_t>(n);
    else if (int64_t{e.firstrec} + nbuf != n)
        return false;
    _vexarecno = static_cast<int32_t>(n);
    char *at = buffer + std::size_t(nbuf) * recsize;
    at[0] = dbf::kActive;
    copy_record_data(at + 1, recbuf, recsize - 1);
    status = count_in(e);
    return true;
}

// The record number and size checks, the flush a record elsewhere needs, and
// the record into the buffer, flushed when that fills it.
[[gnu::noinline]] int16_t put_record(vxDATA &e, int32_t recno, const char *recbuf) {
    int64_t size = 0;
    if (const int16_t counted = dbfsize(e, &size); counted != SUCCESS) return counted;
    int64_t n = recno;
    if (recno == kAppendMarker) {
        // Record numbers are 32-bit: a file of INT32_MAX records takes no more.
        if (size + 1 > INT32_MAX) return fail(v_BADREC, 501);
        n = size + 1;
        _vexarecno = static_cast<int32_t>(n);
    }
    if (n > size + 1 || n < 1 || n > INT32_MAX) return fail(v_BADREC, 501);

    switch (e.mode) {
    case BUF_READ: break;
    case BUF_APPEND:
    case BUF_INSERT:
        if (n == int64_t{e.firstrec} + e.nbuf && e.nbuf != 0) break;
        [[fallthrough]];
    default:
        if (flush_for_operation(e) != SUCCESS) return v_WTFAIL;
        break;
    }
    if (ensure_buffer(e) != SUCCESS) return v_ERROR;
    if (e.mode == BUF_READ || e.nbuf == 0) {
        e.firstrec = static_cast<int32_t>(n);
        e.nbuf = 0;
    }

    char *at = e.buffer.get() + int64_t{e.nbuf} * e.recsize;
    at[0] = dbf::kActive;
    copy_record_data(at + 1, recbuf, e.recsize - 1u);
    e.mode = int64_t{e.firstrec} == int64_t{e.reccount} + 1 ? BUF_APPEND : BUF_INSERT;
    return count_in(e);
}

}  // namespace

extern "C" {

int16_t vxputr(vxDATA *dbffd, int32_t recno, const char *recbuf) {
    vxDATA *found = chkdbf(dbffd);
    if (found == nullptr) return v_ERROR;
    vxDATA &e = *found;
    if (recbuf == nullptr) return fail(v_ERROR, 502);
    int16_t status = SUCCESS;
    if (recno == kAppendMarker && append_in_buffer(e, recbuf, status)) return status;
    return put_record(e, recno, recbuf);
}

int16_t vxupdr(vxDATA *dbffd, int32_t recno, const char *recbuf) {
    vxDATA *found = chkdbf(dbffd);
    if (found == nullptr) return v_ERROR;
    vxDATA &e = *found;
    // A counted record that an update buffer holds needs no size, no flush,
    // no load and no copy of the old bytes (the buffer's first change took
    // it): chgrec's checks come to nothing then, so only the record is placed.
    // Anything else (a null record, a read buffer's first change, a record
    // not held) goes to chgrec.
    if (recbuf != nullptr && e.mode == BUF_UPDATE)
        if (char *at = counted_in_buffer(e, recno)) {
            at[0] = dbf::kActive;
            copy_record_data(at + 1, recbuf, e.recsize - 1u);
            return SUCCESS;
        }
    return chgrec(dbffd, recno, recbuf, Change::replace);
}

int16_t vxdelete(vxDATA *dbffd, int32_t recno) {
    return chgrec(dbffd, recno, nullptr, Change::remove_mark);
}

int16_t vxrecall(vxDATA *dbffd, int32_t recno) {
    return chgrec(dbffd, recno, nullptr, Change::recall);
}

int16_t vxrmvr(vxDATA *dbffd, int32_t recno) {
    vxDATA *found = chkdbf(dbffd);
    if (found == nullptr) return v_ERROR;
    vxDATA &e = *found;
    int64_t size = 0;
    if (const int16_t counted = dbfsize(e, &size); counted != SUCCESS) return counted;
    if (recno < 1 || recno > size) return fail(v_BADREC, 601);
    if (e.mode != BUF_READ && flush_for_operation(e) != SUCCESS) return v_WTFAIL;
    e.firstrec = recno;
    e.nbuf = 1;
    e.mode = BUF_REMOVE;
    if (flush_for_operation(e) != SUCCESS) return v_WTFAIL;
    e.mode = BUF_READ;
    if (const int16_t cut = cut_behind_end_mark(e)) return cut;
    switch (finish_move(e)) {
    case FinishStep::none: return SUCCESS;
    case FinishStep::sync: return fail(v_WTFAIL, 603);
    case FinishStep::remove: return fail(v_WTFAIL, 604);
    case FinishStep::sync_directory: return fail(v_WTFAIL, 605);
    }
    return SUCCESS;
}

}  // extern "C"
