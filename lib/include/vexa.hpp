// vexa.hpp - the C++20 layer over vexa.h.
//
// Header-only: every call below is a call of the C library, wrapped so that
//   - open files are owned by handles that close themselves (DataFile,
//     IndexFile, MemoFile: movable, not copyable; close() reports, the
//     destructor closes quietly);
//   - a failure is thrown as vexa::Error, carrying the status, the detail
//     (_vexaerr) and the system's errno (_vexaoserr) of the failed call;
//   - records are read and written by field name and type through the
//     library's own field conversions (vxfldtoa, vxatofld, vxstrcpy);
//   - keys are built for the index they are used with, so a short text key is
//     padded to the key length and never over-read;
//   - an index is walked in key order with range-for.
//
// Outcomes that are answers rather than failures (a key that is not in the
// index, the end of the index) come back as std::optional or bool.  A wrong
// field name throws std::out_of_range, a value of the wrong kind for a field
// or key std::invalid_argument: those are mistakes in the calling code, not
// states of a file.
//
// The library is single-threaded: these classes add no locking, and two
// threads must not use the library at the same time.  Like the C calls, each
// kind of handle is limited to 10 open files at once.
#ifndef VEXA_HPP
#define VEXA_HPP

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa.h"

namespace vexa {

// ---------------------------------------------------------------- errors

// A failed library call: status() is the status it returned, detail() the
// detail number it left in _vexaerr, os_error() the errno it left in
// _vexaoserr (0 when no system call failed).  what() is vxstrerror's
// sentence, followed by the system's reason when there is one.
class Error : public std::runtime_error {
public:
    Error(int16_t status, int16_t detail, int os_error)
        : std::runtime_error(message(status, detail, os_error)), status_(status), detail_(detail),
          os_error_(os_error) {}

    // The failure the last library call left behind.
    static Error last(int16_t status) { return Error(status, _vexaerr, _vexaoserr); }

    int16_t status() const noexcept { return status_; }
    int16_t detail() const noexcept { return detail_; }
    int os_error() const noexcept { return os_error_; }

private:
    static std::string message(int16_t status, int16_t detail, int os_error) {
        std::string text = vxstrerror(status, detail);
        if (os_error != 0) {
            text += " (";
            text += std::strerror(os_error);
            text += ")";
        }
        return text;
    }

    int16_t status_;
    int16_t detail_;
    int os_error_;
};

namespace detail {

// Throws the failure of a call that did not return SUCCESS.
inline void check(int16_t status) {
    if (status != SUCCESS) throw Error::last(status);
}

// The C calls take NUL-terminated names and texts.
inline std::string terminated(std::string_view text) { return std::string(text); }

inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        const auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (upper(x) != upper(y)) return false;
    }
    return true;
}

inline std::string_view trim_right(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

// YYYYMMDD, the form of date fields and of the key conversions' dates.
inline std::string date_text(std::chrono::year_month_day day) {
    const int year = static_cast<int>(day.year());
    if (!day.ok() || year < 1 || year > 9999)
        throw std::invalid_argument("vexa: a date must be valid and within the years 1 to 9999");
    char text[9];
    const unsigned parts[] = {static_cast<unsigned>(year), static_cast<unsigned>(day.month()),
                              static_cast<unsigned>(day.day())};
    std::snprintf(text, sizeof text, "%04u%02u%02u", parts[0], parts[1], parts[2]);
    return std::string(text, 8);
}

inline std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
    if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    const std::chrono::year_month_day day{std::chrono::year{number(0, 4)},
                                          std::chrono::month{static_cast<unsigned>(number(4, 2))},
                                          std::chrono::day{static_cast<unsigned>(number(6, 2))}};
    if (!day.ok()) return std::nullopt;
    return day;
}

}  // namespace detail

// ---------------------------------------------------------------- fields

enum class FieldType : char { text = 'C', number = 'N', date = 'D', logical = 'L', memo = 'M' };

// A field of a data file: as given to DataFile::create (offset unused), and
// as a DataFile reports it (offset: where its bytes start in a record, which
// is the record without its deletion flag).
struct Field {
    std::string name;
    FieldType type = FieldType::text;
    int width = 0;
    int decimals = 0;
    std::size_t offset = 0;

    static Field text(std::string_view name, int width) { return {std::string(name), FieldType::text, width, 0}; }
    static Field number(std::string_view name, int width, int decimals = 0) {
        return {std::string(name), FieldType::number, width, decimals};
    }
    static Field date(std::string_view name) { return {std::string(name), FieldType::date, 8, 0}; }
    static Field logical(std::string_view name) { return {std::string(name), FieldType::logical, 1, 0}; }
    static Field memo(std::string_view name) { return {std::string(name), FieldType::memo, 10, 0}; }
};

using Fields = std::vector<Field>;

class MemoFile;

// One record of a data file: its bytes (the deletion flag apart) and the
// fields that name them.  A Record is a value: changing it changes nothing
// on disk until it is written with DataFile::append, insert or update.
class Record {
public:
    // A record of these fields from its bytes, which must cover every field.
    Record(std::shared_ptr<const Fields> fields, std::string bytes, bool deleted = false)
        : fields_(std::move(fields)), bytes_(std::move(bytes)), deleted_(deleted) {
        if (!fields_) throw std::invalid_argument("vexa: a record needs its fields");
        for (const Field &f : *fields_)
            if (f.width < 0 || f.offset + static_cast<std::size_t>(f.width) > bytes_.size())
                throw std::invalid_argument("vexa: record bytes shorter than its fields");
    }

    // Whether the record carries the deletion mark (vxdelete).
    bool deleted() const noexcept { return deleted_; }
    const Fields &fields() const noexcept { return *fields_; }
    // The record's bytes as the file holds them, flag apart.
    std::string_view bytes() const noexcept { return bytes_; }
    std::span<char> bytes() noexcept { return bytes_; }

    // The field's bytes without their trailing blanks (any type).
    std::string text(std::string_view name) const { return std::string(detail::trim_right(raw(name))); }

    // A numeric field as the library reads it (vxfldtoa); nullopt when blank.
    std::optional<double> number(std::string_view name) const {
        const std::optional<std::string> text = number_text(name);
        if (!text || text->empty()) return std::nullopt;
        double value = 0;
        const char *begin = text->data() + (text->front() == '+' ? 1 : 0);
        const auto [end, error] = std::from_chars(begin, text->data() + text->size(), value);
        if (error != std::errc{} || end != text->data() + text->size())
            throw std::invalid_argument("vexa: field " + std::string(name) + " holds no number");
        return value;
    }

    // A numeric field's text as vxfldtoa gives it (left-aligned, no blanks);
    // nullopt when the field is blank.
    std::optional<std::string> number_text(std::string_view name) const {
        const Field &f = field(name, FieldType::number);
        std::string out(static_cast<std::size_t>(f.width) + 1, '\0');
        if (vxfldtoa(bytes_.data() + f.offset, static_cast<int16_t>(f.width), out.data()) != SUCCESS)
            return std::nullopt;
        out.resize(std::strlen(out.c_str()));
        return out;
    }

    // A date field; nullopt when blank or not a date.
    std::optional<std::chrono::year_month_day> date(std::string_view name) const {
        const Field &f = field(name, FieldType::date);
        return detail::parse_date(std::string_view(bytes_).substr(f.offset, 8));
    }

    // A logical field: T, t, Y, y are true, F, f, N, n false, anything else
    // (a blank, '?') unknown.
    std::optional<bool> logical(std::string_view name) const {
        const Field &f = field(name, FieldType::logical);
        switch (bytes_[f.offset]) {
        case 'T': case 't': case 'Y': case 'y': return true;
        case 'F': case 'f': case 'N': case 'n': return false;
        default: return std::nullopt;
        }
    }

    // The 10 bytes of a memo field, which name its memo in the memo file.
    std::string_view memo_field(std::string_view name) const {
        const Field &f = field(name, FieldType::memo);
        return std::string_view(bytes_).substr(f.offset, 10);
    }
    // Whether the memo field names a memo (ten blanks mean none).
    bool has_memo(std::string_view name) const {
        return detail::trim_right(memo_field(name)).find_first_not_of(' ') != std::string_view::npos;
    }
    // The memo the field names, read from memos; "" when the field is blank.
    inline std::string memo(std::string_view name, MemoFile &memos) const;

    // A text field, left-aligned and blank-padded (vxstrcpy); a longer text
    // is refused rather than cut.
    Record &set_text(std::string_view name, std::string_view value) {
        const Field &f = field(name);
        if (value.size() > static_cast<std::size_t>(f.width))
            throw std::invalid_argument("vexa: text too long for field " + f.name);
        const std::string source = detail::terminated(value);
        vxstrcpy(bytes_.data() + f.offset, 'L', static_cast<int16_t>(f.width), source.c_str());
        return *this;
    }

    // A numeric field from a number, written with the field's decimals
    // (vxatofld); a number the field cannot hold throws vexa::Error.
    Record &set_number(std::string_view name, double value) {
        const Field &f = field(name, FieldType::number);
        char text[400];
        const auto [end, error] = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed,
                                                f.decimals);
        if (error != std::errc{}) throw std::invalid_argument("vexa: number cannot be written as text");
        *end = '\0';
        return put_number(f, text);
    }
    // A numeric field from its text, as vxatofld accepts it ("-12.5", "+3").
    Record &set_number(std::string_view name, std::string_view text) {
        return put_number(field(name, FieldType::number), detail::terminated(text).c_str());
    }

    Record &set_date(std::string_view name, std::chrono::year_month_day value) {
        const Field &f = field(name, FieldType::date);
        std::memcpy(bytes_.data() + f.offset, detail::date_text(value).data(), 8);
        return *this;
    }
    Record &set_logical(std::string_view name, std::optional<bool> value) {
        const Field &f = field(name, FieldType::logical);
        bytes_[f.offset] = value ? (*value ? 'T' : 'F') : '?';
        return *this;
    }
    // Appends text to memos and stores the field that names it (vxputm).
    inline Record &set_memo(std::string_view name, MemoFile &memos, std::string_view text);
    // Blanks a field of any type (for a memo field: names no memo).
    Record &clear(std::string_view name) {
        const Field &f = field(name);
        std::memset(bytes_.data() + f.offset, ' ', static_cast<std::size_t>(f.width));
        return *this;
    }

    // The field of that name (letter case does not matter).
    const Field &field(std::string_view name) const {
        for (const Field &f : *fields_)
            if (detail::same_name(f.name, name)) return f;
        throw std::out_of_range("vexa: no field named " + std::string(name));
    }

private:
    const Field &field(std::string_view name, FieldType type) const {
        const Field &f = field(name);
        if (f.type != type) throw std::invalid_argument("vexa: field " + f.name + " is not of that type");
        return f;
    }
    std::string_view raw(std::string_view name) const {
        const Field &f = field(name);
        return std::string_view(bytes_).substr(f.offset, static_cast<std::size_t>(f.width));
    }
    Record &put_number(const Field &f, const char *text) {
        char out[256];
        detail::check(vxatofld(text, static_cast<int16_t>(f.width), static_cast<int16_t>(f.decimals), out));
        std::memcpy(bytes_.data() + f.offset, out, static_cast<std::size_t>(f.width));
        return *this;
    }

    std::shared_ptr<const Fields> fields_;
    std::string bytes_;
    bool deleted_;
};

// ---------------------------------------------------------------- handles

namespace detail {

// The one owner of a library handle: closes it once, on close() or at the
// end of its life, and leaves nothing behind when moved from.
template <typename Handle, int16_t (*Close)(Handle *)>
class Owned {
public:
    Owned() = default;
    explicit Owned(Handle *handle) : handle_(handle) {}
    Owned(Owned &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned &operator=(Owned &&other) noexcept {
        if (this != &other) {
            quietly_close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { quietly_close(); }

    Handle *get() const noexcept { return handle_; }
    // The handle is given back whatever the close reports, so a failed close
    // leaves this closed too.
    void close() {
        if (handle_ == nullptr) return;
        check(Close(std::exchange(handle_, nullptr)));
    }
    // A handle that was closed or moved from: every C call reports it as a bad
    // handle (v_ERROR and the kind's detail), which the classes throw.
    Handle *use() const noexcept { return handle_; }

private:
    void quietly_close() noexcept {
        if (handle_ != nullptr) (void)Close(std::exchange(handle_, nullptr));
    }
    Handle *handle_ = nullptr;
};

}  // namespace detail

// A memo file (.DBT): memos are appended and read back by the 10-byte field
// that names them.
class MemoFile {
public:
    MemoFile() = default;

    // Creates (or empties) a memo file and opens it.
    static MemoFile create(std::string_view path) {
        detail::check(vxmcreat(detail::terminated(path).c_str()));
        return open(path);
    }
    static MemoFile open(std::string_view path) {
        vxMEMO *handle = nullptr;
        detail::check(vxmopen(detail::terminated(path).c_str(), &handle));
        return MemoFile(handle);
    }

    bool is_open() const noexcept { return owned_.get() != nullptr; }
    explicit operator bool() const noexcept { return is_open(); }
    vxMEMO *handle() const noexcept { return owned_.get(); }
    // Saves the header and closes; throws when that fails (closed anyway).
    void close() { owned_.close(); }

    // Appends a memo and returns the 10-byte field that names it (ten blanks
    // for an empty text, which stores nothing).  A NUL inside the text ends
    // it; a text longer than _vexamemolimit is cut there by the library.
    std::string write(std::string_view text) {
        const std::string memo = detail::terminated(text);
        std::string field(10, ' ');
        detail::check(vxputm(owned_.use(), memo.c_str(), field.data()));
        return field;
    }

    // The memo that a 10-byte memo field names.
    std::string read(std::string_view field) {
        if (field.size() < 10) throw std::invalid_argument("vexa: a memo field has 10 bytes");
        const std::size_t room = static_cast<std::size_t>(std::max<int16_t>(_vexamemolimit, 1));
        std::string memo(room, '\0');
        detail::check(vxgetm(owned_.use(), field.data(), memo.data()));
        memo.resize(std::strlen(memo.c_str()));
        return memo;
    }

private:
    explicit MemoFile(vxMEMO *handle) : owned_(handle) {}
    detail::Owned<vxMEMO, vxmclose> owned_;
};

inline std::string Record::memo(std::string_view name, MemoFile &memos) const {
    if (!has_memo(name)) return {};
    return memos.read(memo_field(name));
}

inline Record &Record::set_memo(std::string_view name, MemoFile &memos, std::string_view text) {
    const Field &f = field(name, FieldType::memo);
    const std::string stored = memos.write(text);
    std::memcpy(bytes_.data() + f.offset, stored.data(), 10);
    return *this;
}

// ---------------------------------------------------------------- keys

enum class KeyType : char { text = 'C', number = 'N', date = 'D' };

// A key as an index stores it: the key length's bytes of a character index,
// or the 8-byte number of a numeric or date index.
class Key {
public:
    // A character key of exactly `length` bytes: the text, blank-padded; a
    // longer text is refused.
    static Key text(std::string_view value, int length) {
        if (value.size() > static_cast<std::size_t>(length))
            throw std::invalid_argument("vexa: key text longer than the key length");
        std::string bytes(value);
        bytes.resize(static_cast<std::size_t>(length), ' ');
        return Key(std::move(bytes), true);
    }
    // An 8-byte numeric key: the value as a little-endian IEEE double.
    static Key number(double value) {
        auto bits = std::bit_cast<uint64_t>(value);
        std::string bytes(8, '\0');
        for (char &b : bytes) {
            b = static_cast<char>(bits & 0xFF);
            bits >>= 8;
        }
        return Key(std::move(bytes), false);
    }
    // A numeric key from its text, converted by the library (vxatokey).
    static Key number_text(std::string_view value) { return convert(value, ' '); }
    // A date key (its Julian day number), converted by the library.
    static Key date(std::chrono::year_month_day value) { return convert(detail::date_text(value), 'D'); }
    // A key as it came from an index.
    static Key from_bytes(std::string_view bytes, bool character) { return Key(std::string(bytes), character); }

    bool is_text() const noexcept { return character_; }
    std::string_view bytes() const noexcept { return bytes_; }
    // A character key's text without its padding.
    std::string text() const { return std::string(detail::trim_right(bytes_)); }
    // A numeric or date key's value (for a date, its Julian day number).
    double number() const {
        if (character_ || bytes_.size() != 8) throw std::invalid_argument("vexa: not a numeric key");
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<uint8_t>(bytes_[static_cast<std::size_t>(i)]);
        return std::bit_cast<double>(bits);
    }
    // A date key's date (vxkeytoa), or nullopt when it names no date.
    std::optional<std::chrono::year_month_day> date() const {
        if (character_ || bytes_.size() != 8) throw std::invalid_argument("vexa: not a date key");
        char text[80] = {0, 'D'};
        if (vxkeytoa(bytes_.data(), text) != SUCCESS) return std::nullopt;
        return detail::parse_date(text);
    }

    friend bool operator==(const Key &, const Key &) = default;

private:
    Key(std::string bytes, bool character) : bytes_(std::move(bytes)), character_(character) {}
    static Key convert(std::string_view value, char flag) {
        const std::string text = detail::terminated(value);
        std::array<char, 8> key{};
        key[0] = flag;
        detail::check(vxatokey(text.c_str(), key.data()));
        return Key(std::string(key.data(), key.size()), false);
    }

    std::string bytes_;
    bool character_;
};

// An index entry: a key and the record number it points to.
struct Entry {
    Key key;
    int32_t recno;
};

// An index file (.NDX): one B-tree of keys, each naming a data record.  The
// index has one current position, which searches and steps move; iteration
// moves it too.
class IndexFile {
public:
    IndexFile() = default;

    // Creates (or empties) an index and opens it.  `length` is the key length
    // of a text index (1 to 100); numeric and date keys have 8 bytes.
    static IndexFile create(std::string_view path, std::string_view expression, KeyType type, int length = 8) {
        const int keylen = type == KeyType::text ? length : 8;
        // The library refuses lengths outside 1 to 100; these would not even
        // reach it intact.
        if (keylen < 0 || keylen > 255) throw std::invalid_argument("vexa: key length out of range");
        detail::check(vxicreat(detail::terminated(path).c_str(), detail::terminated(expression).c_str(),
                               static_cast<uint8_t>(keylen), static_cast<char>(type)));
        return open(path);
    }
    static IndexFile open(std::string_view path) {
        vxINDEX *handle = nullptr;
        detail::check(vxiopen(detail::terminated(path).c_str(), &handle));
        IndexFile file(handle);
        char type = 0;
        char expression[512] = {};
        int16_t length = 0;
        uint8_t keylen = 0;
        detail::check(vxkexpr(handle, &type, expression, &length, &keylen));
        file.text_keys_ = type == 'C';
        file.keylen_ = keylen;
        file.expression_.assign(expression, static_cast<std::size_t>(std::max<int16_t>(length, 0)));
        return file;
    }

    bool is_open() const noexcept { return owned_.get() != nullptr; }
    explicit operator bool() const noexcept { return is_open(); }
    vxINDEX *handle() const noexcept { return owned_.get(); }
    // Writes changed nodes and closes; throws when that fails (closed anyway).
    void close() { owned_.close(); }
    void flush() { detail::check(vxiflsh(owned_.use())); }

    // Character keys (true) or 8-byte numeric and date keys (false): the file
    // does not tell numbers from dates.
    bool text_keys() const noexcept { return text_keys_; }
    int key_length() const noexcept { return keylen_; }
    const std::string &expression() const noexcept { return expression_; }

    // Keys for this index: a text padded to its key length, a number, a date.
    Key key(std::string_view text) const {
        if (!text_keys_) throw std::invalid_argument("vexa: a text key for a numeric index");
        return Key::text(text, keylen_);
    }
    Key key(const char *text) const { return key(std::string_view(text)); }
    Key key(double number) const { return numeric(Key::number(number)); }
    Key key(std::chrono::year_month_day day) const { return numeric(Key::date(day)); }

    void add(const Key &k, int32_t recno) { detail::check(vxakey(owned_.use(), fit(k), recno)); }
    // Removes the entry of this key and record number; false when there is none.
    bool remove(const Key &k, int32_t recno) {
        const int16_t status = vxrmvkey(owned_.use(), fit(k), recno);
        if (status == v_NOKEY) return false;
        detail::check(status);
        return true;
    }

    // The record number of the first entry with exactly this key, positioning
    // the index there; nullopt when no entry has it (the position is then on
    // the next greater key, or at the end).
    std::optional<int32_t> find(const Key &k) {
        int32_t recno = 0;
        const int16_t status = vxtkey(owned_.use(), fit(k), &recno);
        if (status == SUCCESS) return recno;
        if (status == v_MAYBE || status == v_ENDKEY || status == v_NOKEY) return std::nullopt;
        throw Error::last(status);
    }
    // The first entry whose key is this one or the next greater; nullopt when
    // every key is smaller or the index is empty.
    std::optional<Entry> seek(const Key &k) {
        int32_t recno = 0;
        const int16_t status = vxtkey(owned_.use(), fit(k), &recno);
        if (status == v_ENDKEY || status == v_NOKEY) return std::nullopt;
        if (status != SUCCESS && status != v_MAYBE) throw Error::last(status);
        return current();
    }

    // Before the first key / after the last key.
    void rewind() { detail::check(vxrewind(owned_.use())); }
    void to_end() { detail::check(vxfwd(owned_.use())); }
    // The entry at the position; nullopt when it is before the first or
    // after the last key.
    std::optional<Entry> current() { return stepped(vxckey); }
    // One step forward or back; nullopt at the end or the top.
    std::optional<Entry> next() { return stepped(vxnkey); }
    std::optional<Entry> previous() { return stepped(vxpkey); }

    // Range-for over the entries in key order, from the first key (the walk
    // rewinds first and moves the index's position).
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry *;
        using reference = const Entry &;

        iterator() = default;
        explicit iterator(IndexFile *index) : index_(index) { advance(); }
        reference operator*() const { return *entry_; }
        pointer operator->() const { return &*entry_; }
        iterator &operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator &a, const iterator &b) { return a.index_ == b.index_; }

    private:
        void advance() {
            entry_ = index_->next();
            if (!entry_) index_ = nullptr;
        }
        IndexFile *index_ = nullptr;
        std::optional<Entry> entry_;
    };
    iterator begin() {
        rewind();
        return iterator(this);
    }
    iterator end() { return iterator(); }

private:
    explicit IndexFile(vxINDEX *handle) : owned_(handle) {}

    Key numeric(Key k) const {
        if (text_keys_) throw std::invalid_argument("vexa: a numeric key for a text index");
        return k;
    }
    // The key's bytes, checked against this index so the library never reads
    // past them: a key built for another key length or type is refused.
    const char *fit(const Key &k) const {
        if (k.is_text() != text_keys_ || k.bytes().size() != static_cast<std::size_t>(keylen_))
            throw std::invalid_argument("vexa: the key does not fit this index");
        return k.bytes().data();
    }
    std::optional<Entry> stepped(int16_t (*step)(vxINDEX *, char *, int32_t *)) {
        std::array<char, 256> bytes{};
        int32_t recno = 0;
        const int16_t status = step(owned_.use(), bytes.data(), &recno);
        if (status == v_ENDKEY || status == v_TOPKEY || status == v_NOKEY) return std::nullopt;
        detail::check(status);
        return Entry{Key::from_bytes(std::string_view(bytes.data(), static_cast<std::size_t>(keylen_)), text_keys_),
                     recno};
    }

    detail::Owned<vxINDEX, vxiclose> owned_;
    bool text_keys_ = true;
    int keylen_ = 0;
    std::string expression_;
};

// ---------------------------------------------------------------- data files

// A data file (.DBF): fixed-length records numbered from 1, read and written
// as Record values.  New and changed records wait in the library's buffer
// until flush(), close() or the buffer fills.
class DataFile {
public:
    DataFile() = default;

    // Creates (or empties) a data file with these fields and opens it.
    static DataFile create(std::string_view path, std::span<const Field> fields) {
        std::vector<vxFIELD> descriptors(fields.size());
        // The library refuses an empty list and more than 128 fields; more
        // than 255 would not even reach it intact.
        if (fields.size() > 255) throw std::invalid_argument("vexa: at most 128 fields");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Field &f = fields[i];
            if (f.name.size() >= sizeof descriptors[i].name)
                throw std::invalid_argument("vexa: field name longer than 10 characters: " + f.name);
            if (f.width < 0 || f.width > 255 || f.decimals < 0 || f.decimals > 255)
                throw std::invalid_argument("vexa: field width or decimals out of range: " + f.name);
            std::memcpy(descriptors[i].name, f.name.data(), f.name.size());
            descriptors[i].type = static_cast<char>(f.type);
            descriptors[i].width = static_cast<uint8_t>(f.width);
            descriptors[i].decimal = static_cast<uint8_t>(f.decimals);
        }
        // An empty list still passes a real array, so that the library says
        // "no fields" rather than "null array".
        const vxFIELD none{};
        detail::check(vxcreat(detail::terminated(path).c_str(), static_cast<uint8_t>(descriptors.size()),
                              descriptors.empty() ? &none : descriptors.data()));
        return open(path);
    }
    static DataFile create(std::string_view path, std::initializer_list<Field> fields) {
        return create(path, std::span<const Field>(fields.begin(), fields.size()));
    }

    // Opens a data file exclusively.  A missing file throws vexa::Error with
    // status v_ERROR, detail 202 and os_error ENOENT.
    static DataFile open(std::string_view path) {
        vxDATA *handle = nullptr;
        detail::check(vxopen(detail::terminated(path).c_str(), &handle));
        DataFile file(handle);
        std::vector<vxFIELD> descriptors(128);
        int16_t reclen = 0;
        uint8_t month = 0, day = 0, year = 0, count = 0;
        detail::check(vxgetf(handle, &reclen, &month, &day, &year, &count, descriptors.data()));
        auto fields = std::make_shared<Fields>();
        std::size_t offset = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const vxFIELD &d = descriptors[i];
            fields->push_back({std::string(d.name, strnlen(d.name, sizeof d.name)), static_cast<FieldType>(d.type),
                               d.width, d.decimal, offset});
            offset += d.width;
        }
        file.fields_ = std::move(fields);
        file.reclen_ = static_cast<std::size_t>(reclen);
        file.updated_ = std::chrono::year_month_day{std::chrono::year{1900 + year}, std::chrono::month{month},
                                                    std::chrono::day{day}};
        return file;
    }

    bool is_open() const noexcept { return owned_.get() != nullptr; }
    explicit operator bool() const noexcept { return is_open(); }
    vxDATA *handle() const noexcept { return owned_.get(); }
    // Writes waiting records and the header, and closes; throws when that
    // fails (the file is closed anyway).
    void close() { owned_.close(); }
    void flush() { detail::check(vxflush(owned_.use())); }

    const Fields &fields() const noexcept { return *fields_; }
    // Bytes of a record without its deletion flag: the size of bytes().
    std::size_t record_length() const noexcept { return reclen_; }
    // The date of the last update the header records (as of opening).
    std::chrono::year_month_day last_update() const noexcept { return updated_; }
    // Records in the file, those waiting in the buffer included.
    int32_t size() {
        int32_t n = 0;
        detail::check(vxsize(owned_.use(), &n));
        return n;
    }

    // A new record of blanks with this file's fields.
    Record blank() const { return Record(fields_, std::string(reclen_, ' ')); }
    Record read(int32_t recno) {
        std::string bytes(reclen_, ' ');
        const bool deleted = read_into(recno, bytes);
        return Record(fields_, std::move(bytes), deleted);
    }
    // Reads a record into the caller's area of at least record_length()
    // bytes; true when it carries the deletion mark.
    bool read_into(int32_t recno, std::span<char> out) {
        fits(out.size());
        uint8_t deleted = 0;
        detail::check(vxgetr(owned_.use(), recno, out.data(), &deleted));
        return deleted != 0;
    }

    // Adds the record after the last one and returns its number.
    int32_t append(const Record &record) {
        detail::check(vxputr(owned_.use(), -987, mine(record)));
        return _vexarecno;
    }
    // Inserts the record as number recno (1 to size() + 1), moving the rest up.
    void insert(int32_t recno, const Record &record) { detail::check(vxputr(owned_.use(), recno, mine(record))); }
    // Replaces record recno (and clears its deletion mark).
    void update(int32_t recno, const Record &record) { detail::check(vxupdr(owned_.use(), recno, mine(record))); }
    void mark_deleted(int32_t recno) { detail::check(vxdelete(owned_.use(), recno)); }
    void recall(int32_t recno) { detail::check(vxrecall(owned_.use(), recno)); }
    // Removes record recno physically: the records after it are renumbered,
    // so every index of the file must be rebuilt.
    void remove(int32_t recno) { detail::check(vxrmvr(owned_.use(), recno)); }

    // The record of the first entry with this key (vxgetrk); nullopt when no
    // entry has the key.  An entry naming a record the file lacks throws
    // (v_NOSYNC).
    std::optional<Record> read(IndexFile &index, const Key &key) {
        std::string bytes(reclen_, ' ');
        uint8_t deleted = 0;
        const int16_t status = vxgetrk(owned_.use(), index.handle(), fitted(index, key), bytes.data(), &deleted);
        if (status == v_NOKEY || status == v_MAYBE || status == v_ENDKEY) return std::nullopt;
        detail::check(status);
        return Record(fields_, std::move(bytes), deleted != 0);
    }
    // The record of the next or previous key in the index (vxgetnr, vxgetpr);
    // nullopt at the end or the top.
    std::optional<Record> next(IndexFile &index) { return keyed_step(index, vxgetnr); }
    std::optional<Record> previous(IndexFile &index) { return keyed_step(index, vxgetpr); }
    // Stores the record under the key (vxputrk): a new key appends the record
    // and adds the key; a key already present has its first record replaced.
    void store(IndexFile &index, const Key &key, const Record &record) {
        detail::check(vxputrk(owned_.use(), index.handle(), fitted(index, key), mine(record)));
    }

    // Range-for over the records in file order, deleted ones included (see
    // Record::deleted); the count is taken when the walk starts.
    class Records {
    public:
        class iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Record;
            using difference_type = std::ptrdiff_t;
            iterator(DataFile *file, int32_t recno) : file_(file), recno_(recno) {}
            Record operator*() const { return file_->read(recno_); }
            iterator &operator++() {
                ++recno_;
                return *this;
            }
            void operator++(int) { ++recno_; }
            int32_t recno() const noexcept { return recno_; }
            friend bool operator==(const iterator &a, const iterator &b) { return a.recno_ == b.recno_; }

        private:
            DataFile *file_;
            int32_t recno_;
        };
        explicit Records(DataFile &file) : file_(&file), size_(file.size()) {}
        iterator begin() const { return iterator(file_, 1); }
        iterator end() const { return iterator(file_, size_ + 1); }

    private:
        DataFile *file_;
        int32_t size_;
    };
    Records records() { return Records(*this); }

private:
    explicit DataFile(vxDATA *handle) : owned_(handle) {}

    void fits(std::size_t size) const {
        if (size < reclen_) throw std::invalid_argument("vexa: record area shorter than the record length");
    }
    const char *mine(const Record &record) const {
        fits(record.bytes().size());
        return record.bytes().data();
    }
    static const char *fitted(IndexFile &index, const Key &key) {
        if (key.is_text() != index.text_keys() || key.bytes().size() != static_cast<std::size_t>(index.key_length()))
            throw std::invalid_argument("vexa: the key does not fit this index");
        return key.bytes().data();
    }
    std::optional<Record> keyed_step(IndexFile &index, int16_t (*step)(vxDATA *, vxINDEX *, char *, uint8_t *)) {
        std::string bytes(reclen_, ' ');
        uint8_t deleted = 0;
        const int16_t status = step(owned_.use(), index.handle(), bytes.data(), &deleted);
        if (status == v_ENDKEY || status == v_TOPKEY || status == v_NOKEY) return std::nullopt;
        detail::check(status);
        return Record(fields_, std::move(bytes), deleted != 0);
    }

    detail::Owned<vxDATA, vxclose> owned_;
    std::shared_ptr<const Fields> fields_ = std::make_shared<Fields>();
    std::size_t reclen_ = 0;
    std::chrono::year_month_day updated_{};
};

}  // namespace vexa

#endif  // VEXA_HPP
