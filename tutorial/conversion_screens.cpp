// Placeholder screens: each returns -1 until its family's screens are written.
#include "screens.h"

namespace kemtrova {

int16_t tvxatofld() { return -1; }
int16_t tvxfldtoa() { return -1; }
int16_t tvxstrcpy() { return -1; }

}  // namespace kemtrova
