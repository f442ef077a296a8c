// Creating a data file: the header and its field descriptors, then the end
// mark, in one write.  The file is closed again; nothing is left open.
#include <cerrno>
#include <cstring>

#include "data/data_table.h"
#include "data/dbf_format.h"
#include "frame/descriptor.h"
#include "frame/frame.h"
#include "frame/heap.h"
#include "frame/seam.h"
#include "frame/side_file.h"

using namespace vexa;

namespace {

// Room for 128 descriptors, the fixed header and the three closing bytes.
constexpr std::size_t kWorkArea = 4200;

// The stored type letter: bits 5 and 7 cleared, so lower case becomes upper.
constexpr char stored_type(char given) { return static_cast<char>(given & 0x5F); }

}  // namespace

extern "C" int16_t vxcreat(const char *dbfname, uint8_t nofields, const vxFIELD *fields) {
    // Null arguments are refused before anything is taken or touched; a null
    // name is a file that cannot be created.
    if (dbfname == nullptr) return fail(v_ERROR, 107);
    if (fields == nullptr) return fail(v_ERROR, 109);
    HeapBytes work = allocate_bytes(kWorkArea);
    if (!work) return fail(v_ERROR, data::kNoBuffer);
    auto *header = reinterpret_cast<uint8_t *>(work.get());
    std::memset(header, 0, dbf::kFixedHeader);
    today(&header[dbf::kMonthOffset], &header[dbf::kDayOffset], &header[dbf::kYearOffset]);

    if (nofields == 0) return fail(v_ERROR, 101);
    if (nofields > dbf::kMaxFields) return fail(v_ERROR, 102);

    bool has_memo = false;
    int total = 0;
    for (int i = 0; i < nofields; ++i) {
        const vxFIELD &f = fields[i];
        uint8_t *d = header + dbf::kFixedHeader + dbf::kDescriptorSize * i;
        std::memset(d, 0, dbf::kDescriptorSize);
        // The name array is 11 bytes: a name without a NUL in them is too long.
        const std::size_t name_length = strnlen(f.name, sizeof f.name);
        if (name_length > dbf::kMaxNameLength) return fail(v_ERROR, 103);
        std::memcpy(d, f.name, name_length);
        const char type = stored_type(f.type);
        int width = f.width;
        switch (type) {
        case 'C':
        case 'N': break;
        case 'L': width = dbf::kLogicalWidth; break;
        case 'D': width = dbf::kDateWidth; break;
        case 'M':
            width = dbf::kMemoWidth;
            has_memo = true;
            break;
        default: return fail(v_ERROR, 104);
        }
        if (width == 0 || width > dbf::kMaxWidth) return fail(v_ERROR, 105);
        total += width;
        if (total > dbf::kMaxTotalWidth) return fail(v_ERROR, 106);
        d[dbf::kTypeOffset] = static_cast<uint8_t>(type);
        d[dbf::kWidthOffset] = static_cast<uint8_t>(width);
        d[dbf::kDecimalOffset] = type == 'N' ? f.decimal : 0;
    }

    header[0] = has_memo ? dbf::kVersionWithMemo : dbf::kVersion;
    const int hdrlen = dbf::header_length(nofields);
    header[hdrlen - 2] = dbf::kDescriptorEnd;
    header[hdrlen - 1] = 0x00;
    header[hdrlen] = dbf::kEndMark;
    putshort(static_cast<uint16_t>(hdrlen), header + dbf::kHeaderLengthOffset);
    putshort(static_cast<uint16_t>(total + 1), header + dbf::kRecordLengthOffset);

    // A journal left beside an earlier file of this name belongs to bytes
    // about to be thrown away: it goes first, so that no later vxopen can
    // replay it over the new file, even after a kill between the two steps.
    char journal[kMaxSideName];
    if (!journal_name(dbfname, journal)) return fail(v_ERROR, 107);
    if (sys::remove(journal) != 0) {
        if (errno != ENOENT) return fail(v_ERROR, 110);
        sys::failed_call_errno = 0;
    }

    // Closed when it goes out of scope.  Once the whole file is written, a
    // close that reports trouble has nothing to add.
    const Descriptor file(sys::create(dbfname));
    if (!file.valid()) return fail(v_ERROR, 107);
    if (sys::write(file.get(), header, hdrlen + 1) != hdrlen + 1) return fail(v_WTFAIL, 108);
    return SUCCESS;
}
