// Any bytes as a data file: open it, describe it, read every record forwards
// and backwards, change one, append one, remove one, flush and close.  Every
// call must come back with a status; the sanitizers catch any read or write
// outside a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "data/record_read.h"
#include "vexa.h"

namespace {

constexpr const char *kName = "FUZZ.DBF";
// Reads are capped so a header claiming millions of records stays quick.
constexpr int32_t kMaxReads = 600;

bool write_input(const uint8_t *data, std::size_t size) {
    std::FILE *f = std::fopen(kName, "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (!write_input(data, size)) return 0;
    vxDATA *h = nullptr;
    if (vxopen(kName, &h) != SUCCESS) return 0;

    int16_t reclen = 0;
    uint8_t month = 0, day = 0, year = 0, nofields = 0;
    vxFIELD fields[128];
    if (vxgetf(h, &reclen, &month, &day, &year, &nofields, fields) != SUCCESS) __builtin_trap();
    // The record buffer the caller gives is exactly the record length.
    std::vector<char> record(static_cast<std::size_t>(std::max<int16_t>(reclen, 1)));
    uint8_t status = 0;
    int32_t count = 0;
    if (vxsize(h, &count) != SUCCESS) __builtin_trap();

    const int32_t reads = std::min(count, kMaxReads);
    for (int32_t n = 1; n <= reads; ++n) (void)vxgetr(h, n, record.data(), &status);
    for (int32_t n = reads; n >= 1; --n)
        (void)vexa::data::readrec(h, n, vexa::data::Direction::backward, record.data(), &status);
    (void)vxgetr(h, count, record.data(), &status);
    (void)vxgetr(h, count + 1, record.data(), &status);

    std::memset(record.data(), 'x', record.size());
    (void)vxupdr(h, count > 0 ? 1 + count / 2 : 1, record.data());
    (void)vxdelete(h, count);
    (void)vxrecall(h, 1);
    (void)vxputr(h, -987, record.data());
    (void)vxputr(h, count > 1 ? 2 : 1, record.data());
    (void)vxrmvr(h, 1);
    (void)vxflush(h);
    (void)vxgetr(h, 1, record.data(), &status);
    (void)vxclose(h);
    return 0;
}
