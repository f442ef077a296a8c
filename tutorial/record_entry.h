// Typing a record field by field: the fields of the open data file are asked
// one after the other and each typed text is converted into its place in the
// record buffer.
#ifndef KEMTROVA_RECORD_ENTRY_H
#define KEMTROVA_RECORD_ENTRY_H

#include <cstddef>
#include <cstdint>

namespace kemtrova {

// What inputrec fills with blanks before placing the fields: the size of the
// program's record buffer, which every caller passes.
inline constexpr std::size_t kRecordBufferSize = 4100;

// Builds a record of the open data file dbffd in recbuf (kRecordBufferSize
// bytes): its fields one after the other as typed, without the deletion flag,
// which the library adds.  An empty answer leaves its field blank; a numeric
// field whose text does not convert is asked again.  Returns 0 when the record is ready, -1 when no memory was left
// for the field descriptors, otherwise the status of the failed vxgetf.
int16_t inputrec(char *recbuf);

}  // namespace kemtrova

#endif
