// Typing a record field by field: the fields of the open data file are asked
// one after the other and each typed text is converted into its place in the
// record buffer.
#ifndef KEMTROVA_RECORD_ENTRY_H
#define KEMTROVA_RECORD_ENTRY_H

#include <cstdint>

namespace kemtrova {

// Builds a record of the open data file dbffd in recbuf: the first byte is the
// deletion flag (a blank), then each field as typed.  A field whose text does
// not convert is asked again.  Returns 0 when the record is ready, otherwise
// the status of the failing library call.
int16_t inputrec(char *recbuf);

}  // namespace kemtrova

#endif
