// An open file descriptor owned while an open or create is still deciding:
// every refusal gives it back by going out of scope, and success hands it
// over to the handle with release().
#ifndef VEXA_FRAME_DESCRIPTOR_H
#define VEXA_FRAME_DESCRIPTOR_H

#include "frame/seam.h"

namespace vexa {

class Descriptor {
public:
    // Takes over fd; a negative value owns nothing.
    explicit Descriptor(int fd) : fd_(fd) {}
    // A close at the end of scope is a cleanup: its outcome is no reason for
    // a failure reported before it, nor for a later one.
    ~Descriptor() {
        if (fd_ >= 0) sys::close_quietly(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    [[nodiscard]] int get() const { return fd_; }

    // Hands the descriptor over: it is no longer closed here.
    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes now, for a caller that must know whether the close succeeded:
    // 0 or -1.
    [[nodiscard]] int close() { return sys::close(release()); }

private:
    int fd_;
};

}  // namespace vexa

#endif
