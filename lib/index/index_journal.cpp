#include "index/index_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/descriptor.h"
#include "frame/frame.h"
#include "frame/seam.h"
#include "index/index_table.h"
#include "vexa.h"

namespace vexa::index {

bool journal_enabled = true;

namespace {

constexpr char kMagic[8] = {'V', 'X', 'N', 'D', 'X', 'J', 'N', 'L'};
constexpr uint32_t kVersion = 1;
constexpr int kSumOffset = 24;

int64_t offset_of(uint32_t block) { return static_cast<int64_t>(block) * ndx::kBlockSize; }

void write_header(uint8_t *h, int64_t length) {
    std::memset(h, 0, kJournalHeaderSize);
    std::memcpy(h, kMagic, sizeof kMagic);
    putlong(static_cast<int32_t>(kVersion), h + 8);
    putlong(ndx::kBlockSize, h + 12);
    put_word64(static_cast<uint64_t>(length), h + 16);
    put_word64(checksum(h, kSumOffset), h + kSumOffset);
}

// The header's recorded length and checksum, or false when it is not whole.
bool read_header(const uint8_t *h, int64_t &length, uint64_t &seal) {
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0) return false;
    if (static_cast<uint32_t>(getlong(h + 8)) != kVersion || getlong(h + 12) != ndx::kBlockSize) return false;
    seal = get_word64(h + kSumOffset);
    if (checksum(h, kSumOffset) != seal) return false;
    const uint64_t recorded = get_word64(h + 16);
    if (recorded > static_cast<uint64_t>(INT64_MAX)) return false;
    length = static_cast<int64_t>(recorded);
    return true;
}

bool is_saved(const Journal &j, uint32_t block) {
    const auto *bits = reinterpret_cast<const uint8_t *>(j.saved.get());
    return bits != nullptr && block < j.saved_blocks && (bits[block / 8] >> (block % 8) & 1) != 0;
}

// Room for a bit per block of the stretch's start: taken at the stretch's
// first save, when no bit is set yet, so a new bitmap starts all clear.
bool make_room(Journal &j) {
    const int64_t blocks = (j.start_length + ndx::kBlockSize - 1) / ndx::kBlockSize;
    if (j.saved && j.saved_blocks >= blocks) return true;
    // Headroom, so a file growing stretch by stretch does not ask each time.
    const int64_t room = blocks + blocks / 2 + 64;
    HeapBytes bits = allocate_bytes(static_cast<std::size_t>((room + 7) / 8));
    if (!bits) return false;
    std::memset(bits.get(), 0, static_cast<std::size_t>((room + 7) / 8));
    j.saved = std::move(bits);
    j.saved_blocks = room;
    return true;
}

// Under _vexasync, whatever the journal holds reaches the device before a
// block it guards is overwritten.
bool sync_journal(Journal &j) {
    if (_vexasync == 0) return true;
    if (j.unsynced) {
        if (sys::sync(j.fd) != 0) return false;
        j.unsynced = false;
    }
    if (j.directory_unsynced) {
        if (sys::sync_directory(j.name) != 0) return false;
        j.directory_unsynced = false;
    }
    return true;
}

// Appends the `count` records staged behind the header room, with the
// header in front when the journal has none yet, and marks their blocks.
bool append_records(Journal &j, int count) {
    auto *out = reinterpret_cast<uint8_t *>(j.staging.get());
    if (j.fd < 0) {
        j.fd = sys::create(j.name);
        if (j.fd < 0) return false;
        j.directory_unsynced = true;
    }
    const int head = j.end == 0 ? kJournalHeaderSize : 0;
    const uint8_t *from = out + kJournalHeaderSize - head;
    const int32_t size = head + count * kJournalRecordSize;
    j.unsynced = true;
    if (longwrite_at(j.fd, from, size, j.end) != size) return false;
    j.end += size;
    // Marked only once written: after a failed write they are saved again by
    // the next attempt, whose records land over the torn ones.
    auto *bits = reinterpret_cast<uint8_t *>(j.saved.get());
    for (int k = 0; k < count; ++k) {
        const auto block = static_cast<uint32_t>(getlong(out + kJournalHeaderSize + k * kJournalRecordSize + 8));
        bits[block / 8] = static_cast<uint8_t>(bits[block / 8] | 1u << (block % 8));
    }
    return true;
}

}  // namespace

void start_stretch(Journal &j, int64_t length) {
    j.fd = -1;
    j.start_length = length;
    j.length = length;
    j.end = 0;
    j.unsynced = false;
    j.directory_unsynced = false;
}

int16_t save_old_images(Journal &j, const vxINDEX &e, const uint32_t *blocks, int n, int16_t detail) {
    if (!journal_enabled) return SUCCESS;
    bool guards_old = false;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t block = blocks[i];
        if (offset_of(block) >= j.start_length) continue;
        guards_old = true;
        if (is_saved(j, block)) continue;
        if (!j.staging) {
            j.staging = allocate_bytes(kJournalHeaderSize + kJournalBatch * kJournalRecordSize);
            if (!j.staging) return fail(v_WTFAIL, detail);
        }
        if (!make_room(j)) return fail(v_WTFAIL, detail);
        auto *out = reinterpret_cast<uint8_t *>(j.staging.get());
        if (j.end == 0 && count == 0) {
            write_header(out, j.start_length);
            j.seal = get_word64(out + kSumOffset);
        }
        bool staged = false;
        for (int k = 0; k < count; ++k)
            staged = staged || static_cast<uint32_t>(getlong(out + kJournalHeaderSize + k * kJournalRecordSize + 8)) == block;
        if (staged) continue;
        if (count == kJournalBatch) {
            if (!append_records(j, count)) return fail(v_WTFAIL, detail);
            count = 0;
        }
        uint8_t *record = out + kJournalHeaderSize + count * kJournalRecordSize;
        std::memset(record, 0, kJournalRecordSize);
        putlong(static_cast<int32_t>(block), record + 8);
        // The block as the file holds it, from the cache when it is kept
        // there; read, the end of a short last block stays zeros, which the
        // cut back to the recorded length drops again.
        // A dirty slot holds a change the file does not have yet: not that.
        if (const BlockCache::Slot *kept = e.kept.peek(block); kept != nullptr && !kept->dirty) {
            std::memcpy(record + 16, kept->image, ndx::kBlockSize);
        } else if (longread_at(e.fd, record + 16, ndx::kBlockSize, offset_of(block)) < 0) {
            return fail(v_WTFAIL, detail);
        }
        put_word64(checksum(record + 8, kJournalRecordSize - 8, j.seal), record);
        ++count;
    }
    if (count > 0 && !append_records(j, count)) return fail(v_WTFAIL, detail);
    if (guards_old && !sync_journal(j)) return fail(v_WTFAIL, detail);
    return SUCCESS;
}

StretchEnd end_stretch(Journal &j) {
    if (j.fd < 0) {
        start_stretch(j, j.length);
        return StretchEnd::done;
    }
    // A journal already gone (a vxicreat of the name removed it) is as good
    // as removed: nothing is left to roll the file back with.
    if (sys::remove(j.name) != 0) {
        if (errno != ENOENT) return StretchEnd::not_removed;
        sys::failed_call_errno = 0;
    }
    sys::close_quietly(j.fd);
    if (j.saved) std::memset(j.saved.get(), 0, static_cast<std::size_t>((j.saved_blocks + 7) / 8));
    start_stretch(j, j.length);
    if (_vexasync != 0 && sys::sync_directory(j.name) != 0) return StretchEnd::not_durable;
    return StretchEnd::done;
}

void leave_journal(Journal &j) {
    if (j.fd >= 0) sys::close_quietly(j.fd);
    j.fd = -1;
}

int16_t roll_back(int fd, const char *name) {
    Descriptor journal(sys::open_exclusive(name));
    if (!journal.valid()) {
        // No journal: the file was left by a completed flush or close.
        if (errno == ENOENT) {
            sys::failed_call_errno = 0;
            return SUCCESS;
        }
        return fail(v_ERROR, 1410);
    }
    const int jfd = journal.get();
    const int64_t size = sys::seek(jfd, 0, SEEK_END);
    if (size < 0) return fail(v_ERROR, 1410);
    uint8_t header[kJournalHeaderSize] = {};
    const int32_t got = size >= kJournalHeaderSize ? longread_at(jfd, header, kJournalHeaderSize, 0) : 0;
    if (got < 0) return fail(v_ERROR, 1410);
    int64_t length = 0;
    uint64_t seal = 0;
    const bool whole = got == kJournalHeaderSize && read_header(header, length, seal);
    int64_t records = 0;
    if (whole) {
        const int64_t file_size = sys::seek(fd, 0, SEEK_END);
        if (file_size < 0) return fail(v_ERROR, 1408);
        // The file cannot have shrunk below its length at the stretch's
        // start: this journal belongs to some other file.
        if (file_size < length) return fail(v_ERROR, 1411);
        uint8_t record[kJournalRecordSize];
        auto read_record = [&](int64_t i, bool &sound) -> int16_t {
            const int64_t at = kJournalHeaderSize + i * kJournalRecordSize;
            sound = false;
            if (at + kJournalRecordSize > size) return SUCCESS;
            const int32_t n = longread_at(jfd, record, kJournalRecordSize, at);
            if (n < 0) return fail(v_ERROR, 1410);
            if (n != kJournalRecordSize) return SUCCESS;
            sound = checksum(record + 8, kJournalRecordSize - 8, seal) == get_word64(record);
            if (sound && offset_of(static_cast<uint32_t>(getlong(record + 8))) >= length)
                return fail(v_ERROR, 1411);
            return SUCCESS;
        };
        // The whole records come first; the first that is not whole was cut
        // short by the kill, and nothing it or a later one guarded was
        // overwritten.
        for (bool sound = true;; ++records) {
            if (const int16_t status = read_record(records, sound)) return status;
            if (!sound) break;
        }
        for (int64_t i = records - 1; i >= 0; --i) {
            bool sound = false;
            if (const int16_t status = read_record(i, sound)) return status;
            if (!sound) return fail(v_ERROR, 1410);
            const auto block = static_cast<uint32_t>(getlong(record + 8));
            if (longwrite_at(fd, record + 16, ndx::kBlockSize, offset_of(block)) != ndx::kBlockSize)
                return fail(v_WTFAIL, 1412);
        }
        if (file_size != length && sys::truncate(fd, length) != 0) return fail(v_WTFAIL, 1413);
        if ((file_size != length || records > 0) && sys::sync(fd) != 0) return fail(v_WTFAIL, 1414);
        if (sys::seek(fd, 0, SEEK_SET) != 0) return fail(v_ERROR, 1408);
    }
    // The file is back as its last completed flush left it (or the journal
    // guarded nothing yet): the journal has done its work.
    if (sys::remove(name) != 0) return fail(v_ERROR, 1415);
    if (sys::sync_directory(name) != 0) return fail(v_ERROR, 1415);
    return SUCCESS;
}

}  // namespace vexa::index
