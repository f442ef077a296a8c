// TEMPORARY: unwritten functions of this family, so the program links while
// the family is being written.  Each is deleted here as it is implemented;
// this file goes when it is empty.
#include "vexa.h"

extern "C" {

int16_t vxgetrk(vxDATA *, vxINDEX *, const char *, char *, uint8_t *) { return v_ERROR; }
int16_t vxgetnr(vxDATA *, vxINDEX *, char *, uint8_t *) { return v_ERROR; }
int16_t vxgetpr(vxDATA *, vxINDEX *, char *, uint8_t *) { return v_ERROR; }
int16_t vxputrk(vxDATA *, vxINDEX *, const char *, const char *) { return v_ERROR; }

}  // extern "C"
