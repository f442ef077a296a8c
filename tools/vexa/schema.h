// The fields of a data file to be written by `vexa import`: given on the
// command line (--schema NAME:C:20,AMT:N:12:2,DAY:D,OK:L,NOTE:M) or inferred
// from the values, and the conversion of one text value into a field's bytes.
//
// Inference picks, per column, the narrowest type that holds every value
// exactly: L when every value is true/false/t/f (any case); D when every value
// is a date YYYY-MM-DD; N when every value is a number written as export
// writes numbers (no '+', no leading zeros, digits on both sides of a point),
// with the widest integer part and the most decimals seen; otherwise C as wide
// as the longest value, or M when that is longer than 254 bytes. Empty values
// are null and fit every type; a column with nothing but empty values is C 1.
#ifndef VEXA_TOOL_SCHEMA_H
#define VEXA_TOOL_SCHEMA_H

#include <string>
#include <string_view>
#include <vector>

namespace vexatool {

struct FieldDefinition {
    std::string name;  // upper case, at most 10 characters
    char type = 'C';
    int width = 0;
    int decimals = 0;
};

// Parses the --schema items ("NAME:C:20"); throws Failure quoting a bad item.
std::vector<FieldDefinition> parse_schema(const std::vector<std::string> &items);

// A valid field name: 1 to 10 characters, a letter first, then letters,
// digits or '_'. Returns the upper-case form, or an empty string.
std::string field_name(std::string_view text);

// Accumulates what one column's values allow.
class ColumnGuess {
public:
    // `value` is the text as read (UTF-8), `bytes` its length once converted
    // to the file's code page.
    void see(std::string_view value, std::size_t bytes);
    FieldDefinition definition(const std::string &name) const;

private:
    bool any_ = false;
    bool logical_ = true, date_ = true, number_ = true;
    int integer_chars_ = 0;  // sign included
    int decimals_ = 0;
    std::size_t longest_ = 0;
};

// Writes a value (already in the file's code page) into its field bytes
// (field.width bytes at `out`). An empty value writes the field's blank form.
// Returns false, with the reason in `why`, for a value the field cannot hold
// exactly: text longer than the width, a number with more digits than the
// field has room for, an impossible date, a word that is no logical value.
// Memo fields are not handled here (their field is the memo's block number).
bool encode_value(const FieldDefinition &field, std::string_view value, char *out, std::string &why);

}  // namespace vexatool

#endif
