// Creating, opening and closing memo files.
#include <algorithm>
#include <array>
#include <cstdio>

#include "frame/descriptor.h"
#include "frame/frame.h"
#include "frame/seam.h"
#include "memo/dbt_format.h"
#include "memo/memo_table.h"

namespace vexa::memo {

HandleTable<vxMEMO> &table() {
    static HandleTable<vxMEMO> memo_files(kBadHandle);
    return memo_files;
}

int32_t blocks_held(int64_t length) {
    // The end mark of a new file stands where its first memo will go: block 1
    // holds no memo yet.  Any memo there makes the file at least 515 bytes
    // long (one character and two end marks).
    if (length <= dbt::kNewFileSize) return dbt::kFirstMemoBlock;
    const int64_t blocks = (length + dbt::kBlockSize - 1) / dbt::kBlockSize;
    return static_cast<int32_t>(std::min(blocks, dbt::kLastBlock));
}

}  // namespace vexa::memo

using namespace vexa;

extern "C" {

int16_t vxmcreat(const char *dbtname) {
    if (dbtname == nullptr) return fail(v_ERROR, 4001);
    // Closed when it goes out of scope.  Once the file is complete on disk, a
    // failing close has nothing left to lose.
    const Descriptor file(sys::create(dbtname));
    if (!file.valid()) return fail(v_ERROR, 4001);
    // Next free block 1, a reserved area of zeros, and the end mark that the
    // first memo will overwrite.
    std::array<uint8_t, dbt::kNewFileSize> fresh{};
    putlong(dbt::kFirstMemoBlock, fresh.data() + dbt::kNextFreeOffset);
    fresh[dbt::kBlockSize] = dbt::kEndMark;
    if (sys::write(file.get(), fresh.data(), dbt::kNewFileSize) != dbt::kNewFileSize) return fail(v_WTFAIL, 4002);
    return SUCCESS;
}

int16_t vxmopen(const char *dbtname, vxMEMO **dbtfd) {
    vxMEMO *entry = memo::table().take_free();
    if (entry == nullptr) return fail(v_ERROR, 4101);
    // Nowhere to hand the handle to: refused before the file is touched.
    if (dbtfd == nullptr) return fail(v_ERROR, 4104);
    // A refusal below gives the descriptor back as it goes out of scope.
    Descriptor file(dbtname == nullptr ? -1 : sys::open_exclusive(dbtname));
    if (!file.valid()) return fail(v_ERROR, 4102);
    uint8_t header[dbt::kNextFreeWidth];
    if (longread(file.get(), header, dbt::kNextFreeWidth) != dbt::kNextFreeWidth) return fail(v_ERROR, 4103);
    const int64_t length = sys::seek(file.get(), 0, SEEK_END);
    if (length < 0) return fail(v_ERROR, 4105);
    // The entry is filled and marked in use only now, so every failure above
    // leaves it free.
    entry->fd = file.release();
    entry->inuse = 1;
    entry->openfree = getlong(header);
    entry->nextfree = std::max(entry->openfree, memo::blocks_held(length));
    entry->headerlag = false;
    // Last, after every refusal: none of them has memory to give back.
    entry->cache.open(_vexacache, length);
    *dbtfd = entry;
    return SUCCESS;
}

int16_t vxmclose(vxMEMO *dbtfd) {
    vxMEMO *entry = memo::chkdbt(dbtfd);
    if (entry == nullptr) return v_ERROR;
    const int fd = entry->fd;
    int16_t status = SUCCESS;
    // Each store keeps the header current; only one whose header write
    // failed leaves something to write here.  A file that was only read, or
    // whose stores all went through, is not touched.
    if (entry->headerlag) {
        uint8_t header[dbt::kNextFreeWidth];
        putlong(entry->nextfree, header);
        if (sys::write_at(fd, header, dbt::kNextFreeWidth, dbt::kNextFreeOffset) != dbt::kNextFreeWidth)
            status = fail(v_WTFAIL, 4201);
    }
    if (!make_durable(fd)) status = fail_after(status, v_WTFAIL, 4203);
    entry->cache.close();
    memo::table().release(entry);
    if (sys::close(fd) != 0) status = fail_after(status, v_ERROR, 4202);
    return status;
}

}  // extern "C"
