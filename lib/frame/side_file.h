// Side files: the journal a handle keeps beside the file it changes while a
// change is under way.  Its name is the file's name as the caller gave it with
// kJournalSuffix behind it ("SALES.NDX" -> "SALES.NDX-journal"), so it lands in
// the same directory and a later open under the same name finds it.  A handle
// builds the name once, when the file is opened or created, into storage of its
// own: no allocation is needed at the moment a journal must be written.
#ifndef VEXA_FRAME_SIDE_FILE_H
#define VEXA_FRAME_SIDE_FILE_H

#include <cstddef>
#include <cstdint>

namespace vexa {

inline constexpr char kJournalSuffix[] = "-journal";
// Room for the longest path a system accepts (4096 bytes with its NUL) and
// the suffix.
inline constexpr std::size_t kMaxSideName = 4096 + sizeof kJournalSuffix;

// Writes `path` + kJournalSuffix into `out`: false (and `out` empty) when the
// result would not fit, which no path the system can open comes near.
[[nodiscard]] bool journal_name(const char *path, char (&out)[kMaxSideName]);

// A 64-bit check of `n` bytes: two running sums over little-endian words, the
// second of the first, so that a record cut short, zeroed or overwritten in
// part by an older one no longer matches.  It runs at memory speed, since
// journals check every byte they hold, record moves many megabytes of them.
[[nodiscard]] uint64_t checksum(const void *bytes, std::size_t n, uint64_t seed = 0);

}  // namespace vexa

#endif
