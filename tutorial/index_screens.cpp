// The index file screens, choices 13 to 29.  Each prints its synopsis, asks
// for what the user must supply, calls the library on the tutorial's one index
// handle (and, for the keyed record screens, its data file handle and record
// buffer) and returns the status.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "console.h"
#include "kemtrova.h"
#include "key_entry.h"
#include "record_entry.h"
#include "screens.h"

namespace kemtrova {

namespace {

// Shared by the create and open screens, which return -1 after it without calling the library;
// last_line brings its own leading newline.
void no_index_name(const char *last_line) {
    std::printf("\nYou have not specify an index file name.");
    std::printf("\nSpecify the file name by entering selection 91");
    std::printf("%s", last_line);
}

// The descriptor array the keyed record screens need for vxgetf.
std::unique_ptr<vxFIELD[]> take_fields() {
    // 128 entries cover the most fields a data file may have, since vxgetf fills in one descriptor
    // per field.
    std::unique_ptr<vxFIELD[]> fields(new (std::nothrow) vxFIELD[128]);
    if (!fields) std::printf("\nKEMTROVA: not enough memory space available");
    return fields;
}

// Learns the data file's record length; prints the screens' own line when
// vxgetf fails.
int16_t record_length(int16_t &reclen) {
    // The descriptors themselves go unread: the array only gives vxgetf somewhere to write and is
    // freed on return, before the caller reads a record.
    auto fields = take_fields();
    if (!fields) return -1;
    uint8_t month = 0, day = 0, year = 0, nofields = 0;
    const int16_t status = vxgetf(dbffd, &reclen, &month, &day, &year, &nofields, fields.get());
    if (status != 0) std::printf("\nerror code returned by 'vxgetf'");
    return status;
}

// Dumps the shared recbuf, so the caller must have read a record into it first; reclen comes from
// record_length.
void show_record(uint8_t deleted, int16_t reclen, bool announce) {
    std::printf("\nrecord status = ");
    std::printf("%s", deleted == 0 ? "ACTIVE" : "INACTIVE");
    if (announce) std::printf("\nrecord retrieve =>");
    // Keeps the dump inside recbuf whatever length was reported: with its 4100 bytes, 5000 becomes
    // 4100 and -1 becomes 0.
    const int16_t shown = std::clamp<int16_t>(reclen, 0, static_cast<int16_t>(sizeof recbuf));
    hexdump(recbuf, shown);
}

// Choices 19 to 21: a read of the position, shown with its key.  The moves
// (20 and 21) leave a blank line before the record number.
int16_t show_position(int16_t (*read)(vxINDEX *, char *, int32_t *), bool moved) {
    char key[kKeySize];
    int32_t recno = 0;
    const int16_t status = read(ndxfd, key, &recno);
    // On failure key and recno are not shown, and the caller gets the status alone.
    if (status == 0) {
        if (moved) std::printf("\n");
        std::printf("\nrecno = %ld", static_cast<long>(recno));
        // For an index that is not of character type, showkey asks the user for the key type, so
        // this screen can prompt even though it takes no key.
        showkey(ndxfd, key);
    }
    return status;
}

// Choices 16 and 17.
int16_t change_key(int16_t (*change)(vxINDEX *, const char *, int32_t)) {
    char key[kKeySize];
    // A key that cannot be read or converted ends the screen here, before the record number is
    // asked for and before the index is changed. In a character index, typing AB gives those two
    // letters followed by 126 blanks.
    const int16_t status = inputkey(ndxfd, sizeof key, key);
    if (status != 0) return status;
    std::printf("\nEnter recno > ");
    const int32_t recno = inputnum();
    return change(ndxfd, key, recno);
}

// Choices 25 and 26.
int16_t read_neighbour(int16_t (*read)(vxDATA *, vxINDEX *, char *, uint8_t *)) {
    int16_t reclen = 0;
    // The length is fetched before the read, so when vxgetf fails the read through the index is
    // never attempted.
    int16_t status = record_length(reclen);
    if (status != 0) return status;
    uint8_t deleted = 0;
    status = read(dbffd, ndxfd, recbuf, &deleted);
    if (status != 0) return status;
    show_record(deleted, reclen, false);
    return 0;
}

}  // namespace

int16_t tvxicreat() {
    std::printf("\nSYNOPSIS:   int vxicreat(ndxname, keyexpr, keylen, keytype)");
    std::printf("\n\n            If 'keytype' parameter value is N(numeric) or D(date)");
    std::printf("\n            type, 'keylen' value can be any integer value.");
    std::printf("\n\nndxname == %s", ndxname);
    if (ndxname[0] == '\0') {
        no_index_name("\nbefore you create the file");
        return -1;
    }
    std::printf("\nEnter key expression >>>");
    char keyexpr[256];
    inputline(keyexpr);
    std::printf("\nEnter key length > ");
    const auto keylen = static_cast<uint8_t>(inputnum());
    std::printf("\nEnter key type: C {character}, N {numeric} or D {date} > ");
    char keytype[80];
    inputline(keytype);
    // Only the first character of the answer counts; an empty line passes a NUL as the type.
    return vxicreat(ndxname, keyexpr, keylen, keytype[0]);
}

int16_t tvxiopen() {
    std::printf("\nSYNOPSIS:   int vxiopen(ndxname, ndxfd)");
    // Checked before the name, because opening again would overwrite the only handle to the index
    // already open, and the close screen could no longer reach it.
    if (ndxfd != nullptr) {
        std::printf("\n\aIndex file already open!");
        std::printf("\nIf you want to open another index file, ");
        std::printf("close the current one first.");
        return -1;
    }
    if (ndxname[0] == '\0') {
        no_index_name("\nbefore you open the file.");
        return -1;
    }
    std::printf("\nOpening the index file: %s ...............", ndxname);
    const int16_t status = vxiopen(ndxname, &ndxfd);
    if (status == 0) std::printf("File successfully opened!");
    return status;
}

int16_t tvxiclose() {
    std::printf("\nSYNOPSIS:   int vxiclose(ndxfd)");
    std::printf("\n\nClosing the index file: %s ...............", ndxname);
    const int16_t status = vxiclose(ndxfd);
    // Cleared even when vxiclose reports an error; otherwise tvxiopen would go on refusing with
    // its "already open" message.
    ndxfd = nullptr;
    return status;
}

int16_t tvxakey() {
    std::printf("\nSYNOPSIS:     int vxakey(ndxfd, key, recno)");
    return change_key(vxakey);
}

int16_t tvxrmvkey() {
    std::printf("\nSYNOPSIS:     int vxrmvkey(ndxfd, key, recno)");
    return change_key(vxrmvkey);
}

// Here the record number is a result: the user types only the key, and recno is printed when
// vxtkey returns 0.
int16_t tvxtkey() {
    std::printf("\nSYNOPSIS:     int vxtkey(ndxfd, key, recno)");
    char key[kKeySize];
    int16_t status = inputkey(ndxfd, sizeof key, key);
    if (status != 0) return status;
    int32_t recno = 0;
    status = vxtkey(ndxfd, key, &recno);
    if (status == 0) std::printf("\nrecno = %ld", static_cast<long>(recno));
    return status;
}

int16_t tvxckey() {
    std::printf("\nSYNOPSIS:     int vxckey(ndxfd, key, recno)");
    return show_position(vxckey, false);
}

int16_t tvxnkey() {
    std::printf("\nSYNOPSIS:     int vxnkey(ndxfd, key, recno)");
    return show_position(vxnkey, true);
}

int16_t tvxpkey() {
    std::printf("\nSYNOPSIS:     int vxpkey(ndxfd, key, recno)");
    return show_position(vxpkey, true);
}

int16_t tvxrewind() {
    std::printf("\nSYNOPSIS:     int vxrewind(ndxfd)");
    // The handle goes in as it stands, null when no index is open, and the library's status is the
    // screen's result.
    return vxrewind(ndxfd);
}

int16_t tvxfwd() {
    std::printf("\nSYNOPSIS:     int vxfwd(ndxfd)");
    return vxfwd(ndxfd);
}

int16_t tvxgetrk() {
    std::printf("\nSYNOPSIS:     int vxgetrk(dbffd, ndxfd, key, record, status)");
    int16_t reclen = 0;
    // Fetching the length first means a data file that cannot be described ends the screen before
    // the user types a key.
    int16_t status = record_length(reclen);
    if (status != 0) return status;
    char key[kKeySize];
    status = inputkey(ndxfd, sizeof key, key);
    if (status != 0) return status;
    uint8_t deleted = 0;
    status = vxgetrk(dbffd, ndxfd, key, recbuf, &deleted);
    if (status != 0) return status;
    show_record(deleted, reclen, true);
    return 0;
}

int16_t tvxgetnr() {
    std::printf("\nSYNOPSIS:     int vxgetnr(dbffd, ndxfd, record, status)");
    return read_neighbour(vxgetnr);
}

int16_t tvxgetpr() {
    std::printf("\nSYNOPSIS:     int vxgetpr(dbffd, ndxfd, record, status)");
    return read_neighbour(vxgetpr);
}

int16_t tvxputrk() {
    char key[kKeySize];
    // A numeric or date key is an 8-byte double, so the conversion leaves the rest of the buffer
    // alone; this fill makes those bytes blanks instead of indeterminate values. A character key
    // overwrites all 128 bytes anyway.
    std::fill(std::begin(key), std::end(key), ' ');
    std::printf("\nSYNOPSIS:     int vxputrk(dbffd, ndxfd, key, record)");
    const int16_t status = inputkey(ndxfd, sizeof key, key);
    if (status != 0) return status;
    // The record is built only once the key is ready, and vxputrk runs only when both succeeded.
    // Whatever status inputrec gives, this screen returns -1; inputrec has already printed its
    // message.
    if (inputrec(recbuf) != 0) return -1;
    return vxputrk(dbffd, ndxfd, key, recbuf);
}

int16_t tvxkexpr() {
    std::printf("\nSYNOPSIS:   int vxkexpr(ndxfd, keytype, keyexpr, kexprlen, keylen)");
    char keytype = 0;
    char keyexpr[350];
    int16_t kexprlen = 0;
    uint8_t keylen = 0;
    const int16_t status = vxkexpr(ndxfd, &keytype, keyexpr, &kexprlen, &keylen);
    if (status == 0) {
        std::printf("\n\nkeytype = ");
        // The index does not tell numeric keys from date keys, so every type other than C gets the
        // joint label.
        std::printf("%s", keytype == 'C' ? "CHARACTER type" : "NUMERIC or DATE type");
        std::printf("\nkey expression =>%s", keyexpr);
        std::printf("\nkexprlen = %d", kexprlen);
        std::printf("\nkeylen = %u", static_cast<unsigned>(keylen));
    }
    return status;
}

int16_t tvxiflsh() {
    std::printf("\nSYNOPSIS:     int vxiflsh(ndxfd)\n");
    return vxiflsh(ndxfd);
}

}  // namespace kemtrova
