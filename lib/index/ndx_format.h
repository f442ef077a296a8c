// The .NDX layout: 512-byte blocks; block 0 is the header, every other block
// one node of the B-tree.  All integers are little-endian.
//
// Header (block 0)
//   offset  width  contents
//   0       4      root: block number of the root node
//   4       4      next node: the block number the next new node receives
//   8       4      reserved, 0
//   12      2      keylen: key length in bytes (low byte significant)
//   14      2      maxkeys: most entries one node holds (low byte significant)
//   16      2      key type: 0 character, 1 numeric or date (low byte significant)
//   18      2      entsize: bytes per node entry (low byte significant)
//   20      4      reserved, 0
//   24      488    key expression, ended by a zero byte; the rest is zero
//
// Node (any other block)
//   offset  width    contents
//   0       4        count of keyed entries (below 256: the low byte is read)
//   4       entsize  entry 1, then entry 2, ... packed
//
// Entry
//   offset       width               contents
//   0            4                   child: block of the subtree left of the entry; 0 in a leaf
//   4            4                   record number of the data record
//   8            keylen              key
//   8 + keylen   entsize - 8 - keylen  zero padding
//
// An inner node (entry 1 has a child) holds count keyed entries and one more,
// the pointer entry, whose child is the rightmost subtree; its key and record
// number are not significant.  A keyed inner entry carries the key and record
// number of the greatest entry of its subtree.
#ifndef VEXA_INDEX_NDX_FORMAT_H
#define VEXA_INDEX_NDX_FORMAT_H

#include <cstdint>

namespace vexa::ndx {

inline constexpr int kBlockSize = 512;

inline constexpr int kRootOffset = 0;
inline constexpr int kNextNodeOffset = 4;
inline constexpr int kKeyLengthOffset = 12;
inline constexpr int kMaxKeysOffset = 14;
inline constexpr int kKeyTypeOffset = 16;
inline constexpr int kEntrySizeOffset = 18;
inline constexpr int kExpressionOffset = 24;

// The key expression a header can hold: at most 449 characters and its zero.
inline constexpr int kExpressionRoom = 450;
// What vxkexpr copies out at most, zero byte included.
inline constexpr int kReportedExpression = 350;

inline constexpr int kCountOffset = 0;
inline constexpr int kEntriesOffset = 4;
inline constexpr int kChildOffset = 0;
inline constexpr int kRecnoOffset = 4;
inline constexpr int kKeyOffset = 8;
// Child and record number in front of the key.
inline constexpr int kEntryOverhead = 8;
// The slot after the last entry keeps a child field of its own.
inline constexpr int kTrailer = 4;

inline constexpr int kMaxKeyLength = 100;
inline constexpr int kNumericKeyLength = 8;
// Entries are handed between levels through save areas of this size.
inline constexpr int kSaveArea = 120;

inline constexpr uint8_t kCharacterKeys = 0;
inline constexpr uint8_t kNumericKeys = 1;

// Room for entries in a node: the count field and the trailing child field
// leave 504 of the 512 bytes.
inline constexpr int kEntryRoom = kBlockSize - kEntriesOffset - kTrailer;

}  // namespace vexa::ndx

#endif
