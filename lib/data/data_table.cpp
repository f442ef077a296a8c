// The data file table, the handle check and the record buffer's lifetime.
#include "data/data_table.h"

#include "frame/frame.h"

namespace vexa::data {

constinit HandleTable<vxDATA> data_files(kBadHandle);

void freebuf(vxDATA &e) {
    e.buffer.reset();
    e.firstrec = 0;
    e.nbuf = 0;
    e.old_image_at = -1;
}

// The largest buffer is read in one call: a regular file hands over all of
// it unless it ends first, so no second call is needed (nor made) to learn
// that, as longread_at would.
static_assert(buffer_size(65535) <= kTransferPiece);

int32_t loadbuf(vxDATA &e, int32_t first) {
    e.old_image_at = -1;
    const int64_t got =
        sys::read_at(e.fd, e.buffer.get(), (e.bufsize / e.recsize) * e.recsize, record_offset(e, first));
    if (got < 0) {
        freebuf(e);
        return got == sys::kBadOffset ? static_cast<int32_t>(sys::kBadOffset) : -1;
    }
    e.firstrec = first;
    e.nbuf = static_cast<int32_t>(got) / e.recsize;
    return static_cast<int32_t>(got);
}

int16_t ensure_buffer(vxDATA &e) {
    if (e.buffer) return SUCCESS;
    e.buffer = allocate_bytes(buffer_block(e.bufsize));
    if (!e.buffer) return fail(v_ERROR, kNoBuffer);
    e.firstrec = 0;
    e.nbuf = 0;
    return SUCCESS;
}

}  // namespace vexa::data
