/*
 * Produces field definitions, either from --schema items or from the values seen in a column, and
 * turns one text value into the fixed-width bytes of such a field. parse_schema and ColumnGuess
 * are the two sources of a FieldDefinition, and encode_value is where its type, width and decimals
 * are applied. A guess starts with the narrow types allowed and each value can only rule some out,
 * so definition() is meaningful once see() has had the whole column. A bad schema item ends in
 * fail(), while a value that does not fit comes back as false with a reason the caller can report.
 */
#include "schema.h"

#include "failure.h"
#include "field_value.h"

#include <vexa.h>

#include <cctype>
#include <cstring>

namespace vexatool {

namespace {

// Bounds C and N widths in both the parsed schema and the guess; a guessed column with longer text
// becomes M.
constexpr int kWidest = 254;
// The longest number text the library's conversion (vxatofld) takes.
constexpr std::size_t kLongestNumberText = 64;

// The casts matter: tolower is undefined for a negative char, which a byte above 0x7F can be.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// 1 true, 0 false, -1 not a logical word. `inferred` limits the words to the
// ones inference takes as logicals.
int logical_word(std::string_view value, bool inferred) {
    for (const char *word : {"true", "t"}) {
        if (iequals(value, word)) {
            return 1;
        }
    }
    for (const char *word : {"false", "f"}) {
        if (iequals(value, word)) {
            return 0;
        }
    }
    // Yes, y, no and n count only when the field is already known to be L. A column of Y and N is
    // therefore guessed as C 1, yet the same values are accepted for a field declared L.
    if (!inferred) {
        for (const char *word : {"yes", "y"}) {
            if (iequals(value, word)) {
                return 1;
            }
        }
        for (const char *word : {"no", "n"}) {
            if (iequals(value, word)) {
                return 0;
            }
        }
    }
    return -1;
}

// Three digits at most keep the value within 999, so the multiplication cannot overflow. Signs and
// blanks are refused, while leading zeros pass: "020" gives 20. The range itself is checked by
// parse_schema; `item` serves the message only.
int to_int(const std::string &item, std::string_view text) {
    int value = 0;
    if (text.empty() || text.size() > 3) {
        fail("", "--schema: bad number in \"" + item + "\"");
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            fail("", "--schema: bad number in \"" + item + "\"");
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string field_name(std::string_view text) {
    if (text.empty() || text.size() > 10 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return {};
    }
    std::string name;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // The test against 0x80 refuses bytes that isalnum may accept as letters in some locales.
        if (!(std::isalnum(u) || c == '_') || u >= 0x80) {
            return {};
        }
        name.push_back(static_cast<char>(std::toupper(u)));
    }
    return name;
}

std::vector<FieldDefinition> parse_schema(const std::vector<std::string> &items) {
    std::vector<FieldDefinition> fields;
    for (const std::string &item : items) {
        std::vector<std::string_view> parts;
        std::string_view rest(item);
        // Splits at each colon, so "AMT:N:12:2" gives four parts. Empty parts are kept: "AMT:N:"
        // has an empty third part, which to_int refuses. At least one part is pushed even for an
        // empty item, so parts[0] exists. The parts are views into `item` and hold no text of
        // their own.
        while (true) {
            std::size_t colon = rest.find(':');
            parts.push_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
        FieldDefinition field;
        field.name = field_name(parts[0]);
        if (field.name.empty()) {
            fail("", "--schema: \"" + std::string(parts[0]) +
                         "\" is no field name (1 to 10 letters, digits or _, a letter first)");
        }
        if (parts.size() < 2 || parts[1].size() != 1) {
            fail("", "--schema: \"" + item + "\" needs a type: NAME:C:WIDTH, NAME:N:WIDTH[:DECIMALS], NAME:D, NAME:L or NAME:M");
        }
        field.type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
        switch (field.type) {
        case 'C':
        case 'N':
            if (parts.size() < 3 || parts.size() > (field.type == 'N' ? 4u : 3u)) {
                fail("", "--schema: \"" + item + "\" needs " +
                             (field.type == 'C' ? "a width: NAME:C:WIDTH" : "a width: NAME:N:WIDTH[:DECIMALS]"));
            }
            field.width = to_int(item, parts[2]);
            // Only an N item can have a fourth part here, so a C field gets 0 decimals.
            field.decimals = parts.size() == 4 ? to_int(item, parts[3]) : 0;
            if (field.width < 1 || field.width > kWidest) {
                fail("", "--schema: \"" + item + "\": the width must be 1 to 254");
            }
            // With decimals, the field needs one digit and the point besides them: N 4 2 holds
            // "9.99", while N 3 2 is refused.
            if (field.decimals > 0 && field.width < field.decimals + 2) {
                fail("", "--schema: \"" + item + "\": a width of " + std::to_string(field.width) +
                             " leaves no room for a digit, the point and " + std::to_string(field.decimals) +
                             " decimals");
            }
            break;
        case 'D':
        case 'L':
        case 'M':
            if (parts.size() != 2) {
                fail("", "--schema: \"" + item + "\": a " + std::string(1, field.type) + " field has a fixed width");
            }
            // These fixed widths must agree with the ones ColumnGuess::definition gives, and with
            // what encode_value writes.
            field.width = field.type == 'D' ? 8 : field.type == 'L' ? 1 : 10;
            break;
        default:
            fail("", "--schema: \"" + item + "\": the type must be C, N, D, L or M");
        }
        // field_name has already made both names upper case, so "amt" and "AMT" collide.
        for (const FieldDefinition &earlier : fields) {
            if (earlier.name == field.name) {
                fail("", "--schema: the field " + field.name + " is named twice");
            }
        }
        fields.push_back(std::move(field));
    }
    if (fields.empty() || fields.size() > 128) {
        fail("", "--schema: a data file has 1 to 128 fields");
    }
    return fields;
}

void ColumnGuess::see(std::string_view value, std::size_t bytes) {
    // An empty value returns before any flag is touched, so it neither rules out a type nor counts
    // as content.
    if (value.empty()) {
        return;
    }
    any_ = true;
    // The width comes from the converted length, not value.size(): a character of several UTF-8
    // bytes may take fewer in the code page.
    longest_ = std::max(longest_, bytes);
    if (logical_ && logical_word(value, true) < 0) {
        logical_ = false;
    }
    if (date_) {
        int y, m, d;
        // Once false, date_ is not tested again, so one value that is no date settles it for the
        // column.
        date_ = value.size() == 10 && parse_date(value, y, m, d);
    }
    if (number_) {
        std::string normal;
        int whole = 0, fraction = 0;
        // A number whose normal form differs from the text would not come back as it was read. One
        // such value, for instance "007", makes the column text and so keeps its zeros.
        if (value.size() > kLongestNumberText || !normalise_number(value, normal, whole, fraction) ||
            normal != value) {
            number_ = false;
        } else {
            std::size_t point = normal.find('.');
            int integer_chars = static_cast<int>(point == std::string::npos ? normal.size() : point);
            // Both maxima are kept separately, as the widest integer part and the most decimals
            // may come from different values. A minus sign counts as an integer character.
            integer_chars_ = std::max(integer_chars_, integer_chars);
            decimals_ = std::max(decimals_, fraction);
        }
    }
}

FieldDefinition ColumnGuess::definition(const std::string &name) const {
    FieldDefinition field;
    field.name = name;
    // This test has to come first: with no values seen all three type flags are still true, and
    // the column would pass as L.
    if (!any_) {
        field.type = 'C';
        field.width = 1;
    } else if (logical_) {
        field.type = 'L';
        field.width = 1;
    } else if (date_) {
        field.type = 'D';
        field.width = 8;
    } else if (number_ && integer_chars_ + (decimals_ > 0 ? decimals_ + 1 : 0) <= kWidest) {
        field.type = 'N';
        field.decimals = decimals_;
        // After 123.4 and 5.678 the maxima are 3 and 3, giving N 7 3: three integer characters,
        // the point and three decimals.
        field.width = std::max(1, integer_chars_) + (decimals_ > 0 ? decimals_ + 1 : 0);
    } else if (longest_ <= static_cast<std::size_t>(kWidest)) {
        field.type = 'C';
        field.width = static_cast<int>(longest_);
    } else {
        field.type = 'M';
        field.width = 10;
    }
    return field;
}

bool encode_value(const FieldDefinition &field, std::string_view value, char *out, std::string &why) {
    // Blanking first gives the null form for an empty value and for "?" in an L field, and pads
    // short C text on the right. No NUL is added, so `out` needs exactly field.width bytes.
    std::memset(out, ' ', static_cast<std::size_t>(field.width));
    if (value.empty()) {
        return true;
    }
    switch (field.type) {
    case 'C':
        if (value.size() > static_cast<std::size_t>(field.width)) {
            why = "the text has " + std::to_string(value.size()) + " characters, the field holds " +
                  std::to_string(field.width);
            return false;
        }
        std::memcpy(out, value.data(), value.size());
        return true;
    case 'N': {
        std::string normal;
        int whole = 0, fraction = 0;
        if (!normalise_number(value, normal, whole, fraction)) {
            why = "\"" + std::string(value) + "\" is not a number";
            return false;
        }
        // Decimals beyond the field's are refused unless they are zeros.
        std::size_t point = normal.find('.');
        if (fraction > field.decimals) {
            // `keep` is the length up to the last decimal the field has. For "12.500" and two
            // decimals, point is 2 and keep is 5; only a zero follows, so "12.50" remains. With no
            // decimals the point goes too, and "7.0" becomes "7". A fraction above zero implies
            // that the point was found.
            std::size_t keep = point + 1 + static_cast<std::size_t>(field.decimals);
            if (normal.find_first_not_of('0', keep) != std::string::npos) {
                why = "\"" + std::string(value) + "\" has more than the field's " + std::to_string(field.decimals) +
                      " decimals";
                return false;
            }
            normal.resize(field.decimals == 0 ? point : keep);
            // The point may just have been cut off, so its old position cannot be used below.
            point = normal.find('.');
        }
        int integer_chars = static_cast<int>(point == std::string::npos ? normal.size() : point);
        // The sign takes up room as well: N 6 2 leaves three characters before the point, so "-12"
        // fits and "-123" does not.
        int room = field.decimals > 0 ? field.width - field.decimals - 1 : field.width;
        if (integer_chars > room) {
            why = "\"" + std::string(value) + "\" does not fit N " + std::to_string(field.width) + " " +
                  std::to_string(field.decimals);
            return false;
        }
        // Measured after the surplus zeros are cut, so they do not count against the limit.
        if (normal.size() > kLongestNumberText) {
            why = "\"" + std::string(value) + "\" is longer than the 64 characters a number may have";
            return false;
        }
        if (vxatofld(normal.c_str(), static_cast<int16_t>(field.width), static_cast<int16_t>(field.decimals), out) !=
            SUCCESS) {
            why = "vxatofld refuses \"" + normal + "\" (" + library_text(v_ERROR, _vexaerr) + ")";
            return false;
        }
        return true;
    }
    case 'D': {
        int y, m, d;
        if (!parse_date(value, y, m, d)) {
            why = "\"" + std::string(value) + "\" is not a date YYYY-MM-DD";
            return false;
        }
        // parse_date() keeps each part in range, so the digits are exact.
        const int parts[3] = {y, m, d};
        const int widths[3] = {4, 2, 2};
        char *at = out;
        for (int p = 0; p < 3; ++p) {
            // Digits are written from the right, which supplies the leading zeros: 2024, 3 and 5
            // become "20240305", the eight bytes of a D field.
            for (int i = widths[p] - 1, v = parts[p]; i >= 0; --i, v /= 10) {
                at[i] = static_cast<char>('0' + v % 10);
            }
            at += widths[p];
        }
        return true;
    }
    case 'L': {
        if (value == "?") {
            return true;
        }
        int word = logical_word(value, false);
        if (word < 0) {
            why = "\"" + std::string(value) + "\" is not a logical value (true/false, t/f, yes/no, y/n)";
            return false;
        }
        out[0] = word ? 'T' : 'F';
        return true;
    }
    // A memo value that is not empty ends up here; an empty one has already returned with a blank
    // field.
    default:
        why = "internal: no encoding for type " + std::string(1, field.type);
        return false;
    }
}

}  // namespace vexatool
