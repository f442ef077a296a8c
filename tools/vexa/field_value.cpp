/*
 * Turns the raw bytes of a stored field into a typed value, and checks and normalises number and
 * date text. decode_field() picks the rule by field type; blank numbers, dates, logicals and memos
 * become Null with a true result, and false comes only with a reason in `why`. Numbers already in
 * normal form are passed on as views, and the others are rewritten by normalise() into a buffer
 * inside the value. The resulting text therefore points into the raw bytes or into the value
 * itself, and both must outlive its use.
 */
#include "field_value.h"

#include <cstring>

namespace vexatool {

namespace {

// Strips spaces only; tabs and other white space stay. The result is a view of the same bytes.
std::string_view trim_right(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') {
        --end;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') {
        ++start;
    }
    return trim_right(text.substr(start));
}

// True for empty text as well, so a zero-length field counts as blank and a missing fraction
// counts as zero.
bool all_of(std::string_view text, char c) {
    for (char x : text) {
        if (x != c) {
            return false;
        }
    }
    return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12 before the call.
int days_in(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// There is no overflow check: callers pass at most four characters. Empty text is refused.
bool digits(std::string_view text, int &value) {
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return !text.empty();
}

// The number grammar shared by fields and imported text: [sign] digits [. digits],
// at least one digit. Writes the normalised form into out (room for text.size() + 2).
bool normalise(std::string_view text, char *out, std::size_t &length, int &integer_digits, int &fraction_digits) {
    // Examples: " +007.50" becomes "7.50" with 1 integer and 2 fraction digits, ".5" becomes "0.5"
    // with 0 and 1, and "5." becomes "5".
    text = trim(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t int_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    std::string_view whole = text.substr(int_start, i - int_start);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::size_t frac_start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        fraction = text.substr(frac_start, i - frac_start);
    }
    // Anything left over, as in "1e5" or "1 2", is refused, and so is a lone sign or point.
    if (i != text.size() || (whole.empty() && fraction.empty())) {
        return false;
    }
    while (whole.size() > 1 && whole[0] == '0') {
        whole.remove_prefix(1);
    }
    if (whole.empty()) {
        whole = "0";
    }
    // A zero loses its minus sign, so "-0.00" is written as "0.00".
    bool zero = all_of(whole, '0') && all_of(fraction, '0');
    length = 0;
    if (negative && !zero) {
        out[length++] = '-';
    }
    std::memcpy(out + length, whole.data(), whole.size());
    length += whole.size();
    if (!fraction.empty()) {
        out[length++] = '.';
        std::memcpy(out + length, fraction.data(), fraction.size());
        length += fraction.size();
    }
    // A lone zero before the point counts as no integer digits, so 0.5 reports 0 and 1.
    integer_digits = whole == "0" ? 0 : static_cast<int>(whole.size());
    fraction_digits = static_cast<int>(fraction.size());
    return true;
}

// True when `text` (trimmed) already is in the normalised form: [-]digits
// [.digits], no leading zero before another digit, not a negative zero. Most
// stored numbers are, and then need no copy.
bool canonical_number(std::string_view text, bool &integral) {
    std::size_t i = 0, n = text.size();
    if (i < n && text[i] == '-') {
        ++i;
    }
    std::size_t digits_start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    std::size_t whole = i - digits_start;
    // "007" and ".5" are refused here, not as errors: decode_field() then sends them through
    // normalise().
    if (whole == 0 || (whole > 1 && text[digits_start] == '0')) {
        return false;
    }
    bool nonzero = whole > 1 || text[digits_start] != '0';
    // Integral means written without a point, not whole in value: "12.00" gives false.
    integral = true;
    if (i < n) {
        if (text[i] != '.' || i + 1 == n) {
            return false;
        }
        ++i;
        integral = false;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            nonzero = nonzero || text[i] != '0';
            ++i;
        }
        if (i != n) {
            return false;
        }
    }
    // At least one digit was found above, so text[0] exists. "-0.0" is turned away here and loses
    // its sign in normalise().
    return nonzero || text[0] != '-';
}

}  // namespace

// Valid only for a Date value, whose text is exactly eight digits: "20240229" becomes
// "2024-02-29".
void FieldValue::iso_date(char out[11]) const {
    // decode_field() keeps the eight checked digits in `text`.
    std::memcpy(out, text.data(), 4);
    out[4] = '-';
    std::memcpy(out + 5, text.data() + 4, 2);
    out[7] = '-';
    std::memcpy(out + 8, text.data() + 6, 2);
    out[10] = '\0';
}

// The length selects the layout, YYYYMMDD or YYYY-MM-DD. The three outputs may be overwritten even
// when the result is false.
bool parse_date(std::string_view text, int &year, int &month, int &day) {
    std::string_view y, m, d;
    if (text.size() == 8) {
        y = text.substr(0, 4), m = text.substr(4, 2), d = text.substr(6, 2);
    } else if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    } else {
        return false;
    }
    if (!digits(y, year) || !digits(m, month) || !digits(d, day)) {
        return false;
    }
    // The order matters: the month range is tested before days_in() uses it as an index. 29
    // February passes for 2000 but not for 1900.
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days_in(year, month);
}

bool normalise_number(std::string_view text, std::string &normal, int &integer_digits, int &fraction_digits) {
    // Sized for the longest result first, since normalise() writes through a bare pointer, then
    // cut to the real length. After a false return the content is not a number.
    normal.resize(text.size() + 2);
    std::size_t length = 0;
    if (!normalise(text, normal.data(), length, integer_digits, fraction_digits)) {
        return false;
    }
    normal.resize(length);
    return true;
}

bool decode_field(const FieldInfo &field, std::string_view raw, FieldValue &value, std::string &why) {
    value.kind = ValueKind::Null;
    value.text = {};
    switch (field.type) {
    case 'C': {
        // Text ends at the first NUL; without one, find() returns npos and substr() keeps it all.
        // A blank field becomes empty Text, not Null.
        std::size_t nul = raw.find('\0');
        value.kind = ValueKind::Text;
        value.text = trim_right(raw.substr(0, nul));
        return true;
    }
    case 'N': {
        if (all_of(raw, ' ')) {
            return true;
        }
        std::string_view trimmed = trim(raw);
        if (canonical_number(trimmed, value.integral)) {
            value.kind = ValueKind::Number;
            value.text = trimmed;
            return true;
        }
        std::size_t length = 0;
        int whole = 0, fraction = 0;
        // The size test must come first, because normalise() does not check the room in the fixed
        // buffer.
        if (raw.size() + 2 > sizeof value.number_ ||
            !normalise(raw, value.number_, length, whole, fraction)) {
            why = "not a number: \"" + std::string(raw) + "\"";
            return false;
        }
        value.kind = ValueKind::Number;
        value.text = std::string_view(value.number_, length);
        value.integral = fraction == 0;
        return true;
    }
    case 'D': {
        if (all_of(raw, ' ') || all_of(raw, '0')) {
            return true;
        }
        // parse_date() also accepts the ten-character form, but iso_date() cuts the text at fixed
        // places in eight digits, so the size is checked here.
        if (raw.size() != 8 || !parse_date(raw, value.year, value.month, value.day)) {
            why = "not a date: \"" + std::string(raw) + "\"";
            return false;
        }
        value.kind = ValueKind::Date;
        value.text = raw;
        return true;
    }
    case 'L': {
        std::string_view flag = trim(raw);
        // A blank or "?" is an unset logical and stays Null.
        if (flag.empty() || flag == "?") {
            return true;
        }
        if (flag.size() == 1) {
            switch (flag[0]) {
            case 'T': case 't': case 'Y': case 'y':
                value.kind = ValueKind::Logical;
                value.logical = true;
                return true;
            case 'F': case 'f': case 'N': case 'n':
                value.kind = ValueKind::Logical;
                value.logical = false;
                return true;
            default:
                break;
            }
        }
        why = "not a logical value: \"" + std::string(raw) + "\"";
        return false;
    }
    case 'M':
        if (all_of(raw, ' ')) {
            return true;
        }
        value.kind = ValueKind::Memo;
        value.text = raw;
        return true;
    default:
        value.kind = ValueKind::Text;
        value.text = trim_right(raw);
        return true;
    }
}

}  // namespace vexatool
