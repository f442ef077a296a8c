// The copy of a record's data between the record buffer and a caller's.
#ifndef VEXA_DATA_RECORD_COPY_H
#define VEXA_DATA_RECORD_COPY_H

#include <cstddef>
#include <cstring>

namespace vexa::data {

// Copies n bytes between two buffers that do not overlap.  Records of 17 to 65
// bytes (16 to 64 of data), the common shape, go in 16-byte pieces that
// overlap where n is not a multiple of 16, without a call; other lengths go to
// memcpy.
inline void copy_record_data(char *to, const char *from, std::size_t n) {
    if (n >= 16 && n <= 64) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
        if (n > 32) {
            std::memcpy(to + 16, from + 16, 16);
            std::memcpy(to + n - 32, from + n - 32, 16);
        }
        return;
    }
    std::memcpy(to, from, n);
}

}  // namespace vexa::data

#endif
