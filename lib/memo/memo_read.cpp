// Reading a memo back: from the block its field names up to the first end
// mark, every byte with its high bit cleared.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "frame/heap.h"
#include "frame/seam.h"
#include "memo/dbt_format.h"
#include "memo/memo_field.h"
#include "memo/memo_table.h"

using namespace vexa;

extern "C" int16_t vxgetm(vxMEMO *dbtfd, const char *field, char *memo) {
    vxMEMO *entry = memo::chkdbt(dbtfd);
    if (entry == nullptr) return v_ERROR;
    if (field == nullptr || memo == nullptr) return fail(v_ERROR, 4307);
    const memo::FieldValue location = memo::read_field(field);
    if (location.error == memo::FieldError::not_a_number) return fail(v_ERROR, 4301);
    if (location.error == memo::FieldError::too_large) return fail(v_ERROR, 4306);

    // In 64 bits: a block past 8388607 lies beyond 4 GiB, and a wrapped
    // offset would read some other memo.
    const int64_t offset = int64_t{location.block} * dbt::kBlockSize;
    if (sys::seek(entry->fd, offset, SEEK_SET) != offset) return fail(v_ERROR, 4302);
    HeapBytes block = allocate_bytes(dbt::kBlockSize);
    if (!block) return fail(kNoMemory, 4303);

    // The caller's area has _vexamemolimit bytes: at most one less characters,
    // and the NUL.
    int32_t remaining = std::max<int32_t>(_vexamemolimit, 0);
    char *out = memo;
    for (;;) {
        if (remaining == 0) return fail(v_ERROR, 4305);
        const int64_t got = sys::read(entry->fd, block.get(), dbt::kBlockSize);
        if (got < 0) return fail(v_ERROR, 4304);
        // The bytes of this block up to the first end mark, as far as the
        // area has room; the end of the file ends a memo that has no end mark.
        const auto usable = static_cast<std::size_t>(std::min<int64_t>(got, remaining));
        const void *mark = std::memchr(block.get(), dbt::kEndMark, usable);
        const std::size_t n = mark ? static_cast<std::size_t>(static_cast<const char *>(mark) - block.get()) : usable;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(block[i] & 0x7F);
        out += n;
        remaining -= static_cast<int32_t>(n);
        if (got == 0 || mark != nullptr) break;
    }
    *out = '\0';
    return SUCCESS;
}
