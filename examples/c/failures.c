/* Every way a call can fail, and what a program does about each.

   A call returns a status; on failure _vexaerr holds the detail number of the
   failure point (never cleared, so read it only after a failed call) and
   _vexaoserr the system's errno behind it, or 0.  vxstrerror turns the status
   and the detail into a sentence for a person; the status itself is what a
   program decides on.  The failures below are provoked on purpose, one each.

   Build:  cc failures.c $(pkg-config --cflags --libs vexa)
   Run:    ./a.out        (writes and removes a few FAIL.* files here) */
#include <stdio.h>
#include <string.h>

#include <vexa.h>

static const char *status_name(int16_t status) {
    switch (status) {
    case SUCCESS: return "SUCCESS";
    case v_ERROR: return "v_ERROR";
    case v_NODBF: return "v_NODBF";
    case v_BADREC: return "v_BADREC";
    case v_WTFAIL: return "v_WTFAIL";
    case v_NONDX: return "v_NONDX";
    case v_KYLONG: return "v_KYLONG";
    case v_NOKEY: return "v_NOKEY";
    case v_MAYBE: return "v_MAYBE";
    case v_ENDKEY: return "v_ENDKEY";
    case v_NOSYNC: return "v_NOSYNC";
    case v_TOPKEY: return "v_TOPKEY";
    case 12: return "12 (no memory)";
    case 15: return "15 (not a date)";
    default: return "unknown";
    }
}

/* What a program does next, by status. */
static const char *what_to_do(int16_t status) {
    switch (status) {
    case SUCCESS: return "carry on";
    case v_NOKEY: case v_MAYBE: case v_ENDKEY: case v_TOPKEY:
        return "an answer, not a fault: the key is not there, or the walk is over";
    case v_BADREC: return "ask for a record between 1 and vxsize's count";
    case v_NODBF: case v_NONDX: return "the file is not of the kind asked for: refuse it";
    case v_NOSYNC: return "the index is out of step with its data file: rebuild it";
    case v_WTFAIL: return "the disk took less than was written (full?): keep the old copy";
    case v_KYLONG: return "give a key expression of 1 to 449 characters";
    case 12: return "free memory or give up";
    case 15: return "ask for the date again";
    default: return "report it and stop using the file";
    }
}

/* Prints one outcome: what was called, the status, the detail, the text. */
static void report(const char *call, int16_t status) {
    printf("%s\n  status %s, detail %d", call, status_name(status), status == SUCCESS ? 0 : (int)_vexaerr);
    if (status != SUCCESS && _vexaoserr != 0) printf(", system: %s", strerror(_vexaoserr));
    printf("\n  %s\n  -> %s\n", vxstrerror(status, _vexaerr), what_to_do(status));
}

int main(void) {
    static const vxFIELD good[1] = {{"NAME", 'C', 8, 0}};
    static const vxFIELD bad[1] = {{"NAME", 'X', 8, 0}};
    vxDATA *dbf = NULL, *again = NULL, *wrong = NULL;
    vxINDEX *ndx = NULL;
    char record[8], key[8];
    uint8_t deleted;
    int32_t size;
    int16_t rc;

    /* Files that are not there, not of their kind, already open. */
    report("vxopen(\"FAIL-MISSING.DBF\")", vxopen("FAIL-MISSING.DBF", &dbf));
    report("vxcreat with a field of type 'X'", vxcreat("FAIL.DBF", 1, bad));
    report("vxicreat with an empty key expression", vxicreat("FAIL.NDX", "", 8, 'C'));

    if ((rc = vxicreat("FAIL.NDX", "NAME", 8, 'C')) != SUCCESS) {
        report("vxicreat", rc);
        return 1;
    }
    report("vxopen(\"FAIL.NDX\"), an index, as a data file", vxopen("FAIL.NDX", &wrong));
    if ((rc = vxcreat("FAIL.DBF", 1, good)) != SUCCESS || (rc = vxopen("FAIL.DBF", &dbf)) != SUCCESS) {
        report("setting up FAIL.DBF", rc);
        return 1;
    }
    if ((rc = vxiopen("FAIL.NDX", &ndx)) != SUCCESS) {
        report("vxiopen", rc);
        vxclose(dbf);
        return 1;
    }
    report("vxopen(\"FAIL.DBF\") while it is open", vxopen("FAIL.DBF", &again));

    /* Handles, record numbers, keys and dates out of range. */
    report("vxsize(NULL, ...)", vxsize(NULL, &size));
    vxstrcpy(record, 'L', 8, "PEAR");
    if ((rc = vxputrk(dbf, ndx, record, record)) != SUCCESS) report("vxputrk", rc);
    report("vxgetr of record 2 in a file of one", vxgetr(dbf, 2, record, &deleted));
    vxstrcpy(key, 'L', 8, "APPLE");
    report("vxgetrk of a key that is not there", vxgetrk(dbf, ndx, key, record, &deleted));
    vxstrcpy(key, 'L', 8, "QUINCE");
    report("vxgetrk of a key beyond the last", vxgetrk(dbf, ndx, key, record, &deleted));
    vxrewind(ndx);
    vxgetnr(dbf, ndx, record, &deleted);
    report("vxgetnr after the last record", vxgetnr(dbf, ndx, record, &deleted));
    vxstrcpy(key, 'L', 8, "ZEBRA");
    if ((rc = vxakey(ndx, key, 99)) != SUCCESS) report("vxakey", rc);
    report("vxgetrk of a key that names record 99", vxgetrk(dbf, ndx, key, record, &deleted));
    key[0] = 'D';
    report("vxatokey(\"20230230\") as a date", vxatokey("20230230", key));

    /* A close reports too: what waited in buffers may fail to reach the disk. */
    report("vxiclose", vxiclose(ndx));
    report("vxclose", vxclose(dbf));
    report("vxclose of a handle already closed", vxclose(dbf));
    remove("FAIL.DBF");
    remove("FAIL.NDX");
    return 0;
}
