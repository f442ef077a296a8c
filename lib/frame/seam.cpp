#include "frame/seam.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexa::sys {
namespace {

int posix_create(const char *path) {
    return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// flock locks belong to the open file description, so a second open of the
// same file, from this process or another, is refused while the first holds it.
int posix_open_exclusive(const char *path) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int64_t posix_read(int fd, void *buf, int64_t n) {
    ssize_t got;
    do {
        got = ::read(fd, buf, static_cast<std::size_t>(n));
    } while (got < 0 && errno == EINTR);
    return got;
}

int64_t posix_write(int fd, const void *buf, int64_t n) {
    ssize_t put;
    do {
        put = ::write(fd, buf, static_cast<std::size_t>(n));
    } while (put < 0 && errno == EINTR);
    return put;
}

int64_t posix_seek(int fd, int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

// An offset that does not fit off_t, or that the file refuses, is told apart
// from a transfer that failed.
int64_t refused_offset(int64_t offset) {
    return offset < 0 || errno == EINVAL || errno == EOVERFLOW || errno == ESPIPE ? kBadOffset : -1;
}

int64_t posix_read_at(int fd, void *buf, int64_t n, int64_t offset) {
    if (offset < 0) return errno = EINVAL, kBadOffset;
    ssize_t got;
    do {
        got = ::pread(fd, buf, static_cast<std::size_t>(n), static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? refused_offset(offset) : got;
}

int64_t posix_write_at(int fd, const void *buf, int64_t n, int64_t offset) {
    if (offset < 0) return errno = EINVAL, kBadOffset;
    ssize_t put;
    do {
        put = ::pwrite(fd, buf, static_cast<std::size_t>(n), static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return put < 0 ? refused_offset(offset) : put;
}

int posix_close(int fd) { return ::close(fd) == 0 ? 0 : -1; }

void *posix_allocate(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }

void posix_release(void *block) { std::free(block); }

int posix_truncate(int fd, int64_t length) {
    if (length < 0) return -1;
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

// The data and what reading it back needs, not every timestamp: fdatasync.
int posix_sync(int fd) {
    int r;
    do {
        r = ::fdatasync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

Date posix_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int posix_remove(const char *path) { return ::unlink(path) == 0 ? 0 : -1; }

// The directory is the part of the path before its last slash, or the
// working directory for a bare name.
int posix_sync_directory(const char *path) {
    const char *slash = std::strrchr(path, '/');
    std::string directory = slash == nullptr ? std::string(".") : std::string(path, slash == path ? 1 : slash - path);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return r == 0 ? 0 : -1;
}

}  // namespace

const Seam posix_seam = {
    .create = posix_create,
    .open_exclusive = posix_open_exclusive,
    .read = posix_read,
    .write = posix_write,
    .seek = posix_seek,
    .read_at = posix_read_at,
    .write_at = posix_write_at,
    .close = posix_close,
    .allocate = posix_allocate,
    .release = posix_release,
    .truncate = posix_truncate,
    .sync = posix_sync,
    .today = posix_today,
    .remove = posix_remove,
    .sync_directory = posix_sync_directory,
};

Seam seam = posix_seam;

int failed_call_errno = 0;

}  // namespace vexa::sys
