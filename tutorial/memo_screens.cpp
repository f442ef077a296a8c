// The memo file screens, choices 30 to 34.  They work on the selected memo
// file name and the tutorial's one memo handle; only the open screen looks at
// the handle, the others pass it as it stands and let the library judge it.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

#include "console.h"
#include "kemtrova.h"
#include "screens.h"

namespace kemtrova {

namespace {

constexpr int kFieldWidth = 10;

void no_memo_name(const char *last_line) {
    std::printf("\nYou have not specify a memo file name.");
    std::printf("\nSpecify the file name by entering selection 92");
    std::printf("%s", last_line);
}

// A memo buffer for one screen, sized from the library's memo limit; empty
// (with the message shown) when there is no memory for it.
std::unique_ptr<char[]> take_memo_buffer(std::size_t extra, std::size_t &size) {
    size = static_cast<std::size_t>(std::max<int>(_vexamemolimit, 1)) + extra;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) std::printf("\nKEMTROVA: not enough memory space available");
    return buffer;
}

void show_field(const char *field) {
    for (int i = 0; i < kFieldWidth; ++i) std::printf("%c", field[i]);
}

}  // namespace

int16_t tvxmcreat() {
    std::printf("\nSYNOPSIS:     int vxmcreat(dbtname)");
    std::printf("\n                     char    *dbtname;");
    std::printf("\n\ndbtname == %s", dbtname);
    if (dbtname[0] == '\0') {
        no_memo_name("\nbefore you create the file");
        return -1;
    }
    return vxmcreat(dbtname);
}

int16_t tvxmopen() {
    std::printf("\nSYNOPSIS:     int vxmopen(dbtname, dbtfd)");
    if (dbtfd != nullptr) {
        std::printf("\n\aMemo file already open!");
        std::printf("\nIf you want to open another date file, ");
        std::printf("close the current one first.");
        return -1;
    }
    if (dbtname[0] == '\0') {
        no_memo_name("\nbefore you open the file");
        return -1;
    }
    std::printf("\nOpening the memo file: %s .............", dbtname);
    const int16_t status = vxmopen(dbtname, &dbtfd);
    if (status == 0) std::printf("File successfully opened!");
    return status;
}

int16_t tvxmclose() {
    std::printf("\nSYNOPSIS:     int vxmclose(dbtfd)");
    std::printf("\n\nClosing the memo file: %s .............", dbtname);
    const int16_t status = vxmclose(dbtfd);
    // The library frees the handle whatever the close reports.
    dbtfd = nullptr;
    return status;
}

int16_t tvxgetm() {
    std::printf("\nSYNOPSIS:     int vxgetm(dbtfd, field, memo)");
    std::printf("\n\nA memo field in a data file is 10 bytes long and it contains a");
    std::printf("\nmemo location number of the memo file.  vxgetm requires the memo");
    std::printf("\nfield as an input parameter.  Since, you are just learning the");
    std::printf("\nvxgetm itself, let's simulate a memo field by hand.");
    std::printf("\n\nIf you don't what number you can specify, try 1 for learning");
    std::printf("\npurpose.  It always works assuming that the memo file has at least");
    std::printf("\n1 memo in it.");
    std::printf("\nRefer to the Vexa manual for more information.");
    std::printf("\n\nEnter a memo location number of your choice > ");
    std::size_t size = 0;
    const std::unique_ptr<char[]> memo = take_memo_buffer(0, size);
    if (!memo) return -1;
    int32_t location = inputnum();
    if (location < 1) {
        std::printf("\n\nYou entered a 0 or negative number.");
        std::printf("   The number is reset to 1 for further processing");
        location = 1;
    }
    // Right-aligned digits, blanks on the left: ten places hold any positive
    // 32-bit number.
    char field[kFieldWidth];
    std::fill(field, field + kFieldWidth, ' ');
    for (int at = kFieldWidth - 1; at >= 0 && location > 0; --at) {
        field[at] = static_cast<char>('0' + location % 10);
        location /= 10;
    }
    std::printf("\nfields contents: [");
    show_field(field);
    std::printf("]");
    const int16_t status = vxgetm(dbtfd, field, memo.get());
    if (status != 0) return status;
    std::printf("\nMEMO READ:\n[");
    std::printf("%s", memo.get());
    std::printf("]");
    return 0;
}

int16_t tvxputm() {
    std::printf("\nSYNOPSIS:     int vxputm(dbtfd, memo, field)");
    // A typed line may run past the limit; the library takes what fits.
    std::size_t size = 0;
    std::unique_ptr<char[]> memo = take_memo_buffer(100, size);
    if (!memo) return -1;
    std::printf("\n\nEnter memo > ");
    inputline(memo.get(), size);
    char field[kFieldWidth];
    const int16_t status = vxputm(dbtfd, memo.get(), field);
    memo.reset();
    if (status != 0) return status;
    std::printf("\nYour memo entered the memo file.  \nfield returned: [");
    show_field(field);
    std::printf("] <== Use this as the contents of a memo field");
    std::printf("\nin the associated data file.");
    std::printf("\nRefer to the Vexa manual for more information.");
    return 0;
}

}  // namespace kemtrova
