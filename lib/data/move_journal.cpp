// The record move journal's header and slots: laid out, checked and read
// back.  Nothing here touches a file.
#include "data/move_journal.h"

#include <cstring>

#include "frame/frame.h"
#include "frame/side_file.h"

namespace vexa::data {
namespace {

// Turns a MovePlan into the journal's fixed header and back, and frames each logged piece with a
// slot head. The checks are chained: the payload's sum seeds the header's, and the header's seeds
// every slot's, so a slot left by another move fails. In a replay, read_header comes first, then
// plan_fits, and only then read_slot, which relies on the plan's piece size being sound.
constexpr char kMagic[8] = {'V', 'X', 'M', 'O', 'V', 'E', '\r', '\n'};
constexpr int kCheckAt = 72;

// The payload must already lie directly behind the header, since its bytes are read from there.
uint64_t header_sum(const uint8_t *header, uint32_t payload) {
    return checksum(header, kCheckAt, checksum(header + kJournalHeader, payload));
}

}  // namespace

void write_header(const MovePlan &plan, uint8_t *out) {
    std::memset(out, 0, kJournalHeader);
    std::memcpy(out, kMagic, sizeof kMagic);
    putlong(static_cast<int32_t>(kJournalVersion), out + 8);
    putlong(static_cast<int32_t>(plan.kind), out + 12);
    put_int64(plan.start, out + 16);
    put_int64(plan.tail, out + 24);
    put_int64(plan.distance, out + 32);
    put_int64(plan.piece, out + 40);
    put_int64(plan.old_length, out + 48);
    putlong(plan.old_count, out + 56);
    putlong(plan.new_count, out + 60);
    putshort(plan.recsize, out + 64);
    putshort(plan.hdrlen, out + 66);
    putlong(static_cast<int32_t>(plan.payload), out + 68);
    // Written last, because the sum covers every field before it.
    put_int64(static_cast<int64_t>(header_sum(out, plan.payload)), out + kCheckAt);
}

uint32_t claimed_payload(const uint8_t *in) { return static_cast<uint32_t>(getlong(in + 68)); }

uint64_t header_check(const uint8_t *header) { return static_cast<uint64_t>(get_int64(header + kCheckAt)); }

bool read_header(const uint8_t *in, int64_t payload_room, MovePlan *plan) {
    if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return false;
    if (static_cast<uint32_t>(getlong(in + 8)) != kJournalVersion) return false;
    const uint32_t payload = claimed_payload(in);
    // Bounded before the sum is taken, as header_sum reads that many bytes behind the header.
    if (payload > payload_room) return false;
    if (header_sum(in, payload) != header_check(in)) return false;
    const auto kind = static_cast<uint32_t>(getlong(in + 12));
    if (kind != static_cast<uint32_t>(MoveKind::insert) && kind != static_cast<uint32_t>(MoveKind::removal))
        return false;
    // The plan is filled only after every check has passed, so a refused header leaves it as it
    // was.
    plan->kind = static_cast<MoveKind>(kind);
    plan->start = get_int64(in + 16);
    plan->tail = get_int64(in + 24);
    plan->distance = get_int64(in + 32);
    plan->piece = get_int64(in + 40);
    plan->old_length = get_int64(in + 48);
    plan->old_count = getlong(in + 56);
    plan->new_count = getlong(in + 60);
    plan->recsize = getshort(in + 64);
    plan->hdrlen = getshort(in + 66);
    plan->payload = payload;
    return true;
}

// A header whose check holds was written by this library, but perhaps for a
// file that has since been replaced: every value that sizes a transfer or
// places one is checked against the data file's own layout.
bool plan_fits(const MovePlan &p, uint16_t recsize, uint16_t hdrlen, int64_t max_piece) {
    // A zero record length is refused here because the checks below divide by it.
    if (p.recsize != recsize || p.hdrlen != hdrlen || recsize == 0) return false;
    if (p.piece < 1 || p.piece > max_piece || p.tail < 0 || p.old_count < 0 || p.new_count < 0) return false;
    if (p.start < hdrlen || (p.start - hdrlen) % recsize != 0) return false;
    // Subtracting avoids the overflow that start + tail could run into with large values.
    if (p.old_length < p.start || p.tail > p.old_length - p.start) return false;
    // Every record the move keeps counts, and the tail is those records with
    // at most an end mark behind them.
    const int64_t before = (p.start - hdrlen) / recsize;
    if (p.kind == MoveKind::insert) {
        if (p.payload == 0 || p.payload % recsize != 0 || p.distance != p.payload) return false;
        // Widened to 64 bits so that a count near the 32-bit limit cannot wrap into a match.
        if (int64_t{p.new_count} != int64_t{p.old_count} + p.payload / recsize) return false;
    } else {
        if (p.payload != 0 || p.distance != recsize) return false;
        // A removal's tail starts behind the record taken out, so at least that one record lies
        // before it.
        if (p.new_count != p.old_count - 1 || before < 1) return false;
    }
    // With 10 records of 20 bytes and 4 of them before start, the tail must be 120 bytes, or 121
    // with an end mark.
    const int64_t records = (int64_t{p.old_count} - before) * recsize;
    return p.tail == records || p.tail == records + 1;
}

void write_slot_head(const MovePlan &plan, uint64_t header_check_value, int64_t k, uint8_t *head) {
    const int64_t size = plan.piece_size(k);
    put_int64(k, head);
    put_int64(plan.piece_at(k), head + 8);
    put_int64(size, head + 16);
    const uint64_t seed = checksum(head, 24, header_check_value);
    put_int64(static_cast<int64_t>(checksum(head + kSlotHead, static_cast<std::size_t>(size), seed)), head + 24);
}

int64_t read_slot(const MovePlan &plan, uint64_t header_check_value, const uint8_t *slot, int64_t got) {
    if (got < kSlotHead) return -1;
    const int64_t k = get_int64(slot);
    // The number is bounded before it is used to work out a size and an offset.
    if (k < 0 || k >= plan.pieces()) return -1;
    const int64_t size = plan.piece_size(k);
    if (get_int64(slot + 8) != plan.piece_at(k) || get_int64(slot + 16) != size) return -1;
    // The last piece may be shorter than the others, so the bytes needed follow from this piece's
    // size, not from a full slot.
    if (got < kSlotHead + size) return -1;
    const uint64_t seed = checksum(slot, 24, header_check_value);
    if (checksum(slot + kSlotHead, static_cast<std::size_t>(size), seed) != static_cast<uint64_t>(get_int64(slot + 24)))
        return -1;
    return k;
}

}  // namespace vexa::data
