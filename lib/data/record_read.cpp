// Reading a record through the record buffer.  A record the buffer holds, in
// any mode, is read from it; otherwise pending writes go out first and the
// buffer is loaded with the record and its neighbours in the reading direction.
#include <cstddef>

#include "data/buffer_flush.h"
#include "data/dbf_format.h"
#include "data/record_copy.h"
#include "data/record_count.h"
#include "data/record_read.h"
#include "frame/frame.h"
#include "frame/seam.h"

namespace vexa::data {
namespace {

// Hands out the record at `at`: its deletion state and its data.
inline void hand_out(const char *at, std::size_t data_length, char *record, uint8_t *status) {
    *status = at[0] == dbf::kActive ? 0 : 1;
    copy_record_data(record, at + 1, data_length);
}

// Everything but a counted record the buffer already holds: the size of a file
// with records waiting, the refusals, the flush of pending writes and the load.
[[gnu::noinline]] int16_t read_past_buffer(vxDATA &e, int32_t recno, Direction direction, char *record,
                                           uint8_t *status) {
    if (recno > e.reccount) {
        int64_t size = 0;
        const int16_t counted = dbfsize(e, &size);
        if (counted != SUCCESS) return counted;
        if (recno > size) return fail(v_BADREC, 401);
    }
    if (recno < 1) return fail(v_BADREC, 401);

    if (e.mode == BUF_REMOVE && e.nbuf != 0 && flush_for_operation(e) != SUCCESS) return v_WTFAIL;

    if (recno < e.firstrec || recno >= int64_t{e.firstrec} + e.nbuf) {
        if (e.mode != BUF_READ && e.nbuf != 0 && flush_for_operation(e) != SUCCESS) return v_WTFAIL;
        if (!e.buffer && ensure_buffer(e) != SUCCESS) return v_ERROR;
        e.mode = BUF_READ;
        int32_t first = recno;
        if (direction == Direction::backward) first = recno <= e.perbuf ? 1 : recno - e.perbuf + 1;
        if (const int32_t got = loadbuf(e, first); got < 0)
            return fail(v_ERROR, got == sys::kBadOffset ? 402 : 403);
        // The file ends before the record its count promises: nothing beyond
        // the bytes read is handed out.
        if (recno >= int64_t{e.firstrec} + e.nbuf) return fail(v_ERROR, 403);
    }

    hand_out(e.buffer.get() + int64_t{recno - e.firstrec} * e.recsize, e.recsize - 1u, record, status);
    return SUCCESS;
}

}  // namespace

int16_t readrec(vxDATA *dbffd, int32_t recno, Direction direction, char *record, uint8_t *status) {
    vxDATA *found = chkdbf(dbffd);
    if (found == nullptr) return v_ERROR;
    vxDATA &e = *found;
    if (record == nullptr || status == nullptr) return fail(v_ERROR, 404);
    // A record that the header counts and the buffer holds (a removal's buffer
    // holds none) needs no size, no flush and no load: the same checks as
    // below, in the order that settles the common case first.
    if (e.mode != BUF_REMOVE)
        if (const char *at = counted_in_buffer(e, recno)) {
            hand_out(at, e.recsize - 1u, record, status);
            return SUCCESS;
        }
    return read_past_buffer(e, recno, direction, record, status);
}

}  // namespace vexa::data

extern "C" int16_t vxgetr(vxDATA *dbffd, int32_t recno, char *recbuf, uint8_t *status) {
    return vexa::data::readrec(dbffd, recno, vexa::data::Direction::forward, recbuf, status);
}
