// Key expressions: the small part of the dBASE expression language that index
// keys were written in, evaluated against data records so an index can be
// built from its data or checked against it.
//
// Accepted: field names (C, N and D fields), `+` between character
// expressions, and UPPER, LOWER, TRIM, LTRIM, SUBSTR, LEFT, RIGHT, STR, DTOS,
// DTOC and VAL, with whole numbers written out where a function takes a
// position, a length or decimals.  Names are case-insensitive.  Anything else
// is refused with a message that quotes the expression: a key evaluated by a
// guess would make a check report false faults or a rebuild a wrong index.
#ifndef VEXA_TOOL_KEY_EXPRESSION_H
#define VEXA_TOOL_KEY_EXPRESSION_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.h"

namespace vexatool {

// What an expression yields, and so which keys it can make.
enum class KeyKind { Character, Numeric, Date };

// "character", "numeric", "date".
const char *kind_name(KeyKind kind);

class KeyExpression {
public:
    // Parses `text` against the data file's fields.  On failure returns null
    // and sets `error` to a line that quotes the expression; `missing_field`,
    // when given, tells whether the failure is a field name the data file
    // lacks (an index of another file) rather than the expression itself.
    static std::unique_ptr<KeyExpression> parse(std::string_view text, std::span<const FieldInfo> fields,
                                                std::string &error, bool *missing_field = nullptr);

    ~KeyExpression();
    KeyExpression(const KeyExpression &) = delete;
    KeyExpression &operator=(const KeyExpression &) = delete;

    const std::string &text() const { return text_; }
    KeyKind kind() const;
    // The width a character expression has at most: the key length a new
    // character index over it gets.  0 for numeric and date expressions.
    int width() const;

    // Makes the key of one record for an index of `keylen` bytes: a character
    // result blank-padded or cut to keylen; a number, or a date as its Julian
    // day number (0 for a blank date), as the 8-byte key vxatokey makes.
    // `record` is the record's data without its deletion flag.  False, with
    // `error`, when a field does not hold what its type says (a date field
    // holding no date).
    bool key(std::span<const char> record, int keylen, std::string &out, std::string &error) const;

    struct Node;

private:
    KeyExpression(std::string text, std::unique_ptr<Node> root);
    std::string text_;
    std::unique_ptr<Node> root_;
};

}  // namespace vexatool

#endif
