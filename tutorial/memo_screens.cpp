// Placeholder screens: each returns -1 until its family's screens are written.
#include "screens.h"

namespace kemtrova {

int16_t tvxmcreat() { return -1; }
int16_t tvxmopen() { return -1; }
int16_t tvxmclose() { return -1; }
int16_t tvxgetm() { return -1; }
int16_t tvxputm() { return -1; }

}  // namespace kemtrova
