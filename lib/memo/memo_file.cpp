// Creating, opening and closing memo files.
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
    // The entry is filled and marked in use only now, so every failure above
    // leaves it free.
    entry->fd = file.release();
    entry->inuse = 1;
    entry->openfree = getlong(header);
    entry->nextfree = entry->openfree;
    *dbtfd = entry;
    return SUCCESS;
}

int16_t vxmclose(vxMEMO *dbtfd) {
    vxMEMO *entry = memo::chkdbt(dbtfd);
    if (entry == nullptr) return v_ERROR;
    const int fd = entry->fd;
    bool saved = true;
    // Only a changed header is written: a file that was only read stays untouched.
    if (entry->nextfree != entry->openfree) {
        uint8_t header[dbt::kNextFreeWidth];
        putlong(entry->nextfree, header);
        saved = sys::seek(fd, dbt::kNextFreeOffset, SEEK_SET) == dbt::kNextFreeOffset &&
                sys::write(fd, header, dbt::kNextFreeWidth) == dbt::kNextFreeWidth;
    }
    memo::table().release(entry);
    if (!saved) {
        sys::close_quietly(fd);
        return fail(v_WTFAIL, 4201);
    }
    if (sys::close(fd) != 0) return fail(v_ERROR, 4202);
    return SUCCESS;
}

}  // extern "C"
