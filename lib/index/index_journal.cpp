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
int staged_images = kStagedImages;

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

// The saved bits come first, the staged bits behind them.
bool bit(const Journal &j, int64_t at) {
    const auto *bits = reinterpret_cast<const uint8_t *>(j.saved.get());
    return (bits[at / 8] >> (at % 8) & 1) != 0;
}

void set_bit(Journal &j, int64_t at, bool on) {
    auto *bits = reinterpret_cast<uint8_t *>(j.saved.get());
    const auto mask = static_cast<uint8_t>(1u << (at % 8));
    bits[at / 8] = static_cast<uint8_t>(on ? bits[at / 8] | mask : bits[at / 8] & ~mask);
}

bool is_saved(const Journal &j, uint32_t block) {
    return j.saved && block < j.saved_blocks && bit(j, block);
}

bool is_staged(const Journal &j, uint32_t block) {
    return j.staged > 0 && block < j.saved_blocks && bit(j, j.saved_blocks + block);
}

std::size_t bitmap_bytes(int64_t blocks) { return static_cast<std::size_t>((2 * blocks + 7) / 8); }

// Whether the bitmaps have a bit for every block of the stretch's start.
bool covers(const Journal &j) {
    return j.saved && j.saved_blocks >= (j.start_length + ndx::kBlockSize - 1) / ndx::kBlockSize;
}

// Room for two bits per block of the stretch's start: taken at vxiopen or
// at the stretch's first save, when no bit is set yet, so a new bitmap
// starts all clear.
bool make_room(Journal &j) {
    if (covers(j)) return true;
    const int64_t blocks = (j.start_length + ndx::kBlockSize - 1) / ndx::kBlockSize;
    // Headroom, so a file growing stretch by stretch does not ask each time.
    const int64_t room = blocks + blocks / 2 + 64;
    HeapBytes bits = allocate_bytes(bitmap_bytes(room));
    if (!bits) return false;
    std::memset(bits.get(), 0, bitmap_bytes(room));
    j.saved = std::move(bits);
    j.saved_blocks = room;
    return true;
}

// The staging room, taken once for the handle's life: `records` records
// behind the header's room.
bool make_staging(Journal &j, int records) {
    if (j.staging) return true;
    j.staging = allocate_bytes(static_cast<std::size_t>(kJournalHeaderSize + records * kJournalRecordSize));
    if (!j.staging) return false;
    j.staging_room = records;
    return true;
}

uint8_t *staged_record(Journal &j, int k) {
    return reinterpret_cast<uint8_t *>(j.staging.get()) + kJournalHeaderSize + k * kJournalRecordSize;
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

// Writes `size` bytes at `offset` of the journal, in one call when the
// system takes them all: a full staging room (64 KiB) is more than the piece
// the files' own transfers are cut into, and the journal is the library's
// own file.  A short write is carried on from where it stopped.
bool write_whole_at(int fd, const uint8_t *bytes, int64_t size, int64_t offset) {
    for (int64_t done = 0; done < size;) {
        const int64_t put = sys::write_at(fd, bytes + done, size - done, offset + done);
        if (put <= 0) return false;
        done += put;
    }
    return true;
}

// Appends the staged records, with the header in front when the journal has
// none yet, and marks their blocks saved.
bool append_staged(Journal &j) {
    auto *out = reinterpret_cast<uint8_t *>(j.staging.get());
    if (j.fd < 0) {
        j.fd = sys::create(j.name);
        if (j.fd < 0) return false;
        j.directory_unsynced = true;
    }
    const int head = j.end == 0 ? kJournalHeaderSize : 0;
    if (head != 0) write_header(out, j.start_length);
    const uint8_t *from = out + kJournalHeaderSize - head;
    const int32_t size = head + j.staged * kJournalRecordSize;
    j.unsynced = true;
    if (!write_whole_at(j.fd, from, size, j.end)) return false;
    j.end += size;
    // Marked only once written: after a failed write they stay staged, and
    // the next attempt writes them over the torn ones.
    for (int k = 0; k < j.staged; ++k) {
        const auto block = static_cast<uint32_t>(getlong(staged_record(j, k) + 8));
        set_bit(j, block, true);
        set_bit(j, j.saved_blocks + block, false);
    }
    j.staged = 0;
    return true;
}

// Puts the record of `block` behind the staged ones: the room has space,
// and the bitmaps cover the block.
void stage(Journal &j, uint32_t block, const uint8_t *image) {
    uint8_t *record = staged_record(j, j.staged);
    std::memset(record, 0, 16);
    putlong(static_cast<int32_t>(block), record + 8);
    if (image != record + 16) std::memcpy(record + 16, image, ndx::kBlockSize);
    put_word64(checksum(record + 8, kJournalRecordSize - 8, j.seal), record);
    set_bit(j, j.saved_blocks + block, true);
    ++j.staged;
}

}  // namespace

void start_stretch(Journal &j, int64_t length) {
    // Images saved or staged for the stretch that ended are of no use to the
    // next (a stretch that did neither set no bit).
    if (j.saved && (j.fd >= 0 || j.staged > 0)) std::memset(j.saved.get(), 0, bitmap_bytes(j.saved_blocks));
    j.staged = 0;
    j.fd = -1;
    j.start_length = length;
    j.length = length;
    j.end = 0;
    j.unsynced = false;
    j.directory_unsynced = false;
    uint8_t header[kJournalHeaderSize];
    write_header(header, length);
    j.seal = get_word64(header + kSumOffset);
}

void prepare_staging(Journal &j, const uint8_t *header) {
    if (!journal_enabled || !make_staging(j, staged_images < 1 ? 1 : staged_images)) return;
    std::memcpy(j.header_block, header, ndx::kBlockSize);
    j.header_known = true;
    (void)make_room(j);
}

void note_header_written(Journal &j, const uint8_t *numbers, bool whole) {
    if (whole) {
        std::memcpy(j.header_block + ndx::kRootOffset, numbers, 8);
    } else {
        j.header_known = false;
    }
}

int16_t stage_unsaved(Journal &j, uint32_t block, const uint8_t *image, int16_t detail) {
    // Without the room taken at the open, the guard reads the image from
    // the file.  Bitmaps the file has outgrown (by half since they were
    // taken) are replaced here, before anything was saved or staged in the
    // stretch (either would have made them large enough): refused, the
    // image is read back by the guard too.
    if (!j.staging || !make_room(j)) return SUCCESS;
    if (is_saved(j, block) || is_staged(j, block)) return SUCCESS;
    if (j.staged == j.staging_room && !append_staged(j)) return fail(v_WTFAIL, detail);
    stage(j, block, image);
    return SUCCESS;
}

int16_t save_old_images(Journal &j, const vxINDEX &e, const uint32_t *blocks, int n, int16_t detail) {
    if (!journal_enabled) return SUCCESS;
    bool guards_old = false;
    bool due = false;  // a record this call needs waits in the staging room
    for (int i = 0; i < n; ++i) {
        const uint32_t block = blocks[i];
        if (offset_of(block) >= j.start_length) continue;
        guards_old = true;
        if (is_saved(j, block)) continue;
        due = true;
        if (is_staged(j, block)) continue;
        if (!make_staging(j, kJournalBatch)) return fail(v_WTFAIL, detail);
        if (!make_room(j)) return fail(v_WTFAIL, detail);
        if (j.staged == j.staging_room && !append_staged(j)) return fail(v_WTFAIL, detail);
        // The block as the file holds it: the header's copy, the cache's
        // clean slot, else read (the end of a short last block staying
        // zeros, which the cut back to the recorded length drops again).  A
        // dirty slot holds a change the file does not have yet: not that.
        const uint8_t *image = nullptr;
        uint8_t *record_image = staged_record(j, j.staged) + 16;
        if (block == 0 && j.header_known) {
            image = j.header_block;
        } else if (const BlockCache::Slot *kept = e.kept.peek(block); kept != nullptr && !kept->dirty) {
            image = kept->image;
        } else {
            std::memset(record_image, 0, ndx::kBlockSize);
            if (longread_at(e.fd, record_image, ndx::kBlockSize, offset_of(block)) < 0)
                return fail(v_WTFAIL, detail);
            image = record_image;
        }
        stage(j, block, image);
    }
    if (due && j.staged > 0 && !append_staged(j)) return fail(v_WTFAIL, detail);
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
