#include "key_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console.h"

namespace kemtrova {

namespace {

// What vxkexpr reports about an index; only the type and the length are used.
struct KeyShape {
    char type = 0;
    uint8_t length = 0;
};

int16_t read_shape(vxINDEX *ndxfd, KeyShape &shape) {
    char keyexpr[350];
    int16_t kexprlen = 0;
    return vxkexpr(ndxfd, &shape.type, keyexpr, &kexprlen, &shape.length);
}

}  // namespace

int16_t inputkey(vxINDEX *ndxfd, std::size_t size, char *key) {
    KeyShape shape;
    int16_t status = read_shape(ndxfd, shape);
    if (status != 0) {
        std::printf("\nFailure in reading key expression");
        return status;
    }
    std::printf("\n\nEnter key in ASCII character string > ");
    // The line keeps one byte of the buffer for its NUL, so the blank that
    // replaces the NUL stays inside the buffer too.
    char text[kKeySize];
    std::memset(text, ' ', sizeof text);
    inputline(text, sizeof text);
    const std::size_t typed = std::strlen(text);
    text[typed] = ' ';

    if (shape.type == 'C') {
        std::memcpy(key, text, std::min(size, sizeof text));
        return 0;
    }
    std::printf("\nKey Type Is NUMERIC or DATE");
    text[typed] = '\0';
    key[0] = askkeytype();
    std::printf("\n   Calling 'vxatokey' for ASCII to NUMERIC/DATE key ");
    std::printf("conversion.......");
    status = vxatokey(text, key);
    if (status != 0) {
        std::printf("\nFailure in converting ASCII to NUMERIC/DATE KEY");
        return status;
    }
    std::printf("\nConversion Complete!");
    return 0;
}

int16_t showkey(vxINDEX *ndxfd, const char *key) {
    KeyShape shape;
    int16_t status = read_shape(ndxfd, shape);
    if (status != 0) {
        std::printf("\nFailure in reading key expression");
        return status;
    }
    if (shape.type == 'C') {
        std::printf("\n[Key Type is CHARACTER]");
        // The screens' key buffers hold kKeySize bytes; no index key is longer.
        hexdump(key, static_cast<int16_t>(std::min<std::size_t>(shape.length, kKeySize)));
        return 0;
    }
    std::printf("\n[Key Type Is NUMERIC or DATE]");
    // Bytes 0 and 1 tell vxkeytoa the decimal places and the key type; the
    // text replaces them.  The longest text (a sign, 63 digits and a carry,
    // the point, 59 decimals and the NUL) needs 126 bytes.
    char text[200] = {};
    text[1] = askkeytype();
    std::printf("\nnd = %04x\n", static_cast<unsigned>(static_cast<unsigned char>(text[1])));
    if (text[1] != 'D' && text[1] != 'd') {
        std::printf("\n\nSPECIFY:\nthe number of DECIMAL PLACES ");
        std::printf("included in the converted ASCII string > ");
        text[0] = static_cast<char>(static_cast<uint8_t>(inputnum()));
    }
    std::printf("\n   Calling 'vxkeytoa' for NUMERIC or DATE KEY to ASCII");
    std::printf(" conversion........");
    status = vxkeytoa(key, text);
    if (status != 0) {
        std::printf("\nFailure in converting NUMERIC/DATE key");
        std::printf(" to ASCII string");
        return status;
    }
    std::printf("\nThe conversion was successful!");
    std::printf("\nKEY=%s", text);
    return 0;
}

char askkeytype() {
    std::printf("\nIndex file itself simply knows that it contains NUMERIC or");
    std::printf(" DATE keys.");
    std::printf("\nIt does not exactly know which type the keys are.");
    std::printf("\nSPECIFY key type (N for numeric key; D for date key) > ");
    char answer[16];
    inputline(answer);
    return answer[0];
}

}  // namespace kemtrova
