// The data file screens: choices 1 to 12, one per data file function.  Each
// prints its synopsis, asks for what the user must supply, calls the library
// with the selected name and the one data file handle, and shows the result.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "console.h"
#include "kemtrova.h"
#include "record_entry.h"
#include "screens.h"

namespace kemtrova {

namespace {

// Room for the 128 fields a data file may have.
constexpr int kFieldTableEntries = 128;

using FieldTable = std::unique_ptr<vxFIELD[]>;

// The descriptor array a screen takes from the heap for its own run, zeroed;
// when no memory is left, prints the screens' message and returns none.
FieldTable take_field_table() {
    FieldTable table(new (std::nothrow) vxFIELD[kFieldTableEntries]());
    if (!table) std::printf("\nKEMTROVA: not enough memory space available");
    return table;
}

// The advice shown by the create and open screens when no name is selected.
void no_name(const char *before_what) {
    std::printf("\nYou have not specify a data file name.");
    std::printf("\nSpecify the file name by entering selection 90");
    std::printf("%s", before_what);
}

// The count passed to vxcreat.  Counts above 128 (and numbers that wrapped
// below 0) ask no field questions, since the array holds 128 descriptors, and
// reach the library as a count it refuses, rather than as their low 8 bits,
// which could name a smaller, valid count.
uint8_t field_count(int32_t asked) {
    if (asked < 0 || asked > 255) return 255;
    return static_cast<uint8_t>(asked);
}

void ask_field(int i, vxFIELD &f) {
    std::printf("\n\n *** FIELD NUMBER : %d ***", i);
    std::printf("\nEnter field name > ");
    char line[40];
    inputline(line);
    std::memset(f.name, 0, sizeof f.name);
    std::memcpy(f.name, line, std::min<std::size_t>(std::strlen(line), 10));
    std::printf("\nEnter field type:");
    std::printf("\nC {character}, N {numeric}, L {logical}, D {date}");
    std::printf(" or M {Memo} > ");
    inputline(line);
    f.type = line[0];
    std::printf("\nEnter field width:");
    std::printf("\n(any integer value if field type is 'L', 'D' or 'M') > ");
    f.width = static_cast<uint8_t>(inputnum());
    std::printf("\nEnter number of decimal places:");
    std::printf("\n(any integer value if field type is NOT 'N' > ");
    f.decimal = static_cast<uint8_t>(inputnum());
}

// Room for the widest field a data file may have, so every numeric field
// converts in place.
constexpr std::size_t kConversionBuffer = 256;

// Asks for one field until its text converts (numeric fields) and places it
// at `at`, w bytes, over the blanks already there.  An empty answer leaves the
// field blank, which every field type takes for "no value": a numeric field
// that no text can fill (width 3 with 2 decimals) must not hold the learner
// at its prompt.
void enter_field(int i, const vxFIELD &f, char *at) {
    const int w = f.width;
    char line[256];
    char converted[kConversionBuffer];
    for (;;) {
        std::printf("\nFIELD %d : %s   TYPE = %c\n>", i, f.name, f.type);
        inputline(line);
        if (line[0] == '\0') return;
        const char *text = line;
        int n = static_cast<int>(std::strlen(line));
        if (f.type == 'N') {
            std::printf("     Calling vxatofld() for ASCII to numeric field");
            std::printf(" conversion............");
            if (vxatofld(line, static_cast<int16_t>(w), f.decimal, converted) != 0) {
                std::printf("\nbad input for this field: try again");
                continue;
            }
            std::printf("\nConversion Complete!");
            text = converted;
            n = w;
        } else if (f.type == 'M' && n < w) {
            // The memo's block number ends up right-aligned.
            at += w - n;
        }
        std::memcpy(at, text, static_cast<std::size_t>(std::min(w, n)));
        return;
    }
}

}  // namespace

static_assert(sizeof recbuf == kRecordBufferSize);

int16_t inputrec(char *recbuf) {
    FieldTable fields = take_field_table();
    if (!fields) return -1;
    std::printf("\nCalling vxgetf() to get the data file information.............");
    int16_t reclen = 0;
    uint8_t month = 0, day = 0, year = 0, nofields = 0;
    const int16_t status = vxgetf(dbffd, &reclen, &month, &day, &year, &nofields, fields.get());
    if (status != 0) {
        std::printf("\nvxgetf() failed : ");
        return status;
    }
    std::memset(recbuf, ' ', kRecordBufferSize);
    std::printf("\nEnter record >>> ");
    // The fields only: the library adds the record's deletion flag.
    char *at = recbuf;
    for (int i = 1; i <= nofields; ++i) {
        enter_field(i, fields[i - 1], at);
        at += fields[i - 1].width;
    }
    return 0;
}

int16_t tvxcreat() {
    std::printf("\nSYNOPSIS:     int vxcreat(dbfname, nofields, fields)");
    std::printf("\n                     char    *dbfname;");
    std::printf("\n                     char    nofields;");
    std::printf("\n                     vxFIELD fields[];");
    FieldTable fields = take_field_table();
    if (!fields) return -1;
    std::printf("\n\ndbfname == %s", dbfname);
    if (dbfname[0] == '\0') {
        no_name("\nbefore you create the file");
        return -1;
    }
    std::printf("\nEnter number of fields per record(nofields) > ");
    const int32_t asked = inputnum();
    if (asked <= kFieldTableEntries)
        for (int i = 1; i <= asked; ++i) ask_field(i, fields[i - 1]);
    return vxcreat(dbfname, field_count(asked), fields.get());
}

int16_t tvxopen() {
    std::printf("\nSYNOPSIS:     int vxopen(dbfname, dbffd)");
    std::printf("\n\ndbfname == %s", dbfname);
    if (dbffd != nullptr) {
        std::printf("\n\aData file already open!");
        std::printf("\nIf you want to open another date file, ");
        std::printf("close the current one first.");
        return -1;
    }
    if (dbfname[0] == '\0') {
        no_name("\nbefore you open the file");
        return -1;
    }
    std::printf("\nOpening the data file: %s .............", dbfname);
    const int16_t status = vxopen(dbfname, &dbffd);
    if (status == 0) std::printf("File successfully opened!");
    return status;
}

int16_t tvxclose() {
    std::printf("\nSYNOPSIS:     int vxclose(dbffd)");
    std::printf("\n\nClosing the data file: %s .............", dbfname);
    const int16_t status = vxclose(dbffd);
    // The library frees the entry whatever the close reports.
    dbffd = nullptr;
    return status;
}

int16_t tvxgetr() {
    std::printf("\nSYNOPSIS:     int vxgetr(dbffd, recno, recbuf, status)");
    FieldTable fields = take_field_table();
    if (!fields) return -1;
    std::printf("\nEnter recno > ");
    const int32_t recno = inputnum();
    int16_t reclen = 0;
    uint8_t month = 0, day = 0, year = 0, nofields = 0;
    const int16_t described = vxgetf(dbffd, &reclen, &month, &day, &year, &nofields, fields.get());
    fields.reset();
    if (described != 0) {
        std::printf("\nKEMTROVA: error detected by vxgetf() ");
        return described;
    }
    uint8_t deleted = 0;
    const int16_t status = vxgetr(dbffd, recno, recbuf, &deleted);
    if (status != 0) return status;
    std::printf("\nrecord status = ");
    std::printf("%s", deleted == 0 ? "ACTIVE" : "INACTIVE");
    hexdump(recbuf, reclen);
    return 0;
}

int16_t tvxgetf() {
    std::printf("\nSYNOPSIS:     int vxgetf(dbffd, reclen, month, day, year,");
    std::printf("\n                         nofields, fields)");
    FieldTable fields = take_field_table();
    if (!fields) return -1;
    int16_t reclen = 0;
    uint8_t month = 0, day = 0, year = 0, nofields = 0;
    const int16_t status = vxgetf(dbffd, &reclen, &month, &day, &year, &nofields, fields.get());
    if (status != 0) return status;
    std::printf("\n\nreclen   = %d", reclen);
    std::printf("\nmonth    = %d", month);
    std::printf("\nday      = %d", day);
    std::printf("\nyear     = %d", year);
    std::printf("\nnofields = %d", nofields);
    for (int i = 1; i <= nofields; ++i) {
        const vxFIELD &f = fields[i - 1];
        std::printf("\n\n *** FIELD NUMBER : %d ***", i);
        std::printf("\nfield name : %s", f.name);
        std::printf("\nfield type : %c", f.type);
        std::printf("\nfield width : %d", f.width);
        std::printf("\n# of decimal places : %d", f.decimal);
    }
    return 0;
}

int16_t tvxputr() {
    std::printf("\nSYNOPSIS:     int vxputr(dbffd, recno, recbuf)");
    std::printf("\n\nEnter recno > ");
    const int32_t recno = inputnum();
    const int16_t entered = inputrec(recbuf);
    if (entered != 0) return entered;
    return vxputr(dbffd, recno, recbuf);
}

int16_t tvxupdr() {
    std::printf("\nSYNOPSIS:     int vxupdr(dbffd, recno, recbuf)");
    std::printf("\nEnter recno > ");
    const int32_t recno = inputnum();
    const int16_t entered = inputrec(recbuf);
    if (entered != 0) return entered;
    return vxupdr(dbffd, recno, recbuf);
}

int16_t tvxdelete() {
    std::printf("\nSYNOPSIS:     int vxdelete(dbffd, recno)");
    std::printf("\n\nEnter recno > ");
    return vxdelete(dbffd, inputnum());
}

int16_t tvxrecall() {
    std::printf("\nSYNOPSIS:     int vxrecall(dbffd, recno)");
    std::printf("\n\nEnter recno > ");
    return vxrecall(dbffd, inputnum());
}

int16_t tvxsize() {
    std::printf("\nSYNOPSIS:     int vxsize(dbffd, size)");
    int32_t size = 0;
    const int16_t status = vxsize(dbffd, &size);
    if (status == 0) std::printf("\n\nNumber of records allocated = %ld", static_cast<long>(size));
    return status;
}

int16_t tvxrmvr() {
    std::printf("\nSYNOPSIS:     int vxrmvr(dbffd, recno)");
    std::printf("\n\nEnter recno > ");
    return vxrmvr(dbffd, inputnum());
}

int16_t tvxflush() {
    std::printf("\nSYNOPSIS:     int vxflush(dbffd)\n");
    return vxflush(dbffd);
}

}  // namespace kemtrova
