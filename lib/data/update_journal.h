// The undo journal of an update flush: the old bytes of a run of records that
// the flush is about to rewrite in place, saved in the data file's journal
// ("<data file>-journal") so that the next vxopen can put them back when the
// process died inside the in-place write.
//
// The system copies a write into the page cache a page at a time and may stop
// between pages when the process is killed, so a write that crosses a 4096-
// byte boundary of the file can end half old, half new, and a record astride
// the boundary then holds neither version.  A write inside one page cannot be
// torn that way: only the crossing ones are journalled.
//
// Journal layout (integers little-endian); the file name is the one the
// record move journal uses, the magic tells the two apart:
//
// | Offset | Width  | Contents                                              |
// |--------|--------|-------------------------------------------------------|
// | 0      | 8      | "VXUNDO\r\n"                                          |
// | 8      | 4      | version, 1                                            |
// | 12     | 4      | kind, 3 (the move journal's kinds are 1 and 2)        |
// | 16     | 8      | offset of the first byte rewritten                    |
// | 24     | 8      | saved: bytes of the old contents that follow          |
// | 32     | 8      | the data file's length before the write               |
// | 40     | 2      | record length                                         |
// | 42     | 2      | header length                                         |
// | 44     | 4      | zero                                                  |
// | 48     | 8      | check of bytes 0-47, seeded with the saved bytes'     |
// | 56     | saved  | the old bytes                                         |
//
// The saved bytes are those the file held in the range; a range that ran past
// the end of a file shorter than its count saves what was there, and the
// length before tells the replay where to cut the rest off again.
//
// One journal serves every crossing flush between two completed vxflush (or
// the vxopen and the first vxflush): each writes its record at offset 0 over
// the one before, and once its write in place has ended it cancels the record
// by clearing its check (bytes 48-55 set to 0, a write inside the first page
// that cannot be torn).  So the journal holds at most one live record, that
// of the flush in progress.  The check, not the magic, is what the cancel
// clears, so that a new record torn over a cancelled one never brings the
// cancelled one back to life, wherever the tear falls: up to byte 48 the
// cleared check stays, inside the check its bytes are a mix, and past it the
// new check covers a header and saved bytes that are partly the old record's.
// No mix passes the check (short of being the new record whole), and none has
// to: the new record's write in place had not begun.
#ifndef VEXA_DATA_UPDATE_JOURNAL_H
#define VEXA_DATA_UPDATE_JOURNAL_H

#include <cstdint>

namespace vexa::data {

inline constexpr int kUndoHeader = 56;
inline constexpr int64_t kPageSize = 4096;
// The most an update rewrites at once: a full record buffer.
inline constexpr int64_t kMaxUndo = 16384;

struct UndoRecord {
    int64_t offset = 0;
    int64_t saved = 0;
    int64_t old_length = 0;
    uint16_t recsize = 0;
    uint16_t hdrlen = 0;
};

// Whether a write of n bytes at `at` spans more than one page of the file.
[[nodiscard]] constexpr bool crosses_page(int64_t at, int64_t n) {
    return n > 0 && at / kPageSize != (at + n - 1) / kPageSize;
}

// Fills the header (kUndoHeader bytes at `out`); the saved bytes must follow
// it at out + kUndoHeader already, since the check covers them.
void write_undo_header(const UndoRecord &undo, uint8_t *out);

// The cancel: these bytes of the header, the check, cleared.
inline constexpr int64_t kCancelAt = 48;
inline constexpr int kCancelWidth = 8;

// Whether got bytes at `in` begin with the undo journal's magic: a journal
// of this kind, whole or not, live or cancelled.  Fewer than 8 bytes are a
// torn start of either kind, which the move replay throws away as it does
// its own.
[[nodiscard]] bool is_undo(const uint8_t *in, int64_t got);

// Whether a header (kUndoHeader bytes at `in`) was cancelled: its write in
// place ended.
[[nodiscard]] bool is_cancelled(const uint8_t *in);

// The saved length a header claims, unchecked: what to read before
// read_undo_header can check the whole.
[[nodiscard]] int64_t claimed_saved(const uint8_t *in);

// Reads back a header whose saved bytes follow it: false when the magic,
// version, kind or check do not hold (a journal that was never whole).
[[nodiscard]] bool read_undo_header(const uint8_t *in, UndoRecord *undo);

// Whether a whole record describes a range of records of a data file with
// this layout and length (checked before the replay writes anything).
[[nodiscard]] bool undo_fits(const UndoRecord &undo, uint16_t recsize, uint16_t hdrlen, int64_t filesize);

}  // namespace vexa::data

#endif
