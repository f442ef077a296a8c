/*
 * Turns data records into index keys. An IndexKey is made either from an existing index's header
 * or from an expression and type given by the caller, and both ways refuse an expression whose
 * kind does not suit the keys. record_key() and record_keys() then evaluate it at the length
 * stored there: the first fails on a record that yields no key, the second notes the failure and
 * goes on.
 */
#include "record_keys.h"

#include <cctype>

#include "failure.h"
#include "progress.h"

namespace vexatool {

namespace {

std::unique_ptr<KeyExpression> parsed(const std::string &file, const std::string &text,
                                      const std::vector<FieldInfo> &fields) {
    std::string error;
    auto expression = KeyExpression::parse(text, fields, error);
    if (!expression) fail(file, error);
    return expression;
}

}  // namespace

IndexKey index_key_of(const std::string &index_path, const IndexHeader &header,
                      const std::vector<FieldInfo> &fields) {
    IndexKey index_key;
    index_key.expression = parsed(index_path, header.expression, fields);
    index_key.numeric = header.key_type == 1;
    // The length comes from the header and not from the expression's width, so pack rebuilds an
    // index with the key length it had.
    index_key.keylen = header.key_length;
    const KeyKind kind = index_key.expression->kind();
    // Equality means a mismatch here: numeric keys with a character expression, or character keys
    // with a numeric or date one. Numeric and date share one flag, so they are not told apart.
    if (index_key.numeric == (kind == KeyKind::Character))
        fail(index_path, std::string("the index holds ") + (index_key.numeric ? "numeric or date" : "character") +
                             " keys, but its key expression \"" + printable(header.expression) + "\" is " +
                             kind_name(kind));
    return index_key;
}

IndexKey new_index_key(const std::string &expression, const std::string &type,
                       const std::vector<FieldInfo> &fields) {
    // Case is ignored, so "n" counts as N; an empty or longer type becomes '?' and is refused
    // below.
    const char letter = type.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(type[0]))) : '?';
    // Other letters fall through to Date, but the next line rejects them before wanted is used.
    const KeyKind wanted = letter == 'C' ? KeyKind::Character : letter == 'N' ? KeyKind::Numeric : KeyKind::Date;
    if (letter != 'C' && letter != 'N' && letter != 'D') fail("", "--type must be C, N or D, not \"" + type + "\"");
    IndexKey index_key;
    index_key.expression = parsed("", expression, fields);
    const KeyKind kind = index_key.expression->kind();
    if (kind != wanted)
        fail("", "key expression \"" + expression + "\" is " + kind_name(kind) + ", but --type " + letter +
                     " asks for " + kind_name(wanted) + " keys");
    index_key.numeric = letter != 'C';
    // Date keys take the numeric length too; a character expression 120 wide is refused by the
    // check below.
    index_key.keylen = index_key.numeric ? kNumericKeyLength : index_key.expression->width();
    if (index_key.keylen < 1 || index_key.keylen > kMostKeyLength)
        fail("", "key expression \"" + expression + "\" makes keys of " + std::to_string(index_key.keylen) +
                     " characters; an index holds keys of 1 to 100");
    return index_key;
}

// data and recno serve the message alone; the key comes from the record passed in, which lets pack
// hand over its edited copy.
std::string record_key(const DataFile &data, const IndexKey &index_key, std::string_view record, int32_t recno) {
    std::string key, error;
    if (!index_key.expression->key(record, index_key.keylen, key, error))
        fail(data.path(), "record " + std::to_string(recno) + ": " + error);
    return key;
}

RecordKeys record_keys(DataFile &data, const IndexKey &index_key, const std::string &label, int32_t last) {
    // A negative or too large last means the whole file: -1 with 500 records gives 500, while 0
    // gives no keys.
    if (last < 0 || last > data.count()) last = data.count();
    RecordKeys out{KeyPairs(index_key.keylen), {}};
    out.pairs.reserve(static_cast<std::size_t>(last));
    Progress progress(label, static_cast<uint64_t>(last));
    std::string key, error;
    for (int32_t recno = 1; recno <= last; ++recno) {
        // The flag is not consulted, so records marked deleted get keys as well.
        bool deleted = false;
        const std::string_view record = data.read(recno, deleted);
        if (index_key.expression->key(record, index_key.keylen, key, error)) {
            out.pairs.add(key, recno);
        } else {
            out.failures.push_back({recno, error});
            error.clear();
        }
        progress.advance();
    }
    progress.finish();
    return out;
}

}  // namespace vexatool
