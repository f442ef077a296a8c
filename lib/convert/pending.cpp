// TEMPORARY: unwritten functions of this family, so the program links while
// the family is being written.  Each is deleted here as it is implemented;
// this file goes when it is empty.
#include "vexa.h"

extern "C" {

int16_t vxatofld(const char *, int16_t, int16_t, char *) { return v_ERROR; }
int16_t vxfldtoa(const char *, int16_t, char *) { return v_ERROR; }
int16_t vxatokey(const char *, char *) { return v_ERROR; }
int16_t vxkeytoa(const char *, char *) { return v_ERROR; }
void vxstrcpy(char *, char, int16_t, const char *) {}

}  // extern "C"
