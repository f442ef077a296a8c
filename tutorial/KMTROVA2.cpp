// The key conversion screens: choices 37 (vxatokey) and 38 (vxkeytoa).  Their
// synopsis sends the reader here, so the steps are spelled out.
//
// A key of a numeric or date index is 8 bytes: an IEEE 754 double, least
// significant byte first.  Nothing in it says whether it holds a number or a
// date (a Julian day number); the caller tells the library in-band:
//   vxatokey: key[0] is 'D' or 'd' for a date text (YYYYMMDD), anything else
//             for a number; the result then overwrites the whole key.
//   vxkeytoa: ascii[1] is 'D' or 'd' for a date key; for a number ascii[0]
//             holds the decimal places as a binary byte (0 to 59; larger
//             values mean 2).  The text then overwrites ascii.
#include <bit>
#include <cstdint>
#include <cstdio>

#include "console.h"
#include "kemtrova.h"
#include "screens.h"

namespace kemtrova {

namespace {

double key_value(const char *key) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
    return std::bit_cast<double>(bits);
}

void make_key(double value, char *key) {
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8) key[i] = static_cast<char>(bits & 0xFF);
}

void drop_rest_of_line() {
    for (int c = std::getc(console_input); c != EOF && c != '\n' && c != '\r';)
        c = std::getc(console_input);
}

// A number as scanf's %lf reads it: blanks and line ends before it are
// skipped, and the one character after it (normally the line end) is read
// and dropped.  A line that holds no number gives 0, and the rest of that
// line is dropped so that it is not taken for the next answer.
double inputdouble() {
    std::fflush(stdout);
    double value = 0.0;
    const int got = std::fscanf(console_input, "%lf", &value);
    if (got == EOF) throw EndOfInput{};
    if (got == 1) {
        std::getc(console_input);
        return value;
    }
    drop_rest_of_line();
    return 0.0;
}

void ask_key_type() {
    std::printf("\nEnter 'd' or 'D' if the \"ascii\" represents a DATE key, or");
    std::printf("\n      any other key if it is a NUMERIC key\n > ");
}

}  // namespace

int16_t tvxatokey() {
    std::printf("\nSYNOPSIS:     int vxatokey(ascii, key)");
    std::printf("\n                     char    *ascii;");
    std::printf("\n                     char    *key;");
    std::printf("\n    (Read the tvxatokey() function written in KMTROVA2");
    std::printf("\n     to find out exactly what is going on.)");

    std::printf("\n\nEnter \"ascii\" > ");
    inputline(inbuf);

    // The first character of the answer is the key type flag; the rest of
    // the answer goes nowhere near the key.
    ask_key_type();
    char answer[16];
    inputline(answer);
    char key[8] = {};
    key[0] = answer[0];
    std::printf("\nkey[0] set to %c", key[0]);

    const int16_t status = vxatokey(inbuf, key);
    if (status == 0)
        std::printf("\n\nConverted key in IEEE format (\"double\") => %f", key_value(key));
    return status;
}

int16_t tvxkeytoa() {
    std::printf("\nSYNOPSIS:     int vxkeytoa(key, ascii)");
    std::printf("\n                     char    *key;");
    std::printf("\n                     char    *ascii;");
    std::printf("\n    (Read the tvxkeytoa() function written in KMTROVA2");
    std::printf("\n     to find out exactly what is going on.)");

    std::printf("\n\nEnter \"key\" in double floating number > ");
    char key[8];
    make_key(inputdouble(), key);

    ask_key_type();
    inputline(recbuf);
    outbuf[1] = recbuf[0];
    std::printf("\nascii[1] set to %c", outbuf[1]);

    // A date needs no decimals: byte 0 then keeps whatever it held before.
    if (outbuf[1] != 'd' && outbuf[1] != 'D') {
        std::printf("\nEnter number of decimal places > ");
        outbuf[0] = static_cast<char>(inputnum() & 0xFF);
        std::printf("\nascii[0] set to %d", static_cast<int>(static_cast<signed char>(outbuf[0])));
    }

    // The longest text vxkeytoa writes (a sign, 63 digits, the point, 59
    // decimals and the NUL) fits outbuf.
    const int16_t status = vxkeytoa(key, outbuf);
    if (status == 0) std::printf("\n\nConverted ASCII string => %s", outbuf);
    return status;
}

}  // namespace kemtrova
