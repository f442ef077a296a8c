/* Prints any data file as CSV: a header line of field names, then one line per
   record that is not marked deleted.  Text fields lose their padding, numbers
   their alignment, dates read YYYY-MM-DD, logical fields T, F or empty; memo
   fields print the memo's text when a memo file is given, else its block
   number.  Values holding a comma, a quote or a line break are quoted, with
   quotes doubled.

   Build:  cc dbf_to_csv.c $(pkg-config --cflags --libs vexa)
   Run:    ./a.out FILE.DBF [FILE.DBT] > file.csv */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vexa.h>

enum { MAX_FIELDS = 128 };

/* Whether c is one of the characters of set (never the NUL that ends it). */
static int one_of(char c, const char *set) {
    return c != '\0' && strchr(set, c) != NULL;
}

/* Writes one CSV value of `length` bytes (field bytes carry no terminating
   NUL), quoted when it has to be. */
static void put_value(const char *value, size_t length) {
    size_t i, plain = 0;
    while (plain < length && !one_of(value[plain], ",\"\r\n")) ++plain;
    if (plain == length) {
        fwrite(value, 1, length, stdout);
        return;
    }
    putchar('"');
    for (i = 0; i < length; ++i) {
        if (value[i] == '"') putchar('"');
        putchar(value[i]);
    }
    putchar('"');
}

/* The field's bytes without the blanks around them. */
static void trimmed(const char *field, int width, const char **start, size_t *length) {
    int first = 0, end = width;
    while (first < end && field[first] == ' ') ++first;
    while (end > first && field[end - 1] == ' ') --end;
    *start = field + first;
    *length = (size_t)(end - first);
}

static int put_field(const vxFIELD *f, const char *field, vxMEMO *dbt, char *memo) {
    const char *text;
    size_t length;
    int16_t rc;

    trimmed(field, f->width, &text, &length);
    switch (f->type) {
    case 'D':
        if (length == 8)
            printf("%.4s-%.2s-%.2s", text, text + 4, text + 6);
        else
            put_value(text, length); /* an empty date, or one written oddly */
        return 0;
    case 'L':
        /* T, t, Y, y are true; F, f, N, n false; anything else (? or a blank) unknown. */
        if (length == 1 && one_of(text[0], "TtYy")) putchar('T');
        if (length == 1 && one_of(text[0], "FfNn")) putchar('F');
        return 0;
    case 'M':
        if (dbt == NULL || length == 0) break;
        if ((rc = vxgetm(dbt, field, memo)) != SUCCESS) {
            fprintf(stderr, "vxgetm failed: status %d, detail %d\n", (int)rc, (int)_vexaerr);
            return 1;
        }
        put_value(memo, strlen(memo));
        return 0;
    default:
        break;
    }
    put_value(text, length);
    return 0;
}

int main(int argc, char **argv) {
    static vxFIELD fields[MAX_FIELDS];
    vxDATA *dbf = NULL;
    vxMEMO *dbt = NULL;
    char *record = NULL, *memo = NULL;
    int16_t reclen, rc;
    uint8_t month, day, year, nofields, deleted;
    int32_t count, recno;
    int i, result = 0;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s FILE.DBF [FILE.DBT]\n", argv[0]);
        return 2;
    }
    if ((rc = vxopen(argv[1], &dbf)) != SUCCESS) {
        fprintf(stderr, "%s: cannot open: status %d, detail %d\n", argv[1], (int)rc, (int)_vexaerr);
        return 1;
    }
    if (argc == 3 && (rc = vxmopen(argv[2], &dbt)) != SUCCESS) {
        fprintf(stderr, "%s: cannot open: status %d, detail %d\n", argv[2], (int)rc, (int)_vexaerr);
        vxclose(dbf);
        return 1;
    }

    /* The field table has room for the most fields a file can have; a record
       buffer takes the record length vxgetf reports (without the deletion
       byte), a memo buffer _vexamemolimit bytes. */
    vxgetf(dbf, &reclen, &month, &day, &year, &nofields, fields);
    for (i = 0, count = 0; i < nofields; ++i) count += fields[i].width;
    if (count != reclen) {
        fprintf(stderr, "%s: the field widths do not add up to the record length\n", argv[1]);
        vxclose(dbf);
        if (dbt != NULL) vxmclose(dbt);
        return 1;
    }
    record = malloc((size_t)reclen);
    memo = malloc((size_t)_vexamemolimit);
    if (record == NULL || memo == NULL || (rc = vxsize(dbf, &count)) != SUCCESS) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        result = 1;
        count = 0;
    }

    for (i = 0; i < nofields && result == 0; ++i) {
        if (i > 0) putchar(',');
        put_value(fields[i].name, strlen(fields[i].name));
    }
    if (result == 0) putchar('\n');

    for (recno = 1; recno <= count && result == 0; ++recno) {
        const char *at;
        if ((rc = vxgetr(dbf, recno, record, &deleted)) != SUCCESS) {
            fprintf(stderr, "record %ld: status %d, detail %d\n", (long)recno, (int)rc, (int)_vexaerr);
            result = 1;
            break;
        }
        if (deleted) continue;
        at = record;
        for (i = 0; i < nofields && result == 0; ++i) {
            if (i > 0) putchar(',');
            result = put_field(&fields[i], at, dbt, memo);
            at += fields[i].width;
        }
        putchar('\n');
    }

    free(memo);
    free(record);
    if (dbt != NULL) vxmclose(dbt);
    vxclose(dbf);
    return result;
}
