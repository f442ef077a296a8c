// Internal interface of the index family for its other members (keyed record
// access): whether an index handle is open.
#ifndef VEXA_INDEX_INDEX_HANDLE_H
#define VEXA_INDEX_INDEX_HANDLE_H

#include <cstdint>

#include "vexa.h"

namespace vexa::index {

// True when ndxfd is an index handle of this library that is open (its flags
// are not 0).  Sets no detail number: the caller reports the refusal with its
// own.
bool is_open(const vxINDEX *ndxfd);

// vxnkey (`forward`) or vxpkey for a caller that wants only the record
// number: the same checks, step, statuses and details, and the current key
// kept for vxckey, without handing the key over.
[[nodiscard]] int16_t step_to_record(vxINDEX *ndxfd, bool forward, int32_t *recno);

}  // namespace vexa::index

#endif
