/* Compiled as strict C99 with -pedantic -Werror: the public header must be
   plain C.  The table below takes every function's address, so each
   prototype is checked against the type C callers see. */
#include "vexa.h"

#include <stddef.h>

typedef struct {
    const char *name;
    int args;
} c99_entry;

int c99_field_size(void) { return (int)sizeof(vxFIELD); }
int c99_field_name_offset(void) { return (int)offsetof(vxFIELD, name); }
int c99_field_type_offset(void) { return (int)offsetof(vxFIELD, type); }
int c99_field_width_offset(void) { return (int)offsetof(vxFIELD, width); }
int c99_field_decimal_offset(void) { return (int)offsetof(vxFIELD, decimal); }
int c99_status_sum(void) {
    return SUCCESS + v_ERROR + v_NODBF + v_BADREC + v_WTFAIL + v_NONDX + v_KYLONG + v_NOKEY +
           v_MAYBE + v_ENDKEY + v_NOSYNC + v_TOPKEY;
}
