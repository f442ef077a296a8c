// Placeholder screens: each returns -1 until its family's screens are written.
#include "screens.h"

namespace kemtrova {

int16_t tvxcreat() { return -1; }
int16_t tvxopen() { return -1; }
int16_t tvxclose() { return -1; }
int16_t tvxgetr() { return -1; }
int16_t tvxgetf() { return -1; }
int16_t tvxputr() { return -1; }
int16_t tvxupdr() { return -1; }
int16_t tvxdelete() { return -1; }
int16_t tvxrecall() { return -1; }
int16_t tvxsize() { return -1; }
int16_t tvxrmvr() { return -1; }
int16_t tvxflush() { return -1; }

}  // namespace kemtrova
