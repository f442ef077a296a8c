// TEMPORARY: unwritten functions of this family, so the program links while
// the family is being written.  Each is deleted here as it is implemented;
// this file goes when it is empty.
#include "vexa.h"

extern "C" {

int16_t vxmcreat(const char *) { return v_ERROR; }
int16_t vxmopen(const char *, vxMEMO **) { return v_ERROR; }
int16_t vxmclose(vxMEMO *) { return v_ERROR; }
int16_t vxgetm(vxMEMO *, const char *, char *) { return v_ERROR; }
int16_t vxputm(vxMEMO *, const char *, char *) { return v_ERROR; }

}  // extern "C"
