// The field conversion screens: choices 35 (vxatofld), 36 (vxfldtoa) and 39
// (vxstrcpy).  They touch no file; they work in inbuf and outbuf.
#include <cstdio>
#include <cstring>

#include "console.h"
#include "kemtrova.h"
#include "screens.h"

namespace kemtrova {

namespace {

// A field of this width leaves room for its NUL in outbuf, and vxfldtoa reads
// no further than inbuf holds; a wider one is refused before the call.
constexpr int16_t kWidestField = static_cast<int16_t>(sizeof outbuf - 1);

bool width_fits(int16_t width) {
    if (width <= kWidestField) return true;  // 0 and below: the library says why
    std::printf("\nThe width must not be above %d: the text and result buffers hold %d bytes.",
                kWidestField, static_cast<int>(sizeof outbuf));
    return false;
}

}  // namespace

int16_t tvxatofld() {
    std::printf("\nSYNOPSIS:     int vxatofld(ascii, width, decimal, field)");
    std::printf("\n                     char    *ascii;");
    std::printf("\n                     int     width;");
    std::printf("\n                     int     decimal;");
    std::printf("\n                     char    *field;");

    std::printf("\nEnter \"ascii\" > ");
    inputline(inbuf);
    std::printf("\nEnter \"width\" value > ");
    const auto width = static_cast<int16_t>(inputnum());
    if (!width_fits(width)) return -1;
    std::printf("\nEnter \"decimal\" value > ");
    const auto decimal = static_cast<int16_t>(inputnum());

    // vxatofld writes no NUL; a cleared buffer ends the field for printing and
    // keeps an earlier, longer result from showing behind it.
    std::memset(outbuf, 0, sizeof outbuf);
    const int16_t status = vxatofld(inbuf, width, decimal, outbuf);
    if (status == 0) std::printf("\nConverted field => [%s]", outbuf);
    return status;
}

int16_t tvxfldtoa() {
    std::printf("\nSYNOPSIS:     int vxfldtoa(field, width, ascii)");
    std::printf("\n                     char    *field;");
    std::printf("\n                     int     width;");
    std::printf("\n                     char    *ascii;");

    std::printf("\nEnter \"field\" > ");
    inputline(inbuf);
    std::printf("\nEnter \"width\" value > ");
    const auto width = static_cast<int16_t>(inputnum());
    if (!width_fits(width)) return -1;

    const int16_t status = vxfldtoa(inbuf, width, outbuf);
    if (status == 0) std::printf("\nConverted ascii => [%s]", outbuf);
    return status;
}

int16_t tvxstrcpy() {
    std::printf("\nSYNOPSIS:     void vxstrcpy(string, adjmode, length, origstr)");
    std::printf("\n\t\t       char    *string;");
    std::printf("\n                     char    adjmode;");
    std::printf("\n                     int     length;");
    std::printf("\n                     char    *origstr;");

    std::printf("\nEnter L or R for \"adjmode\" > ");
    inputline(recbuf);
    const char adjmode = recbuf[0];
    std::printf("\nEnter \"length\" value > ");
    const auto length = static_cast<int16_t>(inputnum());
    // vxstrcpy fills exactly length bytes of outbuf, and they are all shown.
    if (length < 0 || length > static_cast<int16_t>(sizeof outbuf)) {
        std::printf("\nThe length must be 0 to %d: the result buffer holds %d bytes.",
                    static_cast<int>(sizeof outbuf), static_cast<int>(sizeof outbuf));
        return -1;
    }
    std::printf("\nEnter a character string to be formatted (i.e., \"origstr\")");
    std::printf("\n>");
    inputline(inbuf);

    vxstrcpy(outbuf, adjmode, length, inbuf);
    std::printf("\nFormatted String:\n[");
    for (int16_t i = 0; i < length; ++i) std::printf("%c", outbuf[i]);
    std::printf("]");
    return 0;
}

}  // namespace kemtrova
