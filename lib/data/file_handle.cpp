// Opening, describing and closing data files.
#include <cstdio>
#include <cstring>

#include "data/buffer_flush.h"
#include "data/data_table.h"
#include "data/dbf_format.h"
#include "data/move_replay.h"
#include "data/update_write.h"
#include "frame/descriptor.h"
#include "frame/frame.h"
#include "frame/heap.h"
#include "frame/seam.h"

using namespace vexa;
using namespace vexa::data;

namespace {

// What a header says about its fields, checked against the bytes read.
struct Layout {
    int nofields = 0;
    int total_width = 0;
};

// Counts the descriptors (up to the 0x0D, at most 128, never past the header)
// and fills the field table.  A descriptor cut off by the header's end, a
// header without any field, a record length that differs from the widths, and
// records too long for a record buffer all make the file unreadable.
bool read_layout(const uint8_t *header, int hdrlen, Layout *layout) {
    int n = 0;
    int at = dbf::kFixedHeader;
    while (n < dbf::kMaxFields && at < hdrlen && header[at] != dbf::kDescriptorEnd) {
        if (at + dbf::kDescriptorSize > hdrlen) return false;
        ++n;
        at += dbf::kDescriptorSize;
    }
    if (n == 0) return false;
    int total = 0;
    for (int i = 0; i < n; ++i)
        total += header[dbf::kFixedHeader + dbf::kDescriptorSize * i + dbf::kWidthOffset];
    const int reclen = getshort(header + dbf::kRecordLengthOffset);
    if (reclen - 1 != total || total > dbf::kMaxTotalWidth) return false;
    layout->nofields = n;
    layout->total_width = total;
    return true;
}

void fill_fields(const uint8_t *header, int nofields, vxFIELD *fields) {
    for (int i = 0; i < nofields; ++i) {
        const uint8_t *d = header + dbf::kFixedHeader + dbf::kDescriptorSize * i;
        vxFIELD f{};
        const std::size_t name_length =
            strnlen(reinterpret_cast<const char *>(d), dbf::kMaxNameLength);
        std::memcpy(f.name, d, name_length);
        f.type = static_cast<char>(d[dbf::kTypeOffset]);
        f.width = d[dbf::kWidthOffset];
        f.decimal = d[dbf::kDecimalOffset];
        std::memcpy(fields + i, &f, sizeof f);
    }
}

}  // namespace

extern "C" {

int16_t vxopen(const char *dbfname, vxDATA **dbffd) {
    vxDATA *e = table().take_free();
    if (e == nullptr) return fail(v_ERROR, 201);
    // Nowhere to hand the handle to: refused before the file is touched.
    if (dbffd == nullptr) return fail(v_ERROR, 206);
    // Every refusal below gives the descriptor back as it goes out of scope.
    Descriptor file(dbfname == nullptr ? -1 : sys::open_exclusive(dbfname));
    if (!file.valid()) return fail(v_ERROR, 202);
    const int fd = file.get();

    uint8_t lead[dbf::kLeadLength];
    // A freshly opened file is read from its start.
    if (longread(fd, lead, dbf::kLeadLength) != dbf::kLeadLength) return fail(v_ERROR, 203);
    const int hdrlen = getshort(lead + dbf::kHeaderLengthOffset);
    // A header shorter than its own fixed part cannot describe any field.
    if (hdrlen < dbf::kFixedHeader) return fail(v_NODBF, 205);

    HeapBytes header_bytes = allocate_bytes(static_cast<std::size_t>(hdrlen));
    if (!header_bytes) return fail(v_ERROR, kNoBuffer);
    auto *header = reinterpret_cast<uint8_t *>(header_bytes.get());
    // The rest of the header follows the bytes already read.
    std::memcpy(header, lead, dbf::kLeadLength);
    const int rest = hdrlen - dbf::kLeadLength;
    if (longread(fd, header + dbf::kLeadLength, rest) != rest) return fail(v_ERROR, 204);
    if (header[0] != dbf::kVersion && header[0] != dbf::kVersionWithMemo)
        return fail(v_NODBF, 205);
    const int32_t reccount = getlong(header + dbf::kCountOffset);
    Layout layout;
    if (reccount < 0 || !read_layout(header, hdrlen, &layout)) return fail(v_NODBF, 205);

    HeapBytes fields = allocate_bytes(sizeof(vxFIELD) * static_cast<std::size_t>(layout.nofields));
    if (!fields) return fail(v_ERROR, kNoFieldTable);
    fill_fields(header, layout.nofields, reinterpret_cast<vxFIELD *>(fields.get()));

    const int64_t filesize = sys::seek(fd, 0, SEEK_END);
    if (filesize < 0) return fail(v_ERROR, 207);

    const int recsize = layout.total_width + 1;
    // A record move that did not finish is finished now, before anyone reads
    // the half-moved records: the file is then as after the operation.
    if (!journal_name(dbfname, e->journal)) return fail(v_ERROR, 208);
    OpenedFile opened{fd, static_cast<uint16_t>(recsize), static_cast<uint16_t>(hdrlen), reccount, filesize};
    if (const int16_t replayed = replay_move(e->journal, opened)) return replayed;
    const int32_t bufsize = buffer_size(recsize);
    header_bytes.reset();
    HeapBytes buffer = allocate_bytes(buffer_block(bufsize));
    if (!buffer) return fail(v_ERROR, kNoBuffer);

    e->fd = file.release();
    e->mode = BUF_READ;
    e->reccount = opened.reccount;
    e->hdrdirty = 0;
    e->recsize = static_cast<uint16_t>(recsize);
    e->bufsize = bufsize;
    e->perbuf = (bufsize - 1) / recsize;
    e->nbuf = 0;
    e->buffer = std::move(buffer);
    e->firstrec = 0;
    e->year = lead[dbf::kYearOffset];
    e->month = lead[dbf::kMonthOffset];
    e->day = lead[dbf::kDayOffset];
    e->nofields = static_cast<uint8_t>(layout.nofields);
    e->fields = std::move(fields);
    e->hdrlen = static_cast<uint16_t>(hdrlen);
    e->filesize = opened.filesize;
    e->journal_live = false;
    e->undo_pending = false;
    e->undo_fd = -1;
    e->old_image_at = -1;
    *dbffd = e;
    return SUCCESS;
}

int16_t vxgetf(vxDATA *dbffd, int16_t *reclen, uint8_t *month, uint8_t *day, uint8_t *year,
               uint8_t *nofields, vxFIELD *fields) {
    vxDATA *e = chkdbf(dbffd);
    if (e == nullptr) return v_ERROR;
    // Results the caller gives no room for are simply not delivered.
    if (reclen) *reclen = static_cast<int16_t>(e->recsize - 1);
    if (month) *month = e->month;
    if (day) *day = e->day;
    if (year) *year = e->year;
    if (nofields) *nofields = e->nofields;
    if (fields && e->nofields > 0) std::memcpy(fields, e->fields.get(), sizeof(vxFIELD) * e->nofields);
    return SUCCESS;
}

int16_t vxclose(vxDATA *dbffd) {
    vxDATA *e = chkdbf(dbffd);
    if (e == nullptr) return v_ERROR;
    int16_t result = SUCCESS;
    if (e->mode != BUF_READ && e->nbuf != 0 && flush(*e) != SUCCESS) result = v_WTFAIL;
    // The file is not as any call left it until the next vxopen finishes the
    // move: the close cannot report it complete.
    if (e->journal_live) result = fail_after(result, v_WTFAIL, 305);
    // A half-moved file is left to the next vxopen, which finishes the move
    // and writes the count: nothing is written over it now.
    if (e->hdrdirty && !e->journal_live) {
        uint8_t update[dbf::kDateAndCountLength];
        uint8_t m = 0, d = 0, y = 0;
        today(&m, &d, &y);
        update[0] = y;
        update[1] = m;
        update[2] = d;
        putlong(e->reccount, update + 3);
        if (sys::seek(e->fd, dbf::kYearOffset, SEEK_SET) != dbf::kYearOffset)
            result = fail_after(result, v_ERROR, 301);
        else if (sys::write(e->fd, update, dbf::kDateAndCountLength) != dbf::kDateAndCountLength)
            result = fail_after(result, v_WTFAIL, 302);
    }
    const int fd = e->fd;
    // Whatever the flush left, what did reach the file is made durable
    // before the descriptor goes.
    if (!make_durable(fd)) result = fail_after(result, v_WTFAIL, 304);
    // The update journal of the stretch holds no live record unless a flush
    // failed in place (it then stays for the next vxopen, 305): it goes after
    // the file's sync.  One whose removal fails is left cancelled, and the
    // next vxopen removes it.
    if (!e->journal_live) {
        switch (end_update_journal(*e)) {
        case JournalEnd::done: break;
        case JournalEnd::remove: result = fail_after(result, v_WTFAIL, 306); break;
        case JournalEnd::sync_directory: result = fail_after(result, v_WTFAIL, 304); break;
        }
    }
    close_update_journal(*e);
    // Releasing the entry gives back its record buffer and field table.
    table().release(e);
    if (sys::close(fd) != 0) result = fail_after(result, v_ERROR, 303);
    return result;
}

}  // extern "C"
