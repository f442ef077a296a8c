/*
 * vexa - read and write dBASE III data, index and memo files
 *
 * Vexa III reads and writes database files in the dBASE III layouts: data
 * files (.DBF: fixed-length records described by field descriptors), B-tree
 * index files (.NDX: one key per data record, kept in key order) and memo
 * files (.DBT: long texts in 512-byte blocks, named from a 10-byte field of a
 * data record).  This header is the whole contract: what holds for every
 * function is said here once, and the comment above each prototype says what
 * that function does, what it needs and what it returns.  The header compiles
 * as C99 and as C++; the library never prints, never throws and never ends
 * the program.
 *
 * Statuses and details:
 * Every function but vxstrcpy, vxstrerror and vxversion returns an int16_t
 * status: SUCCESS (0), one of the names v_ERROR to v_TOPKEY below, 12 (the
 * library could not obtain heap memory) or 15 (a date the key conversions
 * refuse).  Some statuses that are not SUCCESS are ordinary answers rather
 * than failures (v_MAYBE, v_ENDKEY, v_TOPKEY, v_NOKEY from the searches and
 * steps).  Whenever a function returns anything but SUCCESS it has stored a
 * detail number in _vexaerr that names the exact point that decided the
 * outcome: its last two digits number the point, the digits before them the
 * routine (1 vxcreat, 2 vxopen, 3 data handles and vxclose, 4 record reads,
 * ..., 129 key conversions).  Each comment below lists every detail number
 * its function can leave.  _vexaerr is never cleared: after a SUCCESS it
 * still holds an older detail (and a few calls that succeed pass through a
 * step that sets it), so read it only when a call did not return SUCCESS.
 * When one failure leads to another inside a call (a close after a failed
 * flush), the first detail stands.  vxstrerror(status, _vexaerr) gives a
 * sentence for the two, and _vexaoserr holds the errno of the system call
 * behind the failure (0 when there was none).  A status listed below as "a
 * flush failure" carries the flush's own detail (1201 to 1226, 11207, 11208:
 * see vxflush).
 *
 * Null pointers:
 * A handle that is null, closed or not one the library handed out is refused
 * by the handle check of its kind: v_ERROR with 390 (data file), 1590 (index)
 * or 4290 (memo); the keyed functions check their two handles with numbers of
 * their own.  Any other pointer argument that is null is refused with v_ERROR
 * and the detail its function lists, before anything is read, written or
 * changed.  vxgetf, which only reports, skips null result addresses;
 * vxstrcpy, which has no status, does nothing with a null area and blanks it
 * for a null source.
 *
 * Caller buffers:
 * The library reads and writes exactly the sizes given below and relies on
 * the caller's buffers having them; it cannot check the size of an area it is
 * handed.  Records, fields and keys are fixed-length byte strings, not C
 * strings: nothing is NUL-terminated unless a comment says so.  In
 * particular a character key is exactly keylen bytes (the key length given
 * to vxicreat and reported by vxkexpr): a shorter C string passed as a key
 * is read past its end.  Pad it first (vxstrcpy with 'L' and keylen).
 * Numeric and date keys are 8 bytes made by vxatokey.
 *
 * Threads:
 * The library is single-threaded.  Its tables, _vexaerr, the record and node
 * buffers and some scratch areas are shared by all files without locking, so
 * a program that calls it from several threads must serialise every call,
 * also calls on different files.
 *
 * Handles and exclusive opens:
 * The library holds three fixed tables of ten entries: at most ten data
 * files, ten index files and ten memo files are open at once, and an
 * eleventh open fails (201, 1401, 4101).  A handle is the address of a table
 * entry: callers keep the pointer and never free it.  It is valid from the
 * open that returned it until its close; a close frees it whatever status it
 * returns.  vxopen, vxiopen and vxmopen open the file exclusively (an
 * advisory flock(LOCK_EX|LOCK_NB) lock): while it is open, a second open of
 * the same file through this library, from this process or any other, is
 * refused (202, 1402, 4102).  Programs that do not take the lock can still
 * open the file.  The create functions take no lock and truncate: never
 * create over a file that is open.
 *
 * What reaches the disk when:
 * New, inserted and changed records wait in their file's record buffer until
 * it is full, until an operation needs it for other records, or until
 * vxflush or vxclose; a physical removal (vxrmvr) is carried out at once.
 * Index changes wait in the handle's cached path until the node's level is
 * reused, vxiflsh or vxiclose.  A memo is written at once, and the memo
 * file's header right after it.  A program that ends without flushing or
 * closing its files loses what was waiting, and an index can then disagree
 * with its data file.  Written means handed to the system: with _vexasync
 * set, vxflush, vxiflsh, the closes and vxputm also wait until what reached
 * the file is on the device.  docs/crash_safety.md says what survives a
 * crash, file kind by file kind.
 *
 * Index files after a crash:
 * A process killed at any moment loses nothing a completed vxiflsh or
 * vxiclose wrote: reopened, the index is a whole tree holding every pair of
 * its last completed flush (or close), and possibly some later ones.  To
 * that end, between two completed flushes the library saves the bytes of
 * every block the file held at the last one to a journal beside it, named
 * after the file with "-journal" appended ("SALES.NDX-journal"), before it
 * first overwrites that block; a completed vxiflsh or vxiclose removes the
 * journal, and vxiopen, finding one, first puts the file back as the last
 * completed flush left it.  A file and its journal belong together until
 * that open: copy, move or delete them together.  Once a flush or close has
 * returned SUCCESS, no journal is left.  A failure to save a block to the
 * journal fails the write it guards (or, for old images kept in memory
 * whose room is full, the hand-over of the change that needs the room),
 * with that write's status and detail (v_WTFAIL 1606, 1608, 2702, 2802 or
 * 12803) and _vexaoserr the reason;
 * under _vexasync the journal is on the device before any block it guards
 * is overwritten, and its removal is made durable too.
 *
 * Record moves and their journal:
 * An insertion before the end (vxputr) and a removal (vxrmvr) move the rest
 * of the data file in place.  While a move runs, a journal named after the
 * file with "-journal" behind it (SALES.DBF-journal) lies beside it; it is
 * removed before the call returns.  A move interrupted by a killed process
 * or a failed write leaves the journal behind, and the next vxopen of the
 * file finishes the move from it: the file is then exactly as after the
 * operation (or, when the kill came before anything was moved, as before
 * it).  A flush that writes changed records back (vxupdr, vxdelete,
 * vxrecall) with a write that crosses a 4096-byte boundary of the file, which
 * a kill could leave half old and half new, first saves the old bytes of the
 * range in the same journal, and cancels that record once the write is done;
 * the next vxopen after a kill puts a record that is not cancelled back, so
 * those records are as the last completed flush left them.  The update
 * journal is made by the first such flush after the vxopen or a completed
 * vxflush and stays beside the file until the next vxflush or vxclose, which
 * removes it.  Once a move, a vxflush or a vxclose has returned
 * successfully, only the usual three kinds of file are there.
 *
 * Indexes and record numbers:
 * The library never keeps an index in step with its data file by itself;
 * only the keyed functions (vxgetrk, vxgetnr, vxgetpr, vxputrk) join one
 * index operation to one data operation.  An index entry names a record by
 * its number, and a physical removal (vxrmvr) or an insertion before the end
 * (vxputr with a number inside the file) renumbers every record after it: the
 * entries naming those records are then wrong, and every index of the file
 * must be rebuilt (or its keys removed and added again).  vxdelete only marks
 * a record and renumbers nothing.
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

/* Detail number of the last call that did not return SUCCESS; 0 at start,
   never cleared (see the top of this header). */
extern int16_t _vexaerr;
/* Record number given to the last record appended through vxputr's -987
   marker (also by vxputrk); nothing else writes it. */
extern int32_t _vexarecno;
/* Memo size limit, 5000 at start: vxgetm delivers at most
   _vexamemolimit - 1 characters and a NUL, and vxputm stores no more than
   that (its inserted line breaks counted).  A value below 1 counts as 0. */
extern int16_t _vexamemolimit;
/* Memo line width, 66 at start: vxputm inserts a stored line break after
   this many characters without one.  A value below 1 inserts none. */
extern int16_t _vexamemowidth;
/* 0 at start: flushes and closes hand what they write to the system's cache.
   Nonzero: vxflush, vxiflsh, vxclose, vxiclose, vxmclose and vxputm then also
   wait (fdatasync) until what the library wrote to that file since its last
   sync is on the device; a failed wait is reported as v_WTFAIL (1209, 2804,
   304, 1502, 4203, 4412).  An index's journal is then also synced before
   the first block it guards is overwritten, and its removal made durable. */
extern int     _vexasync;
/* 4194304 (4 MiB) at start: the most bytes of file blocks each open index
   file and each open memo file may keep in memory beyond what a call needs,
   so that repeated reads of the same blocks reach the system once.  A memo
   file keeps only what the file holds.  An index also keeps its changed
   nodes there, as they already wait in its path: they reach the file at
   vxiflsh or vxiclose, or earlier when their room is wanted for another
   block, so the files after every flush and close are the same whatever the
   setting, which changes speed, memory and the time of writes between
   flushes only.  Read when a file is opened; 0 or below keeps nothing.
   A memo file keeps lines of 4 KiB (below 4096 none, at most 1 GiB), and a
   read that misses fetches up to 64 KiB ahead while reads follow the file.
   From 32 lines on, 16 of them (64 KiB) are a window that those reads go
   through when the file is longer than the other lines hold, so that a pass
   through a large file leaves them as they were; a store into such a file
   drops the lines it writes over instead of keeping its bytes.  Each line
   costs 4096 bytes and, outside the window, 8 bytes of table: 4202368
   bytes (4.0 MiB) at start, asked for by vxmopen (when refused, the file is
   opened without it) and given back by vxmclose.
   An index keeps up to _vexacache / 512 node blocks (8192 at start; the
   header block is always read from the file), at most 16777216; when full,
   one of the least recently used blocks gives way (a changed one written
   first).
   Each block costs 528 bytes, 8 to 16 bytes of lookup table and 4 bytes of
   a flush's list; an index with a cache also keeps, for its journal, the
   old images of up to 124 nodes it changed since the last flush (65504
   bytes whatever the setting) and two bits per block of the file: 4489344
   bytes (4.3 MiB) at start, the bits aside.  vxiopen
   asks for that memory at once, and it becomes resident only as blocks are
   kept; when it is refused, half as many blocks are tried down to 8, then
   none, and the open still succeeds.  vxiclose gives it back. */
extern long    _vexacache;

/* Data files. */

/*
 * vxcreat - create a data file
 *
 * Creates the data file dbfname with the given fields and no records, and
 * closes it again: it is not opened for the caller (use vxopen).  An
 * existing file of that name is truncated, but only once every field has
 * passed its checks.  The header gets today's date, record count 0, version
 * byte 0x83 when a field has type M and 0x03 otherwise, header length
 * 32 * nofields + 34 and record length 1 + the sum of the widths; the 0x1A
 * end mark follows it.  No lock is taken.
 *
 * Arguments:
 *   dbfname   in: NUL-terminated file name.
 *   nofields  in: number of fields, 1 to 128.
 *   fields    in: nofields descriptors in record order.  name: at most 10
 *             characters, NUL-terminated within its 11 bytes, stored as
 *             given (no case change, no character check, duplicates and an
 *             empty name not refused).  type: C, N, L, D or M in either
 *             case, stored in upper case.  width: the caller's for C and N
 *             (1 to 254); L is always 1, D 8 and M 10, whatever is given.
 *             decimal: stored for N only, not checked against the width.
 *             The widths add up to at most 4000.
 *
 * Returns:
 *   SUCCESS   the file holds the header and the end mark.
 *   v_ERROR   107 dbfname is null, or the file cannot be created (no
 *             permission, no such directory); 109 fields is null; 3301 no
 *             memory for the 4200-byte work area; 101 nofields is 0; 102
 *             nofields is above 128; 103 a name longer than 10 characters;
 *             104 a type that is none of C N L D M; 105 a C or N width of 0
 *             or 255; 106 the widths add up to more than 4000.
 *   v_WTFAIL  108 the header was not written in full.
 *   v_ERROR   110 a record move journal left beside an earlier file of that
 *             name (dbfname-journal) cannot be removed.
 *
 * After a failure:
 * Fields are checked in order, so the first bad field's detail is the one
 * reported.  Except after 108 nothing was touched: an existing file of that
 * name is left as it was.  A stale journal of that name is removed before
 * the file is created, so that no later vxopen replays it over the new file.  After 108 the file exists, truncated and
 * only partly written: it is not a valid data file.
 */
int16_t vxcreat (const char *dbfname, uint8_t nofields, const vxFIELD *fields);

/*
 * vxopen - open a data file exclusively
 *
 * Opens the existing data file dbfname for reading and writing, checks its
 * header and takes a free entry of the data file table.  The file is locked
 * against other opens through this library until vxclose.  The header's
 * record count, date and field descriptors are read once here.  Files
 * written by other dBASE III programs open as long as their header passes
 * the checks below; the 0x00 byte after the descriptors and the 0x1A end
 * mark are not required.
 *
 * Arguments:
 *   dbfname   in: NUL-terminated file name.
 *   dbffd     out: address of the caller's handle variable; it receives the
 *             handle on SUCCESS and is left unchanged otherwise.
 *
 * Returns:
 *   SUCCESS   *dbffd is the handle of the open file.
 *   v_ERROR   201 ten data files are open already; 206 dbffd is null; 202
 *             the file cannot be opened (dbfname null, missing, not
 *             readable and writable, or held open by another vxopen); 203
 *             the file is shorter than 10 bytes; 204 the file is shorter
 *             than its header length; 207 the file's length cannot be
 *             learnt; 3301 no memory for the header or the record buffer;
 *             3401 no memory for the field table; 208 a journal beside
 *             the file (a record move's or an update's) cannot be opened
 *             or read; 209 the journal describes a move or an update of
 *             some other file (another record or header length, a count
 *             the move never had, a range that is not records of the file
 *             or lies past its length); 210 the records the move still had
 *             to move cannot be read.
 *   v_WTFAIL  finishing an interrupted move or undoing an interrupted
 *             update failed: 211 a write; 212 the cut behind the new end
 *             mark; 216 the cut back to the length before the update; 213
 *             the sync of the file or of its directory; 214 the journal's
 *             removal.
 *   12        215 no memory to finish an interrupted move (the journal's
 *             header, new records and one piece: at most 1 MiB and 17 KiB).
 *   v_NODBF   205 not a data file this library can use: a header length
 *             below 32, a version byte other than 0x03 or 0x83, a negative
 *             record count, no field descriptor, a descriptor running past
 *             the header, a record length that is not 1 + the sum of the
 *             field widths, or widths adding up to more than 4000.
 *
 * Interrupted moves:
 * A journal dbfname-journal beside the file is an insertion or removal that
 * did not finish (vxputr, vxrmvr).  One whose header is not whole was cut
 * before anything moved: it is removed and the file opens as it is.
 * Otherwise the move is finished before the header's count is taken: the
 * last piece the journal holds is written again, the rest of the move, the
 * new records, the count and the cut are carried out, the file and its
 * directory are synced (whatever _vexasync says) and the journal removed.
 * A journal holding an update's undo record (it begins "VXUNDO") is an
 * update flush killed inside or around its write in place: when the record
 * is whole and not cancelled its saved bytes are written back over the range
 * (and a file the write extended is cut back to its length before), the
 * file and its directory synced and the journal removed; when it is not
 * whole the write never started, and when it is cancelled the write ended:
 * either way it is only removed.
 *
 * After a failure:
 * Nothing is taken: the file is closed again, no table entry is used and
 * *dbffd keeps its value.  Only the finishing of an interrupted move or the
 * undoing of an update writes (208 to 216): the journal then stays, unless
 * it was removed already (a failed directory sync, 213), and the next vxopen
 * carries on from it.
 */
int16_t vxopen  (const char *dbfname, vxDATA **dbffd);

/*
 * vxgetf - describe an open data file
 *
 * Reports the record length, the date of last update as it stood when the
 * file was opened, and the field descriptors.  Changes made since the open
 * do not change the date reported (vxclose writes the new date).
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   reclen    out: the record length without the deletion flag, which is
 *             the size of the record buffers of vxgetr, vxputr and vxupdr.
 *   month     out: month of last update, 1 to 12.
 *   day       out: day of last update, 1 to 31.
 *   year      out: year of last update minus 1900 (124 for 2024).
 *   nofields  out: number of fields, 1 to 128.
 *   fields    out: one descriptor per field in record order; room for
 *             *nofields entries (128 entries, 1792 bytes, always suffice).
 *             name is NUL-terminated; type is the header's byte as it
 *             stands; decimal is reported for every type.
 *             Any of the six result addresses may be null: that result is
 *             then not delivered.
 *
 * Returns:
 *   SUCCESS   the results are stored.
 *   v_ERROR   390 dbffd is not an open data file handle.
 *
 * After a failure:
 * Nothing is written.
 */
int16_t vxgetf  (vxDATA *dbffd, int16_t *reclen, uint8_t *month, uint8_t *day,
                 uint8_t *year, uint8_t *nofields, vxFIELD *fields);

/*
 * vxclose - flush and close a data file
 *
 * Writes the records waiting in the record buffer (as vxflush does), then,
 * if any flush since the open wrote to the file, rewrites header bytes 1 to
 * 7 with today's date and the record count; removes the update journal
 * that crossing update flushes since the last vxflush left (see vxflush);
 * releases the handle's memory, closes the file and frees the handle.  A
 * file that was only read is not written at all.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen; not valid after the call, whatever it
 *             returns.
 *
 * Returns:
 *   SUCCESS   everything waiting is on disk and the file is closed.
 *   v_ERROR   390 dbffd is not an open data file handle (nothing is done);
 *             301 the file cannot be positioned for the header update; 303
 *             the file cannot be closed.
 *   v_WTFAIL  a flush failure (its detail, see vxflush); 305 a record move
 *             or an update flush of this handle did not finish (its
 *             journal stays; the next vxopen finishes the move or puts the
 *             update's range back; the header is not rewritten); 302 the header
 *             update was not written in full; 304 under _vexasync, the wait
 *             until what reached the file is on the device failed, or the
 *             directory could not be synced after the update journal's
 *             removal; 306 the update journal could not be removed (it
 *             holds only a cancelled record, and the next vxopen removes
 *             it).
 *
 * After a failure:
 * Only the first failure sets the status and the detail; the later steps
 * still run, so the handle is always freed and the descriptor closed.
 * Records that a failed flush did not write are lost.  After a move that
 * failed part way the header is not rewritten: the move's journal stays, the
 * close reports 305 (v_WTFAIL) and the next vxopen finishes the move; after
 * an update flush whose write in place failed the same holds, and the next
 * vxopen puts the range back as before the flush.  After
 * 301 or 302 the header's date and count may be stale: the records are on
 * disk but the count may not say so.
 */
int16_t vxclose (vxDATA *dbffd);

/*
 * vxgetr - read a record
 *
 * Copies record recno and its deletion state.  Records waiting in the
 * record buffer (appended, inserted or changed and not yet flushed) are read
 * from it with their final numbers.  A record not in the buffer is read
 * with the records after it in one load, after the buffer's waiting changes
 * have been flushed.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   recno     in: record number, 1 to the size vxsize reports.
 *   recbuf    out: the record without its deletion flag, exactly reclen
 *             bytes (vxgetf): the fields in order, no separators, no NUL.
 *   status    out: 0 when the record is active (its flag is a blank), 1
 *             when it is marked deleted (any other flag byte).
 *
 * Returns:
 *   SUCCESS   recbuf and *status hold the record.
 *   v_BADREC  401 recno is below 1 or above the size.
 *   v_ERROR   390 dbffd is not an open data file handle; 404 recbuf or
 *             status is null; 402 the file cannot be positioned for the
 *             load; 403 the load's read failed, or the file ends before
 *             the record (it is shorter than its record count says); 3301
 *             no memory for a record buffer lost to an earlier failure;
 *             1001 the handle's buffer state is damaged.
 *   v_WTFAIL  a flush failure of the records that were waiting.
 *
 * After a failure:
 * recbuf and *status are not written.  A failed flush keeps the records
 * that were waiting for the next flush to write (see vxflush); a failed load
 * releases the buffer, which held nothing waiting.  The handle stays open
 * and usable.
 */
int16_t vxgetr  (vxDATA *dbffd, int32_t recno, char *recbuf, uint8_t *status);

/*
 * vxputr - add a record, appended or inserted
 *
 * Writes recbuf as a new active record numbered recno.  With recno equal to
 * size + 1, or with the append marker -987, the record goes after the last
 * one; with recno from 1 to the size it is inserted before the record that
 * had that number, and that record and all after it move up one number.
 * The new record waits in the record buffer, together with consecutive new
 * records, until the buffer is full or another operation, vxflush or
 * vxclose writes it; it is readable and counted at once.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   recno     in: 1 to size + 1, or -987 for size + 1.  With -987 the number
 *             given is also stored in _vexarecno.
 *   recbuf    in: the record without its deletion flag, exactly reclen
 *             bytes (vxgetf).
 *
 * Returns:
 *   SUCCESS   the record is added (and on disk if the buffer filled up).
 *   v_BADREC  501 recno is below 1 or above size + 1 and not -987, or the
 *             file already has 2147483647 records.
 *   v_ERROR   390 dbffd is not an open data file handle; 502 recbuf is
 *             null; 3301 no memory for a record buffer lost to an earlier
 *             failure; 1001 the handle's buffer state is damaged.
 *   v_WTFAIL  a flush failure: of the records waiting before (a buffer
 *             this record cannot continue), or of the full buffer with this
 *             record in it.
 *
 * After a failure:
 * After v_BADREC or v_ERROR nothing has changed (except _vexarecno, set as
 * soon as -987 is taken).  After v_WTFAIL this record is not added (when only
 * the count could not be written, its bytes stay behind the last counted
 * record, where the next append writes over them); the records that were
 * waiting before it stay waiting, and the next flush or the close writes
 * them (see vxflush).  If an insertion move had begun, its journal stays
 * beside the file instead, the handle writes nothing more (its flushes fail
 * with 1207, its close with 305 and leaves the header alone), and the next
 * vxopen finishes the insertion, waiting records included.
 *
 * Notes:
 * An insertion renumbers every later record: indexes of the file must be
 * rebuilt.  Inserting near the start of a large file rewrites nearly all of
 * it; consecutive insertions at the same place share one move.
 */
int16_t vxputr  (vxDATA *dbffd, int32_t recno, const char *recbuf);

/*
 * vxupdr - replace a record
 *
 * Replaces record recno by recbuf and makes it active.  The change is made
 * in the record buffer and reaches the disk with the next flush; a record
 * still waiting in an append or insert buffer is changed there.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   recno     in: record number, 1 to the size.
 *   recbuf    in: the new record without its deletion flag, exactly reclen
 *             bytes (vxgetf).
 *
 * Returns:
 *   SUCCESS   the record is replaced.
 *   v_BADREC  701 recno is below 1 or above the size.
 *   v_ERROR   390 dbffd is not an open data file handle; 704 recbuf is
 *             null; 702 loading the record into the buffer failed, or the
 *             file ends before the record; 703 the same after a waiting
 *             removal was flushed; 3301 no memory for a record buffer lost
 *             to an earlier failure; 705 and 1001 the handle's buffer state
 *             is damaged.
 *   v_WTFAIL  a flush failure of the changes that were waiting.
 *
 * After a failure:
 * The record is unchanged.  A failed flush keeps what was waiting for the
 * next flush to write (see vxflush); a failed load releases the buffer,
 * which held nothing waiting.
 *
 * Notes:
 * The changed records go back in place at the next flush with one write;
 * one that crosses a 4096-byte boundary of the file is guarded by the data
 * file's journal (see vxflush), so a kill inside it cannot leave a record
 * half old and half new.
 */
int16_t vxupdr  (vxDATA *dbffd, int32_t recno, const char *recbuf);

/*
 * vxdelete - mark a record deleted
 *
 * Sets the deletion flag of record recno to '*' (0x2A).  The record keeps
 * its number and contents; vxgetr then reports status 1 and vxrecall
 * clears the mark.  The change waits in the record buffer like vxupdr's.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   recno     in: record number, 1 to the size.
 *
 * Returns:
 *   SUCCESS   the record is marked.
 *   v_BADREC  701 recno is below 1 or above the size.
 *   v_ERROR   390 dbffd is not an open data file handle; 702, 703, 705,
 *             3301 and 1001 as for vxupdr.
 *   v_WTFAIL  a flush failure of the changes that were waiting.
 *
 * After a failure:
 * As for vxupdr.
 */
int16_t vxdelete(vxDATA *dbffd, int32_t recno);

/*
 * vxrecall - clear a record's deletion mark
 *
 * Sets the deletion flag of record recno to a blank (0x20), making the
 * record active again.  The change waits in the record buffer like vxupdr's.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   recno     in: record number, 1 to the size.
 *
 * Returns:
 *   SUCCESS   the record is active.
 *   v_BADREC  701 recno is below 1 or above the size.
 *   v_ERROR   390 dbffd is not an open data file handle; 702, 703, 705,
 *             3301 and 1001 as for vxupdr.
 *   v_WTFAIL  a flush failure of the changes that were waiting.
 *
 * After a failure:
 * As for vxupdr.
 */
int16_t vxrecall(vxDATA *dbffd, int32_t recno);

/*
 * vxrmvr - remove a record physically
 *
 * Removes record recno from the file at once: first whatever waits in the
 * record buffer is flushed (so recno counts waiting records), then every
 * later record moves down one place, the 0x1A mark with them, the header's
 * count is rewritten, and the file is cut just behind the new end mark (a
 * file that had no end mark keeps none).
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   recno     in: record number, 1 to the size.
 *
 * Returns:
 *   SUCCESS   the record is gone; the records after it have numbers one
 *             lower.
 *   v_BADREC  601 recno is below 1 or above the size.
 *   v_ERROR   390 dbffd is not an open data file handle; 1001 the handle's
 *             buffer state is damaged.
 *   v_WTFAIL  a flush failure: of the records that were waiting, or of the
 *             removal itself (1204, 1220 to 1226, 11207, 11208; 1224 also
 *             when its journal cannot be created, written or synced, or the
 *             update journal that holds its name cannot be removed; 1207
 *             after an earlier move of the handle failed); 602 the removal
 *             is complete but the file could not be cut behind its end
 *             mark; 603 under _vexasync the file could not be synced
 *             before the journal's removal; 604 the journal could not be
 *             removed; 605 under _vexasync the directory could not be
 *             synced after the journal's removal (the removal is done).
 *
 * After a failure:
 * A failure before anything was moved leaves the file as it was, with no
 * move journal.  Once the move has begun (the failures from 1223 on, 602, 603,
 * 604) its journal stays beside the file and the handle writes nothing more
 * (its flushes fail with 1207): the next vxopen finishes the removal, so
 * the file ends exactly as after it.  The record buffer is released except
 * after 602 to 605.
 *
 * Notes:
 * Every record after recno is renumbered, and no index is touched: every
 * index of the file must be rebuilt.  To drop a record without renumbering,
 * mark it with vxdelete.  The move rewrites everything after the record.
 */
int16_t vxrmvr  (vxDATA *dbffd, int32_t recno);

/*
 * vxsize - count the records
 *
 * Reports how many records the file has as the caller sees it: the records
 * on disk plus those waiting in the record buffer to be appended or
 * inserted.  Deleted records are counted.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *   size      out: the record count; valid record numbers run from 1 to it.
 *
 * Returns:
 *   SUCCESS   *size is stored.
 *   v_ERROR   390 dbffd is not an open data file handle; 1002 size is
 *             null; 1001 the handle's buffer state is damaged.
 *
 * After a failure:
 * *size is not written.
 */
int16_t vxsize  (vxDATA *dbffd, int32_t *size);

/*
 * vxflush - write the waiting records
 *
 * Writes what the record buffer holds waiting and empties it: appended
 * records after the last one (with the 0x1A mark), inserted records into a
 * gap opened by moving the later records up, changed records back in place;
 * then, when the count changed, the count in the header.  A buffer of
 * records only read, or an empty one, is left as it is and nothing is
 * written.  Last, the update journal that crossing update flushes since the
 * vxopen or the last vxflush left beside the file (below) is removed.  The
 * header's date is written by vxclose, not here.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen.
 *
 * Returns:
 *   SUCCESS   nothing is waiting any more, and no journal is left beside
 *             the file.
 *   v_ERROR   390 dbffd is not an open data file handle; 1201 appending:
 *             the file cannot be positioned behind its last record, or it
 *             is shorter than its record count says; 1202 inserting: the
 *             file cannot be positioned at its first record; 1203
 *             updating: the file cannot be positioned at the buffer's first
 *             record; 1204 removing: the file cannot be positioned at its
 *             first record; 1205 the buffer mode is damaged; 1211 and 1215
 *             an insertion move cannot position at a piece; 1212 an
 *             insertion move cannot read a piece, or the file is shorter
 *             than its count; 1213 an insertion move cannot position at a
 *             piece's destination; 1216 positioning after an insertion move
 *             failed; 1221 a removal move cannot position at the first
 *             record to keep; 1222 a removal move cannot read a piece, or
 *             the file is shorter than its count; 1223 a removal move
 *             cannot position at a piece's destination; 1225 a removal move
 *             cannot position at its next piece; 1226 positioning after a
 *             removal move failed; 11207 the header's count cannot be
 *             positioned to.
 *   v_WTFAIL  1206 the records were not written in full, or, for changed
 *             records, their journal could not be created, written or
 *             synced, the old bytes could not be read, or the file could
 *             not be synced or the journal record cancelled after the
 *             write; 1208 everything is written, but the update journal
 *             could not be removed (it holds only a cancelled record; the
 *             next vxflush or the close removes it);
 *             1214 and 1224 a
 *             move wrote a piece short, or its journal could not be
 *             created, written or synced, or the update journal that holds
 *             its name could not be removed first (nothing was moved); 1207
 *             an earlier move or update
 *             flush of this handle did not finish (close the file and open
 *             it again: vxopen finishes the move or puts the update's range
 *             back; after an update's, vxflush fails so even with nothing
 *             waiting); 1217 under _vexasync the file
 *             could not be synced before an insertion's journal was
 *             removed; 1218 the journal could not be removed; 1219 under
 *             _vexasync the directory could not be synced after it was
 *             removed (the insertion is done); 11208 the header's count was
 *             written short; 1209 under _vexasync, the wait until what
 *             reached the file since the last sync (the writes of other
 *             operations and of vxrmvr included) is on the device failed,
 *             or the directory could not be synced after the update
 *             journal's removal: the records are written, but may not be
 *             on the device.
 *   12        1210 and 1220 no memory for a move's transfer buffer (as
 *             large as the records moved, at most 128 KiB, or 1 MiB under
 *             _vexasync, plus 112 bytes and the inserted records for its
 *             journal record).
 *
 * After a failure:
 * The records waiting stay waiting, and the next flush (or the close) writes
 * them again, over the same bytes: a failure never loses what earlier calls
 * reported added or changed, unless a later flush or the close fails too.
 * The exceptions give the buffer up, and what it held is lost: 1201 (a file
 * shorter than its count takes no appends) and 1212 before a move (it lacks
 * the records to move), 1205, a removal's failure (vxrmvr), and an insertion
 * whose move had begun (below).  After 11207 and 11208 the records are on
 * disk and the buffer is empty; only the header's count is stale, and
 * vxclose writes it again.  An
 * insertion move that had begun when it failed (1213 and later, 1206, 11207,
 * 11208, 1217, 1218) leaves its journal beside the file instead: the handle
 * writes nothing more, and the next vxopen finishes the insertion, so the
 * file ends exactly as after it.
 *
 * Changed records are written back in place with one write.  When that
 * write crosses a 4096-byte boundary of the file (a kill could stop it
 * between two pages), the old bytes of the range (kept from the buffer's
 * load, or else read back: one read) are saved as a record at the start of
 * the journal dbfname-journal in one write (the first such flush since the
 * vxopen or the last vxflush creates the journal and keeps it open; under
 * _vexasync the record, and after the creation the directory, are then
 * synced), the records are written (under _vexasync the file synced), and
 * the record is cancelled with one 8-byte write.  vxflush, once the file is
 * synced, removes the journal (under _vexasync its directory synced).  A
 * write inside one page makes no journal calls.  A failure of the read or
 * of the journal before the write in place (1206, 1203), or of the cancel
 * (1206), removes the journal again: the file holds the old or the new
 * records and the records stay waiting.  A failure of the write in place or
 * of the file's sync (1206, 1203), or a cancel whose journal cannot be
 * removed either, leaves the journal: the buffer is given up, the handle
 * writes nothing more (1207, its close 305), and the next vxopen puts the
 * range back as the last completed flush left it.
 *
 * Notes:
 * The other record operations flush when they need the buffer for other
 * records; they report any flush failure as v_WTFAIL with the flush's
 * detail.  Only vxflush returns the flush's own status.
 */
int16_t vxflush (vxDATA *dbffd);

/* Index files. */

/*
 * vxicreat - create an index file
 *
 * Creates (or truncates and re-creates) the index file ndxname, empty: a
 * 1024-byte file of a header block and one empty root node.  The key
 * expression is stored as text for other programs; the library never
 * evaluates it: callers build every key themselves.  The index is not
 * opened (use vxiopen) and no lock is taken.
 *
 * Arguments:
 *   ndxname   in: NUL-terminated file name.
 *   keyexpr   in: NUL-terminated key expression, 1 to 449 characters
 *             (vxkexpr hands back at most its first 349).
 *   keylen    in: key length in bytes for a character index, 1 to 100;
 *             ignored for numeric and date indexes, whose keys are 8 bytes.
 *   keytype   in: 'C' character keys, 'N' numeric keys, 'D' date keys, in
 *             either case.  N and D make the same file: 8-byte keys
 *             compared as numbers.
 *
 * Returns:
 *   SUCCESS   the file holds an empty index.
 *   v_ERROR   1305 ndxname is null, or the file cannot be created (no
 *             permission, no such directory); 1308 keyexpr is null; 1301
 *             keytype is none of C N D; 1302 a character key length of 0 or
 *             above 100; 1307 closing the new file failed (what was written
 *             may be lost); 1309 a journal left beside an earlier file of
 *             that name (ndxname with "-journal" appended) cannot be
 *             removed: nothing is created.
 *   v_KYLONG  1304 keyexpr is empty, or 450 characters or longer.
 *   v_WTFAIL  1306 fewer than 1024 bytes were written.
 *   12        1303 no memory for the 1024-byte work block.
 *
 * After a failure:
 * Except after 1306 and 1307 nothing was touched: an existing file of that
 * name is left as it was.  After 1306 or 1307 the file exists, truncated, and may be
 * shorter than 1024 bytes: it is not a usable index.
 */
int16_t vxicreat(const char *ndxname, const char *keyexpr, uint8_t keylen, char keytype);

/*
 * vxiopen - open an index file exclusively
 *
 * Opens the existing index file ndxname for reading and writing, checks its
 * header and takes a free entry of the index table.  The file is locked
 * against other opens through this library until vxiclose.  The new handle
 * is positioned before the first key.  Nodes are checked as they are read
 * (see the load failures under vxakey).  A journal beside the file (a
 * process died between two flushes) is used first: the blocks it saved are
 * written back, the file is cut to its length at the last completed flush,
 * synced, and the journal removed.
 *
 * Arguments:
 *   ndxname   in: NUL-terminated file name.
 *   ndxfd     out: address of the caller's handle variable; it receives the
 *             handle on SUCCESS and is left unchanged otherwise.
 *
 * Returns:
 *   SUCCESS   *ndxfd is the handle of the open index.
 *   v_ERROR   1401 ten index files are open already; 1409 ndxfd is null;
 *             1402 the file cannot be opened (ndxname null, missing, not
 *             readable and writable, or held open by another vxiopen); 1404
 *             the file is shorter than its 512-byte header; 1408 the file's
 *             length cannot be learnt; 1410 a journal beside the file cannot
 *             be read; 1411 the journal does not fit the file (the file is
 *             shorter than the journal recorded, or a saved block lies
 *             beyond that length), and both are left as they are; 1415 the
 *             journal, used, cannot be removed (or its removal made
 *             durable).
 *   v_WTFAIL  1412 a saved block cannot be written back; 1413 the file
 *             cannot be cut back; 1414 the file rolled back cannot be
 *             synced.
 *   v_NONDX   1405 the key type byte is neither 0 (character) nor 1
 *             (numeric or date); 1406 sizes the library cannot work with: a
 *             key length of 0 or above 100, a numeric index whose keys are
 *             not 8 bytes, an entry size below key length + 8 or above 120,
 *             fewer than 4 keys per node, or nodes that do not fit a block;
 *             1407 a root of 0 or outside the file, or a next node number
 *             below 2 or beyond the file.
 *   12        1403 no memory for the current key.
 *
 * After a failure:
 * Nothing is taken: the file is closed again, no table entry is used and
 * *ndxfd keeps its value.  A failed open writes the file only in rolling it
 * back from its journal (1412 to 1415); the journal then stays, and the next
 * vxiopen rolls back again.
 */
int16_t vxiopen (const char *ndxname, vxINDEX **ndxfd);

/*
 * vxiclose - flush and close an index file
 *
 * Writes every changed node and, when they changed, the root and next node
 * numbers to the header (as vxiflsh does), releases the handle's memory,
 * closes the file and frees the handle.  An index that was only read is
 * not written.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen; not valid after the call, whatever
 *             it returns.
 *
 * Returns:
 *   SUCCESS   every change is on disk and the file is closed; no journal
 *             is left beside it.
 *   v_ERROR   1590 ndxfd is not an open index handle (nothing is done);
 *             2801 a changed node cannot be positioned to; 1501 the file
 *             cannot be closed; 1503 everything was written but the
 *             journal cannot be removed.
 *   v_WTFAIL  2802 a node was written short; 12803 the header's root and
 *             next node could not be written (either also when the journal
 *             could not save the old bytes first); 1502 under _vexasync, the wait
 *             until what reached the file is on the device failed.
 *
 * After a failure:
 * The handle is freed and the descriptor closed in every case; the first
 * failure's detail stands.  Nodes that were not written are lost.  The
 * journal is left beside the file, and the next vxiopen puts the file back
 * as the last completed vxiflsh left it (or as it was opened).
 * A failed vxakey or vxrmvkey before the close costs nothing here: when
 * the close succeeds, the changes of every call that succeeded are in the
 * file.
 */
int16_t vxiclose(vxINDEX *ndxfd);

/*
 * vxiflsh - write the changed index nodes
 *
 * Writes every node that changed since it was read and, when they changed,
 * the root and next node numbers to the header.  Right after vxiopen, or
 * when nothing changed, nothing is written.  The position is kept.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *
 * Returns:
 *   SUCCESS   every change is on disk and the journal is removed: a crash
 *             from now on loses nothing written so far.
 *   v_ERROR   1590 ndxfd is not an open index handle; 2801 a changed node
 *             cannot be positioned to; 2805 everything was written but the
 *             journal cannot be removed (a crash now would roll the file
 *             back to the flush before).
 *   v_WTFAIL  2802 a node was written short; 12803 the header's root and
 *             next node could not be written (either also when the journal
 *             could not save the old bytes first); 2804 under _vexasync, the wait
 *             until what reached the file since the last sync (split nodes
 *             included) is on the device failed: the nodes are written, but
 *             may not be on the device.
 *
 * After a failure:
 * The nodes after the failing one are not attempted; nodes not written stay
 * marked changed and the header is not written, so a later vxiflsh tries
 * again.  Until one succeeds the journal stays: a crash meanwhile puts the
 * file back as the last completed flush left it.
 * A failed vxakey or vxrmvkey before it costs nothing here: the changes of
 * the calls that succeeded before it are still written by this flush.
 */
int16_t vxiflsh (vxINDEX *ndxfd);

/*
 * vxkexpr - report an index's key type, expression and key length
 *
 * Reads the header from the file (the expression is not kept in memory) and
 * reports the key type, the key expression with its length, and the key
 * length.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *   keytype   out: 'C' for a character index, 'N' for a numeric or date
 *             index (the file does not tell the two apart).
 *   keyexpr   out: the expression and its NUL; an area of 350 bytes.  A
 *             longer expression (vxicreat takes up to 449 characters) is
 *             cut to its first 349 characters, always followed by the NUL.
 *   kexprlen  out: the length of what keyexpr received, without the NUL, 1
 *             to 349.
 *   keylen    out: the key length in bytes: 1 to 100, 8 for numeric and
 *             date indexes.  Every key passed to or returned by the key
 *             functions of this index has exactly this many bytes.
 *
 * Returns:
 *   SUCCESS   the four results are stored.
 *   v_ERROR   1590 ndxfd is not an open index handle; 2505 keytype,
 *             keyexpr, kexprlen or keylen is null; 2501 the header cannot be
 *             positioned to; 2503 the header read was short.
 *   v_NONDX   2504 the expression has no NUL within the header's 488-byte
 *             expression field (a damaged header).
 *
 * After a failure:
 * After 2501 and 2503 nothing is written.  After 2504 keyexpr receives the
 * field's first 349 bytes and a NUL; *keytype, *kexprlen and *keylen are
 * not written.  The position and the changes waiting in the handle are
 * kept in every case.
 */
int16_t vxkexpr (vxINDEX *ndxfd, char *keytype, char *keyexpr, int16_t *kexprlen,
                 uint8_t *keylen);

/*
 * vxakey - add a key
 *
 * Adds the entry (key, recno) to the index in ascending (key, record
 * number) order, splitting full nodes and growing the tree at the root.
 * Several records may share a key; a pair already present is not added
 * again (SUCCESS, nothing changes).  Afterwards the index is positioned on
 * the entry, so vxnkey and vxpkey continue from it.  Changed nodes wait in
 * the handle until vxiflsh or vxiclose; only splits write at once.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *   key       in: exactly keylen bytes (vxkexpr): for a character index the
 *             text padded as all keys of the index are (vxstrcpy); for a
 *             numeric or date index the 8-byte key from vxatokey.
 *   recno     in: the data record the key belongs to, 1 or more.  It is not
 *             checked against any data file.
 *
 * Returns:
 *   SUCCESS   the pair is in the index.
 *   v_BADREC  11601 recno is 0 or negative.
 *   v_ERROR   1590 ndxfd is not an open index handle; 11602 key is null;
 *             1605 the new node's
 *             block cannot be positioned to; 1607 the split node's block
 *             cannot be positioned to; 1610 the index has no block numbers
 *             left; 1611 the tree would grow beyond 32 levels; 11631,
 *             11632 and 11633 a node met while looking for a subtree's
 *             greatest entry cannot be positioned to, is short or is
 *             damaged; and the load failures: 2701 a changed node cannot be
 *             positioned to for writing back; 2704 a node cannot be
 *             positioned to; 2705 a node read was short; 2706 a child block
 *             number is 0 or beyond the file; 2707 a damaged node (more keys
 *             than a node holds, an inner entry without a child or a leaf
 *             entry with one); 2708 a walk deeper than 32 levels;
 *             2709 a node met again on its own path (a cycle).
 *   v_WTFAIL  1606 the new node was written short; 1608 the split node was
 *             written short; 2702 a changed node was written back short.
 *             Each also when the journal could not save the block's old
 *             bytes before that write (_vexaoserr says why); the block is
 *             then not written.
 *   12        1601 no memory for a split's work block; 1609 no memory for
 *             the new root; 2703 no memory for a node buffer.
 *
 * After a failure:
 * The pair is not added and the position goes before the first key.  The
 * changes of earlier calls that were still waiting in the handle are kept
 * and reach the file at the next successful vxiflsh or vxiclose: a failure
 * on the walk down, or a refusal for memory, block numbers or depth (1601,
 * 1609, 1610, 1611), comes before anything changed, and a chain of splits
 * that fails part way is undone in memory.  The index keeps its former
 * root; blocks a failed split wrote stay in the file unreferenced.  When
 * two or more split nodes wait to be written and one of those writes fails
 * (1607, 1608), the file holds an unfinished tree until the next
 * successful vxiflsh or vxiclose writes those nodes whole again; a process
 * that ends before then leaves it so.
 */
int16_t vxakey  (vxINDEX *ndxfd, const char *key, int32_t recno);

/*
 * vxrmvkey - remove a key
 *
 * Removes the entry (key, recno) from the index.  Nodes are not rebalanced:
 * an emptied node is dropped, an inner node left with one child is
 * bypassed, a root left with one child is replaced by it (after writing
 * every changed node), and an index whose last entry goes starts again as a
 * single empty root.  Dropped blocks stay in the file, unreferenced.
 * Afterwards, whatever the outcome, the index is positioned before the
 * first key.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *   key       in: exactly keylen bytes (vxkexpr), as vxakey was given.
 *   recno     in: the record number of the entry; both must match.
 *
 * Returns:
 *   SUCCESS   the pair is gone.
 *   v_NOKEY   1701 the index is empty; 1702 no entry has this key with this
 *             record number (a record number of 0 or below is never found).
 *   v_ERROR   1590 ndxfd is not an open index handle; 1704 key is null;
 *             1703 an empty node below the root (a damaged file); the load failures 2701,
 *             2704 to 2709 (see vxakey); 2801 (see vxiflsh) in the flush
 *             before a root collapse.
 *   v_WTFAIL  2702 (see vxakey); 2802 and 12803 (see vxiflsh) in the flush
 *             before a root collapse.
 *   12        2703 no memory for a node buffer.
 *
 * After a failure:
 * v_NOKEY changes nothing but the position.  After the other failures the
 * pair is still in the index: every failure comes before the removal
 * changed a node.  The changes of earlier calls that were still waiting in
 * the handle are kept and reach the file at the next successful vxiflsh or
 * vxiclose (the flush before a root collapse may already have written
 * some of them).
 */
int16_t vxrmvkey(vxINDEX *ndxfd, const char *key, int32_t recno);

/*
 * vxtkey - search a key
 *
 * Finds the first entry whose key is equal to or greater than key (only
 * keys are compared, not record numbers), so among equal keys it finds the
 * lowest record number, and positions the index on it.  Character keys
 * compare as unsigned bytes over the whole key length (trailing blanks
 * count); numeric and date keys as numbers (+0 equals -0; every NaN is one
 * key, above every number).
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *   key       in: exactly keylen bytes (vxkexpr), padded as the stored keys
 *             are.  A shorter search text must be padded: a prefix does not
 *             match.
 *   recno     out: the record number of the entry found; written only on
 *             SUCCESS and v_MAYBE.
 *
 * Returns:
 *   SUCCESS   the key is present; positioned on its first entry.
 *   v_MAYBE   2602 the key is absent; positioned on the next greater key,
 *             whose record number is in *recno (vxckey reads its key).
 *   v_ENDKEY  2603 every key is smaller; positioned after the last key.
 *   v_NOKEY   2601 the index is empty; the position is on no entry
 *             (vxckey then reports 1903).
 *   v_ERROR   1590 ndxfd is not an open index handle; 2604 key or recno is
 *             null; the load failures 2701, 2704 to 2709 (see vxakey).
 *   v_WTFAIL  2702 (see vxakey).
 *   12        2703 no memory for a node buffer.
 *
 * After a failure:
 * *recno is not written.  After v_ERROR, v_WTFAIL and status 12 the index
 * is positioned before the first key; the nodes cached in the handle, and
 * the changes waiting in them, are kept.
 */
int16_t vxtkey  (vxINDEX *ndxfd, const char *key, int32_t *recno);

/*
 * vxckey - report the key at the position
 *
 * Copies the entry the index is positioned on (by vxtkey, vxakey, vxnkey or
 * vxpkey).  Nothing is read from the file and the position does not move.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *   key       out: exactly keylen bytes (vxkexpr), no NUL.
 *   recno     out: the entry's record number.
 *
 * Returns:
 *   SUCCESS   *key and *recno hold the current entry.
 *   v_TOPKEY  1901 positioned before the first key.
 *   v_ENDKEY  1902 positioned after the last key.
 *   v_NOKEY   1903 the last search found the index empty.
 *   v_ERROR   1590 ndxfd is not an open index handle; 1904 key or recno is
 *             null.
 *
 * After a failure:
 * key and *recno are not written.
 */
int16_t vxckey  (vxINDEX *ndxfd, char *key, int32_t *recno);

/*
 * vxnkey - step to the next key
 *
 * Moves the position one entry forward in (key, record number) order and
 * reports that entry.  From before the first key (after vxiopen, vxrewind,
 * vxrmvkey, or a step back past the first key) it goes to the first entry.
 * A forward scan is vxrewind, then vxnkey until v_ENDKEY.  Steps within a
 * leaf read nothing from the file.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *   key       out: exactly keylen bytes (vxkexpr), no NUL.
 *   recno     out: the entry's record number.
 *
 * Returns:
 *   SUCCESS   positioned on the next entry, reported in key and *recno.
 *   v_ENDKEY  2010 there is no entry after the position; positioned after
 *             the last key (a further vxnkey gives 2010 again; vxpkey then
 *             gives the last entry).
 *   v_NOKEY   2020 the index is empty; the position stays before the first
 *             key.
 *   v_ERROR   1590 ndxfd is not an open index handle; 2030 key or recno is
 *             null; 2020 an empty node
 *             below the root (a damaged file); 2011 the position's nodes
 *             are not held (cannot arise from the library's own
 *             operations); the load failures 2701, 2704 to 2709 (see
 *             vxakey).
 *   v_WTFAIL  2702 (see vxakey).
 *   12        2703 no memory for a node buffer.
 *
 * After a failure:
 * key and *recno are not written.  After v_ERROR, v_WTFAIL and status 12
 * the index is positioned before the first key; the nodes cached in the
 * handle, and the changes waiting in them, are kept.
 */
int16_t vxnkey  (vxINDEX *ndxfd, char *key, int32_t *recno);

/*
 * vxpkey - step to the previous key
 *
 * Moves the position one entry back in (key, record number) order and
 * reports that entry.  From after the last key (after vxfwd, or a step past
 * the last key) it goes to the last entry.  A backward scan is vxfwd, then
 * vxpkey until v_TOPKEY.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *   key       out: exactly keylen bytes (vxkexpr), no NUL.
 *   recno     out: the entry's record number.
 *
 * Returns:
 *   SUCCESS   positioned on the previous entry, reported in key and *recno.
 *   v_TOPKEY  1810 there is no entry before the position; positioned before
 *             the first key (directly after vxiopen too).
 *   v_NOKEY   1820 the index is empty; the position stays after the last
 *             key.
 *   v_ERROR   1590 ndxfd is not an open index handle; 1830 key or recno is
 *             null; 1820 an empty node
 *             below the root (a damaged file); 1811 the position's nodes
 *             are not held (cannot arise from the library's own
 *             operations); the load failures 2701, 2704 to 2709 (see
 *             vxakey).
 *   v_WTFAIL  2702 (see vxakey).
 *   12        2703 no memory for a node buffer.
 *
 * After a failure:
 * As for vxnkey.
 */
int16_t vxpkey  (vxINDEX *ndxfd, char *key, int32_t *recno);

/*
 * vxrewind - position before the first key
 *
 * Positions the index before its first key, so that vxnkey returns the
 * first entry.  Nothing is read or written.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *
 * Returns:
 *   SUCCESS   positioned before the first key.
 *   v_ERROR   1590 ndxfd is not an open index handle.
 */
int16_t vxrewind(vxINDEX *ndxfd);

/*
 * vxfwd - position after the last key
 *
 * Positions the index after its last key, so that vxpkey returns the last
 * entry.  Nothing is read or written.
 *
 * Arguments:
 *   ndxfd     in: handle from vxiopen.
 *
 * Returns:
 *   SUCCESS   positioned after the last key.
 *   v_ERROR   1590 ndxfd is not an open index handle.
 */
int16_t vxfwd   (vxINDEX *ndxfd);

/*
 * vxgetrk - read the record of a key
 *
 * Searches key as vxtkey does and reads the data record of its first entry
 * as vxgetr does.  The index keeps the position the search left.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen of the data file the index belongs to.
 *   ndxfd     in: handle from vxiopen.
 *   key       in: exactly keylen bytes (vxkexpr).
 *   record    out: the record without its deletion flag, exactly reclen
 *             bytes (vxgetf).
 *   status    out: 0 active, 1 marked deleted.
 *
 * Returns:
 *   SUCCESS   record and *status hold the record of the key.
 *   v_NOKEY   the key is absent: _vexaerr keeps the search's detail, 2601
 *             (empty index), 2602 (positioned on the next greater key) or
 *             2603 (every key is smaller); no record is read.
 *   v_NOSYNC  401 the index names a record number the data file does not
 *             have.
 *   v_ERROR   2201 dbffd is not an open data file handle; 2202 ndxfd is not
 *             an open index handle; 2203 key, record or status is null
 *             (nothing is searched); the search's failures (see vxtkey); the
 *             read's failures 404, 402, 403, 3301, 1001 (see vxgetr).
 *   v_WTFAIL  the search's 2702, or a flush failure in the read.
 *   12        the search's 2703.
 *
 * After a failure:
 * record and *status are not written; otherwise as for vxtkey and vxgetr.
 */
int16_t vxgetrk (vxDATA *dbffd, vxINDEX *ndxfd, const char *key, char *record,
                 uint8_t *status);

/*
 * vxgetnr - read the record of the next key
 *
 * Steps the index forward as vxnkey does and reads the data record of the
 * entry it lands on.  vxrewind followed by vxgetnr until v_ENDKEY reads the
 * records in key order; the record buffer is loaded forward, so records
 * that follow in the file are often read with no further disk access.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen of the data file the index belongs to.
 *   ndxfd     in: handle from vxiopen.
 *   record    out: the record without its deletion flag, exactly reclen
 *             bytes (vxgetf).
 *   status    out: 0 active, 1 marked deleted.
 *
 * Returns:
 *   SUCCESS   record and *status hold the record of the next key.
 *   v_ENDKEY  2010 no entry after the position (see vxnkey).
 *   v_NOKEY   2020 the index is empty.
 *   v_NOSYNC  401 the index names a record number the data file does not
 *             have.
 *   v_ERROR   2301 dbffd is not an open data file handle; 2302 ndxfd is not
 *             an open index handle; 2303 record or status is null (the index
 *             does not move); the step's failures (see vxnkey); the
 *             read's failures 404, 402, 403, 3301, 1001 (see vxgetr).
 *   v_WTFAIL  the step's 2702, or a flush failure in the read.
 *   12        the step's 2703.
 *
 * After a failure:
 * record and *status are not written.  The index has moved by one entry
 * even when the record read then fails.
 */
int16_t vxgetnr (vxDATA *dbffd, vxINDEX *ndxfd, char *record, uint8_t *status);

/*
 * vxgetpr - read the record of the previous key
 *
 * Steps the index back as vxpkey does and reads the data record of the
 * entry it lands on.  vxfwd followed by vxgetpr until v_TOPKEY reads the
 * records in reverse key order; the record buffer is loaded backward, so
 * records that precede in the file are often read with no disk access.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen of the data file the index belongs to.
 *   ndxfd     in: handle from vxiopen.
 *   record    out: the record without its deletion flag, exactly reclen
 *             bytes (vxgetf).
 *   status    out: 0 active, 1 marked deleted.
 *
 * Returns:
 *   SUCCESS   record and *status hold the record of the previous key.
 *   v_TOPKEY  1810 no entry before the position (see vxpkey).
 *   v_NOKEY   1820 the index is empty.
 *   v_NOSYNC  401 the index names a record number the data file does not
 *             have.
 *   v_ERROR   2101 dbffd is not an open data file handle; 2102 ndxfd is not
 *             an open index handle; 2103 record or status is null (the index
 *             does not move); the step's failures (see vxpkey); the
 *             read's failures 404, 402, 403, 3301, 1001 (see vxgetr).
 *   v_WTFAIL  the step's 2702, or a flush failure in the read.
 *   12        the step's 2703.
 *
 * After a failure:
 * record and *status are not written.  The index has moved by one entry
 * even when the record read then fails.
 */
int16_t vxgetpr (vxDATA *dbffd, vxINDEX *ndxfd, char *record, uint8_t *status);

/*
 * vxputrk - store a record under a key
 *
 * Searches key as vxtkey does.  When the key is present, the record of its
 * first entry is replaced as vxupdr does and the index is not changed.
 * When it is absent, the record is appended as vxputr with -987 does
 * (_vexarecno receives its number) and the key is added for it as vxakey
 * does.  The index is left on the found or the added entry.
 *
 * Arguments:
 *   dbffd     in: handle from vxopen of the data file the index belongs to.
 *   ndxfd     in: handle from vxiopen.
 *   key       in: exactly keylen bytes (vxkexpr).
 *   record    in: the record without its deletion flag, exactly reclen
 *             bytes (vxgetf).
 *
 * Returns:
 *   SUCCESS   the record is stored under the key.
 *   v_BADREC  701 the key's entry names a record the data file does not
 *             have (from the replacement).
 *   v_ERROR   2401 dbffd is not an open data file handle; 2402 ndxfd is not
 *             an open index handle; 2403 key or record is null (nothing is
 *             searched); the search's failures (see vxtkey); the
 *             replacement's (see vxupdr), the append's (see vxputr) or the
 *             key addition's failures (see vxakey).
 *   v_WTFAIL  the search's 2702, a flush failure, or the key addition's
 *             write failures.
 *   12        the search's or the key addition's memory failures.
 *
 * After a failure:
 * When the append worked and adding the key failed, the record stays
 * appended without its key (its number is in _vexarecno): add the key again
 * or rebuild the index.  _vexaerr is also set (to 2601, 2602 or 2603) by a
 * successful call that appends.
 */
int16_t vxputrk (vxDATA *dbffd, vxINDEX *ndxfd, const char *key,
                 const char *record);

/* Memo files. */

/*
 * vxmcreat - create a memo file
 *
 * Creates (or truncates and re-creates) the memo file dbtname, empty: a
 * 513-byte file whose header says that the next free block is 1, followed by
 * one 0x1A byte.  The file is closed again (use vxmopen) and no lock is
 * taken.
 *
 * Arguments:
 *   dbtname   in: NUL-terminated file name.
 *
 * Returns:
 *   SUCCESS   the file holds an empty memo file.
 *   v_ERROR   4001 the file cannot be created (dbtname null, no permission,
 *             no such directory).
 *   v_WTFAIL  4002 fewer than 513 bytes were written.
 *
 * After a failure:
 * After 4002 the file exists, truncated and incomplete.
 */
int16_t vxmcreat(const char *dbtname);

/*
 * vxmopen - open a memo file exclusively
 *
 * Opens the existing memo file dbtname for reading and writing and takes a
 * free entry of the memo table.  The next memo will go to the larger of the
 * header's next free block and the blocks the file already holds (its
 * length rounded up to 512 bytes), so a header that lags behind the file
 * never makes a block be handed out twice.  The file is locked against
 * other opens through this library until vxmclose.  No other check is made
 * on the file.
 *
 * Arguments:
 *   dbtname   in: NUL-terminated file name.
 *   dbtfd     out: address of the caller's handle variable; it receives the
 *             handle on SUCCESS and is left unchanged otherwise.
 *
 * Returns:
 *   SUCCESS   *dbtfd is the handle of the open memo file.
 *   v_ERROR   4101 ten memo files are open already; 4104 dbtfd is null;
 *             4102 the file cannot be opened (dbtname null, missing, not
 *             readable and writable, or held open by another vxmopen); 4103
 *             the file is shorter than 4 bytes; 4105 the file's length
 *             cannot be learnt.
 *
 * After a failure:
 * Nothing is taken: the file is closed again, no table entry is used and
 * *dbtfd keeps its value.
 */
int16_t vxmopen (const char *dbtname, vxMEMO **dbtfd);

/*
 * vxmclose - close a memo file, saving its header
 *
 * Closes the file and frees the handle.  Each vxputm keeps the header up to
 * date, so the header is written here only when a store could not write it
 * (vxputm's 4411).  A memo file that was only read is not written.
 *
 * Arguments:
 *   dbtfd     in: handle from vxmopen; not valid after the call, whatever
 *             it returns.
 *
 * Returns:
 *   SUCCESS   the header is up to date and the file is closed.
 *   v_ERROR   4290 dbtfd is not an open memo handle (nothing is done); 4202
 *             the file cannot be closed.
 *   v_WTFAIL  4201 the header that a store left behind could not be written;
 *             4203 under _vexasync, the wait until what reached the file is
 *             on the device failed.
 *
 * After a failure:
 * The handle is freed and the file closed in every case; the first
 * failure's detail stands.  After 4201 the header may lag behind the file,
 * which costs nothing: the next vxmopen keeps clear of every block the file
 * holds.
 */
int16_t vxmclose(vxMEMO *dbtfd);

/*
 * vxgetm - read the memo a field names
 *
 * Reads the memo that starts at the block a 10-byte memo field names, up to
 * its first 0x1A byte or the end of the file, with every byte's high bit
 * cleared (so a stored line break 0x8D 0x0A comes back as CR LF), and
 * appends a NUL.
 *
 * Arguments:
 *   dbtfd     in: handle from vxmopen.
 *   field     in: the 10-byte memo field from the data record: the block
 *             number in decimal digits, blanks anywhere ignored.  Ten
 *             blanks mean block 0, the header.
 *   memo      out: an area of _vexamemolimit bytes (5000 unless changed).
 *
 * Returns:
 *   SUCCESS   memo holds the text and a NUL.  A block beyond the end of the
 *             file gives an empty text.
 *   v_ERROR   4290 dbtfd is not an open memo handle; 4307 field or memo is
 *             null; 4301 a byte of the field is neither a blank nor a digit;
 *             4306 the field's number is above 2147483647; 4302 the memo's
 *             block cannot be positioned to; 4304 a read failed; 4305 the
 *             memo has _vexamemolimit characters or more (no end mark
 *             within _vexamemolimit - 1).
 *   12        4303 no memory for the library's 4 KiB read buffer (taken
 *             by the first vxgetm that needs it, then kept).
 *
 * After a failure:
 * Up to 4303 memo is not written.  After 4304 it holds part of the memo and
 * after 4305 its first _vexamemolimit bytes are filled; in both cases it is
 * not NUL-terminated.  The file is never written.
 */
int16_t vxgetm  (vxMEMO *dbtfd, const char *field, char *memo);

/*
 * vxputm - store a memo, fill its field
 *
 * Appends the text as a new memo at the file's next free block and fills
 * field with that block number, right-aligned with blanks (block 1 is nine
 * blanks and "1"): copy it into the record's memo field.  The store is
 * append-only: to change a memo, store a new one and put its field in the
 * record; the old memo's blocks are not reused.  Every CR LF of the text is
 * stored as 0x8D 0x0A, and a 0x8D 0x0A is inserted after every
 * _vexamemowidth characters without a line break; the memo ends with two
 * 0x1A bytes.  The memo's blocks are written first, then the header's next
 * free block (one 4-byte write), and only then is field filled, so a field
 * never names a block the header does not cover.
 *
 * Arguments:
 *   dbtfd     in: handle from vxmopen.
 *   memo      in: NUL-terminated text.  It also ends at two 0x1A bytes in a
 *             row, and where the stored memo would no longer fit what vxgetm
 *             delivers: at most _vexamemolimit - 1 bytes, every line break
 *             counted as its two bytes.  A CR LF is stored whole or not at
 *             all, and a full line whose inserted break does not fit ends
 *             the text; the rest is dropped.  A text that starts with NUL or
 *             0x1A is empty.
 *   field     out: 10 bytes, no NUL.
 *
 * Returns:
 *   SUCCESS   the memo is stored and field names it.  An empty text stores
 *             nothing and leaves field ten blanks.
 *   v_ERROR   4290 dbtfd is not an open memo handle; 4410 memo or field is
 *             null; 4408 the header's next free block is below 1 (a damaged
 *             header; the memo would overwrite it); 4409 the memo would
 *             carry the next free block past 2147483647 (nothing is
 *             written); 14403 the next free block cannot be positioned to.
 *   v_WTFAIL  4407 a write of the memo stored fewer bytes than asked; 4411
 *             the header's next free block could not be written (the memo
 *             counts as not stored); 4412 under _vexasync, the wait until
 *             the memo and the header are on the device failed.
 *
 * After a failure:
 * After 4290 and 4410 field is not written; after the others it is ten
 * blanks: store the memo again.  After 4407 and 4411 the next free block is
 * not advanced, part or all of the memo may be in the file, and the next
 * vxputm writes over it; vxmclose or the next store that works writes the
 * header again.  After 4412 the memo's blocks stay given out and are not
 * reused.
 */
int16_t vxputm  (vxMEMO *dbtfd, const char *memo, char *field);

/* Field and key conversions. */

/*
 * vxatofld - text to a numeric field
 *
 * Converts a number typed as text into the fixed-width text a numeric (N)
 * field holds: right-aligned, blanks on the left, an optional '-', the
 * integer digits and, when decimal is above 0, a '.' and exactly decimal
 * digits.  Leading zeros and a '+' are dropped; decimals beyond the field's
 * are cut, not rounded; missing ones are filled with zeros; zero is written
 * as "0" (and the decimals) without a sign.  Examples: "12.345" width 8
 * decimal 2 gives "   12.34"; "-0.5" width 6 decimal 2 gives " -0.50";
 * "007" width 5 decimal 0 gives "    7".
 *
 * Arguments:
 *   ascii     in: NUL-terminated text of at most 64 characters (leading
 *             blanks count): leading blanks, then an optional sign, digits
 *             with at most one '.'.  No blank or other character may follow.
 *   width     in: the field width, 1 or more.
 *   decimal   in: the decimal places, 0 or more; with decimal above 0 the
 *             width must be at least decimal + 2.
 *   field     out: exactly width bytes, no NUL.
 *
 * Returns:
 *   SUCCESS   field holds the number.
 *   v_ERROR   10801 width is 0 or below, or decimal below 0; 10802 decimal
 *             is above 0 and width below decimal + 2; 10813 ascii or field
 *             is null; 10804 the text is empty or only blanks; 10805 the
 *             text is longer than 64 characters; 10806 a character with a
 *             code from 58 to 127 (letters, an exponent); 10807 a second
 *             '.'; 10808 a '-' directly before the '.'; 10809 the text ends
 *             in a '.' with no digit before it; 10810 a second '-'; 10811 a
 *             second '+'; 10812 any other character: a blank or tab inside
 *             or after the number, a sign after the number has started,
 *             punctuation, control characters, codes 128 to 255; 10803 the
 *             integer part with its sign does not fit the width.
 *
 * After a failure:
 * field is not written: every check comes before the first byte is.
 */
int16_t vxatofld(const char *ascii, int16_t width, int16_t decimal, char *field);

/*
 * vxfldtoa - field to text
 *
 * Copies a field's text without its leading blanks, as a NUL-terminated
 * string; the rest is copied as it stands (trailing blanks stay).  Works on
 * any field type: "   12.50  " width 10 gives "12.50  ".
 *
 * Arguments:
 *   field     in: the field's bytes; exactly width bytes are read.
 *   width     in: the field width, 1 or more.
 *   ascii     out: an area of width + 1 bytes.
 *
 * Returns:
 *   SUCCESS   ascii holds the text and a NUL.
 *   v_ERROR   10851 width is 0 or below; 10853 field or ascii is null;
 *             10852 the field holds only blanks.
 *
 * After a failure:
 * ascii is not written.
 */
int16_t vxfldtoa(const char *field, int16_t width, char *ascii);

/*
 * vxatokey - number or date text to an 8-byte key
 *
 * Makes the 8-byte key of a numeric or date index from text: an IEEE 754
 * double in little-endian byte order.  The caller says in-band which: when
 * key[0] is 'D' or 'd' before the call the text is a date, otherwise a
 * number.  A date is exactly "YYYYMMDD" (year 0001 to 9999, no
 * separators, no leading blanks; characters after the eighth are ignored)
 * and its key is the Julian day number (19890101 gives 2447528).  A number
 * is read as far as it has the form [blanks or tabs][+ or -][digits][.digits]
 * and the rest is ignored ("12abc" gives 12, "" or "abc" gives 0, "1.5e3"
 * gives 1.5); fractions use the library's one tenth, so equal texts always
 * give equal keys.
 *
 * Arguments:
 *   ascii     in: NUL-terminated text.
 *   key       in/out: 8 bytes; key[0] is the flag on entry, the key on
 *             return.
 *
 * Returns:
 *   SUCCESS   key holds the 8-byte key.
 *   15        12901 a refused date: a non-digit in the first 8 characters,
 *             year 0, a month outside 1 to 12, or a day beyond the month.
 *   v_ERROR   12902 ascii or key is null.
 *
 * After a failure:
 * key is not written.  A numeric text never fails.
 */
int16_t vxatokey(const char *ascii, char *key);

/*
 * vxkeytoa - 8-byte key to number or date text
 *
 * Writes the text of an 8-byte key.  The caller says in-band what the key
 * is: when ascii[1] is 'D' or 'd' before the call the key is a date and the
 * text is "YYYYMMDD"; otherwise it is a number, written with ascii[0]
 * decimal places (an unsigned byte, not a digit character: 0 to 59, and 60
 * to 255 mean 2), rounded half up ("-7.30" for -7.3 with 2).  A date key
 * with a fraction names the day that has begun.  Numbers of 10^62 and more
 * are written with an exponent ("1.00E+71"); infinities as "inf" and
 * "-inf", not-a-number as "nan"; negative zero as "0".
 *
 * Arguments:
 *   key       in: the 8-byte key.
 *   ascii     in/out: ascii[0] and ascii[1] are the flags on entry; the
 *             NUL-terminated text on return.  A date needs 9 bytes; a number
 *             at most 125 (a sign, 63 digits, the point, 59 decimals and
 *             the NUL), fewer for short numbers.
 *
 * Returns:
 *   SUCCESS   ascii holds the text.
 *   15        12911 a date key below 1721426 (0001-01-01), above 5373484
 *             (9999-12-31), or not a number.
 *   v_ERROR   12912 key or ascii is null.
 *
 * After a failure:
 * After 12911 ascii[0] is a NUL; after 12912 nothing is written.
 */
int16_t vxkeytoa(const char *key, char *ascii);

/*
 * vxstrcpy - padded copy into a fixed-width area
 *
 * Fills length bytes of string with blanks and copies origstr into them:
 * left-aligned (a longer source is cut at the right) or, with adjmode 'R'
 * or 'r', right-aligned (a longer source loses its left end).  It writes
 * no NUL and returns nothing.  Use it for character fields and to pad a
 * character key to keylen bytes.  "abcdefg" into 5 gives "abcde" ('L') or
 * "cdefg" ('R'); "ab" with 'R' gives three blanks and "ab".
 *
 * Arguments:
 *   string    out: exactly length bytes.  Null: nothing is done.
 *   adjmode   in: 'R' or 'r' right-aligned; 'L' (and any other value)
 *             left-aligned.
 *   length    in: the number of bytes to fill, taken as an unsigned 16-bit
 *             count: a negative value means 65536 plus it.  0 writes
 *             nothing.
 *   origstr   in: NUL-terminated source; read no further than its NUL and,
 *             left-aligned, than length bytes.  Null: string is only
 *             blanked.
 */
void    vxstrcpy(char *string, char adjmode, int16_t length, const char *origstr);

/* Error text and version. */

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
