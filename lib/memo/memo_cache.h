// The blocks of one open memo file kept in memory, so that reading memos that
// lie close together, or reading a memo again, reaches the system once.
//
// The cache is write-through: a store writes the file first and only then
// copies what it wrote into the cache, and a write that fails drops every
// line it touched, so the cache never holds a byte the file does not hold.
// Since the file is opened exclusively, nothing else changes it behind the
// handle's back.
//
// Lines of 4 KiB (8 blocks) at 4 KiB boundaries of the file, each with the
// range of its bytes that is known; line L lives in slot L mod slots (direct
// mapped: no search, no eviction order to keep).  A read that misses fetches
// the line and, when the misses walk the file in order, up to 64 KiB ahead in
// the same call.  The memory is one heap block taken at open and given back
// at close; without it the file is simply read and written as before.
//
// A file larger than the slots hold could only pass through them: a read
// walking it in order would replace every line, each written to memory that
// is not in the processor's caches, and keep none of them until it comes back.
// So, from 32 lines on, 16 of them (64 KiB) are a window of their own: the
// misses that follow one another through such a file fetch into it, over and
// over, and leave the slots to the blocks read at random.  A store into such a
// file forgets the lines it writes over instead of copying its bytes in, for
// the same reason.  Both only change what is kept, never what is read: every
// byte kept is still the file's.
#ifndef VEXA_MEMO_MEMO_CACHE_H
#define VEXA_MEMO_MEMO_CACHE_H

#include <cstddef>
#include <cstdint>

namespace vexa::memo {

inline constexpr int64_t kLineBytes = 4096;
// The most lines one miss fetches: 64 KiB.
inline constexpr int32_t kMostAhead = 16;
// The fewest lines a cache has when it sets aside a window of kMostAhead.
inline constexpr int64_t kLinesWithWindow = 2 * int64_t{kMostAhead};
// The most lines one file keeps, whatever the setting: 1 GiB.
inline constexpr int64_t kMostLines = int64_t{1} << 18;

// The bytes of the file that one look-up found: `size` bytes from `data` on
// (size > 0), the end of the file (size 0), or a failed read (size -1, or
// sys::kBadOffset when the offset was refused).
struct CachedBytes {
    const char *data;
    int64_t size;
};

// A plain value, so that a handle table entry stays copyable; open and close
// pair the heap block by hand.
class MemoCache {
    __extension__ typedef unsigned __int128 Wide;

public:
    // Takes the memory for `bytes` of lines (rounded down to whole lines, at
    // most kMostLines; from kLinesWithWindow lines on, kMostAhead of them are
    // the window) for a file of `length` bytes.  Below one line, or when
    // the heap refuses the block, the cache stays off.
    void open(long bytes, int64_t length);
    // Gives the memory back; the cache is off afterwards.
    void close();
    bool on() const { return slots_ != 0; }
    // The bytes of lines the slots hold, the window not counted.
    int64_t slot_bytes() const { return slots_ * kLineBytes; }
    bool has_window() const { return window_ != nullptr; }

    // The file's bytes at `offset` (on() only): from the cache, or read from
    // `fd` into it.  `wanted` is how many bytes the caller still takes, so a
    // miss fetches all of them that lie in the next line too.
    CachedBytes bytes_at(int fd, int64_t offset, int64_t wanted);

    // After a write of n bytes at offset went through: they are now what the
    // file holds there.
    void wrote(int64_t offset, const void *bytes, int64_t n);
    // After a write at offset of up to n bytes failed: the file may hold
    // anything there now, and its length is no longer known.
    void drop(int64_t offset, int64_t n);

private:
    struct Line {
        int32_t number;  // the file's line number, -1 for an empty slot
        uint16_t low;    // the known bytes of the line: [low, high)
        uint16_t high;
    };
    Line *lines_ = nullptr;
    char *bytes_ = nullptr;
    int64_t slots_ = 0;
    // slot_of without a division: UINT64_MAX / slots_ + 1 (exact for line
    // and slot numbers below 2^32; lines stay below 2^29, slots below 2^19).
    uint64_t slot_magic_ = 0;
    // The window: kMostAhead lines' bytes (nullptr when there is none), the
    // first line it holds (-1: none) and how many bytes from that line's start
    // on the fetch gave.
    char *window_ = nullptr;
    int64_t window_line_ = -1;
    int64_t window_size_ = 0;
    // The line after the last one a miss fetched, and how many it fetched:
    // a miss there doubles the fetch, any other starts again at one.
    int64_t next_miss_ = -1;
    int32_t ahead_ = 1;
    // The file's length while it is known for sure (-1 when not): a write
    // past it leaves zeros between, which the cache then knows as well, so
    // the short tails between stored memos do not split a line's range.
    int64_t length_ = -1;

    int64_t slot_of(int64_t line) const {
        const uint64_t low = slot_magic_ * static_cast<uint32_t>(line);
        return static_cast<int64_t>((static_cast<Wide>(low) * static_cast<uint64_t>(slots_)) >> 64);
    }
    // The file is known to be longer than the slots hold: the window and
    // the forgetting stores are for it.
    bool larger_than_slots() const { return length_ > slot_bytes(); }
    CachedBytes fetch_into_window(int fd, int64_t line, int64_t within, int64_t count);
    // After a fetch of count lines from line on gave got bytes: the file's
    // length, when that shows it.
    void note_end(int64_t line, int64_t count, int64_t got);
    // A write at [offset, offset + n) went through or failed: the window
    // no longer holds those bytes.
    void window_written(int64_t offset, int64_t n);
    // Empties the slots of the lines of [offset, offset + n).
    void forget(int64_t offset, int64_t n);
    char *bytes_of(int64_t slot) const { return bytes_ + slot * kLineBytes; }
};

}  // namespace vexa::memo

#endif
