// The memo file (.DBT) layout.  Constants only.
//
//   offset      width  contents
//   0           4      next free block number, 32-bit little-endian; 1 in a new file
//   4           508    reserved, never read (zeros in a file this library creates)
//   512         1      0x1A in a new file; the first memo is written over it
//   n * 512     ...    the memo whose first block is n (n >= 1): its stored bytes,
//                      ended by 0x1A 0x1A, running on through the following blocks
//
// The header's next free block is raised by each store right after the memo's
// blocks are written; a reader takes the larger of it and the file's length in
// blocks, so a header left behind by a killed writer costs no memo.
//
// The last memo ends the file: its last block is written only up to its second
// 0x1A.  Bytes between the end of a memo and the next block boundary are never
// written.  A stored line break is the pair 0x8D 0x0A; a reader clears the high
// bit of every byte, so it comes back as CR LF.
#ifndef VEXA_MEMO_DBT_FORMAT_H
#define VEXA_MEMO_DBT_FORMAT_H

#include <cstdint>

namespace vexa::dbt {

inline constexpr int64_t kBlockSize = 512;
inline constexpr int64_t kNextFreeOffset = 0;
inline constexpr int64_t kNextFreeWidth = 4;
// The header block and the end mark that a new file holds.
inline constexpr int64_t kNewFileSize = kBlockSize + 1;
inline constexpr int32_t kFirstMemoBlock = 1;
// Block numbers are 32-bit signed in the header and in a handle.
inline constexpr int64_t kLastBlock = INT32_MAX;

inline constexpr uint8_t kEndMark = 0x1A;
inline constexpr uint8_t kStoredBreakFirst = 0x8D;  // CR with its high bit set
inline constexpr uint8_t kStoredBreakSecond = 0x0A;
inline constexpr uint8_t kCarriageReturn = 0x0D;
inline constexpr uint8_t kLineFeed = 0x0A;

// A memo field: the first block number in decimal, right-aligned, blank-padded.
inline constexpr int kFieldWidth = 10;

}  // namespace vexa::dbt

#endif
