// TEMPORARY: unwritten functions of this family, so the program links while
// the family is being written.  Each is deleted here as it is implemented;
// this file goes when it is empty.
#include "vexa.h"

extern "C" {

int16_t vxcreat(const char *, uint8_t, const vxFIELD *) { return v_ERROR; }
int16_t vxopen(const char *, vxDATA **) { return v_ERROR; }
int16_t vxgetf(vxDATA *, int16_t *, uint8_t *, uint8_t *, uint8_t *, uint8_t *, vxFIELD *) { return v_ERROR; }
int16_t vxclose(vxDATA *) { return v_ERROR; }
int16_t vxgetr(vxDATA *, int32_t, char *, uint8_t *) { return v_ERROR; }
int16_t vxputr(vxDATA *, int32_t, const char *) { return v_ERROR; }
int16_t vxupdr(vxDATA *, int32_t, const char *) { return v_ERROR; }
int16_t vxdelete(vxDATA *, int32_t) { return v_ERROR; }
int16_t vxrecall(vxDATA *, int32_t) { return v_ERROR; }
int16_t vxrmvr(vxDATA *, int32_t) { return v_ERROR; }
int16_t vxsize(vxDATA *, int32_t *) { return v_ERROR; }
int16_t vxflush(vxDATA *) { return v_ERROR; }

}  // extern "C"
