// How many records a data file has, counting those waiting in its buffer.
#include "data/record_count.h"
#include "frame/frame.h"

namespace vexa::data {

int16_t dbfsize(const vxDATA &e, int64_t *size) {
    switch (e.mode) {
    case BUF_READ:
    case BUF_UPDATE: *size = e.reccount; return SUCCESS;
    case BUF_APPEND:
    case BUF_INSERT: *size = int64_t{e.reccount} + e.nbuf; return SUCCESS;
    case BUF_REMOVE: *size = int64_t{e.reccount} - e.nbuf; return SUCCESS;
    default: return fail(v_ERROR, 1001);
    }
}

}  // namespace vexa::data

extern "C" int16_t vxsize(vxDATA *dbffd, int32_t *size) {
    vxDATA *e = vexa::data::chkdbf(dbffd);
    if (e == nullptr) return v_ERROR;
    if (size == nullptr) return vexa::fail(v_ERROR, 1002);
    int64_t s = 0;
    const int16_t status = vexa::data::dbfsize(*e, &s);
    if (status != SUCCESS) return status;
    // Appends stop at the largest 32-bit record number, so the size fits.
    *size = static_cast<int32_t>(s);
    return SUCCESS;
}
