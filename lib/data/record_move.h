// Moving the records behind an insertion or removal point, in place, with a
// roll-forward journal beside the file (data/move_journal.h).
#ifndef VEXA_DATA_RECORD_MOVE_H
#define VEXA_DATA_RECORD_MOVE_H

#include <cstdint>

#include "data/data_table.h"
#include "data/move_journal.h"

namespace vexa::data {

// Settings the tests and the benchmark change; the library never does.  A
// small piece lets a small file be moved in many pieces; the journal can be
// switched off only so the benchmark can show what it costs.
//
// Every piece is written twice, in the journal and in place, and the journal
// is a fresh file of two slots for each move, whose pages the system must
// find and clear: 128 KiB keeps that to 256 KiB a move and the piece in the
// processor's cache between its read and its two writes, while the calls per
// piece stay few beside the bytes.  Under _vexasync each piece costs two syncs
// as well, and those outweigh the rest: there a move takes 1 MiB at a time.
struct MoveSettings {
    int64_t piece = int64_t{128} << 10;
    int64_t durable_piece = int64_t{1} << 20;
    bool journal = true;
};
MoveSettings &move_settings();

// The largest piece a journal may name: what a replay is willing to allocate.
inline constexpr int64_t kMaxPiece = int64_t{64} << 20;

// Moves the tail of `tail` bytes starting at `start` up by the length of the
// nbuf new records in e's buffer, last piece first, journalled: the journal
// holds those records too, so a replay can finish the whole insertion.  The
// file's position is not kept.  0, v_ERROR, v_WTFAIL or 12.  On failure,
// e.journal_live tells whether the journal stayed (records partly moved: the
// next vxopen finishes the insertion).
[[nodiscard]] int16_t opengap(vxDATA &e, int64_t start, int64_t tail);

// Moves the tail of `tail` bytes starting at `start` down by one record, first
// piece first, journalled, and leaves the file positioned at start.  0,
// v_ERROR, v_WTFAIL or 12, with e.journal_live as for opengap.
[[nodiscard]] int16_t closegap(vxDATA &e, int64_t start, int64_t tail);

// The end of a journalled operation, once its count (and cut) are written:
// with _vexasync the file synced, then the journal removed, then with
// _vexasync its directory synced.  SUCCESS, or the step that failed.
enum class FinishStep { none, sync, remove, sync_directory };
[[nodiscard]] FinishStep finish_move(vxDATA &e);

// How a run of pieces failed; each caller names it with its own detail.
enum class MoveFault { none, read_offset, read, write_offset, write, journal, sync };

struct MoveRun {
    int fd = -1;
    const MovePlan *plan = nullptr;
    uint8_t *work = nullptr;  // plan->work_size() bytes; the header and payload filled in
    int journal_fd = -1;      // -1: the move is not journalled
    const char *journal = nullptr;
    bool fresh = false;       // the journal was created for this move: its directory needs a sync
    bool durable = false;     // sync each step (under _vexasync, and always in a replay)
    bool touched = false;     // an in-place write has been tried
    int64_t filesize = 0;
    int64_t failed_piece = 0;
};

// Moves the plan's pieces from `first` on, each logged before it is written
// in place.  The journal's header goes out with piece 0 (or alone when there
// is no piece).
[[nodiscard]] MoveFault move_pieces(MoveRun &run, int64_t first);

// Reads exactly n bytes at `at`: the count, sys::kBadOffset for a refused
// offset, or -1 for a failure or a file that ends first.
[[nodiscard]] int64_t read_exactly(int fd, uint8_t *to, int64_t n, int64_t at);

}  // namespace vexa::data

#endif
