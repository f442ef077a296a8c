/* A C caller built against the installed header and library alone: one trip
   through each family, the way a C program uses the library. */
#include <stdio.h>
#include <string.h>
#include <vexa.h>

/* Creates a data file, an index and a memo file through the C interface, stores three records out
   of key order and walks them back through the index, finding each with its own memo. Each record
   carries the reference that the memo file gave out, which is what ties the three files together.
   CHECK returns 1 from main at the first condition that fails, so a later step can rely on the
   earlier ones. */
#define CHECK(cond)                                                       \
    do {                                                                  \
        if (!(cond)) {                                                    \
            fprintf(stderr, "line %d: %s (_vexaerr %d)\n", __LINE__, #cond, \
                    (int)_vexaerr);                                       \
            return 1;                                                     \
        }                                                                 \
    } while (0)

int main(void) {
    static const vxFIELD fields[2] = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
    static const char *names[3] = {"PEAR      ", "APPLE     ", "FIG       "};
    vxDATA *dbf = NULL;
    vxINDEX *ndx = NULL;
    vxMEMO *dbt = NULL;
    /* The two fields fill 20 bytes of record, and memo has room for the 5000 bytes of
       _vexamemolimit and a terminator. */
    char record[21], memo[5001], key[10], field[11];
    /* status and size start at values that the checks refuse, so the calls must really write 0 and
       3. */
    uint8_t status = 9;
    int32_t size = -1;
    int i;

    CHECK(_vexamemolimit == 5000 && _vexamemowidth == 66 && _vexaerr == 0);
    CHECK(vxsize(NULL, &size) == v_ERROR && _vexaerr == 390);

    CHECK(vxcreat("FRUIT.DBF", 2, fields) == SUCCESS);
    CHECK(vxicreat("FRUIT.NDX", "NAME", 10, 'C') == SUCCESS);
    CHECK(vxmcreat("FRUIT.DBT") == SUCCESS);
    CHECK(vxopen("FRUIT.DBF", &dbf) == SUCCESS);
    CHECK(vxiopen("FRUIT.NDX", &ndx) == SUCCESS);
    CHECK(vxmopen("FRUIT.DBT", &dbt) == SUCCESS);

    for (i = 0; i < 3; ++i) {
        char text[32];
        sprintf(text, "memo of %.5s", names[i]);
        /* The memo goes first, because vxputm fills field with the reference that the record must
           hold before vxputrk stores it. */
        CHECK(vxputm(dbt, text, field) == SUCCESS);
        memcpy(record, names[i], 10);
        memcpy(record + 10, field, 10);
        CHECK(vxputrk(dbf, ndx, names[i], record) == SUCCESS);
    }
    CHECK(vxsize(dbf, &size) == SUCCESS && size == 3);

    /* In key order: APPLE, FIG, PEAR, each with its own memo. */
    CHECK(vxrewind(ndx) == SUCCESS);
    for (i = 0; i < 3; ++i) {
        static const char *order[3] = {"APPLE", "FIG  ", "PEAR "};
        char expected[32];
        CHECK(vxgetnr(dbf, ndx, record, &status) == SUCCESS && status == 0);
        CHECK(memcmp(record, order[i], 5) == 0);
        CHECK(vxgetm(dbt, record + 10, memo) == SUCCESS);
        sprintf(expected, "memo of %.5s", order[i]);
        CHECK(strcmp(memo, expected) == 0);
    }
    /* Three keys were walked, so a fourth step reports the end of the index. */
    CHECK(vxgetnr(dbf, ndx, record, &status) == v_ENDKEY);

    /* The first byte of each result area says that the text is a date. */
    key[0] = 'D';
    CHECK(vxatokey("19991231", key) == SUCCESS);
    memo[1] = 'D';
    CHECK(vxkeytoa(key, memo) == SUCCESS && strcmp(memo, "19991231") == 0);

    CHECK(vxmclose(dbt) == SUCCESS);
    CHECK(vxiclose(ndx) == SUCCESS);
    CHECK(vxclose(dbf) == SUCCESS);
    puts("ok");
    return 0;
}
