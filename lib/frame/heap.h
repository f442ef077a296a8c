// Heap blocks owned through the seam, released when they go out of scope.
#ifndef VEXA_FRAME_HEAP_H
#define VEXA_FRAME_HEAP_H

#include <cstddef>
#include <memory>

#include "frame/seam.h"

namespace vexa {

struct SeamRelease {
    void operator()(void *block) const { sys::release(block); }
};

// A block of bytes from the seam's allocator; empty when allocation failed.
using HeapBytes = std::unique_ptr<char[], SeamRelease>;

[[nodiscard]] inline HeapBytes allocate_bytes(std::size_t n) {
    return HeapBytes(static_cast<char *>(sys::allocate(n)));
}

}  // namespace vexa

#endif
