// Moving the records behind an insertion or removal point, in place, through
// one transfer buffer taken for the move and given back after it.
#include <algorithm>
#include <cstdio>

#include "data/record_move.h"
#include "frame/frame.h"
#include "frame/heap.h"
#include "frame/seam.h"

namespace vexa::data {
namespace {

// Pieces of 1 MiB let a move of a large file run near memory speed (8 KiB
// pieces took twice as long and more); the buffer never exceeds the tail, so
// a short move takes only what it moves.  At most 1 MiB of heap is held, and
// only while a move runs.
constexpr int64_t kTransfer = int64_t{1} << 20;

int64_t transfer_size(int64_t tail) { return std::clamp<int64_t>(tail, 1, kTransfer); }

// Reads exactly n bytes at `at`: a file that ends first (shorter than its
// record count says) ends the move rather than letting it run on over missing
// bytes.  kBadOffset when the offset is refused, -1 on any other failure.
int64_t read_piece(int fd, char *to, int64_t n, int64_t at) {
    int64_t got = 0;
    while (got < n) {
        const int64_t r = sys::read_at(fd, to + got, n - got, at + got);
        if (r == sys::kBadOffset) return r;
        if (r <= 0) return -1;
        got += r;
    }
    return got;
}

// The bytes of the tail that the file holds: all of it, or all but a missing
// end mark (files written elsewhere do not always end in one); -1 when records
// are missing, so a move never runs on over bytes that are not there.
int64_t present(int64_t start, int64_t tail, int64_t filesize) {
    const int64_t have = filesize - start;
    if (have >= tail) return tail;
    return have == tail - 1 ? have : -1;
}

}  // namespace

// Upwards, the last piece goes first, so no byte is overwritten before it has
// been read.  Each piece's place comes from the tail's geometry alone, and
// each piece costs one positioned read and one positioned write.  The caller
// writes what goes into the gap at its own offset, so the file's position is
// left as it is.
int16_t opengap(int fd, int64_t start, int64_t tail, int64_t distance, int64_t &filesize) {
    HeapBytes piece = allocate_bytes(static_cast<std::size_t>(transfer_size(tail)));
    if (!piece) return fail(kNoMemory, 1210);
    tail = present(start, tail, filesize);
    if (tail < 0) return fail(v_ERROR, 1212);
    int64_t remaining = tail;
    int64_t end = start + tail;
    bool first = true;
    while (remaining > 0) {
        const int64_t size = std::min(remaining, kTransfer);
        const int64_t at = end - size;
        const int64_t got = read_piece(fd, piece.get(), size, at);
        if (got == sys::kBadOffset) return fail(v_ERROR, first ? 1211 : 1215);
        if (got != size) return fail(v_ERROR, 1212);
        const int64_t put = sys::write_at(fd, piece.get(), size, at + distance);
        if (put == sys::kBadOffset) return fail(v_ERROR, 1213);
        if (put != size) return fail(v_WTFAIL, 1214);
        filesize = std::max(filesize, at + distance + size);
        remaining -= size;
        end = at;
        first = false;
    }
    return SUCCESS;
}

// Downwards, the first piece goes first; each read continues where the last
// one ended.  Each piece costs one positioned read and one positioned write.
int16_t closegap(int fd, int64_t start, int64_t tail, int64_t distance, int64_t filesize) {
    HeapBytes piece = allocate_bytes(static_cast<std::size_t>(transfer_size(tail)));
    if (!piece) return fail(kNoMemory, 1220);
    tail = present(start, tail, filesize);
    if (tail < 0) return fail(v_ERROR, 1222);
    int64_t at = start;
    int64_t remaining = tail;
    while (remaining > 0) {
        const int64_t got = sys::read_at(fd, piece.get(), std::min(remaining, kTransfer), at);
        if (got == sys::kBadOffset) return fail(v_ERROR, at == start ? 1221 : 1225);
        // No bytes before the tail is done: the file is shorter than its count.
        if (got <= 0) return fail(v_ERROR, 1222);
        const int64_t put = sys::write_at(fd, piece.get(), got, at - distance);
        if (put == sys::kBadOffset) return fail(v_ERROR, 1223);
        if (put != got) return fail(v_WTFAIL, 1224);
        at += got;
        remaining -= got;
    }
    piece.reset();
    if (sys::seek(fd, start, SEEK_SET) != start) return fail(v_ERROR, 1226);
    return SUCCESS;
}

}  // namespace vexa::data
