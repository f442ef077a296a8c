// Reading a record through the record buffer.  A record the buffer holds, in
// any mode, is read from it; otherwise pending writes go out first and the
// buffer is loaded with the record and its neighbours in the reading direction.
#include <cstring>

#include "data/buffer_flush.h"
#include "data/dbf_format.h"
#include "data/record_count.h"
#include "data/record_read.h"
#include "frame/frame.h"
#include "frame/seam.h"

namespace vexa::data {

int16_t readrec(vxDATA *dbffd, int32_t recno, Direction direction, char *record, uint8_t *status) {
    vxDATA *found = chkdbf(dbffd);
    if (found == nullptr) return v_ERROR;
    vxDATA &e = *found;
    if (record == nullptr || status == nullptr) return fail(v_ERROR, 404);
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
        if (ensure_buffer(e) != SUCCESS) return v_ERROR;
        e.mode = BUF_READ;
        int32_t first = recno;
        if (direction == Direction::backward) first = recno <= e.perbuf ? 1 : recno - e.perbuf + 1;
        if (const int32_t got = loadbuf(e, first); got < 0)
            return fail(v_ERROR, got == sys::kBadOffset ? 402 : 403);
        // The file ends before the record its count promises: nothing beyond
        // the bytes read is handed out.
        if (recno >= int64_t{e.firstrec} + e.nbuf) return fail(v_ERROR, 403);
    }

    const char *at = e.buffer.get() + int64_t{recno - e.firstrec} * e.recsize;
    *status = at[0] == dbf::kActive ? 0 : 1;
    std::memcpy(record, at + 1, e.recsize - 1u);
    return SUCCESS;
}

}  // namespace vexa::data

extern "C" int16_t vxgetr(vxDATA *dbffd, int32_t recno, char *recbuf, uint8_t *status) {
    return vexa::data::readrec(dbffd, recno, vexa::data::Direction::forward, recbuf, status);
}
