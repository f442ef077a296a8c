// The table of open data files and what an entry owns.  A data file handle
// (vxDATA *) is the address of one of its ten entries.
#ifndef VEXA_DATA_DATA_TABLE_H
#define VEXA_DATA_DATA_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frame/handle_table.h"
#include "frame/heap.h"
#include "frame/side_file.h"
#include "vexa.h"

namespace vexa::data {

// The record buffer's mode; 0 in an entry means the entry is free.
enum Mode : uint8_t {
    kFree = 0,
    BUF_READ = 1,     // records as read: a cache
    BUF_APPEND = 2,   // new records after the last one on disk
    BUF_INSERT = 4,   // new records to go before record firstrec
    BUF_UPDATE = 8,   // records as read, some changed
    BUF_REMOVE = 16,  // no data: nbuf records from firstrec are to go
};

}  // namespace vexa::data

struct vxDATA {
    int fd = -1;
    uint8_t mode = vexa::data::kFree;
    int32_t reccount = 0;  // as the header last held it; waiting records not included
    uint8_t hdrdirty = 0;  // a flush wrote: the close rewrites date and count
    uint16_t recsize = 0;  // deletion flag included
    int32_t bufsize = 0;
    int32_t perbuf = 0;    // new records the buffer takes before it is flushed
    int32_t nbuf = 0;      // records in the buffer (BUF_REMOVE: records to remove)
    vexa::HeapBytes buffer;  // bufsize bytes; empty after a failed flush or load
    int32_t firstrec = 0;
    uint8_t month = 0, day = 0, year = 0;  // date of last update read at open
    uint8_t nofields = 0;
    vexa::HeapBytes fields;  // nofields vxFIELD entries, as bytes
    uint16_t hdrlen = 0;
    // The file's length, learned at open and kept up to date by every write:
    // a file shorter than its record count says is never written beyond its
    // end or moved over its missing records.
    int64_t filesize = 0;
    // The record move journal's name beside the file, built at open so that
    // no move has to allocate for it; and whether that journal exists and may
    // be whole.  Outside a move it is set only after a move or its ending
    // failed: the file is then half moved, the journal is what finishes it at
    // the next vxopen, and nothing more is written to the file (a flush is
    // refused, the close leaves the header alone).
    char journal[vexa::kMaxSideName] = {};
    bool journal_live = false;
    // The journal that stays is an update's undo record (data/update_write.h):
    // the next vxopen puts the range back as before, so even a flush with
    // nothing waiting cannot report the changes so far written.
    bool undo_pending = false;
    // The update journal of the current stretch (from the open or the last
    // completed vxflush to the next vxflush or vxclose), created by its first
    // flush whose write crosses a page and kept open until then; -1 when
    // there is none.  While it is open it holds no live record outside an
    // update write (data/update_write.h).
    int undo_fd = -1;
    // The bytes a buffer of changed records held when it was loaded, kept at
    // its first change when its write will cross a page, in the second half
    // of the buffer's block (buffer_block): they are what the file holds over
    // the range, so the journal needs no read of its own.  old_image_at is
    // the range's offset, -1 when nothing is kept.
    int64_t old_image_at = -1;
    int32_t old_image_length = 0;

    bool in_use() const { return mode != vexa::data::kFree; }
};

namespace vexa::data {

// Detail of an invalid data file handle, whichever operation was given it.
inline constexpr int16_t kBadHandle = 390;
// Detail of a heap block for a header or record buffer that cannot be had.
inline constexpr int16_t kNoBuffer = 3301;
// Detail of a field table that cannot be had.
inline constexpr int16_t kNoFieldTable = 3401;

// The table itself, initialised before any code runs: no guard is tested on
// the way to it, and the handle check inlines into every record operation.
extern constinit HandleTable<vxDATA> data_files;

inline HandleTable<vxDATA> &table() { return data_files; }

// The entry dbffd designates, or nullptr with detail 390 set.
[[nodiscard]] inline vxDATA *chkdbf(const vxDATA *dbffd) { return data_files.validate(dbffd); }

// Whether dbffd designates a data file entry in use (its mode is not 0).  No
// detail number is set: the keyed reads report the refusal with their own.
[[nodiscard]] inline bool is_open(const vxDATA *dbffd) { return data_files.check(dbffd) != nullptr; }

// Byte offset of record recno (from 1), in 64 bits.
[[nodiscard]] inline int64_t record_offset(const vxDATA &e, int64_t recno) {
    return e.hdrlen + (recno - 1) * e.recsize;
}

// The record buffer's size for a record length: room for several records,
// from one 512-byte block for short records up to 16384 bytes.
[[nodiscard]] constexpr int32_t buffer_size(int recsize) {
    if (recsize <= 64) return 512;
    if (recsize <= 128) return 1024;
    if (recsize <= 256) return 2048;
    if (recsize <= 512) return 4096;
    if (recsize <= 1024) return 8192;
    return 16384;
}

// The heap block of a record buffer: the buffer, then as many bytes for the
// loaded image an update keeps for its journal (one allocation for both).
[[nodiscard]] constexpr std::size_t buffer_block(int32_t bufsize) {
    return 2 * static_cast<std::size_t>(bufsize);
}

// Where the kept image lies: behind the buffer in its block.
[[nodiscard]] inline char *old_image(const vxDATA &e) { return e.buffer.get() + e.bufsize; }

// Where a record lies in the buffer when the header counts it and the buffer
// holds it, else nullptr: what a read or a change of a record already in
// memory needs to know, whatever the buffer's mode.  The offset is taken
// unsigned, so a record before the buffer's first is far above nbuf.
[[nodiscard]] inline char *counted_in_buffer(const vxDATA &e, int32_t recno) {
    const uint32_t offset = static_cast<uint32_t>(recno) - static_cast<uint32_t>(e.firstrec);
    if (recno > e.reccount || recno < 1 || offset >= static_cast<uint32_t>(e.nbuf)) return nullptr;
    return e.buffer.get() + std::size_t{offset} * e.recsize;
}

// Gives the record buffer back and forgets what it held.
void freebuf(vxDATA &e);

// Fills the buffer with the records from `first` on, in one positioned read:
// the bytes read (firstrec and nbuf then describe them; short at the end of
// the file), or after releasing the buffer -1 for a failed read and
// sys::kBadOffset for a refused offset.
[[nodiscard]] int32_t loadbuf(vxDATA &e, int32_t first);

// A record buffer for an entry that lost its own to a failed flush or load:
// SUCCESS, or v_ERROR with detail 3301.  No allocation while the buffer exists.
[[nodiscard]] int16_t ensure_buffer(vxDATA &e);

}  // namespace vexa::data

#endif
