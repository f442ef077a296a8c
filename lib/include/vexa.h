/*
 * vexa.h - the public interface of Vexa III.
 *
 * Vexa III reads and writes database files in the dBASE III layouts: data files
 * (.DBF), B-tree index files (.NDX) and memo files (.DBT).  Every function returns
 * one of the status codes below; on failure the library leaves a detail number in
 * _vexaerr (its last two digits name the failure point, the digits before them the
 * routine).  Nothing is ever thrown and no failure ends the program.  A null
 * pointer argument is refused with v_ERROR before anything is touched, except
 * where a prototype's comment says it is skipped.
 *
 * The header compiles as C99 and as C++.  The library is not thread-safe: callers
 * serialise every call.
 */
#ifndef VEXA_H
#define VEXA_H

#include <stdint.h>

/* The library hides every name but the ones declared here. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. 12 (no heap memory) and 15 (a refused date) have no name. */
#define SUCCESS   0  /* the operation did what was asked */
#define v_ERROR   1  /* general failure: bad handle, table full, bad argument, I/O */
#define v_NODBF   2  /* not a valid data file */
#define v_BADREC  3  /* record number outside the file's records */
#define v_WTFAIL  4  /* a write stored fewer bytes than asked */
#define v_NONDX   5  /* not a valid index file */
#define v_KYLONG  6  /* key expression empty or too long */
#define v_NOKEY   7  /* index empty, or the key sought is not in it */
#define v_MAYBE   8  /* no exact match; positioned at the nearest key */
#define v_ENDKEY  9  /* no key beyond the position */
#define v_NOSYNC 10  /* the index names a record the data file lacks */
#define v_TOPKEY 11  /* no key before the position */

/* A field descriptor as exchanged with callers: 14 bytes. */
typedef struct vxFIELD {
    char    name[11]; /* NUL-terminated field name, at most 10 characters */
    char    type;     /* 'C', 'N', 'L', 'D' or 'M' */
    uint8_t width;    /* field width in bytes */
    uint8_t decimal;  /* decimal places of a numeric field */
} vxFIELD;

/* Handles of open files: callers hold pointers only. */
typedef struct vxDATA vxDATA;
typedef struct vxINDEX vxINDEX;
typedef struct vxMEMO vxMEMO;

extern int16_t _vexaerr;        /* detail of the last failure; never cleared */
extern int32_t _vexarecno;      /* record number of the last append through -987 */
extern int16_t _vexamemolimit;  /* 5000: vxgetm's area; vxputm stores what fits it, breaks counted */
extern int16_t _vexamemowidth;  /* memo line width: 66 */
extern int     _vexasync;       /* 0: flushes reach the system's cache only; nonzero: every flush and
                                   close, and vxputm, waits until what it wrote is on the device */

/* Data files. */
int16_t vxcreat (const char *dbfname, uint8_t nofields, const vxFIELD *fields); /* create a data file */
int16_t vxopen  (const char *dbfname, vxDATA **dbffd);                          /* open one exclusively */
int16_t vxgetf  (vxDATA *dbffd, int16_t *reclen, uint8_t *month, uint8_t *day,
                 uint8_t *year, uint8_t *nofields, vxFIELD *fields);  /* describe its fields; null outputs skipped */
/* Flush, update the header's date and count, close.  Under _vexasync it syncs
   what reached the file first (failure: v_WTFAIL, 304); closed whatever it reports. */
int16_t vxclose (vxDATA *dbffd);
int16_t vxgetr  (vxDATA *dbffd, int32_t recno, char *recbuf, uint8_t *status);  /* read a record */
int16_t vxputr  (vxDATA *dbffd, int32_t recno, const char *recbuf);             /* insert, or append at -987 */
int16_t vxupdr  (vxDATA *dbffd, int32_t recno, const char *recbuf);             /* replace a record */
int16_t vxdelete(vxDATA *dbffd, int32_t recno);                                 /* mark deleted */
int16_t vxrecall(vxDATA *dbffd, int32_t recno);                                 /* unmark deleted */
int16_t vxrmvr  (vxDATA *dbffd, int32_t recno);                                 /* remove physically */
int16_t vxsize  (vxDATA *dbffd, int32_t *size);                                 /* count records */
/* Write waiting records, then the count.  Under _vexasync it then syncs all that
   reached the file since the last sync (failure: v_WTFAIL, 1209). */
int16_t vxflush (vxDATA *dbffd);

/* Index files. */
int16_t vxicreat(const char *ndxname, const char *keyexpr, uint8_t keylen, char keytype); /* create an index */
int16_t vxiopen (const char *ndxname, vxINDEX **ndxfd);                      /* open one exclusively */
/* Flush and close; under _vexasync it syncs what reached the file first (failure:
   v_WTFAIL, 1502).  Closed whatever it reports. */
int16_t vxiclose(vxINDEX *ndxfd);
/* Write changed nodes and the header; under _vexasync then sync all that reached
   the file since the last sync, split nodes included (failure: v_WTFAIL, 2804). */
int16_t vxiflsh (vxINDEX *ndxfd);
/* Key type ('C' or 'N'), key expression and key length.  keyexpr must hold
   350 bytes: a longer expression comes back cut to its first 349 characters
   and the zero byte, and kexprlen is the length handed over. */
int16_t vxkexpr (vxINDEX *ndxfd, char *keytype, char *keyexpr, int16_t *kexprlen,
                 uint8_t *keylen);
int16_t vxakey  (vxINDEX *ndxfd, const char *key, int32_t recno);            /* add a key */
int16_t vxrmvkey(vxINDEX *ndxfd, const char *key, int32_t recno);            /* remove a key */
int16_t vxtkey  (vxINDEX *ndxfd, const char *key, int32_t *recno);           /* search a key */
int16_t vxckey  (vxINDEX *ndxfd, char *key, int32_t *recno);                 /* key at the position */
int16_t vxnkey  (vxINDEX *ndxfd, char *key, int32_t *recno);                 /* next key */
int16_t vxpkey  (vxINDEX *ndxfd, char *key, int32_t *recno);                 /* previous key */
int16_t vxrewind(vxINDEX *ndxfd);                                            /* before the first key */
int16_t vxfwd   (vxINDEX *ndxfd);                                            /* after the last key */
int16_t vxgetrk (vxDATA *dbffd, vxINDEX *ndxfd, const char *key, char *record,
                 uint8_t *status);                                           /* read the record of a key */
int16_t vxgetnr (vxDATA *dbffd, vxINDEX *ndxfd, char *record, uint8_t *status); /* record of the next key */
int16_t vxgetpr (vxDATA *dbffd, vxINDEX *ndxfd, char *record, uint8_t *status); /* record of the previous key */
int16_t vxputrk (vxDATA *dbffd, vxINDEX *ndxfd, const char *key,
                 const char *record);                                        /* store a record under a key */

/* Memo files. */
int16_t vxmcreat(const char *dbtname);                          /* create a memo file */
/* Open one exclusively.  The next free block is the larger of the header's and
   the blocks the file holds (its length rounded up to 512 bytes), so blocks that
   a lagging header left out are never handed out twice. */
int16_t vxmopen (const char *dbtname, vxMEMO **dbtfd);
/* Close.  Writes the header only when a store could not (vxputm's 4411); under
   _vexasync it syncs what is not yet synced (failure: v_WTFAIL, 4203). */
int16_t vxmclose(vxMEMO *dbtfd);
int16_t vxgetm  (vxMEMO *dbtfd, const char *field, char *memo); /* read the memo a field names */
/* Append a memo and fill its field.  The memo's blocks are written first, then
   the header's next free block (one 4-byte write), so no field is ever handed out
   for a block the header does not cover.  A failed header write: v_WTFAIL, 4411,
   field blank, nothing given out (store it again; vxmclose rewrites the header).
   Under _vexasync it then syncs; a failed sync: v_WTFAIL, 4412, field blank, the
   memo's blocks stay used (store it again). */
int16_t vxputm  (vxMEMO *dbtfd, const char *memo, char *field);

/* Field and key conversions. */
int16_t vxatofld(const char *ascii, int16_t width, int16_t decimal, char *field); /* text to numeric field */
int16_t vxfldtoa(const char *field, int16_t width, char *ascii);                  /* field to text */
int16_t vxatokey(const char *ascii, char *key);    /* number or date text to an 8-byte key */
int16_t vxkeytoa(const char *key, char *ascii);    /* 8-byte key to number or date text */
/* padded copy; a null string gets nothing, a null origstr leaves all blanks */
void    vxstrcpy(char *string, char adjmode, int16_t length, const char *origstr);

/*
 * Error text, the system's reason and the version.
 *
 * VEXA_VERSION_MAJOR, VEXA_VERSION_MINOR, VEXA_VERSION_PATCH
 *     The version of this header as three integers; VEXA_VERSION is the same
 *     as a string, "MAJOR.MINOR.PATCH".  A change of MAJOR breaks programs
 *     built against an earlier one; MINOR adds; PATCH only corrects.
 */
#define VEXA_VERSION_MAJOR 1
#define VEXA_VERSION_MINOR 0
#define VEXA_VERSION_PATCH 0
#define VEXA_VERSION "1.0.0"

/*
 * _vexaoserr
 *     The errno value of the system call behind the last failure, or 0 when
 *     that failure had none behind it (a bad handle, a refused argument, a
 *     damaged file, a short read at the end of a file, a short write that
 *     stored some bytes).  Set together with _vexaerr by every failure and,
 *     like it, never cleared by a success; where one failure leads to a
 *     second inside the same call, the first one's value stands.  Pass it to
 *     strerror() for the system's own text.  0 at program start.
 */
extern int _vexaoserr;

/*
 * vxstrerror - the text of a failure
 *
 * A short English sentence that says what failed and in which call: the
 * failure point's own text when detail is a number the library sets, or
 * else the general meaning of status (and, for a status no call returns, a
 * text that says so).  When status is SUCCESS the text says the call
 * succeeded, whatever detail holds (_vexaerr keeps the last failure's
 * number).  It reads neither _vexaoserr nor any other state: the same
 * arguments always give the same text.  docs/errors.md lists every detail
 * number with its text.
 *
 * Arguments:
 *   status    in: the status a library function returned.
 *   detail    in: the value _vexaerr held after that call.
 *
 * Returns:
 *   A NUL-terminated text in static storage, never a null pointer; it is
 *   never changed and must not be freed.
 */
const char *vxstrerror(int16_t status, int16_t detail);

/*
 * vxversion - the version of the library linked
 *
 * The version of the library the program runs with, as "MAJOR.MINOR.PATCH";
 * compare it with VEXA_VERSION to find a header and a library that differ.
 *
 * Returns:
 *   A NUL-terminated text in static storage, never a null pointer.
 */
const char *vxversion(void);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif /* VEXA_H */
