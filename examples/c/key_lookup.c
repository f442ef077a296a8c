/* Looks records up through an index, then walks the whole file in key order.

   Each KEY is looked up: for a character index the text is blank-padded to the
   key length (a key is always exactly that many bytes, never a C string); for
   a numeric index it is a number, or a date written YYYY-MM-DD.  A key that is
   not in the index reports the nearest greater one, where the search stopped.

   Build:  cc key_lookup.c $(pkg-config --cflags --libs vexa)
   Run:    ./a.out FILE.DBF FILE.NDX [KEY...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vexa.h>

enum { MAX_FIELDS = 128, MAX_KEY = 100 };

static vxFIELD fields[MAX_FIELDS];
static uint8_t nofields;

/* Prints a record's fields with their padding removed, separated by " | ". */
static void print_record(const char *record) {
    const char *at = record;
    int i;
    for (i = 0; i < nofields; ++i) {
        int first = 0, end = fields[i].width;
        while (first < end && at[first] == ' ') ++first;
        while (end > first && at[end - 1] == ' ') --end;
        printf("%s%.*s", i > 0 ? " | " : "", end - first, at + first);
        at += fields[i].width;
    }
    putchar('\n');
}

/* Builds the search key for `text` in `key`, as the index's type wants it. */
static int make_key(char keytype, uint8_t keylen, const char *text, char *key) {
    if (keytype == 'C') {
        vxstrcpy(key, 'L', keylen, text); /* exactly keylen bytes, blank-padded */
        return 1;
    }
    /* A numeric index holds 8-byte keys; the first byte of the result area
       tells vxatokey whether the text is a date ('D') or a number. */
    if (strlen(text) == 10 && text[4] == '-' && text[7] == '-') {
        char digits[9];
        memcpy(digits, text, 4);
        memcpy(digits + 4, text + 5, 2);
        memcpy(digits + 6, text + 8, 2);
        digits[8] = '\0';
        key[0] = 'D';
        return vxatokey(digits, key) == SUCCESS;
    }
    key[0] = 'N';
    return vxatokey(text, key) == SUCCESS;
}

int main(int argc, char **argv) {
    vxDATA *dbf = NULL;
    vxINDEX *ndx = NULL;
    char keytype, keyexpr[350], key[MAX_KEY];
    char *record = NULL;
    int16_t reclen, exprlen, rc;
    uint8_t month, day, year, keylen, deleted;
    int i, result = 0;

    if (argc < 3) {
        fprintf(stderr, "usage: %s FILE.DBF FILE.NDX [KEY...]\n", argv[0]);
        return 2;
    }
    if ((rc = vxopen(argv[1], &dbf)) != SUCCESS) {
        fprintf(stderr, "%s: cannot open: status %d, detail %d\n", argv[1], (int)rc, (int)_vexaerr);
        return 1;
    }
    if ((rc = vxiopen(argv[2], &ndx)) != SUCCESS) {
        fprintf(stderr, "%s: cannot open: status %d, detail %d\n", argv[2], (int)rc, (int)_vexaerr);
        vxclose(dbf);
        return 1;
    }
    vxgetf(dbf, &reclen, &month, &day, &year, &nofields, fields);
    for (i = 0, exprlen = 0; i < nofields; ++i) exprlen += fields[i].width;
    if (exprlen != reclen) {
        fprintf(stderr, "%s: the field widths do not add up to the record length\n", argv[1]);
        vxiclose(ndx);
        vxclose(dbf);
        return 1;
    }
    /* The key expression buffer must hold 350 bytes. */
    if (vxkexpr(ndx, &keytype, keyexpr, &exprlen, &keylen) != SUCCESS || keylen > MAX_KEY ||
        (record = malloc((size_t)reclen)) == NULL) {
        fprintf(stderr, "%s: cannot read the key description\n", argv[2]);
        result = 1;
    } else {
        printf("index on %s (%s keys of %d bytes)\n", keyexpr, keytype == 'C' ? "character" : "numeric",
               (int)keylen);
    }

    for (i = 3; i < argc && result == 0; ++i) {
        if (!make_key(keytype, keylen, argv[i], key)) {
            printf("%s: not a key for this index (detail %d)\n", argv[i], (int)_vexaerr);
            continue;
        }
        rc = vxgetrk(dbf, ndx, key, record, &deleted);
        if (rc == SUCCESS) {
            printf("%s: found%s: ", argv[i], deleted ? " (deleted)" : "");
            print_record(record);
        } else if (rc == v_NOKEY && _vexaerr == 2602) {
            /* No such key: the search stopped on the next greater one, and
               vxckey names it and its record. */
            char nearest[MAX_KEY];
            int32_t recno;
            printf("%s: not found; next: ", argv[i]);
            if (vxckey(ndx, nearest, &recno) == SUCCESS && vxgetr(dbf, recno, record, &deleted) == SUCCESS)
                print_record(record);
            else
                puts("(unreadable)");
        } else if (rc == v_NOKEY) {
            printf("%s: not found, and no key after it\n", argv[i]);
        } else {
            fprintf(stderr, "vxgetrk failed: status %d, detail %d\n", (int)rc, (int)_vexaerr);
            result = 1;
        }
    }

    if (result == 0) {
        int n = 0;
        puts("all records in key order:");
        vxrewind(ndx);
        while ((rc = vxgetnr(dbf, ndx, record, &deleted)) == SUCCESS) {
            printf("%2d%c ", ++n, deleted ? '*' : ' ');
            print_record(record);
        }
        /* v_ENDKEY ends the walk; v_NOKEY means the index is empty. */
        if (rc != v_ENDKEY && rc != v_NOKEY) {
            fprintf(stderr, "vxgetnr failed: status %d, detail %d (%s)\n", (int)rc, (int)_vexaerr,
                    rc == v_NOSYNC ? "the index names a record the data file lacks" : "see vexa.h");
            result = 1;
        }
    }

    free(record);
    vxiclose(ndx);
    vxclose(dbf);
    return result;
}
