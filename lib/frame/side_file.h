// Side files: the journal a handle keeps beside the file it changes while a
// change is under way.  Its name is the file's name with kJournalSuffix behind
// it ("SALES.NDX" -> "SALES.NDX-journal"), a relative name made absolute from
// the working directory at the open, so it lands in the file's directory and
// a later open of the file finds it.  A handle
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

// Writes the journal name of `path` into `out`: false (and `out` empty) when
// not even the name as given fits, which no path the system can open comes
// near.
[[nodiscard]] bool journal_name(const char *path, char (&out)[kMaxSideName]);

// A 64-bit check of `n` bytes: two running sums over little-endian words, the
// second of the first, so that a record cut short, zeroed or overwritten in
// part by an older one no longer matches.  It runs at memory speed, since
// journals check every byte they hold, record moves many megabytes of them.
[[nodiscard]] uint64_t checksum(const void *bytes, std::size_t n, uint64_t seed = 0);

// Journals store their numbers as little-endian 64-bit words, whatever the
// machine's order.
inline void put_word64(uint64_t value, uint8_t *bytes) {
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(value >> (8 * k));
}
[[nodiscard]] inline uint64_t get_word64(const uint8_t *bytes) {
    uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | bytes[k];
    return value;
}
// Offsets, lengths and counts, which the journals hold as signed numbers.
inline void put_int64(int64_t value, uint8_t *bytes) { put_word64(static_cast<uint64_t>(value), bytes); }
[[nodiscard]] inline int64_t get_int64(const uint8_t *bytes) { return static_cast<int64_t>(get_word64(bytes)); }

}  // namespace vexa

#endif
