// Reading a memo back: from the block its field names up to the first end
// mark, every byte with its high bit cleared.
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "frame/seam.h"
#include "memo/dbt_format.h"
#include "memo/memo_cache.h"
#include "memo/memo_field.h"
#include "memo/memo_table.h"

using namespace vexa;

namespace {

// How much one read takes: a few blocks, so the usual memo comes in with a
// single call and a longer one with a few more.
constexpr int64_t kReadPiece = 8 * dbt::kBlockSize;

// The library's read buffer, taken from the heap by the first vxgetm that
// needs it and kept from then on (4 KiB for the whole library): the library
// is single-threaded, and keeping it spares each read an allocation.  Until
// it has been had, every vxgetm asks for it again.  A file with a cache reads
// into the cache instead.
char *read_buffer = nullptr;

char *the_read_buffer() {
    if (read_buffer == nullptr) read_buffer = static_cast<char *>(sys::allocate(kReadPiece));
    return read_buffer;
}

// The buffer and the caller's area never overlap; saying so lets the
// compiler clear the high bits many bytes at a time.
void clear_high_bits(char *__restrict to, const char *__restrict from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<char>(from[i] & 0x7F);
}

// What one piece of a memo gave: the bytes up to the first end mark (or all
// of them), and whether there was one.
struct Copied {
    std::size_t n;
    bool marked;
};

// Copies from[0, n) into `to` up to the first end mark, high bits cleared.
// Nothing at or past the end mark is written: the caller's area past the
// memo's NUL stays as it was.
Copied copy_portably(char *__restrict to, const char *__restrict from, std::size_t n) {
    const void *mark = std::memchr(from, dbt::kEndMark, n);
    const std::size_t k = mark ? static_cast<std::size_t>(static_cast<const char *>(mark) - from) : n;
    clear_high_bits(to, from, k);
    return {k, mark != nullptr};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same in one pass, 32 bytes at a time, where the processor has AVX2:
// the search and the copy need not each walk the memo.
using Piece = uint8_t __attribute__((vector_size(32)));
using CharPiece = char __attribute__((vector_size(32)));

__attribute__((target("avx2"))) Copied copy_wide(char *__restrict to, const char *__restrict from,
                                                  std::size_t n) {
    std::size_t i = 0;
    for (; i + sizeof(Piece) <= n; i += sizeof(Piece)) {
        Piece piece;
        std::memcpy(&piece, from + i, sizeof piece);
        const auto marks = static_cast<uint32_t>(__builtin_ia32_pmovmskb256((CharPiece)(piece == dbt::kEndMark)));
        piece &= 0x7F;
        if (marks != 0) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(marks));
            std::memcpy(to + i, &piece, k);
            return {i + k, true};
        }
        std::memcpy(to + i, &piece, sizeof piece);
    }
    const Copied rest = copy_portably(to + i, from + i, n - i);
    return {i + rest.n, rest.marked};
}

// Asked once, as the library is loaded.
const bool kWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

Copied copy_to_mark(char *to, const char *from, std::size_t n) {
    return kWide ? copy_wide(to, from, n) : copy_portably(to, from, n);
}
#else
Copied copy_to_mark(char *to, const char *from, std::size_t n) { return copy_portably(to, from, n); }
#endif

// Without a cache: the file read in pieces of up to 4 KiB into the library's
// read buffer.
int16_t read_from_file(const vxMEMO *entry, int64_t offset, char *memo) {
    char *block = the_read_buffer();
    if (block == nullptr) return fail(kNoMemory, 4303);

    // The caller's area has _vexamemolimit bytes: at most one less characters,
    // and the NUL.
    int32_t remaining = std::max<int32_t>(_vexamemolimit, 0);
    char *out = memo;
    for (;;) {
        if (remaining == 0) return fail(v_ERROR, 4305);
        // No more than the area can still take: a byte past it could only
        // end in 4305 and need not be read.
        const int64_t asked = std::min<int64_t>(kReadPiece, remaining);
        const int64_t got = sys::read_at(entry->fd, block, asked, offset);
        // Only the first piece can be refused its place: the later ones lie
        // just past it.
        if (got == sys::kBadOffset && out == memo) return fail(v_ERROR, 4302);
        if (got < 0) return fail(v_ERROR, 4304);
        // The bytes of this piece up to the first end mark; the end of the
        // file ends a memo that has no end mark.
        const Copied piece = copy_to_mark(out, block, static_cast<std::size_t>(got));
        out += piece.n;
        remaining -= static_cast<int32_t>(piece.n);
        // A regular file gives less than asked only at its end.
        if (piece.marked || got < asked) break;
        offset += got;
    }
    *out = '\0';
    return SUCCESS;
}

// Through the cache: each piece is what one cached line holds from the offset
// on, fetched from the file when the line is not known.  The outcome is the
// one the file read gives, piece for piece: the same text, the same limit,
// the same failures.
int16_t read_through_cache(vxMEMO *entry, int64_t offset, char *memo) {
    int32_t remaining = std::max<int32_t>(_vexamemolimit, 0);
    char *out = memo;
    for (;;) {
        if (remaining == 0) return fail(v_ERROR, 4305);
        const memo::CachedBytes piece = entry->cache.bytes_at(entry->fd, offset, remaining);
        // Refused its place only when nothing came from the cache before.
        if (piece.size == sys::kBadOffset && out == memo) return fail(v_ERROR, 4302);
        if (piece.size < 0) return fail(v_ERROR, 4304);
        if (piece.size == 0) break;  // the end of the file ends the memo
        const auto usable = static_cast<std::size_t>(std::min<int64_t>(piece.size, remaining));
        const Copied copied = copy_to_mark(out, piece.data, usable);
        out += copied.n;
        remaining -= static_cast<int32_t>(copied.n);
        if (copied.marked) break;
        offset += static_cast<int64_t>(copied.n);
    }
    *out = '\0';
    return SUCCESS;
}

}  // namespace

extern "C" int16_t vxgetm(vxMEMO *dbtfd, const char *field, char *memo) {
    vxMEMO *entry = memo::chkdbt(dbtfd);
    if (entry == nullptr) return v_ERROR;
    if (field == nullptr || memo == nullptr) return fail(v_ERROR, 4307);
    const memo::FieldValue location = memo::read_field(field);
    if (location.error == memo::FieldError::not_a_number) return fail(v_ERROR, 4301);
    if (location.error == memo::FieldError::too_large) return fail(v_ERROR, 4306);

    // In 64 bits: a block past 8388607 lies beyond 4 GiB, and a wrapped
    // offset would read some other memo.  A negative offset cannot come from
    // a field (its digits make at most the last block), so the positioned
    // reads are refused only by the system.
    const int64_t offset = int64_t{location.block} * dbt::kBlockSize;
    return entry->cache.on() ? read_through_cache(entry, offset, memo) : read_from_file(entry, offset, memo);
}
