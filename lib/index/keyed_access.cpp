// Data records reached through an index: the record of a key, of the next or
// previous key, and storing a record under its key.  Each call joins one index
// operation with one data operation; an index entry that names a record the
// data file does not have is reported as v_NOSYNC.
#include "data/data_table.h"
#include "data/record_read.h"
#include "frame/frame.h"
#include "index/index_handle.h"
#include "index/ndx_format.h"
#include "vexa.h"

namespace {

using vexa::fail;

// Both handles must be open; the index and data calls below then make their
// own full checks.
[[nodiscard]] bool refuse_closed(const vxDATA *dbffd, const vxINDEX *ndxfd, int16_t data_detail,
                                 int16_t index_detail, int16_t &status) {
    if (!vexa::data::is_open(dbffd)) {
        status = fail(v_ERROR, data_detail);
        return true;
    }
    if (!vexa::index::is_open(ndxfd)) {
        status = fail(v_ERROR, index_detail);
        return true;
    }
    return false;
}

// A search that found no entry with the key, for whatever reason.
[[nodiscard]] bool key_absent(int16_t status) {
    return status == v_NOKEY || status == v_MAYBE || status == v_ENDKEY;
}

// The read of a record the index named: a number outside the data file means
// the two files are out of step.
[[nodiscard]] int16_t named_record(int16_t read_status) {
    return read_status == v_BADREC ? v_NOSYNC : read_status;
}

// vxgetnr and vxgetpr: one step through the index, then the record it names,
// loading the record buffer in the direction of the walk so that the records
// that follow in key order are likely to be in it already.  The key is not
// wanted here, so the step does not hand it over.
int16_t neighbour(vxDATA *dbffd, vxINDEX *ndxfd, char *record, uint8_t *status,
                  vexa::data::Direction direction) {
    int32_t recno = 0;
    const int16_t moved =
        vexa::index::step_to_record(ndxfd, direction == vexa::data::Direction::forward, &recno);
    if (moved != SUCCESS) return moved;
    return named_record(vexa::data::readrec(dbffd, recno, direction, record, status));
}

}  // namespace

extern "C" {

int16_t vxgetrk(vxDATA *dbffd, vxINDEX *ndxfd, const char *key, char *record, uint8_t *status) {
    int16_t refused = SUCCESS;
    if (refuse_closed(dbffd, ndxfd, 2201, 2202, refused)) return refused;
    if (key == nullptr || record == nullptr || status == nullptr) return fail(v_ERROR, 2203);
    int32_t recno = 0;
    const int16_t found = vxtkey(ndxfd, key, &recno);
    if (found == SUCCESS) return named_record(vxgetr(dbffd, recno, record, status));
    // The search's own detail (2601, 2602 or 2603) stays in _vexaerr.
    if (key_absent(found)) return v_NOKEY;
    return found;
}

int16_t vxgetnr(vxDATA *dbffd, vxINDEX *ndxfd, char *record, uint8_t *status) {
    int16_t refused = SUCCESS;
    if (refuse_closed(dbffd, ndxfd, 2301, 2302, refused)) return refused;
    if (record == nullptr || status == nullptr) return fail(v_ERROR, 2303);
    return neighbour(dbffd, ndxfd, record, status, vexa::data::Direction::forward);
}

int16_t vxgetpr(vxDATA *dbffd, vxINDEX *ndxfd, char *record, uint8_t *status) {
    int16_t refused = SUCCESS;
    if (refuse_closed(dbffd, ndxfd, 2101, 2102, refused)) return refused;
    if (record == nullptr || status == nullptr) return fail(v_ERROR, 2103);
    return neighbour(dbffd, ndxfd, record, status, vexa::data::Direction::backward);
}

int16_t vxputrk(vxDATA *dbffd, vxINDEX *ndxfd, const char *key, const char *record) {
    int16_t refused = SUCCESS;
    if (refuse_closed(dbffd, ndxfd, 2401, 2402, refused)) return refused;
    if (key == nullptr || record == nullptr) return fail(v_ERROR, 2403);
    int32_t recno = 0;
    const int16_t found = vxtkey(ndxfd, key, &recno);
    // A key already present keeps its entry; its first record is replaced.
    if (found == SUCCESS) return vxupdr(dbffd, recno, record);
    if (!key_absent(found)) return found;
    // A new key: the record goes after the last one and the key follows it.
    // Should the key not go in, the record stays appended without it.
    const int16_t appended = vxputr(dbffd, -987, record);
    if (appended != SUCCESS) return appended;
    return vxakey(ndxfd, key, _vexarecno);
}

}  // extern "C"
