// The journal of a record move: a side file ("<data file>-journal") that lets
// the next vxopen finish an insertion or removal that a killed process or a
// failed write left half done, so the file ends as after the operation.
//
// A move shifts the tail of the file by a few records, one piece at a time,
// and each piece's destination overlaps its own source: once a piece write
// has started, its source bytes are gone from the file.  So, before a piece
// is written in place, its source bytes go to the journal.  Two slots take
// the piece records in turn (piece k in slot k % 2): a torn write of one slot
// leaves the other, the piece before, whole.  The journal is therefore never
// larger than its header, the new records and two pieces.
//
// Journal layout (integers little-endian):
//
// | Offset        | Width    | Contents                                          |
// |---------------|----------|---------------------------------------------------|
// | 0             | 8        | "VXMOVE\r\n"                                      |
// | 8             | 4        | version, 1                                        |
// | 12            | 4        | operation: 1 insertion, 2 removal                 |
// | 16            | 8        | start: offset of the tail's first byte            |
// | 24            | 8        | tail: bytes moved (the end mark when present)     |
// | 32            | 8        | distance: bytes the tail moves (up/down)          |
// | 40            | 8        | piece: bytes of the largest piece                 |
// | 48            | 8        | the data file's length before the move            |
// | 56            | 4        | record count before                               |
// | 60            | 4        | record count after                                |
// | 64            | 2        | record length                                     |
// | 66            | 2        | header length                                     |
// | 68            | 4        | payload: bytes of the new records (insertion)     |
// | 72            | 8        | check of bytes 0-71, seeded with the payload's    |
// | 80            | payload  | the new records, written into the gap at the end  |
// | 80 + payload  | 32 + piece | slot 0; slot 1 follows it                       |
//
// A slot: piece number k (8), the piece's source offset (8), its size (8),
// the check of the piece bytes seeded with that of the first 24 bytes and the
// header's (8), then the piece's source bytes.  Seeding with the header's
// check ties every slot to its own move.
#ifndef VEXA_DATA_MOVE_JOURNAL_H
#define VEXA_DATA_MOVE_JOURNAL_H

#include <cstdint>

namespace vexa::data {

enum class MoveKind : uint32_t { insert = 1, removal = 2 };

inline constexpr int kJournalHeader = 80;
inline constexpr int kSlotHead = 32;
inline constexpr uint32_t kJournalVersion = 1;

// A move as the journal's header records it.  Pieces are numbered from 0 in
// the order they are moved: an insertion moves the tail up, last piece first;
// a removal moves it down, first piece first.
struct MovePlan {
    MoveKind kind = MoveKind::insert;
    int64_t start = 0;
    int64_t tail = 0;
    int64_t distance = 0;
    int64_t piece = 1;
    int64_t old_length = 0;
    int32_t old_count = 0;
    int32_t new_count = 0;
    uint16_t recsize = 0;
    uint16_t hdrlen = 0;
    uint32_t payload = 0;

    [[nodiscard]] int64_t pieces() const { return (tail + piece - 1) / piece; }
    [[nodiscard]] int64_t piece_at(int64_t k) const {
        if (kind == MoveKind::removal) return start + k * piece;
        const int64_t end = start + tail - k * piece;
        return end - piece_size(k);
    }
    [[nodiscard]] int64_t piece_size(int64_t k) const {
        const int64_t left = tail - k * piece;
        return left < piece ? left : piece;
    }
    // Where piece k goes.
    [[nodiscard]] int64_t destination(int64_t k) const {
        return kind == MoveKind::insert ? piece_at(k) + distance : piece_at(k) - distance;
    }
    // Where the slots lie in the journal, and how much memory a move takes:
    // header, payload, one slot head and one piece.
    [[nodiscard]] int64_t slot_offset(int64_t k) const {
        return kJournalHeader + payload + (k % 2) * (kSlotHead + piece);
    }
    [[nodiscard]] int64_t work_size() const { return kJournalHeader + payload + kSlotHead + piece; }
};

// Fills the journal header (kJournalHeader bytes at `out`), whose check
// covers the payload that follows it at out + kJournalHeader.
void write_header(const MovePlan &plan, uint8_t *out);

// Reads a header back: false when its check fails or it is not a version-1
// journal.  The payload must follow at `in` + kJournalHeader already; since
// its length comes from the header, `payload_room` bounds it first.
[[nodiscard]] bool read_header(const uint8_t *in, int64_t payload_room, MovePlan *plan);
// The payload length a header claims, unchecked: what to read before
// read_header can check the whole.
[[nodiscard]] uint32_t claimed_payload(const uint8_t *in);

// Whether a header's values describe a move that fits a data file of this
// record length and header length (the replay's check before it trusts them).
[[nodiscard]] bool plan_fits(const MovePlan &plan, uint16_t recsize, uint16_t hdrlen, int64_t max_piece);

// Fills the slot head at `head` for piece k, whose bytes follow it.
void write_slot_head(const MovePlan &plan, uint64_t header_check, int64_t k, uint8_t *head);
// The piece number a whole slot holds, or -1 when the slot is torn, belongs to
// another move or does not match the plan's piece of that number.
[[nodiscard]] int64_t read_slot(const MovePlan &plan, uint64_t header_check, const uint8_t *slot, int64_t got);

// The check stored in a header (bytes 72-79).
[[nodiscard]] uint64_t header_check(const uint8_t *header);

}  // namespace vexa::data

#endif
