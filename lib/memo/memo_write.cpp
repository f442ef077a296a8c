// Storing a memo: the text is encoded into the stored byte stream and written
// at the file's next free block, one 512-byte piece at a time, then the
// header's next free block is raised past it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "frame/seam.h"
#include "memo/dbt_format.h"
#include "memo/memo_field.h"
#include "memo/memo_table.h"

using namespace vexa;

namespace {

// Encoding step by step can put up to two bytes beyond a full block (a
// character followed by an inserted line break); they carry over to the next
// block.  One buffer serves every file: the library is single-threaded, and
// keeping it here spares vxputm an allocation per memo.
std::array<uint8_t, dbt::kBlockSize + 2> stream_block;

// Gathers the stream in stream_block and writes each block as it fills, the
// last one only as far as the stream goes.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd) {}

    void put(uint8_t byte) { stream_block[fill_++] = byte; }
    void put_run(const uint8_t *bytes, std::size_t n) {
        std::memcpy(stream_block.data() + fill_, bytes, n);
        fill_ += n;
    }
    // How many bytes fit before the block is full (at least 1 after a spill).
    std::size_t room() const { return static_cast<std::size_t>(dbt::kBlockSize) - fill_; }
    void put_break() {
        put(dbt::kStoredBreakFirst);
        put(dbt::kStoredBreakSecond);
    }

    // Writes a full block and keeps what spilled past it; false when the
    // write stored fewer bytes than asked.
    bool spill() {
        if (fill_ < static_cast<std::size_t>(dbt::kBlockSize)) return true;
        if (!write(static_cast<std::size_t>(dbt::kBlockSize))) return false;
        fill_ -= static_cast<std::size_t>(dbt::kBlockSize);
        std::memmove(stream_block.data(), stream_block.data() + dbt::kBlockSize, fill_);
        return true;
    }

    // Writes the rest, not padded to the block.
    bool finish() { return fill_ == 0 || write(fill_); }

    int64_t length() const { return written_; }

private:
    bool write(std::size_t n) {
        if (sys::write(fd_, stream_block.data(), static_cast<int64_t>(n)) != static_cast<int64_t>(n))
            return false;
        written_ += static_cast<int64_t>(n);
        return true;
    }

    int fd_;
    std::size_t fill_ = 0;
    int64_t written_ = 0;
};

// A line break of the text at `at`: CR then LF, both compared without their
// high bits, so a break already in stored form (0x8D 0x0A) counts too.  The
// second byte is looked at only when the first is a CR, never past the NUL.
bool line_break_at(const uint8_t *at) {
    return (at[0] & 0x7F) == dbt::kCarriageReturn && (at[1] & 0x7F) == dbt::kLineFeed;
}

// A byte that can only be an ordinary character, whatever follows it.
bool plain(uint8_t byte) {
    return byte != '\0' && byte != dbt::kEndMark && (byte & 0x7F) != dbt::kCarriageReturn;
}

// Runs the text through the stored-stream encoding into `sink`, which takes
// bytes with put() and may write out full blocks at spill().  The text ends
// at a NUL, at two end marks in a row, or where the stored bytes, line breaks
// counted, would no longer fit what vxgetm can deliver into an area of
// _vexamemolimit bytes (one less, for its NUL): a CR LF goes in whole or not at
// all, and a line that needs a break with no room left for it ends the text.
// The stream ends with two end marks.  False when the sink fails.
template <typename Sink>
bool encode(const uint8_t *text, Sink &sink) {
    const int32_t budget = std::max<int32_t>(int32_t{_vexamemolimit} - 1, 0);
    const int32_t width = _vexamemowidth;  // below 1: no breaks are inserted
    int32_t stored = 0;
    int32_t column = 0;
    for (const uint8_t *at = text;;) {
        if (at[0] == '\0' || (at[0] == dbt::kEndMark && at[1] == dbt::kEndMark)) break;
        if (stored >= budget) break;
        bool full = false;
        if (line_break_at(at)) {
            if (budget - stored < 2) break;
            sink.put_break();
            at += 2;
            stored += 2;
            column = 0;
        } else {
            // at[0] is an ordinary character; the plain ones after it go in
            // the same step, up to the end of the line, the room left and the
            // room in the block.
            int32_t room = budget - stored;
            if (width > 0) room = std::min(room, width - column);
            const std::size_t most = std::min(static_cast<std::size_t>(room), sink.room());
            std::size_t n = 1;
            while (n < most && plain(at[n])) ++n;
            sink.put_run(at, n);
            at += n;
            stored += static_cast<int32_t>(n);
            column += static_cast<int32_t>(n);
            if (width > 0 && column >= width) {
                // A break that follows right away is stored by the next step.
                if (!line_break_at(at)) {
                    if (budget - stored < 2) {
                        full = true;
                    } else {
                        sink.put_break();
                        stored += 2;
                    }
                }
                column = 0;
            }
        }
        if (!sink.spill()) return false;
        if (full) break;
    }
    sink.put(dbt::kEndMark);
    sink.put(dbt::kEndMark);
    return sink.spill() && sink.finish();
}

// Measures a stream without writing it.
class LengthCounter {
public:
    void put(uint8_t) { ++length_; }
    void put_run(const uint8_t *, std::size_t n) { length_ += static_cast<int64_t>(n); }
    std::size_t room() const { return static_cast<std::size_t>(dbt::kBlockSize); }
    void put_break() { length_ += 2; }
    bool spill() { return true; }
    bool finish() { return true; }
    int64_t length() const { return length_; }

private:
    int64_t length_ = 0;
};

int64_t blocks_of(int64_t length) { return (length + dbt::kBlockSize - 1) / dbt::kBlockSize; }

// The most blocks any text can take: each character stored with a break
// after it, plus the end marks.
int64_t most_blocks() { return blocks_of(3 * (int64_t{std::max<int16_t>(_vexamemolimit, 0)} + 1) + 2); }

}  // namespace

extern "C" int16_t vxputm(vxMEMO *dbtfd, const char *memo, char *field) {
    vxMEMO *entry = memo::chkdbt(dbtfd);
    if (entry == nullptr) return v_ERROR;
    if (memo == nullptr || field == nullptr) return fail(v_ERROR, 4410);
    memo::blank_field(field);
    const auto *text = reinterpret_cast<const uint8_t *>(memo);
    if (text[0] == '\0' || text[0] == dbt::kEndMark) return SUCCESS;

    // A next free block below 1 would put the memo over the header or before
    // the start of the file.  vxmopen never takes one (the header block
    // itself counts among the blocks held); the guard stays for the header's
    // sake.
    const int32_t start = entry->nextfree;
    if (start < dbt::kFirstMemoBlock) return fail(v_ERROR, 4408);
    // The next free block must stay a 32-bit number.  Only near that end is
    // the stream measured first, so that nothing is written that no field
    // could name.
    if (start > dbt::kLastBlock - most_blocks()) {
        LengthCounter measure;
        encode(text, measure);
        if (start + blocks_of(measure.length()) > dbt::kLastBlock) return fail(v_ERROR, 4409);
    }
    const int64_t offset = int64_t{start} * dbt::kBlockSize;
    if (sys::seek(entry->fd, offset, SEEK_SET) != offset) return fail(v_ERROR, 14403);

    BlockWriter out(entry->fd);
    if (!encode(text, out)) return fail(v_WTFAIL, 4407);
    // The header follows the memo's blocks at once, so that no field handed
    // out ever names a block at or past the header's next free block.  Should
    // the process die between the two writes, the memo is named by nothing
    // and the next open, taking the file's length into account, still keeps
    // clear of it.
    const auto next = static_cast<int32_t>(start + blocks_of(out.length()));
    uint8_t header[dbt::kNextFreeWidth];
    putlong(next, header);
    if (sys::write_at(entry->fd, header, dbt::kNextFreeWidth, dbt::kNextFreeOffset) != dbt::kNextFreeWidth) {
        // Not stored: the field stays blank and the next store goes to the
        // same blocks.  The header may hold anything now; vxmclose or the
        // next store that gets through writes it again.
        entry->headerlag = true;
        return fail(v_WTFAIL, 4411);
    }
    entry->nextfree = next;
    entry->headerlag = false;
    // The memo and the header naming it are in the file; not being sure they
    // are on the device is reported, but the blocks stay given out.
    if (!make_durable(entry->fd)) return fail(v_WTFAIL, 4412);
    memo::write_field(start, field);
    return SUCCESS;
}
