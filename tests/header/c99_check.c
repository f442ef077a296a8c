/* Compiled as strict C99 with -pedantic -Werror: the public header must be
   plain C.  Every function and every library-wide variable is assigned to a
   pointer of the exact type written out below, so a prototype or a variable
   whose type drifts from what C callers were promised stops the build. */
#include "vexa.h"

#include <stddef.h>

/* Hands the numbers and addresses a C compiler gets from vexa.h to header_test.cpp, which compares
   them with what C++ sees. The size, offset and status functions return compile-time constants.
   The pointers below them do their work while building: the compiler matches each type and the
   linker has to find each symbol. The last two functions read those pointers at run time. No
   library function is called here and no library variable is written. */
int c99_field_size(void) { return (int)sizeof(vxFIELD); }
int c99_field_name_offset(void) { return (int)offsetof(vxFIELD, name); }
int c99_field_type_offset(void) { return (int)offsetof(vxFIELD, type); }
int c99_field_width_offset(void) { return (int)offsetof(vxFIELD, width); }
int c99_field_decimal_offset(void) { return (int)offsetof(vxFIELD, decimal); }
int c99_status_sum(void) {
    /* The twelve statuses run from 0 to 11, so the total is 11 * 12 / 2 = 66. The C++ test checks
       the values one by one; this total shows that C gets the same set. */
    return SUCCESS + v_ERROR + v_NODBF + v_BADREC + v_WTFAIL + v_NONDX + v_KYLONG + v_NOKEY +
           v_MAYBE + v_ENDKEY + v_NOSYNC + v_TOPKEY;
}

/* The library-wide variables. */
int16_t *const c99_vexaerr = &_vexaerr;
/* The const after the star fixes the pointer, not the variable, so the variable itself must stay
   writable: a const added to it in the header would no longer match. */
int32_t *const c99_vexarecno = &_vexarecno;
int16_t *const c99_vexamemolimit = &_vexamemolimit;
int16_t *const c99_vexamemowidth = &_vexamemowidth;
int *const c99_vexasync = &_vexasync;
/* The type is pinned, not the width: long long or int would be refused even where it has the same
   size as long. */
long *const c99_vexacache = &_vexacache;

/* The 39 functions, in the header's order. */
int16_t (*const c99_vxcreat)(const char *, uint8_t, const vxFIELD *) = vxcreat;
/* C accepts the initializer only if the return type and each parameter type agree, so a lost const
   on a pointed-to type or an int32_t narrowed to int16_t is caught here. */
int16_t (*const c99_vxopen)(const char *, vxDATA **) = vxopen;
int16_t (*const c99_vxgetf)(vxDATA *, int16_t *, uint8_t *, uint8_t *, uint8_t *, uint8_t *, vxFIELD *) = vxgetf;
int16_t (*const c99_vxclose)(vxDATA *) = vxclose;
int16_t (*const c99_vxgetr)(vxDATA *, int32_t, char *, uint8_t *) = vxgetr;
int16_t (*const c99_vxputr)(vxDATA *, int32_t, const char *) = vxputr;
int16_t (*const c99_vxupdr)(vxDATA *, int32_t, const char *) = vxupdr;
int16_t (*const c99_vxdelete)(vxDATA *, int32_t) = vxdelete;
int16_t (*const c99_vxrecall)(vxDATA *, int32_t) = vxrecall;
int16_t (*const c99_vxrmvr)(vxDATA *, int32_t) = vxrmvr;
int16_t (*const c99_vxsize)(vxDATA *, int32_t *) = vxsize;
int16_t (*const c99_vxflush)(vxDATA *) = vxflush;
/* Plain char is a type of its own in C, so char and uint8_t parameters cannot be exchanged
   unnoticed. */
int16_t (*const c99_vxicreat)(const char *, const char *, uint8_t, char) = vxicreat;
int16_t (*const c99_vxiopen)(const char *, vxINDEX **) = vxiopen;
int16_t (*const c99_vxiclose)(vxINDEX *) = vxiclose;
int16_t (*const c99_vxiflsh)(vxINDEX *) = vxiflsh;
int16_t (*const c99_vxkexpr)(vxINDEX *, char *, char *, int16_t *, uint8_t *) = vxkexpr;
int16_t (*const c99_vxakey)(vxINDEX *, const char *, int32_t) = vxakey;
int16_t (*const c99_vxrmvkey)(vxINDEX *, const char *, int32_t) = vxrmvkey;
int16_t (*const c99_vxtkey)(vxINDEX *, const char *, int32_t *) = vxtkey;
int16_t (*const c99_vxckey)(vxINDEX *, char *, int32_t *) = vxckey;
int16_t (*const c99_vxnkey)(vxINDEX *, char *, int32_t *) = vxnkey;
int16_t (*const c99_vxpkey)(vxINDEX *, char *, int32_t *) = vxpkey;
int16_t (*const c99_vxrewind)(vxINDEX *) = vxrewind;
int16_t (*const c99_vxfwd)(vxINDEX *) = vxfwd;
int16_t (*const c99_vxgetrk)(vxDATA *, vxINDEX *, const char *, char *, uint8_t *) = vxgetrk;
int16_t (*const c99_vxgetnr)(vxDATA *, vxINDEX *, char *, uint8_t *) = vxgetnr;
int16_t (*const c99_vxgetpr)(vxDATA *, vxINDEX *, char *, uint8_t *) = vxgetpr;
int16_t (*const c99_vxputrk)(vxDATA *, vxINDEX *, const char *, const char *) = vxputrk;
int16_t (*const c99_vxmcreat)(const char *) = vxmcreat;
int16_t (*const c99_vxmopen)(const char *, vxMEMO **) = vxmopen;
int16_t (*const c99_vxmclose)(vxMEMO *) = vxmclose;
int16_t (*const c99_vxgetm)(vxMEMO *, const char *, char *) = vxgetm;
int16_t (*const c99_vxputm)(vxMEMO *, const char *, char *) = vxputm;
int16_t (*const c99_vxatofld)(const char *, int16_t, int16_t, char *) = vxatofld;
int16_t (*const c99_vxfldtoa)(const char *, int16_t, char *) = vxfldtoa;
int16_t (*const c99_vxatokey)(const char *, char *) = vxatokey;
int16_t (*const c99_vxkeytoa)(const char *, char *) = vxkeytoa;
void (*const c99_vxstrcpy)(char *, char, int16_t, const char *) = vxstrcpy;

/* One common type is needed to put pointers of different signatures in a single array. C lets a
   function pointer be converted to another function pointer type, but not portably to void *. A
   converted pointer must not be called through this type; here it is only compared with NULL. */
typedef void (*c99_any_function)(void);

/* How many of the 39 addresses are there (all of them, once linked). */
int c99_function_count(void) {
    /* The array is automatic because its initializers read const pointer objects, which C does not
       count as constant expressions, so a static array could not be filled this way. A function
       added to the header needs a pointer above, an entry here and a new total in header_test.cpp. */
    const c99_any_function all[] = {
        (c99_any_function)c99_vxcreat,   (c99_any_function)c99_vxopen,    (c99_any_function)c99_vxgetf,
        (c99_any_function)c99_vxclose,   (c99_any_function)c99_vxgetr,    (c99_any_function)c99_vxputr,
        (c99_any_function)c99_vxupdr,    (c99_any_function)c99_vxdelete,  (c99_any_function)c99_vxrecall,
        (c99_any_function)c99_vxrmvr,    (c99_any_function)c99_vxsize,    (c99_any_function)c99_vxflush,
        (c99_any_function)c99_vxicreat,  (c99_any_function)c99_vxiopen,   (c99_any_function)c99_vxiclose,
        (c99_any_function)c99_vxiflsh,   (c99_any_function)c99_vxkexpr,   (c99_any_function)c99_vxakey,
        (c99_any_function)c99_vxrmvkey,  (c99_any_function)c99_vxtkey,    (c99_any_function)c99_vxckey,
        (c99_any_function)c99_vxnkey,    (c99_any_function)c99_vxpkey,    (c99_any_function)c99_vxrewind,
        (c99_any_function)c99_vxfwd,     (c99_any_function)c99_vxgetrk,   (c99_any_function)c99_vxgetnr,
        (c99_any_function)c99_vxgetpr,   (c99_any_function)c99_vxputrk,   (c99_any_function)c99_vxmcreat,
        (c99_any_function)c99_vxmopen,   (c99_any_function)c99_vxmclose,  (c99_any_function)c99_vxgetm,
        (c99_any_function)c99_vxputm,    (c99_any_function)c99_vxatofld,  (c99_any_function)c99_vxfldtoa,
        (c99_any_function)c99_vxatokey,  (c99_any_function)c99_vxkeytoa,  (c99_any_function)c99_vxstrcpy,
    };
    int n = 0;
    size_t i;
    /* The bound comes from the initializer list, so a dropped entry lowers the result below the
       expected 39 instead of reading past the end. */
    for (i = 0; i < sizeof all / sizeof all[0]; ++i)
        if (all[i] != NULL) ++n;
    return n;
}

/* Whether the variables' addresses seen from C are the ones C++ sees. */
int c99_variables_at(const void *err, const void *recno, const void *limit, const void *width,
                     const void *sync, const void *cache) {
    /* The parameters are const void * because the variables differ in type. The compiler therefore
       cannot notice arguments in the wrong order; the caller must keep the order err, recno,
       limit, width, sync, cache, or the result is 0. */
    return (const void *)c99_vexaerr == err && (const void *)c99_vexarecno == recno &&
           (const void *)c99_vexamemolimit == limit && (const void *)c99_vexamemowidth == width &&
           (const void *)c99_vexasync == sync && (const void *)c99_vexacache == cache;
}
