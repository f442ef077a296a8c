/*
 * Reads answers from console_input and prints the dumps and messages the screens show. inputnum
 * reads through inputline, so both flush the prompt first and both throw EndOfInput when nothing
 * is left to read. showcode hands its argument back, so a caller can display a status and pass it
 * on.
 */
#include "console.h"

#include <cstring>

namespace kemtrova {

std::FILE *console_input = stdin;

void inputline(char *buf, std::size_t size) {
    // Prompts end without a line feed, so they could otherwise stay in the buffer while the
    // program waits.
    std::fflush(stdout);
    std::size_t stored = 0;
    bool read_any = false;
    for (;;) {
        const int c = std::getc(console_input);
        if (c == EOF) {
            // A last line without a line end is still delivered; the next call then throws.
            if (!read_any) throw EndOfInput{};
            break;
        }
        read_any = true;
        if (c == '\n' || c == '\r') break;
        // One byte is reserved for the NUL. Surplus characters are consumed, so they are not taken
        // for the next answer.
        if (stored + 1 < size) buf[stored++] = static_cast<char>(c);
    }
    if (size > 0) buf[stored] = '\0';
}

int32_t inputnum() {
    constexpr std::size_t kLine = 40;
    char line[kLine];
    for (;;) {
        inputline(line);
        // Unsigned arithmetic makes overflow wrap instead of being undefined: 4294967297 gives 1.
        // "12abc" gives 12, while "-5" has no leading digit and is asked again.
        uint32_t value = 0;
        std::size_t taken = 0;
        while (taken < kLine && line[taken] >= '0' && line[taken] <= '9') {
            value = value * 10u + static_cast<uint32_t>(line[taken] - '0');
            ++taken;
        }
        if (taken > 0) return static_cast<int32_t>(value);
        std::printf("\n* Enter number in decimal digits > ");
    }
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes exactly four digits, lowest last, and no NUL.
void put_hex4(char *at, unsigned value) {
    for (int i = 3; i >= 0; --i) {
        at[i] = kHexDigits[value & 0xF];
        value >>= 4;
    }
}

}  // namespace

void hexdump(const void *bytes, int16_t count) {
    std::printf("\n       0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
    std::printf("        0123456789ABCDEF\n");
    const auto *b = static_cast<const unsigned char *>(bytes);
    // Columns of a row: offset at 0, hex pairs from 6 in steps of three, offset again at 55,
    // characters from 61 to 76. A short last row keeps its blanks; a count of zero or less prints
    // the heading alone.
    constexpr int kRowWidth = 78;
    for (int start = 0; start < count; start += 16) {
        char row[kRowWidth + 1];
        std::memset(row, ' ', kRowWidth);
        row[kRowWidth] = '\0';
        const unsigned offset = static_cast<unsigned>(start) & 0xFFFFu;
        put_hex4(row, offset);
        row[4] = ':';
        put_hex4(row + 55, offset);
        row[59] = ':';
        for (int k = 0; k < 16 && start + k < count; ++k) {
            const unsigned char v = b[start + k];
            row[6 + 3 * k] = kHexDigits[v >> 4];
            row[7 + 3 * k] = kHexDigits[v & 0xF];
            // The high bit is dropped for display, so 0xC1 shows as "A".
            const unsigned char shown = v & 0x7F;
            row[61 + k] = (shown >= 32 && shown <= 126) ? static_cast<char>(shown) : '.';
        }
        std::printf("%s\n", row);
    }
}

int16_t showcode(int16_t status) {
    // Indexed by status, so the order must follow the code values and the bound below must match
    // the last index.
    static const char *const kNames[] = {"SUCCESS", "v_ERROR", "v_NODBF",  "v_BADREC",
                                         "v_WTFAIL", "v_NONDX", "v_KYLONG", "v_NOKEY",
                                         "v_MAYBE", "v_ENDKEY", "v_NOSYNC", "v_TOPKEY"};
    std::printf("\nreturn code : ");
    if (status >= 0 && status <= 11)
        std::printf("%s", kNames[status]);
    else
        std::printf("KEMTROVA DETECTED NON-Vexa ERROR!");
    return status;
}

int namecheck(const char *name) {
    if (std::strlen(name) >= 30) {
        std::printf("\n\aToo long file name: %s", name);
        return -1;
    }
    return 0;
}

}  // namespace kemtrova
