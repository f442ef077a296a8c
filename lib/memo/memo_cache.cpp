// Memo file blocks kept in memory: look-up, fetch with read-ahead, and the
// write-through updates.
#include "memo/memo_cache.h"

#include <algorithm>
#include <cstring>

#include "frame/seam.h"

namespace vexa::memo {

void MemoCache::open(long bytes, int64_t length) {
    close();
    if (bytes < kLineBytes) return;
    const int64_t lines = std::min<int64_t>(bytes / kLineBytes, kMostLines);
    const int64_t window = lines >= kLinesWithWindow ? kMostAhead : 0;
    const int64_t slots = lines - window;
    const auto size = static_cast<std::size_t>(lines) * static_cast<std::size_t>(kLineBytes) +
                      static_cast<std::size_t>(slots) * sizeof(Line);
    // Going without the cache costs speed only; a refused block must not
    // stand as the reason of some later failure.
    const int earlier = sys::failed_call_errno;
    void *block = sys::allocate(size);
    if (block == nullptr) {
        sys::failed_call_errno = earlier;
        return;
    }
    // The slots' bytes first, whole lines of 4 KiB, then the window's, then
    // the table.
    bytes_ = static_cast<char *>(block);
    window_ = window != 0 ? bytes_ + slots * kLineBytes : nullptr;
    window_line_ = -1;
    window_size_ = 0;
    lines_ = reinterpret_cast<Line *>(bytes_ + lines * kLineBytes);
    for (int64_t i = 0; i < slots; ++i) lines_[i] = Line{-1, 0, 0};
    slots_ = slots;
    slot_magic_ = UINT64_MAX / static_cast<uint64_t>(slots) + 1;
    next_miss_ = -1;
    ahead_ = 1;
    length_ = length;
}

void MemoCache::close() {
    if (bytes_ != nullptr) sys::release(bytes_);
    *this = MemoCache{};
}

CachedBytes MemoCache::bytes_at(int fd, int64_t offset, int64_t wanted) {
    const int64_t line = offset / kLineBytes;
    const int64_t within = offset % kLineBytes;
    const int64_t slot = slot_of(line);
    const Line &known = lines_[slot];
    if (known.number == line && known.low <= within && within < known.high)
        return {bytes_of(slot) + within, known.high - within};
    if (window_line_ >= 0) {
        const int64_t into = offset - window_line_ * kLineBytes;
        if (into >= 0 && into < window_size_) return {window_ + into, window_size_ - into};
    }

    // A miss: the lines the caller's next piece (at most a line's worth, as
    // without the cache) reaches into, or more when the misses follow one
    // another through the file.
    const bool in_order = line == next_miss_;
    ahead_ = in_order ? std::min(ahead_ * 2, kMostAhead) : 1;
    const int64_t needed = (within + std::clamp<int64_t>(wanted, 1, kLineBytes) + kLineBytes - 1) / kLineBytes;
    if (in_order && window_ != nullptr && larger_than_slots())
        return fetch_into_window(fd, line, within, std::max<int64_t>(needed, ahead_));
    // The fetch goes into consecutive slots, so it stops at the last one.
    const int64_t count = std::min(std::max<int64_t>(needed, ahead_), slots_ - slot);
    // Emptied first: a read that fails may have changed them in part.
    for (int64_t i = 0; i < count; ++i) lines_[slot + i].number = -1;
    const int64_t got = sys::read_at(fd, bytes_of(slot), count * kLineBytes, line * kLineBytes);
    if (got < 0) return {nullptr, got};
    for (int64_t i = 0; i < count; ++i) {
        const int64_t valid = std::clamp<int64_t>(got - i * kLineBytes, 0, kLineBytes);
        if (valid > 0) lines_[slot + i] = Line{static_cast<int32_t>(line + i), 0, static_cast<uint16_t>(valid)};
    }
    next_miss_ = line + count;
    note_end(line, count, got);
    // A regular file gives less than asked only at its end.
    const int64_t first = std::clamp<int64_t>(got, 0, kLineBytes);
    if (within >= first) return {nullptr, 0};
    return {bytes_of(slot) + within, first - within};
}

CachedBytes MemoCache::fetch_into_window(int fd, int64_t line, int64_t within, int64_t count) {
    // Emptied first: a read that fails may have changed it in part.
    window_line_ = -1;
    const int64_t got = sys::read_at(fd, window_, count * kLineBytes, line * kLineBytes);
    if (got < 0) return {nullptr, got};
    window_line_ = line;
    window_size_ = got;
    next_miss_ = line + count;
    note_end(line, count, got);
    // A regular file gives less than asked only at its end.
    if (within >= got) return {nullptr, 0};
    return {window_ + within, got - within};
}

void MemoCache::note_end(int64_t line, int64_t count, int64_t got) {
    // Short of what was asked: the file ends there.  Nothing at all only says
    // it ends at or before the fetch's start, which tells no length.
    if (got > 0 && got < count * kLineBytes) length_ = line * kLineBytes + got;
}

void MemoCache::window_written(int64_t offset, int64_t n) {
    if (window_line_ < 0) return;
    const int64_t start = window_line_ * kLineBytes;
    if (offset < start + window_size_ && offset + n > start) window_line_ = -1;
}

void MemoCache::forget(int64_t offset, int64_t n) {
    for (int64_t line = offset / kLineBytes; line * kLineBytes < offset + n; ++line) {
        Line &known = lines_[slot_of(line)];
        if (known.number == line) known.number = -1;
    }
}

void MemoCache::wrote(int64_t offset, const void *bytes, int64_t n) {
    if (!on() || n <= 0) return;
    window_written(offset, n);
    if (larger_than_slots()) {
        // The slots keep what reads fetch; a line they hold that the write
        // went over is now only partly right.
        forget(offset, n);
        length_ = std::max(length_, offset + n);
        return;
    }
    const auto *source = static_cast<const char *>(bytes);
    const int64_t end = offset + n;
    // A write past the end of the file leaves zeros before it; those in the
    // write's first line are known with it.
    int64_t from = offset;
    if (length_ >= 0 && length_ < offset) from = std::max(length_, offset / kLineBytes * kLineBytes);
    if (length_ >= 0) length_ = std::max(length_, end);
    for (int64_t line = from / kLineBytes; line * kLineBytes < end; ++line) {
        const int64_t start = line * kLineBytes;
        const int64_t low = std::max(from, start) - start;
        const int64_t high = std::min(end, start + kLineBytes) - start;
        const int64_t slot = slot_of(line);
        Line &known = lines_[slot];
        if (known.number == line && low <= known.high && high >= known.low) {
            // The two ranges meet: one range now.
            known.low = static_cast<uint16_t>(std::min<int64_t>(known.low, low));
            known.high = static_cast<uint16_t>(std::max<int64_t>(known.high, high));
        } else if (known.number == line && known.high - known.low > high - low) {
            // Apart, and the line knows more already (a 4-byte header write
            // beside a memo): the line keeps its range.
            continue;
        } else {
            known = Line{static_cast<int32_t>(line), static_cast<uint16_t>(low), static_cast<uint16_t>(high)};
        }
        char *to = bytes_of(slot);
        const int64_t zeros_end = std::clamp(offset - start, low, high);
        std::memset(to + low, 0, static_cast<std::size_t>(zeros_end - low));
        std::memcpy(to + zeros_end, source + (start + zeros_end - offset), static_cast<std::size_t>(high - zeros_end));
    }
}

void MemoCache::drop(int64_t offset, int64_t n) {
    if (!on() || n <= 0) return;
    length_ = -1;
    window_written(offset, n);
    forget(offset, n);
}

}  // namespace vexa::memo
