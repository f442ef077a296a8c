// The data file (.DBF) layout.  Constants only.
//
//   offset             width            contents
//   0                  1                version: 0x03, or 0x83 when a field has type M
//   1                  1                date of last update: years since 1900
//   2                  1                date of last update: month 1-12
//   3                  1                date of last update: day 1-31
//   4                  4                record count, 32-bit little-endian, deleted ones included
//   8                  2                header length, little-endian: the offset of record 1
//   10                 2                record length, little-endian: 1 + the sum of the widths
//   12                 20               reserved, zero
//   32                 32 * nofields    field descriptors, in record order (below)
//   32 + 32 * n        1                0x0D, end of the descriptors
//   33 + 32 * n        1                0x00 (written, not required when reading)
//   header length      reclen * count   the records, record 1 first
//   after the last     1                0x1A, end-of-file mark
//
// A field descriptor, 32 bytes:
//
//   offset  width  contents
//   0       11     name, at most 10 characters, NUL-padded
//   11      1      type letter: C N L D M
//   12      4      reserved, zero
//   16      1      width, 1 to 254
//   17      1      decimal places (0 unless the type is N)
//   18      14     reserved, zero
//
// A record is a flag byte (blank: active; anything else: deleted, written as
// '*') and then each field's bytes, exactly its width, without separators.
// Readers that go by the file's length take every byte before its end for a
// record: a removal cuts the file just behind the 0x1A mark.  Files written
// elsewhere may carry bytes behind their mark, or lack the mark.
#ifndef VEXA_DATA_DBF_FORMAT_H
#define VEXA_DATA_DBF_FORMAT_H

#include <cstdint>

namespace vexa::dbf {

inline constexpr uint8_t kVersion = 0x03;
inline constexpr uint8_t kVersionWithMemo = 0x83;

inline constexpr int kYearOffset = 1;
inline constexpr int kMonthOffset = 2;
inline constexpr int kDayOffset = 3;
inline constexpr int kCountOffset = 4;
inline constexpr int kHeaderLengthOffset = 8;
inline constexpr int kRecordLengthOffset = 10;
// The first bytes vxopen reads, enough to learn the header length.
inline constexpr int kLeadLength = 10;
// The fixed part before the descriptors.
inline constexpr int kFixedHeader = 32;

inline constexpr int kDescriptorSize = 32;
inline constexpr int kNameWidth = 11;
inline constexpr int kMaxNameLength = 10;
inline constexpr int kTypeOffset = 11;
inline constexpr int kWidthOffset = 16;
inline constexpr int kDecimalOffset = 17;

inline constexpr uint8_t kDescriptorEnd = 0x0D;
inline constexpr uint8_t kEndMark = 0x1A;
inline constexpr char kActive = ' ';
inline constexpr char kDeleted = '*';

// Bytes 1 to 7 that a close rewrites: the date, then the count.
inline constexpr int kDateAndCountLength = 7;
inline constexpr int kCountWidth = 4;

inline constexpr int kMaxFields = 128;
inline constexpr int kMaxWidth = 254;
inline constexpr int kMaxTotalWidth = 4000;
inline constexpr int kLogicalWidth = 1;
inline constexpr int kDateWidth = 8;
inline constexpr int kMemoWidth = 10;

// The header a create writes: the descriptors and the 0x0D 0x00 pair.
[[nodiscard]] constexpr int header_length(int nofields) { return kDescriptorSize * nofields + 34; }

}  // namespace vexa::dbf

#endif
