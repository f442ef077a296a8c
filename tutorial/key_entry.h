// Typing and showing index keys: a character key is blank-padded text, a
// numeric or date key an 8-byte double made from text (and shown as text) by
// the key conversions.
#ifndef KEMTROVA_KEY_ENTRY_H
#define KEMTROVA_KEY_ENTRY_H

#include <cstddef>
#include <cstdint>

#include "vexa.h"

namespace kemtrova {

// Room for a key typed or returned at the index screens.
inline constexpr std::size_t kKeySize = 128;

// Asks for a key and prepares it for the index ndxfd in key[0 .. size): the
// typed text blank-padded for a character index, the converted double for a
// numeric or date index.  Returns 0 when the key is ready, otherwise the status
// of vxkexpr or vxatokey.
int16_t inputkey(vxINDEX *ndxfd, std::size_t size, char *key);

// Shows a key of the index ndxfd: a dump of its key length for a character
// index, its text through vxkeytoa otherwise.  Returns 0, or the status of
// vxkexpr or vxkeytoa.
int16_t showkey(vxINDEX *ndxfd, const char *key);

// Asks whether a numeric-or-date index holds numbers or dates; returns the
// first character of the answer.
char askkeytype();

}  // namespace kemtrova

#endif
