// Numbers typed as free text to the fixed-width text of a numeric field, and a
// field's text back to a plain left-aligned string.
//
// vxatofld works in two passes over at most 64 characters: a scan that only
// reads and decides (every refusal happens there, so a refused text leaves the
// field untouched), then the build of the field from what the scan found.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "vexa.h"

namespace {

// Detail numbers of routine 108, in the order the checks are made.
enum : int16_t {
    kBadWidth = 10801,         // width 0 or less, or decimal below 0
    kNoRoomForDecimals = 10802,
    kIntegerTooLong = 10803,   // the integer part (sign included) does not fit
    kEmptyText = 10804,
    kTextTooLong = 10805,      // a character 64 or more positions from the start
    kLetter = 10806,           // a code from 58 to 127
    kSecondPoint = 10807,
    kMinusBeforePoint = 10808,
    kLonePoint = 10809,        // ends in a point with nothing counted before it
    kSecondMinus = 10810,
    kSecondPlus = 10811,
    kOtherCharacter = 10812,   // blanks inside, punctuation, control, 128-255,
                               // and a sign after the number has started
    kNullArea = 10813,         // a null text or field pointer
    kFieldWidth = 10851,
    kBlankField = 10852,
    kNullFieldArea = 10853,
};

constexpr std::size_t kMaxText = 64;

// What the scan learns about the text.
struct Scan {
    std::size_t start = 0;   // where the significant text begins
    int total = 0;           // characters counted from start (the ignored '+' excepted)
    int dec = 0;             // counted characters after the decimal point
    bool nonzero = false;    // a digit 1 to 9 occurred
};

// Returns 0 and fills scan, or the detail number of the refusal.
int16_t scan_number(const char *text, Scan &scan) {
    const auto at = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (at(i) == ' ') ++i;
    if (at(i) == '\0') return kEmptyText;

    bool started = false, minus = false, plus = false, point = false;
    int counted_at_point = 0;
    for (; at(i) != '\0'; ++i) {
        const unsigned char c = at(i);
        if (i >= kMaxText) return kTextTooLong;
        if (c > '9' && c < 128) return kLetter;
        if (c == '0') {
            if (started) ++scan.total;  // leading zeros are dropped
        } else if (c >= '1' && c <= '9') {
            scan.nonzero = true;
            if (!started) {
                started = true;
                scan.start = i;
            }
            ++scan.total;
        } else if (c == '.') {
            if (point) return kSecondPoint;
            if (i > 0 && at(i - 1) == '-') return kMinusBeforePoint;
            if (i > 0 && at(i - 1) == '0' && scan.total == 0) {
                // "0.5", "00.5": the zero before the point is the integer part.
                started = true;
                scan.start = i - 1;
                scan.total = 1;
            }
            if (at(i + 1) == '\0') {
                if (scan.total > 0) break;  // "5." is 5; the point is dropped
                return kLonePoint;
            }
            point = true;
            ++scan.total;
            counted_at_point = scan.total;
            if (!started) {
                started = true;
                scan.start = i;
            }
        } else if (c == '-') {
            if (minus) return kSecondMinus;
            // A sign inside the number ("12-", ".-5") has no sensible field.
            if (started) return kOtherCharacter;
            minus = true;
            started = true;  // from here on zeros count: "-007" stays "-007"
            scan.start = i;
            ++scan.total;
        } else if (c == '+') {
            if (plus) return kSecondPlus;
            if (started) return kOtherCharacter;
            plus = true;
        } else {
            return kOtherCharacter;
        }
    }
    if (point) scan.dec = scan.total - counted_at_point;
    if (!scan.nonzero) scan.total = 0;
    return 0;
}

}  // namespace

extern "C" {

int16_t vxatofld(const char *ascii, int16_t width, int16_t decimal, char *field) {
    if (width <= 0 || decimal < 0) return vexa::fail(v_ERROR, kBadWidth);
    if (decimal > 0 && width < decimal + 2) return vexa::fail(v_ERROR, kNoRoomForDecimals);
    if (ascii == nullptr || field == nullptr) return vexa::fail(v_ERROR, kNullArea);

    Scan scan;
    if (const int16_t refused = scan_number(ascii, scan); refused != 0)
        return vexa::fail(v_ERROR, refused);

    const int intw = decimal > 0 ? width - decimal - 1 : width;
    if (!scan.nonzero) {
        // Zero is one "0" (and the decimals), whatever sign or decimals were typed.
        std::memset(field, ' ', static_cast<std::size_t>(width));
        field[intw - 1] = '0';
        if (decimal > 0) {
            field[intw] = '.';
            std::memset(field + intw + 1, '0', static_cast<std::size_t>(decimal));
        }
        return SUCCESS;
    }

    const int intlen = scan.dec > 0 ? scan.total - scan.dec - 1 : scan.total;
    if (intlen > intw) return vexa::fail(v_ERROR, kIntegerTooLong);

    char *out = field;
    std::memset(out, ' ', static_cast<std::size_t>(intw - intlen));
    out += intw - intlen;
    std::memcpy(out, ascii + scan.start, static_cast<std::size_t>(intlen));
    out += intlen;
    if (decimal == 0 && intlen == 0) {
        // ".5" with no decimals: the integer part is zero, and a field of
        // blanks alone would read as no number at all.
        out[-1] = '0';
    }
    if (decimal > 0) {
        *out++ = '.';
        // Decimals beyond the field's are cut, not rounded.
        const int kept = scan.dec < decimal ? scan.dec : decimal;
        std::memcpy(out, ascii + scan.start + intlen + 1, static_cast<std::size_t>(kept));
        std::memset(out + kept, '0', static_cast<std::size_t>(decimal - kept));
    }
    return SUCCESS;
}

int16_t vxfldtoa(const char *field, int16_t width, char *ascii) {
    if (width <= 0) return vexa::fail(v_ERROR, kFieldWidth);
    if (field == nullptr || ascii == nullptr) return vexa::fail(v_ERROR, kNullFieldArea);
    int left = width;
    while (left > 0 && *field == ' ') {
        ++field;
        --left;
    }
    if (left == 0) return vexa::fail(v_ERROR, kBlankField);
    // The rest is copied as it stands: trailing blanks are part of the field.
    std::memcpy(ascii, field, static_cast<std::size_t>(left));
    ascii[left] = '\0';
    return SUCCESS;
}

}  // extern "C"
