/* A small table of books with an index on the title and a memo per book:
   build the three files, close them, open them again and read the books back
   in title order, each with its memo.

   Build:  cc table_with_memos.c $(pkg-config --cflags --libs vexa)
   Run:    ./a.out            (writes BOOKS.DBF, BOOKS.NDX and BOOKS.DBT here) */
#include <stdio.h>
#include <string.h>

#include <vexa.h>

/* Field widths, in record order; a record is the fields side by side, without
   separators and without the deletion byte the file keeps in front. */
enum { TITLE_W = 24, AUTHOR_W = 20, YEAR_W = 4, PRICE_W = 7, ADDED_W = 8, STOCK_W = 1, NOTES_W = 10 };
enum {
    TITLE_AT = 0,
    AUTHOR_AT = TITLE_AT + TITLE_W,
    YEAR_AT = AUTHOR_AT + AUTHOR_W,
    PRICE_AT = YEAR_AT + YEAR_W,
    ADDED_AT = PRICE_AT + PRICE_W,
    STOCK_AT = ADDED_AT + ADDED_W,
    NOTES_AT = STOCK_AT + STOCK_W,
    RECORD_LEN = NOTES_AT + NOTES_W
};

static const vxFIELD fields[] = {
    {"TITLE", 'C', TITLE_W, 0},  {"AUTHOR", 'C', AUTHOR_W, 0}, {"YEAR", 'N', YEAR_W, 0},
    {"PRICE", 'N', PRICE_W, 2},  {"ADDED", 'D', ADDED_W, 0},   {"INSTOCK", 'L', STOCK_W, 0},
    {"NOTES", 'M', NOTES_W, 0},
};

struct book {
    const char *title, *author, *year, *price, *added, *in_stock, *notes;
};

static const struct book books[] = {
    {"Middlemarch", "George Eliot", "1871", "12.5", "20240105", "T",
     "Eight books in one: a town, a marriage, a doctor."},
    {"Dune", "Frank Herbert", "1965", "9.99", "20240212", "F", "Desert planet; spice."},
    {"Emma", "Jane Austen", "1815", "7", "20231130", "T", "A matchmaker who misjudges."},
    {"Beloved", "Toni Morrison", "1987", "14.25", "20240301", "T", "Cincinnati, 1873."},
};

/* Prints what failed and the library's detail number, and says to stop. */
static int failed(const char *call, int16_t status) {
    fprintf(stderr, "%s failed: status %d, detail %d\n", call, (int)status, (int)_vexaerr);
    return 1;
}

/* Prints a text field without its padding blanks. */
static void print_text(const char *label, const char *field, int width) {
    while (width > 0 && field[width - 1] == ' ') --width;
    printf("  %-7s %.*s\n", label, width, field);
}

static int build(void) {
    vxDATA *dbf;
    vxINDEX *ndx;
    vxMEMO *dbt;
    int16_t rc;
    size_t i;

    if ((rc = vxcreat("BOOKS.DBF", sizeof fields / sizeof fields[0], fields)) != SUCCESS)
        return failed("vxcreat", rc);
    /* The key is the whole title field: character keys are exactly keylen bytes. */
    if ((rc = vxicreat("BOOKS.NDX", "TITLE", TITLE_W, 'C')) != SUCCESS) return failed("vxicreat", rc);
    if ((rc = vxmcreat("BOOKS.DBT")) != SUCCESS) return failed("vxmcreat", rc);

    if ((rc = vxopen("BOOKS.DBF", &dbf)) != SUCCESS) return failed("vxopen", rc);
    if ((rc = vxiopen("BOOKS.NDX", &ndx)) != SUCCESS) {
        vxclose(dbf);
        return failed("vxiopen", rc);
    }
    if ((rc = vxmopen("BOOKS.DBT", &dbt)) != SUCCESS) {
        vxiclose(ndx);
        vxclose(dbf);
        return failed("vxmopen", rc);
    }

    for (i = 0; i < sizeof books / sizeof books[0]; ++i) {
        const struct book *b = &books[i];
        char record[RECORD_LEN];

        vxstrcpy(record + TITLE_AT, 'L', TITLE_W, b->title); /* blank-padded, left-aligned */
        vxstrcpy(record + AUTHOR_AT, 'L', AUTHOR_W, b->author);
        if ((rc = vxatofld(b->year, YEAR_W, 0, record + YEAR_AT)) != SUCCESS ||
            (rc = vxatofld(b->price, PRICE_W, 2, record + PRICE_AT)) != SUCCESS) {
            failed("vxatofld", rc);
            break;
        }
        memcpy(record + ADDED_AT, b->added, ADDED_W); /* dates are YYYYMMDD */
        record[STOCK_AT] = b->in_stock[0];
        /* The memo goes to the memo file; its block number goes into the field. */
        if ((rc = vxputm(dbt, b->notes, record + NOTES_AT)) != SUCCESS) {
            failed("vxputm", rc);
            break;
        }
        /* Appends the record and adds its key in one call; the key is the
           title as stored, padding included. */
        if ((rc = vxputrk(dbf, ndx, record + TITLE_AT, record)) != SUCCESS) {
            failed("vxputrk", rc);
            break;
        }
    }

    /* Closing writes what is still buffered: check every close. */
    {
        int16_t m = vxmclose(dbt), x = vxiclose(ndx), d = vxclose(dbf);
        if (rc != SUCCESS) return 1;
        if (m != SUCCESS) return failed("vxmclose", m);
        if (x != SUCCESS) return failed("vxiclose", x);
        if (d != SUCCESS) return failed("vxclose", d);
    }
    return 0;
}

static int read_back(void) {
    vxDATA *dbf;
    vxINDEX *ndx;
    vxMEMO *dbt;
    char record[RECORD_LEN];
    int32_t count;
    uint8_t deleted;
    int16_t rc;
    int result = 0;

    if ((rc = vxopen("BOOKS.DBF", &dbf)) != SUCCESS) return failed("vxopen", rc);
    if ((rc = vxiopen("BOOKS.NDX", &ndx)) != SUCCESS) {
        vxclose(dbf);
        return failed("vxiopen", rc);
    }
    if ((rc = vxmopen("BOOKS.DBT", &dbt)) != SUCCESS) {
        vxiclose(ndx);
        vxclose(dbf);
        return failed("vxmopen", rc);
    }

    if ((rc = vxsize(dbf, &count)) == SUCCESS) {
        printf("%ld books, in title order:\n", (long)count);
        /* From before the first key, each vxgetnr reads the record of the next
           key until v_ENDKEY says there is none. */
        rc = vxrewind(ndx);
    } else {
        result = failed("vxsize", rc);
    }
    while (result == 0 && (rc = vxgetnr(dbf, ndx, record, &deleted)) == SUCCESS) {
        static char memo[5000]; /* _vexamemolimit bytes: the longest memo vxgetm delivers */
        char number[16];

        putchar('\n');
        print_text("title", record + TITLE_AT, TITLE_W);
        print_text("author", record + AUTHOR_AT, AUTHOR_W);
        print_text("year", record + YEAR_AT, YEAR_W);
        /* vxfldtoa gives the number left-aligned, as text. */
        if (vxfldtoa(record + PRICE_AT, PRICE_W, number) == SUCCESS) print_text("price", number, (int)strlen(number));
        printf("  %-7s %.4s-%.2s-%.2s\n", "added", record + ADDED_AT, record + ADDED_AT + 4,
               record + ADDED_AT + 6);
        printf("  %-7s %s\n", "stock", record[STOCK_AT] == 'T' ? "yes" : "no");
        if ((rc = vxgetm(dbt, record + NOTES_AT, memo)) != SUCCESS) {
            result = failed("vxgetm", rc);
            break;
        }
        printf("  %-7s %s\n", "notes", memo);
    }
    if (rc != v_ENDKEY && result == 0) result = failed("vxgetnr", rc);

    vxmclose(dbt);
    vxiclose(ndx);
    vxclose(dbf);
    return result;
}

int main(void) {
    if (build() != 0) return 1;
    return read_back();
}
