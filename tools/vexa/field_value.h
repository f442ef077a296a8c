// What the bytes of one field of a data record mean, by field type.
//
// decode_field() turns the raw bytes of a field (as DataFile::read() hands
// them out) into a typed value without allocating; the exporters and the
// checker share it so that every command reads a field the same way:
//
//   C  text: the bytes up to the first NUL, trailing blanks dropped (still in
//      the file's code page; convert with Transcoder, encoding.h). Blank: "".
//   N  number: blanks only is Null; otherwise an optional sign, digits, an
//      optional point and digits ("12.50", "-.5", "+3"), stored in a
//      normalised form every output accepts: no '+', no leading zeros, a 0
//      before a leading point, no trailing point ("-0.5", "3"). Anything else
//      ("***", "1e5", "12 3") is refused.
//   D  date YYYYMMDD of a real calendar day; blanks or all zeros are Null.
//   L  logical: T t Y y true, F f N n false, ? or blank Null; other bytes refused.
//   M  memo: blanks only is Null; otherwise kind Memo with `text` the raw
//      10-byte field, for MemoFile::read() (data_file.h).
//   any other type letter: kind Text with the raw bytes, trailing blanks dropped.
#ifndef VEXA_TOOL_FIELD_VALUE_H
#define VEXA_TOOL_FIELD_VALUE_H

#include "data_file.h"

#include <string>
#include <string_view>

namespace vexatool {

enum class ValueKind { Null, Text, Number, Date, Logical, Memo };

struct FieldValue {
    ValueKind kind = ValueKind::Null;
    // Text: the bytes; Number: the normalised number; Date: the 8 digits
    // YYYYMMDD; Memo: the raw field.
    // Points into the record or into `number_`: valid while both live.
    std::string_view text;
    bool logical = false;   // Logical
    bool integral = false;  // Number: no digits after the point
    int year = 0, month = 0, day = 0;  // Date

    // "YYYY-MM-DD" of a Date, written to out (11 bytes with the NUL).
    void iso_date(char out[11]) const;

    char number_[260];
};

// Decodes `raw` (exactly field.width bytes). Returns false, with the reason in
// `why`, for content the field's type does not allow.
bool decode_field(const FieldInfo &field, std::string_view raw, FieldValue &value, std::string &why);

// Parses number text as decode_field does for N fields (blanks around it
// allowed). On success writes the normalised form to `normal` and returns
// true; `integer_digits` and `fraction_digits` count the digits kept.
bool normalise_number(std::string_view text, std::string &normal, int &integer_digits, int &fraction_digits);

// Parses "YYYYMMDD" or "YYYY-MM-DD" of a real calendar day (year 1 to 9999).
bool parse_date(std::string_view text, int &year, int &month, int &day);

}  // namespace vexatool

#endif
