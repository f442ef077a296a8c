// A string copied into a fixed-width, blank-padded area, as character fields
// and character keys hold their text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vexa.h"

extern "C" {

void vxstrcpy(char *string, char adjmode, int16_t length, const char *origstr) {
    // The length is an unsigned count: callers with areas above 32767 bytes
    // pass it in the 16 bits as it stands.
    const auto room = static_cast<std::size_t>(static_cast<uint16_t>(length));
    if (room == 0 || string == nullptr) return;
    std::memset(string, ' ', room);
    if (origstr == nullptr) return;

    if (adjmode == 'R' || adjmode == 'r') {
        // Right-aligned: a source longer than the area loses its left end.
        const std::size_t have = std::strlen(origstr);
        const std::size_t kept = have < room ? have : room;
        std::memcpy(string + room - kept, origstr + have - kept, kept);
    } else {
        // Left-aligned (L, and every other letter): a longer source is cut at
        // the right.  Never look past the source's NUL nor past the area.
        for (std::size_t i = 0; i < room && origstr[i] != '\0'; ++i) string[i] = origstr[i];
    }
}

}  // extern "C"
