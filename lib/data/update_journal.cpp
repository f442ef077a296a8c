// The undo journal's header: laid out, checked and read back.  Nothing here
// touches a file.
#include "data/update_journal.h"

#include <cstring>

#include "frame/frame.h"
#include "frame/side_file.h"

namespace vexa::data {
namespace {

constexpr char kMagic[8] = {'V', 'X', 'U', 'N', 'D', 'O', '\r', '\n'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kKind = 3;
constexpr int kCheckAt = kCancelAt;

uint64_t header_sum(const uint8_t *header, int64_t saved) {
    return checksum(header, kCheckAt, checksum(header + kUndoHeader, static_cast<std::size_t>(saved)));
}

}  // namespace

void write_undo_header(const UndoRecord &undo, uint8_t *out) {
    std::memset(out, 0, kUndoHeader);
    std::memcpy(out, kMagic, sizeof kMagic);
    putlong(static_cast<int32_t>(kVersion), out + 8);
    putlong(static_cast<int32_t>(kKind), out + 12);
    put_int64(undo.offset, out + 16);
    put_int64(undo.saved, out + 24);
    put_int64(undo.old_length, out + 32);
    putshort(undo.recsize, out + 40);
    putshort(undo.hdrlen, out + 42);
    put_int64(static_cast<int64_t>(header_sum(out, undo.saved)), out + kCheckAt);
}

bool is_undo(const uint8_t *in, int64_t got) {
    return got >= static_cast<int64_t>(sizeof kMagic) && std::memcmp(in, kMagic, sizeof kMagic) == 0;
}

bool is_cancelled(const uint8_t *in) { return get_int64(in + kCancelAt) == 0; }

int64_t claimed_saved(const uint8_t *in) { return get_int64(in + 24); }

bool read_undo_header(const uint8_t *in, UndoRecord *undo) {
    if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return false;
    if (static_cast<uint32_t>(getlong(in + 8)) != kVersion) return false;
    if (static_cast<uint32_t>(getlong(in + 12)) != kKind) return false;
    const int64_t saved = claimed_saved(in);
    if (saved < 0 || saved > kMaxUndo) return false;
    if (header_sum(in, saved) != static_cast<uint64_t>(get_int64(in + kCheckAt))) return false;
    undo->offset = get_int64(in + 16);
    undo->saved = saved;
    undo->old_length = get_int64(in + 32);
    undo->recsize = getshort(in + 40);
    undo->hdrlen = getshort(in + 42);
    return true;
}

// A record whose check holds was written by this library, but perhaps for a
// file that has since been replaced: the range must be records of this
// layout, and lie within the length the file had, which it can only have
// grown from since (the write in place may have extended it).
bool undo_fits(const UndoRecord &u, uint16_t recsize, uint16_t hdrlen, int64_t filesize) {
    if (u.recsize != recsize || u.hdrlen != hdrlen || recsize == 0) return false;
    if (u.offset < hdrlen || (u.offset - hdrlen) % recsize != 0) return false;
    if (u.old_length < u.offset + u.saved || u.old_length > filesize) return false;
    // Saved bytes short of a whole range only where the old file ended.
    return u.saved > 0 || u.old_length == u.offset;
}

}  // namespace vexa::data
