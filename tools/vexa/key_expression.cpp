// Parsing and evaluating key expressions.  The parser builds a small tree of
// nodes, each knowing what it yields and how wide a character result can be;
// evaluation walks that tree once per record.
#include "key_expression.h"

#include "index_keys.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

namespace vexatool {

const char *kind_name(KeyKind kind) {
    switch (kind) {
    case KeyKind::Character: return "character";
    case KeyKind::Numeric: return "numeric";
    case KeyKind::Date: return "date";
    }
    return "?";
}

// Op decides which of the other members mean anything. The parser has checked kinds and argument
// counts by the time a node exists in a finished tree, so evaluate() relies on them without
// looking again.
struct KeyExpression::Node {
    enum class Op { Field, Concat, Upper, Lower, Trim, Ltrim, Substr, Left, Right, Str, Dtos, Dtoc, Val };
    Op op = Op::Field;
    KeyKind kind = KeyKind::Character;
    // An upper bound worked out while parsing, not the length of one result: TRIM may yield less.
    // It stays 0 for numeric and date nodes.
    int width = 0;  // most characters of a character result
    // A field: where it lies in the record and what it is called.
    std::string name;
    std::size_t offset = 0;
    int field_width = 0;
    // The whole numbers written out: SUBSTR's start and length (-1: to the
    // end), LEFT's and RIGHT's length, STR's length and decimals.
    int first = 0;
    int second = 0;
    // Empty for a field, two or more operands in order for Concat, exactly one expression for a
    // function; written-out numbers go to first and second instead.
    std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = KeyExpression::Node;
using Op = Node::Op;

// What one node yields for one record: text for character results, a number
// for numeric ones, and for dates both the YYYYMMDD text and the day number.
struct Value {
    std::string text;
    double number = 0;
    bool blank = false;  // a date field of blanks
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The name a function is known by, the kinds it takes and what it yields.
struct Function {
    const char *name;
    // The argument's kind and the result's width are not in the table; Parser::call() derives both
    // from the op.
    Op op;
};
constexpr Function kFunctions[] = {
    {"UPPER", Op::Upper}, {"LOWER", Op::Lower}, {"TRIM", Op::Trim}, {"LTRIM", Op::Ltrim},
    {"SUBSTR", Op::Substr}, {"LEFT", Op::Left}, {"RIGHT", Op::Right}, {"STR", Op::Str},
    {"DTOS", Op::Dtos}, {"DTOC", Op::Dtoc}, {"VAL", Op::Val},
};
// Quoted in the message about an unknown function. It is not generated from kFunctions, so a
// function added there has to be added here too.
constexpr const char *kFunctionList = "UPPER, LOWER, TRIM, LTRIM, SUBSTR, LEFT, RIGHT, STR, DTOS, DTOC, VAL";

// Widths no field can reach; a written-out number above it is a typing error.
constexpr int kLargestNumber = 254;
// vxkeytoa takes 0 to 59 decimals; STR's results stay far below that.
constexpr int kMostDecimals = 15;

// Recursive descent: sum() calls term(), which calls field() or call(), and call() comes back to
// sum() for its argument. A null return means failure and is passed straight up. The parser holds
// only views of the text and the fields, so both must outlive it.
class Parser {
public:
    Parser(std::string_view text, std::span<const FieldInfo> fields) : text_(text), fields_(fields) {}

    std::unique_ptr<Node> run(std::string &error) {
        auto root = sum();
        // sum() stops at the first thing it cannot use, so leftovers are caught here: "UPPER(NAME)
        // X" parses up to the bracket and then fails on "X" at column 13.
        if (root && !at_end()) fail("unexpected " + describe_here() + " after a complete expression");
        if (!error_.empty()) {
            error = "key expression \"" + printable(text_) + "\": " + error_;
            return nullptr;
        }
        return root;
    }

    bool missing_field() const { return missing_field_; }

private:
    bool at_end() {
        skip_blanks();
        return pos_ >= text_.size();
    }
    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    // Moves pos_ past blanks before looking, so after a match the caller can step over the
    // character with a plain ++pos_. The end of the text reads as '\0'.
    char peek() {
        skip_blanks();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    std::string describe_here() {
        if (at_end()) return "end";
        return "\"" + printable(text_.substr(pos_, 1)) + "\" at column " + std::to_string(pos_ + 1);
    }
    // Keeps the first message, which is the one nearest the cause. The nullptr_t result converts
    // to a null node, so callers can report and return in one statement.
    std::nullptr_t fail(const std::string &what) {
        if (error_.empty()) error_ = what;
        return nullptr;
    }
    bool expect(char c) {
        if (peek() == c) {
            ++pos_;
            return true;
        }
        fail(std::string("expected \"") + c + "\" but found " + describe_here());
        return false;
    }

    // The cast matters for bytes above 0x7F: where char is signed they are negative, and the
    // cctype functions are undefined for such values.
    static bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
    static bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

    // term { "+" term }: only character terms may be joined.
    std::unique_ptr<Node> sum() {
        auto left = term();
        if (!left) return nullptr;
        // A lone term is returned without a Concat around it, which is what lets a numeric or date
        // field be a whole key.
        if (peek() != '+') return left;
        auto joined = std::make_unique<Node>();
        joined->op = Op::Concat;
        joined->kind = KeyKind::Character;
        // Read before left is moved into args further down; afterwards the pointer is null.
        joined->width = left->width;
        if (left->kind != KeyKind::Character)
            return fail("\"+\" joins character expressions only, and its left side is " +
                        std::string(kind_name(left->kind)));
        joined->args.push_back(std::move(left));
        while (peek() == '+') {
            ++pos_;
            auto right = term();
            if (!right) return nullptr;
            if (right->kind != KeyKind::Character)
                return fail("\"+\" joins character expressions only, and its right side is " +
                            std::string(kind_name(right->kind)));
            // Operands join one flat node, so A+B+C is a single Concat with three args. Fields of
            // 10, 5 and 3 characters give it a width of 18.
            joined->width += right->width;
            joined->args.push_back(std::move(right));
        }
        return joined;
    }

    std::unique_ptr<Node> term() {
        const char c = peek();
        if (c == '\0') return fail("an expression is missing at the end");
        // Tested before name_start() so that a constant gets a message of its own instead of a
        // bare "unexpected".
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '-')
            return fail("a constant at column " + std::to_string(pos_ + 1) +
                        " (only the lengths, positions and decimals of functions are written out)");
        if (!name_start(c)) return fail("unexpected " + describe_here());
        const std::size_t start = pos_;
        while (pos_ < text_.size() && name_char(text_[pos_])) ++pos_;
        // Uppercased once here, so call() can compare with the table directly and field() needs to
        // convert only the data file's names.
        const std::string name = upper(text_.substr(start, pos_ - start));
        // Only a following bracket makes a name a function, so a field called LEFT can still be
        // used as a field. Blanks before the bracket are allowed, because peek() skips them.
        if (peek() == '(') return call(name);
        if (peek() == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>')
            return fail("\"->\" (fields of another work area) is not supported");
        return field(name);
    }

    std::unique_ptr<Node> field(const std::string &name) {
        for (const FieldInfo &f : fields_) {
            // The first field with a matching name wins.
            if (upper(f.name) != name) continue;
            auto node = std::make_unique<Node>();
            node->op = Op::Field;
            node->name = name;
            node->offset = f.offset;
            node->field_width = f.width;
            switch (f.type) {
            case 'C': node->kind = KeyKind::Character; node->width = f.width; break;
            case 'N': node->kind = KeyKind::Numeric; break;
            case 'D': node->kind = KeyKind::Date; break;
            default:
                return fail("field " + name + " is of type " + std::string(1, f.type) +
                            "; keys are made of character (C), numeric (N) and date (D) fields");
            }
            return node;
        }
        // Set only while no other error is recorded, so the flag describes the same failure as the
        // message.
        if (error_.empty()) missing_field_ = true;
        return fail("no field named " + name + " in the data file");
    }

    // A whole number written out, as a function's position, length or decimals.
    bool number(const char *what, int least, int &out) {
        // A minus sign is no digit, so negative numbers are refused here. out is written only on
        // success.
        const char c = peek();
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            fail(std::string("the ") + what + " must be a whole number written out, found " + describe_here());
            return false;
        }
        long value = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            value = value * 10 + (text_[pos_] - '0');
            // Checked after each digit, so a long run of digits cannot overflow: value never
            // exceeds 254 * 10 + 9 before the loop gives up.
            if (value > kLargestNumber) {
                fail(std::string("the ") + what + " is above " + std::to_string(kLargestNumber));
                return false;
            }
            ++pos_;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            fail(std::string("the ") + what + " must be a whole number");
            return false;
        }
        if (value < least) {
            fail(std::string("the ") + what + " must be at least " + std::to_string(least));
            return false;
        }
        out = static_cast<int>(value);
        return true;
    }

    std::unique_ptr<Node> argument(KeyKind wanted, const std::string &function) {
        // Starting again at sum() lets an argument be a concatenation or another call, as in
        // UPPER(TRIM(A)+B).
        auto arg = sum();
        if (!arg) return nullptr;
        if (arg->kind != wanted)
            return fail(function + " takes a " + kind_name(wanted) + " expression, not a " + kind_name(arg->kind) +
                        " one");
        return arg;
    }

    std::unique_ptr<Node> call(const std::string &name) {
        const Function *function = nullptr;
        for (const Function &f : kFunctions)
            if (name == f.name) function = &f;
        if (function == nullptr) return fail(name + "() is not one of the functions keys use (" + kFunctionList + ")");
        // term() has already peeked at the bracket, so pos_ stands exactly on it.
        ++pos_;  // "("
        auto node = std::make_unique<Node>();
        node->op = function->op;
        const Op op = function->op;
        const KeyKind wanted = op == Op::Str ? KeyKind::Numeric
                               : op == Op::Dtos || op == Op::Dtoc ? KeyKind::Date
                                                                  : KeyKind::Character;
        auto arg = argument(wanted, name);
        if (!arg) return nullptr;
        // Taken before arg is moved into the node, since the width calculations below still need
        // it.
        const int w = arg->width;
        node->args.push_back(std::move(arg));
        // Holds for each function but VAL, whose case changes it to numeric.
        node->kind = KeyKind::Character;
        switch (op) {
        case Op::Upper:
        case Op::Lower:
        case Op::Trim:
        // Trimming may remove nothing, so the argument's full width remains the bound.
        case Op::Ltrim: node->width = w; break;
        case Op::Substr:
            if (!expect(',') || !number("start of SUBSTR", 1, node->first)) return nullptr;
            node->second = -1;
            if (peek() == ',') {
                ++pos_;
                if (!number("length of SUBSTR", 0, node->second)) return nullptr;
            }
            // Start 4 on 10 characters leaves 10 - 4 + 1 = 7, and a length of 3 then cuts that to
            // 3. A start of 12 would come out as -1, which max turns into 0.
            node->width = std::max(0, w - node->first + 1);
            if (node->second >= 0) node->width = std::min(node->width, node->second);
            break;
        case Op::Left:
        case Op::Right:
            if (!expect(',') || !number(op == Op::Left ? "length of LEFT" : "length of RIGHT", 0, node->first))
                return nullptr;
            node->width = std::min(w, node->first);
            break;
        case Op::Str:
            // STR with one argument gives 10 characters and no decimals; decimals can be written
            // only after a length.
            node->first = 10;
            node->second = 0;
            if (peek() == ',') {
                ++pos_;
                if (!number("length of STR", 1, node->first)) return nullptr;
                if (peek() == ',') {
                    ++pos_;
                    if (!number("decimals of STR", 0, node->second)) return nullptr;
                    if (node->second > kMostDecimals) return fail("STR takes at most 15 decimals");
                }
            }
            // Exact rather than a bound, as number_text() pads or fills with asterisks to this
            // length.
            node->width = node->first;
            break;
        case Op::Dtos:
        // YYYYMMDD and MM/DD/YY are both 8 characters long.
        case Op::Dtoc: node->width = 8; break;
        case Op::Val: node->kind = KeyKind::Numeric; break;
        default: break;
        }
        // A surplus argument also ends up here, reported as a comma where the bracket was
        // expected.
        if (!expect(')')) return nullptr;
        return node;
    }

    std::string_view text_;
    std::span<const FieldInfo> fields_;
    std::size_t pos_ = 0;
    std::string error_;
    bool missing_field_ = false;  // the first failure is a name no field has
};

// The number vxatokey makes of a text, or its day number when it is a date
// (false when it is not one).
bool library_key(std::string_view text, bool date, double &out) {
    char ascii[kLargestNumber + 2];
    // Leaves room for the terminator: at most 255 characters are copied into the 256-byte buffer,
    // and longer text is cut.
    const std::size_t n = std::min(text.size(), sizeof ascii - 1);
    std::memcpy(ascii, text.data(), n);
    ascii[n] = '\0';
    // The first byte tells vxatokey which type to make; the finished key then takes its place.
    char key[8] = {date ? 'D' : 'N'};
    if (vxatokey(ascii, key) != SUCCESS) return false;
    uint64_t bits = 0;
    // The key holds the double with its lowest byte first. Building it by shifts gives the same
    // number whatever the byte order of the machine.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(key[i]);
    out = std::bit_cast<double>(bits);
    return true;
}

// True for an empty view as well.
bool all_blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

// STR(): the number with `decimals` places as vxkeytoa writes it, right-
// aligned in `width`; asterisks when it does not fit, as dBASE shows them.
std::string number_text(double value, int width, int decimals) {
    uint8_t key[8];
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8) key[i] = static_cast<uint8_t>(bits & 0xFF);
    // As with vxatokey, the buffer carries the request in, decimals first and then the type, and
    // the text out.
    char ascii[160] = {static_cast<char>(decimals), 'N'};
    vxkeytoa(reinterpret_cast<const char *>(key), ascii);
    const std::string text(ascii);
    // If vxkeytoa writes "1234", width 6 gives two blanks and the digits, while width 3 gives
    // "***". Without this test the subtraction below would wrap around.
    if (static_cast<int>(text.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// Fills the parts of out that belong to the node's kind. On false, error is set and out must not
// be used.
bool evaluate(const Node &node, std::span<const char> record, Value &out, std::string &error) {
    switch (node.op) {
    case Op::Field: {
        // The fields come from the file's description and the record from the caller, so a record
        // shorter than described is refused before anything is read from it.
        if (node.offset + static_cast<std::size_t>(node.field_width) > record.size()) {
            error = "field " + node.name + " lies beyond the record";
            return false;
        }
        const std::string_view raw(record.data() + node.offset, static_cast<std::size_t>(node.field_width));
        out.blank = false;
        if (node.kind == KeyKind::Character) {
            // Trailing blanks are kept, so in a concatenation the next operand starts at a fixed
            // column unless TRIM is used.
            out.text.assign(raw);
        } else if (node.kind == KeyKind::Numeric) {
            // The result is ignored: text vxatokey refuses leaves number at the 0 a new Value
            // starts with.
            library_key(raw, false, out.number);
        } else if (all_blank(raw)) {
            // A blank date is valid. Its eight blanks keep DTOS at full width.
            out.blank = true;
            out.number = 0;
            out.text.assign(8, ' ');
        } else {
            if (raw.size() < 8 || !library_key(raw, true, out.number)) {
                error = "field " + node.name + " holds \"" + printable(raw) + "\", which is no date";
                return false;
            }
            out.text.assign(raw.substr(0, 8));
        }
        return true;
    }
    case Op::Concat: {
        std::string joined;
        Value part;
        for (const auto &arg : node.args) {
            if (!evaluate(*arg, record, part, error)) return false;
            joined += part.text;
        }
        out.text = std::move(joined);
        return true;
    }
    default: break;
    }
    Value arg;
    if (!evaluate(*node.args.front(), record, arg, error)) return false;
    std::string &s = arg.text;
    switch (node.op) {
    case Op::Upper:
        // Plain ASCII ranges instead of toupper(), so the key does not depend on the locale and
        // bytes above 0x7F stay as they are.
        for (char &c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out.text = std::move(s);
        break;
    case Op::Lower:
        for (char &c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.text = std::move(s);
        break;
    case Op::Trim: {
        const std::size_t end = s.find_last_not_of(' ');
        // With nothing but blanks find_last_not_of gives npos, and the result is empty.
        s.resize(end == std::string::npos ? 0 : end + 1);
        out.text = std::move(s);
        break;
    }
    case Op::Ltrim: {
        const std::size_t begin = s.find_first_not_of(' ');
        out.text = begin == std::string::npos ? std::string() : s.substr(begin);
        break;
    }
    case Op::Substr: {
        // Positions count from 1: SUBSTR of "ABCDEF" with 3 and 2 starts at index 2 and yields
        // "CD". The start can lie past a trimmed argument's end, where substr() would throw, hence
        // the test below.
        const std::size_t start = static_cast<std::size_t>(node.first - 1);
        out.text = start >= s.size() ? std::string()
                   : node.second < 0 ? s.substr(start)
                                     : s.substr(start, static_cast<std::size_t>(node.second));
        break;
    }
    case Op::Left: out.text = s.substr(0, std::min(s.size(), static_cast<std::size_t>(node.first))); break;
    case Op::Right: {
        // Limited to the size so that the subtraction cannot wrap: the last 2 of "ABCDE" start at
        // index 3, giving "DE".
        const std::size_t n = std::min(s.size(), static_cast<std::size_t>(node.first));
        out.text = s.substr(s.size() - n);
        break;
    }
    case Op::Str: out.text = number_text(arg.number, node.first, node.second); break;
    // A date's text is already YYYYMMDD, or eight blanks.
    case Op::Dtos: out.text = std::move(s); break;
    // 19870304 becomes 03/04/87. The century is lost, and such keys sort by month first.
    case Op::Dtoc:
        // MM/DD/YY, the American form dBASE shows dates in by default.
        out.text = arg.blank ? std::string("  /  /  ")
                             : s.substr(4, 2) + "/" + s.substr(6, 2) + "/" + s.substr(2, 2);
        break;
    // As for numeric fields, text that cannot be converted counts as 0.
    case Op::Val: library_key(s, false, out.number); break;
    default: break;
    }
    return true;
}

}  // namespace

KeyExpression::KeyExpression(std::string text, std::unique_ptr<Node> root)
    : text_(std::move(text)), root_(std::move(root)) {}

// Defined here because the header only declares Node, and unique_ptr needs the complete type to
// delete it.
KeyExpression::~KeyExpression() = default;

std::unique_ptr<KeyExpression> KeyExpression::parse(std::string_view text, std::span<const FieldInfo> fields,
                                                    std::string &error, bool *missing_field) {
    Parser parser(text, fields);
    auto root = parser.run(error);
    // Written on success too, as false, so the caller need not set it beforehand.
    if (missing_field != nullptr) *missing_field = !root && parser.missing_field();
    if (!root) return nullptr;
    // The constructor is private, which puts it out of make_unique's reach.
    return std::unique_ptr<KeyExpression>(new KeyExpression(std::string(text), std::move(root)));
}

KeyKind KeyExpression::kind() const { return root_->kind; }

int KeyExpression::width() const { return root_->kind == KeyKind::Character ? root_->width : 0; }

bool KeyExpression::key(std::span<const char> record, int keylen, std::string &out, std::string &error) const {
    Value value;
    if (!evaluate(*root_, record, value, error)) return false;
    if (root_->kind == KeyKind::Character) {
        out = std::move(value.text);
        // With keylen 4, "AB" gains two blanks and "ABCDE" loses its last letter.
        out.resize(static_cast<std::size_t>(keylen), ' ');
        return true;
    }
    auto bits = std::bit_cast<uint64_t>(value.number);
    out.resize(8);
    // Lowest byte first, the order library_key() reads. keylen plays no part for numbers and
    // dates, whose keys have 8 bytes.
    for (int i = 0; i < 8; ++i, bits >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xFF);
    return true;
}

}  // namespace vexatool
