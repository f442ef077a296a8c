// Storing a memo: the text is encoded into the stored byte stream, which is
// written at the file's next free block with one positioned write, then the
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

// The largest stream any setting of _vexamemolimit allows: at most one byte
// less than the limit stored (vxgetm must be able to deliver it with its NUL),
// the two end marks after them.  The whole stream is gathered here and written
// with one call.  One buffer serves every file: the library is
// single-threaded, and keeping it here spares vxputm an allocation per memo.
// 32 KiB of zero-initialised storage; only the pages a stream reaches are
// ever touched.
constexpr std::size_t kLongestStream = std::size_t{INT16_MAX} - 1 + 2;
std::array<uint8_t, kLongestStream> stream_buffer;

// The bytes that can end a run of ordinary characters: the NUL and the end
// mark (either may end the text) and CR with or without its high bit (it may
// start a line break).  One table look-up per byte of the text.
constexpr std::array<bool, 256> kRunStop = [] {
    std::array<bool, 256> stop{};
    stop['\0'] = true;
    stop[dbt::kEndMark] = true;
    stop[dbt::kCarriageReturn] = true;
    stop[dbt::kCarriageReturn | 0x80] = true;
    return stop;
}();

// Sixteen bytes of the text at once, compared all at once (the compiler's
// vector types: SSE2 or NEON where there are such).
using Piece = uint8_t __attribute__((vector_size(16)));

// A bit for each byte of the piece that can stop a run (kRunStop; the NUL
// cannot occur in a piece, which lies before the text's end), the first byte
// in the lowest bit: CR with or without its high bit, and the end mark.
uint32_t stops_in(Piece piece) {
    const auto stops = (piece == dbt::kEndMark) | ((piece & 0x7F) == dbt::kCarriageReturn);
#if defined(__SSE2__)
    using CharPiece = char __attribute__((vector_size(16)));
    return static_cast<uint32_t>(__builtin_ia32_pmovmskb128((CharPiece)stops));
#else
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= (stops[i] != 0 ? 1u : 0u) << i;
    return bits;
#endif
}

// Gathers the stream in stream_buffer.  The encoder never puts more than the
// budget it was given plus the end marks, so the buffer cannot overflow.
class StreamBuffer {
public:
    void put(uint8_t byte) { stream_buffer[fill_++] = byte; }
    void put_break() {
        stream_buffer[fill_] = dbt::kStoredBreakFirst;
        stream_buffer[fill_ + 1] = dbt::kStoredBreakSecond;
        fill_ += 2;
    }
    // Puts the run of ordinary characters that starts at at[0] (one, known
    // not to stop a run): it goes on up to the first byte of at[1, end) that
    // can stop it (kRunStop), or to end.  Returns its length.  Every byte of
    // at[0, end) is the caller's text, and end is no more than the room left,
    // so every load stays in the text and every store in the buffer; a piece
    // is stored whole, the bytes past the run's end to be overwritten by
    // what follows it.
    std::size_t put_run(const uint8_t *at, std::size_t end) {
        uint8_t *out = stream_buffer.data() + fill_;
        out[0] = at[0];
        std::size_t n = 1;
        for (; n + sizeof(Piece) <= end; n += sizeof(Piece)) {
            Piece piece;
            std::memcpy(&piece, at + n, sizeof piece);
            std::memcpy(out + n, &piece, sizeof piece);
            if (const uint32_t stops = stops_in(piece); stops != 0) {
                n += static_cast<std::size_t>(__builtin_ctz(stops));
                fill_ += n;
                return n;
            }
        }
        for (; n < end && !kRunStop[at[n]]; ++n) out[n] = at[n];
        fill_ += n;
        return n;
    }
    const uint8_t *data() const { return stream_buffer.data(); }
    int64_t length() const { return static_cast<int64_t>(fill_); }

private:
    std::size_t fill_ = 0;
};

// A line break of the text at `at`: CR then LF, both compared without their
// high bits, so a break already in stored form (0x8D 0x0A) counts too.  The
// second byte is looked at only when the first is a CR, never past the NUL.
bool line_break_at(const uint8_t *at) {
    return (at[0] & 0x7F) == dbt::kCarriageReturn && (at[1] & 0x7F) == dbt::kLineFeed;
}

// Runs the text through the stored-stream encoding into `out`.  The text ends
// at a NUL, at two end marks in a row, or where the stored bytes, line breaks
// counted, would no longer fit what vxgetm can deliver into an area of
// _vexamemolimit bytes (one less, for its NUL): a CR LF goes in whole or not at
// all, and a line that needs a break with no room left for it ends the text.
// The stream ends with two end marks.
void encode(const uint8_t *text, StreamBuffer &out) {
    const int32_t budget = std::max<int32_t>(int32_t{_vexamemolimit} - 1, 0);
    const int32_t width = _vexamemowidth;  // below 1: no breaks are inserted
    // Where the text's NUL stands, looked for no further than the stream can
    // reach (the input taken never passes the budget): the run scanner reads
    // up to it a word at a time.
    const uint8_t *const end_of_text =
        text + strnlen(reinterpret_cast<const char *>(text), static_cast<std::size_t>(budget) + 2);
    int32_t stored = 0;
    int32_t column = 0;
    for (const uint8_t *at = text;;) {
        if (at[0] == '\0' || (at[0] == dbt::kEndMark && at[1] == dbt::kEndMark)) break;
        if (stored >= budget) break;
        if (line_break_at(at)) {
            if (budget - stored < 2) break;
            out.put_break();
            at += 2;
            stored += 2;
            column = 0;
        } else {
            // at[0] is an ordinary character; the ones after it that cannot
            // stop the run go in the same step, up to the end of the line and
            // the room left.
            int32_t room = budget - stored;
            if (width > 0) room = std::min(room, width - column);
            const auto most = static_cast<std::size_t>(room);
            const std::size_t n = out.put_run(at, std::min(most, static_cast<std::size_t>(end_of_text - at)));
            at += n;
            stored += static_cast<int32_t>(n);
            column += static_cast<int32_t>(n);
            if (width > 0 && column >= width) {
                // A break that follows right away is stored by the next step.
                if (!line_break_at(at)) {
                    if (budget - stored < 2) break;
                    out.put_break();
                    stored += 2;
                }
                column = 0;
            }
        }
    }
    out.put(dbt::kEndMark);
    out.put(dbt::kEndMark);
}

int64_t blocks_of(int64_t length) { return (length + dbt::kBlockSize - 1) / dbt::kBlockSize; }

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
    // The whole stream first: its length tells whether the next free block
    // stays a 32-bit number, before anything is written that no field could
    // name.
    StreamBuffer out;
    encode(text, out);
    if (start + blocks_of(out.length()) > dbt::kLastBlock) return fail(v_ERROR, 4409);
    // One positioned write for the whole stream, the last block not padded.
    const int64_t offset = int64_t{start} * dbt::kBlockSize;
    const int64_t put = sys::write_at(entry->fd, out.data(), out.length(), offset);
    if (put != out.length()) {
        // Part of the stream, or none, may have reached those blocks.
        entry->cache.drop(offset, out.length());
        if (put == sys::kBadOffset) return fail(v_ERROR, 14403);
        return fail(v_WTFAIL, 4407);
    }
    entry->cache.wrote(offset, out.data(), out.length());
    // The header follows the memo's blocks at once, so that no field handed
    // out ever names a block at or past the header's next free block.  Should
    // the process die between the two writes, the memo is named by nothing
    // and the next open, taking the file's length into account, still keeps
    // clear of it.
    const auto next = static_cast<int32_t>(start + blocks_of(out.length()));
    uint8_t header[dbt::kNextFreeWidth];
    putlong(next, header);
    if (sys::write_at(entry->fd, header, dbt::kNextFreeWidth, dbt::kNextFreeOffset) != dbt::kNextFreeWidth) {
        entry->cache.drop(dbt::kNextFreeOffset, dbt::kNextFreeWidth);
        // Not stored: the field stays blank and the next store goes to the
        // same blocks.  The header may hold anything now; vxmclose or the
        // next store that gets through writes it again.
        entry->headerlag = true;
        return fail(v_WTFAIL, 4411);
    }
    entry->cache.wrote(dbt::kNextFreeOffset, header, dbt::kNextFreeWidth);
    entry->nextfree = next;
    entry->headerlag = false;
    // The memo and the header naming it are in the file; not being sure they
    // are on the device is reported, but the blocks stay given out.
    if (!make_durable(entry->fd)) return fail(v_WTFAIL, 4412);
    memo::write_field(start, field);
    return SUCCESS;
}
