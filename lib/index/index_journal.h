// The rollback journal of an index file.
//
// Between two completed flushes (a stretch) the library may overwrite blocks
// of the file in place: a split's node, a level written back when it is
// reused, the nodes and header a flush writes.  Before the first overwrite of
// a block the file held when the stretch began, that block's bytes as they
// are on disk go to the journal ("NAME.NDX-journal" beside "NAME.NDX"), so a
// process killed in the stretch leaves what the next vxiopen needs to put the
// file back as its last completed flush left it.  Blocks the stretch appended
// need no image: cutting the file back to its length at the stretch's start
// drops them.  A completed flush or close removes the journal and starts a new
// stretch.
//
// With a block cache a node's change is made in a path level and handed to
// a cache slot when the level is reused; a clean slot then takes the change
// in place, and the bytes the file holds are no longer in memory.  So at that
// moment the slot's image is staged (copied into the staging room), and the
// guard of the block's overwrite, or the flush, writes it with the rest
// instead of reading it back from the file.  The staged records reach the
// journal before the first overwrite of any of their blocks; a full room
// goes out at once.
//
// The journal: a header, then records, all little-endian.
//   header (32 bytes): "VXNDXJNL", version (u32, 1), block size (u32, 512),
//                      the file's length at the stretch's start (u64), and a
//                      checksum of the 24 bytes before it (u64)
//   record (528 bytes): a checksum (u64) of the 520 bytes after it, seeded
//                      with the header's checksum; the block number (u32);
//                      0 (u32); the block's 512 bytes
// The header goes out with the first records in one write.  A header that is
// not whole means nothing it guarded was overwritten; a record that is not
// whole, the same for its block and every later one.
#ifndef VEXA_INDEX_INDEX_JOURNAL_H
#define VEXA_INDEX_INDEX_JOURNAL_H

#include <cstdint>

#include "frame/heap.h"
#include "frame/side_file.h"
#include "index/ndx_format.h"
#include "vexa.h"

struct vxINDEX;

namespace vexa::index {

inline constexpr int kJournalHeaderSize = 32;
inline constexpr int kJournalRecordSize = 16 + ndx::kBlockSize;
// Records one journal write carries without a block cache: a flush's dirty
// levels and the header.
inline constexpr int kJournalBatch = 33;
// Old images an index with a block cache keeps in memory until they are
// written to the journal together: 124 records and the header room, 65504
// bytes (64 KiB) per open index, whatever the cache's size.  A stretch
// that changes more old blocks than this writes them 124 at a time.
inline constexpr int kStagedImages = 124;

// What a handle knows of its journal.
struct Journal {
    char name[kMaxSideName] = {};  // built at vxiopen: no allocation later
    int fd = -1;                   // -1: no journal in this stretch yet
    int64_t start_length = 0;      // the file's length when the stretch began
    int64_t length = 0;            // the file's length as the writes since left it
    int64_t end = 0;               // bytes the journal holds (0: not even its header)
    uint64_t seal = 0;             // the header's checksum, which seeds every record's
    bool unsynced = false;         // written since its last sync
    bool directory_unsynced = false;  // created, its directory entry not yet synced
    // Two bits a block of the stretch's start: its record is in the journal
    // (saved), or waits in the staging room (staged).
    HeapBytes saved;
    int64_t saved_blocks = 0;      // blocks the bitmaps have room for
    HeapBytes staging;             // header room, then the records not yet written
    int staging_room = 0;          // records it has room for
    int staged = 0;                // records in it
    // With a block cache: the header block as the file holds it (read by
    // vxiopen, its root and next node kept up to date by the flushes), so
    // that its old image is not read back either.
    uint8_t header_block[ndx::kBlockSize] = {};
    bool header_known = false;
};

// Whether the library keeps journals at all.  Only the index benchmark turns
// it off, to measure what they cost; nothing else may.
extern bool journal_enabled;
// The staging room of a handle with a block cache, in records: kStagedImages
// at start.  Only tests make it smaller (at least 1), to reach a full room
// with a small tree; vxiopen reads it.
extern int staged_images;

// A new handle's first stretch, on a file `length` bytes long.
void start_stretch(Journal &j, int64_t length);

// At vxiopen, after the first stretch started, for a handle with a block
// cache: takes the staging room (staged_images records) and the bitmaps,
// so that staging does not ask for memory (until the file outgrows the
// bitmaps), and keeps `header`, the file's header block.  Refused, the
// handle stages nothing, and its guards read old images as without a cache
// (taking a room of kJournalBatch records at the first save).
void prepare_staging(Journal &j, const uint8_t *header);

// A flush wrote the header's root and next node (`numbers`, 8 bytes), in
// full or not: the copy of the header block follows, or is given up.
void note_header_written(Journal &j, const uint8_t *numbers, bool whole);

// Makes sure the journal holds the image of every one of the n blocks that
// existed when the stretch began, before the caller overwrites them in the
// index file of `e`: those staged (stage_old_image) are written with the
// others; those neither saved nor staged are taken from the handle's block
// cache (which holds blocks as the file does) or read from the file, and
// appended in one write (more when the staging room fills up; under
// _vexasync then synced, and, once, the directory).  A failure of any of it
// is reported as the failed write it guards: v_WTFAIL with `detail`,
// _vexaoserr the reason.
[[nodiscard]] int16_t save_old_images(Journal &j, const vxINDEX &e, const uint32_t *blocks, int n,
                                      int16_t detail);

// With a block cache, when a clean slot is about to take a change to
// `block`: `image`, the slot's 512 bytes, is what the file holds there.
// When the block existed at the stretch's start and is neither saved nor
// staged, the image is copied into the staging room, so that neither the
// write that guards the block's overwrite nor the flush has to read it back
// from the file.  A full room is first appended to the journal in one write
// (not synced: the guard of an overwrite does that); its failure is
// reported as the write it stands for (v_WTFAIL with `detail`), and
// nothing is staged.  A handle whose room was refused at the open stages
// nothing, and nor does one whose bitmaps, outgrown by the file, could not
// be replaced: the guard then reads the image from the file.
[[nodiscard]] int16_t stage_unsaved(Journal &j, uint32_t block, const uint8_t *image, int16_t detail);
[[nodiscard]] inline int16_t stage_old_image(Journal &j, uint32_t block, const uint8_t *image, int16_t detail) {
    if (!journal_enabled || static_cast<int64_t>(block) * ndx::kBlockSize >= j.start_length) return SUCCESS;
    return stage_unsaved(j, block, image, detail);
}

// The same for the blocks that `size` bytes written at block `block` cover.
// Inline: every node write asks, and almost always nothing is to be done.
[[nodiscard]] inline int16_t guard_write(Journal &j, const vxINDEX &e, uint32_t block, int32_t size,
                                        int16_t detail) {
    if (!journal_enabled || static_cast<int64_t>(block) * ndx::kBlockSize >= j.start_length) return SUCCESS;
    uint32_t blocks[2] = {block, block + 1};
    const int n = size > ndx::kBlockSize ? 2 : 1;
    return save_old_images(j, e, blocks, n, detail);
}

// A write that reached the file in full, ending at byte `end`.
inline void note_written(Journal &j, int64_t end) {
    if (end > j.length) j.length = end;
}

enum class StretchEnd { done, not_removed, not_durable };

// After a completed flush or close: removes the journal (under _vexasync
// then syncs its directory) and starts a new stretch.  not_removed leaves
// everything as it was, the journal included; not_durable has removed it
// and started the new stretch, but the removal is not known to be on the
// device.
[[nodiscard]] StretchEnd end_stretch(Journal &j);

// After a failed close: the journal's descriptor is closed and the journal
// left where it is, for the next vxiopen to roll the file back with.
void leave_journal(Journal &j);

// Run by vxiopen on the index file `fd` (open, held exclusively) before it
// reads anything: when journal `name` exists, puts back every whole record's
// block, newest first, cuts the file back to the length the journal recorded,
// syncs it, and removes the journal.  A journal whose header is not whole is
// only removed.  The file's offset is left at 0.  SUCCESS, or a failure with
// detail 1410 to 1415; the journal then stays for the next try.
[[nodiscard]] int16_t roll_back(int fd, const char *name);

}  // namespace vexa::index

#endif
