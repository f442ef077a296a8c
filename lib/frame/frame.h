// What every library routine shares: the failure helper, 32-bit little-endian
// integers, chunked transfers and today's date.
#ifndef VEXA_FRAME_FRAME_H
#define VEXA_FRAME_FRAME_H

#include <cstdint>

#include "frame/seam.h"
#include "vexa.h"

namespace vexa {

// Status 12: the library could not obtain heap memory.
inline constexpr int16_t kNoMemory = 12;
// Status 15: a date the key conversions refuse.
inline constexpr int16_t kBadDate = 15;

// The one failure point helper: stores the detail and yields the status, so a
// failure reads `return fail(v_WTFAIL, 302);`.  The reason the system gave for
// the call that failed goes with it (0 when the failure had no such call).
[[nodiscard]] inline int16_t fail(int16_t status, int16_t detail) {
    _vexaerr = detail;
    _vexaoserr = sys::failed_call_errno;
    sys::failed_call_errno = 0;
    return status;
}

// A failure that follows an earlier one in the same operation (a close that
// fails after the flush before it failed): the earlier status and detail stand.
// The later failure's system reason is dropped with its detail, so that it
// cannot surface with some later failure that had none.
[[nodiscard]] inline int16_t fail_after(int16_t earlier, int16_t status, int16_t detail) {
    if (earlier == SUCCESS) return fail(status, detail);
    sys::failed_call_errno = 0;
    return earlier;
}

// Little-endian 32-bit integers as the file formats store them.
[[nodiscard]] inline int32_t getlong(const void *bytes) {
    const auto *b = static_cast<const uint8_t *>(bytes);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

inline void putlong(int32_t value, void *bytes) {
    auto *b = static_cast<uint8_t *>(bytes);
    const auto v = static_cast<uint32_t>(value);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

// Little-endian 16-bit fields (header length, record length).
[[nodiscard]] inline uint16_t getshort(const void *bytes) {
    const auto *b = static_cast<const uint8_t *>(bytes);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline void putshort(uint16_t value, void *bytes) {
    auto *b = static_cast<uint8_t *>(bytes);
    b[0] = static_cast<uint8_t>(value);
    b[1] = static_cast<uint8_t>(value >> 8);
}

// The largest amount handed to one system read or write.
inline constexpr int32_t kTransferPiece = 27648;

// Reads up to count bytes from the current position in pieces: the total read,
// which is short only at end of file, or -1 on an error.
[[nodiscard]] int32_t longread(int fd, void *buffer, int32_t count);

// Writes count bytes at the current position in pieces, carrying on after a
// short write: count on success, -1 when a write stores nothing or fails.
[[nodiscard]] int32_t longwrite(int fd, const void *buffer, int32_t count);

// The same at a byte offset, without moving the file's offset: count on
// success, -1 when a transfer fails or a write stores nothing,
// sys::kBadOffset when the offset is refused.  A read that comes back short
// has met the end of the file and is not asked again.
[[nodiscard]] int32_t longread_at(int fd, void *buffer, int32_t count, int64_t offset);
[[nodiscard]] int32_t longwrite_at(int fd, const void *buffer, int32_t count, int64_t offset);

// What a flush or close ends with: when _vexasync is set and the library has
// written to fd since its last sync, waits (sys::sync, fdatasync) until those
// writes are on the device.  False only when that sync failed; true without a
// call when _vexasync is 0 or nothing was written since the last sync.
[[nodiscard]] bool make_durable(int fd);

// Today's local date from the seam's clock: month 1-12, day 1-31, years since
// 1900 (one byte each).
void today(uint8_t *month, uint8_t *day, uint8_t *year);

}  // namespace vexa

#endif
