// The one door between the library and the operating system.
//
// Every file operation, every heap block and every reading of the clock goes
// through the function table below, so that tests can replace it with a
// fault-injecting, call-recording version (tests/support/fault_plan.h) that
// can fail any call of a kind once or from some call on, and set the date.
// Production uses POSIX.  Keep it thin: one indirection, no virtual hierarchy.
#ifndef VEXA_FRAME_SEAM_H
#define VEXA_FRAME_SEAM_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "frame/unsynced.h"

namespace vexa::sys {

// What read_at and write_at return for an offset the system refuses.
inline constexpr int64_t kBadOffset = -2;

// A local calendar date: the year in full (2000), month 1-12, day 1-31.
struct Date {
    int year;
    int month;
    int day;
};

struct Seam {
    // Creates or truncates a file for reading and writing; a descriptor or -1.
    int (*create)(const char *path);
    // Opens an existing file for reading and writing, refused (-1) when another
    // open holds it; a descriptor or -1.
    int (*open_exclusive)(const char *path);
    // Transfers up to n bytes; the count moved, 0 at end of file, or -1.
    int64_t (*read)(int fd, void *buf, int64_t n);
    int64_t (*write)(int fd, const void *buf, int64_t n);
    // Positions the file (whence as for lseek); the new offset or -1.
    int64_t (*seek)(int fd, int64_t offset, int whence);
    // Transfers up to n bytes at `offset` without moving the file's offset: one
    // system call where a seek and a transfer would take two.  The count moved,
    // 0 at end of file, -1 when the transfer failed, or kBadOffset when the
    // offset itself was refused, which callers report as a failed positioning.
    int64_t (*read_at)(int fd, void *buf, int64_t n, int64_t offset);
    int64_t (*write_at)(int fd, const void *buf, int64_t n, int64_t offset);
    // 0 or -1.
    int (*close)(int fd);
    // A heap block of n bytes, or nullptr.
    void *(*allocate)(std::size_t n);
    void (*release)(void *block);
    // Sets the file's length to `length` bytes, dropping what lies behind;
    // 0 or -1.
    int (*truncate)(int fd, int64_t length);
    // Waits until the file's data written so far is on the device (the
    // metadata needed to read it back included); 0 or -1.  Asked for by the
    // flushes and closes, and by vxputm, when _vexasync is set.
    int (*sync)(int fd);
    // Today's date on the local clock.
    Date (*today)();
    // Deletes the file's name; 0 or -1 (errno ENOENT when there was none).
    int (*remove)(const char *path);
    // Waits until the directory holding `path` has its entries (a file just
    // created or removed there) on the device; 0 or -1.
    int (*sync_directory)(const char *path);
};

// The table in force.  Tests swap it; the library only calls through it.
extern Seam seam;
// The POSIX table, for restoring and for fault plans to delegate to.
extern const Seam posix_seam;

// The errno of the first seam call that failed since the last failure was
// reported, 0 when none did.  The failure helper hands it on as _vexaoserr and
// clears it; the first one stands because a failure's cleanup (closing the
// file an open was refused on) must not replace the reason for the failure.
extern int failed_call_errno;

template <typename Result>
Result noted(Result result) {
    if (result < 0 && failed_call_errno == 0) failed_call_errno = errno != 0 ? errno : EIO;
    return result;
}

// The wrappers below are the library's only way to the table.  Besides the
// call, they keep the record of descriptors written and not yet synced
// (frame/unsynced.h), whichever table is in force, and note the errno of a
// call that fails.
inline int create(const char *path) {
    const int fd = noted(seam.create(path));
    forget_unsynced(fd);
    return fd;
}
inline int open_exclusive(const char *path) {
    const int fd = noted(seam.open_exclusive(path));
    forget_unsynced(fd);
    return fd;
}
inline int64_t read(int fd, void *buf, int64_t n) { return noted(seam.read(fd, buf, n)); }
inline int64_t write(int fd, const void *buf, int64_t n) {
    note_unsynced(fd);
    return noted(seam.write(fd, buf, n));
}
inline int64_t seek(int fd, int64_t offset, int whence) { return noted(seam.seek(fd, offset, whence)); }
inline int64_t read_at(int fd, void *buf, int64_t n, int64_t offset) {
    return noted(seam.read_at(fd, buf, n, offset));
}
inline int64_t write_at(int fd, const void *buf, int64_t n, int64_t offset) {
    note_unsynced(fd);
    return noted(seam.write_at(fd, buf, n, offset));
}
inline int close(int fd) {
    forget_unsynced(fd);
    return noted(seam.close(fd));
}
// A close whose outcome does not matter (cleanup after a failure already
// reported, or a file already complete on disk): its failure is no one's
// reason, so it leaves none behind for a later failure to report.
inline void close_quietly(int fd) {
    forget_unsynced(fd);
    (void)seam.close(fd);
}
inline void *allocate(std::size_t n) {
    void *block = seam.allocate(n);
    if (block == nullptr && failed_call_errno == 0) failed_call_errno = ENOMEM;
    return block;
}
inline void release(void *block) { seam.release(block); }
inline int truncate(int fd, int64_t length) {
    note_unsynced(fd);
    return noted(seam.truncate(fd, length));
}
// A sync that fails leaves the descriptor noted: what it was to cover is not
// known to be on the device.
inline int sync(int fd) {
    const int r = noted(seam.sync(fd));
    if (r == 0) forget_unsynced(fd);
    return r;
}
inline Date today() { return seam.today(); }
inline int remove(const char *path) { return noted(seam.remove(path)); }
inline int sync_directory(const char *path) { return noted(seam.sync_directory(path)); }

}  // namespace vexa::sys

#endif
