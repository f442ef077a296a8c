// TEMPORARY: unwritten functions of this family, so the program links while
// the family is being written.  Each is deleted here as it is implemented;
// this file goes when it is empty.
#include "vexa.h"

extern "C" {

int16_t vxrmvkey(vxINDEX *, const char *, int32_t) { return v_ERROR; }
int16_t vxtkey(vxINDEX *, const char *, int32_t *) { return v_ERROR; }
int16_t vxckey(vxINDEX *, char *, int32_t *) { return v_ERROR; }
int16_t vxnkey(vxINDEX *, char *, int32_t *) { return v_ERROR; }
int16_t vxpkey(vxINDEX *, char *, int32_t *) { return v_ERROR; }
int16_t vxrewind(vxINDEX *) { return v_ERROR; }
int16_t vxfwd(vxINDEX *) { return v_ERROR; }

}  // extern "C"
