/*
 * Holds the library's global settings and error variables, and moves data through the seam in
 * pieces of at most kTransferPiece bytes. The transfer loops turn short counts into one total or a
 * negative result, and the seam notes the errno that fail() later reports. make_durable ties the
 * _vexasync setting to the seam's record of unsynced descriptors.
 */
#include "frame/frame.h"

#include <algorithm>

#include "frame/seam.h"

int16_t _vexaerr = 0;
int _vexaoserr = 0;
int32_t _vexarecno = 0;
int16_t _vexamemolimit = 5000;
int16_t _vexamemowidth = 66;
int _vexasync = 0;
long _vexacache = 4194304;

namespace vexa {

// A count of 60000 is asked for as 27648, 27648 and 4704 bytes. An error drops the total, though
// the file position has already moved past the pieces read.
int32_t longread(int fd, void *buffer, int32_t count) {
    auto *at = static_cast<char *>(buffer);
    int32_t total = 0;
    while (count > 0) {
        const int64_t got = sys::read(fd, at, std::min(count, kTransferPiece));
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<int32_t>(got);
        count -= static_cast<int32_t>(got);
        at += got;
    }
    return total;
}

int32_t longread_at(int fd, void *buffer, int32_t count, int64_t offset) {
    auto *at = static_cast<char *>(buffer);
    int32_t total = 0;
    while (count > 0) {
        const int32_t piece = std::min(count, kTransferPiece);
        const int64_t got = sys::read_at(fd, at, piece, offset + total);
        // Tested before the general negative case, which would otherwise swallow kBadOffset (-2).
        if (got == sys::kBadOffset) return static_cast<int32_t>(sys::kBadOffset);
        if (got < 0) return -1;
        total += static_cast<int32_t>(got);
        count -= static_cast<int32_t>(got);
        at += got;
        // A regular file gives less than asked only at its end: no further
        // call is needed to learn that.
        if (got < piece) break;
    }
    return total;
}

int32_t longwrite_at(int fd, const void *buffer, int32_t count, int64_t offset) {
    const auto *at = static_cast<const char *>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int64_t put = sys::write_at(fd, at + done, std::min(count - done, kTransferPiece), offset + done);
        if (put == sys::kBadOffset) return static_cast<int32_t>(sys::kBadOffset);
        // A write of 0 bytes counts as a failure, since repeating it might never end; pieces
        // already written stay in the file.
        if (put <= 0) return -1;
        done += static_cast<int32_t>(put);
    }
    return count;
}

int32_t longwrite(int fd, const void *buffer, int32_t count) {
    const auto *at = static_cast<const char *>(buffer);
    // The loop counts `count` down to 0, so the result needs its own copy.
    const int32_t asked = count;
    while (count > 0) {
        const int64_t put = sys::write(fd, at, std::min(count, kTransferPiece));
        if (put <= 0) return -1;
        count -= static_cast<int32_t>(put);
        at += put;
    }
    return asked;
}

bool make_durable(int fd) {
    // A failed sync leaves the descriptor noted, so a later call tries again.
    if (_vexasync == 0 || !sys::is_unsynced(fd)) return true;
    return sys::sync(fd) == 0;
}

void today(uint8_t *month, uint8_t *day, uint8_t *year) {
    // Read once, so that all three parts belong to the same day.
    const sys::Date date = sys::today();
    *month = static_cast<uint8_t>(date.month);
    *day = static_cast<uint8_t>(date.day);
    // Years since 1900, cut to the one byte the headers give them.
    *year = static_cast<uint8_t>(date.year - 1900);
}

}  // namespace vexa
