// Internal interface of the index family for its other members (keyed record
// access): the handle check and the scratch key buffer.
#ifndef VEXA_INDEX_INDEX_HANDLE_H
#define VEXA_INDEX_INDEX_HANDLE_H

#include <cstdint>

#include "vexa.h"

namespace vexa::index {

// True when ndxfd is an index handle of this library that is open (its flags
// are not 0).  Sets no detail number: the caller reports the refusal with its
// own.
bool is_open(const vxINDEX *ndxfd);

// The handle's left save area: a buffer of at least kSaveAreaSize bytes that a
// caller may use as scratch space for one key between index calls (vxtkey,
// vxnkey, vxpkey and vxakey never read it on entry).  ndxfd must be open.
inline constexpr int kSaveAreaSize = 120;
char *left_save_area(vxINDEX *ndxfd);

// Key length in bytes (1 to 100) of an open index.
int key_length(const vxINDEX *ndxfd);

}  // namespace vexa::index

#endif
