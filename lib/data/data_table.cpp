// The data file table, the handle check and the record buffer's lifetime.
#include "data/data_table.h"

#include "frame/frame.h"

namespace vexa::data {

HandleTable<vxDATA> &table() {
    static HandleTable<vxDATA> data_files(kBadHandle);
    return data_files;
}

vxDATA *chkdbf(const vxDATA *dbffd) { return table().validate(dbffd); }

bool is_open(const vxDATA *dbffd) { return table().check(dbffd) != nullptr; }

void freebuf(vxDATA &e) {
    e.buffer.reset();
    e.firstrec = 0;
    e.nbuf = 0;
    // The kept image lies in the block just released, so its offset must not outlive it.
    e.old_image_at = -1;
}

int32_t loadbuf(vxDATA &e, int32_t first) {
    e.old_image_at = -1;
    // Only whole records are asked for: with recsize 100 and bufsize 1024, that is 10 records,
    // 1000 bytes.
    const int32_t got =
        longread_at(e.fd, e.buffer.get(), (e.bufsize / e.recsize) * e.recsize, record_offset(e, first));
    if (got < 0) {
        freebuf(e);
        return got;
    }
    e.firstrec = first;
    // The division drops a trailing end mark or partial record: 301 bytes at recsize 100 count as
    // 3 records.
    e.nbuf = got / e.recsize;
    return got;
}

int16_t ensure_buffer(vxDATA &e) {
    if (e.buffer) return SUCCESS;
    e.buffer = allocate_bytes(buffer_block(e.bufsize));
    if (!e.buffer) return fail(v_ERROR, kNoBuffer);
    e.firstrec = 0;
    // With nbuf 0, counted_in_buffer finds no record in the new block.
    e.nbuf = 0;
    return SUCCESS;
}

}  // namespace vexa::data
