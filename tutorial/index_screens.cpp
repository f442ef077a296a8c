// Placeholder screens: each returns -1 until its family's screens are written.
#include "screens.h"

namespace kemtrova {

int16_t tvxicreat() { return -1; }
int16_t tvxiopen() { return -1; }
int16_t tvxiclose() { return -1; }
int16_t tvxakey() { return -1; }
int16_t tvxrmvkey() { return -1; }
int16_t tvxtkey() { return -1; }
int16_t tvxckey() { return -1; }
int16_t tvxnkey() { return -1; }
int16_t tvxpkey() { return -1; }
int16_t tvxrewind() { return -1; }
int16_t tvxfwd() { return -1; }
int16_t tvxgetrk() { return -1; }
int16_t tvxgetnr() { return -1; }
int16_t tvxgetpr() { return -1; }
int16_t tvxputrk() { return -1; }
int16_t tvxkexpr() { return -1; }
int16_t tvxiflsh() { return -1; }

}  // namespace kemtrova
