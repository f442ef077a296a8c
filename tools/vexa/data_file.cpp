/*
 * Wraps the library's C calls in two owning classes and finds the memo file that lies beside a
 * data file. Opening a DataFile turns the library's description into a field list whose running
 * offsets cut up the bytes read() returns. MemoFile looks at one file in two ways: through the
 * library for the text and its end, then raw for the bytes whose high bit was cleared. Each class
 * reuses a single buffer, so a view lasts only until the next read, and close() leaves a null
 * handle behind.
 */
#include "data_file.h"

#include "failure.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

namespace vexatool {

namespace {

// The cast to unsigned char matters: std::toupper is undefined for negative values, which code
// page letters would give where char is signed.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Only a regular file counts, so a directory of that name is passed over; stat follows symbolic
// links.
bool exists(const std::string &path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The two memo settings are library-wide; a memo call changes them for its own
// duration only, so other code keeps seeing the values it expects.
class MemoSettings {
public:
    // The initialisers save the current globals before the body overwrites them; the destructor
    // puts them back on every way out of the scope.
    MemoSettings(int16_t limit, int16_t width) : limit_(_vexamemolimit), width_(_vexamemowidth) {
        _vexamemolimit = limit;
        _vexamemowidth = width;
    }
    ~MemoSettings() {
        _vexamemolimit = limit_;
        _vexamemowidth = width_;
    }
    MemoSettings(const MemoSettings &) = delete;
    MemoSettings &operator=(const MemoSettings &) = delete;

private:
    int16_t limit_;
    int16_t width_;
};

}  // namespace

// A constructor that throws never gets its destructor run, so each failure after vxopen has to
// close the handle here.
DataFile::DataFile(std::string path) : path_(std::move(path)) {
    require(vxopen(path_.c_str(), &handle_), path_, "vxopen");
    int16_t reclen = 0;
    uint8_t month = 0, day = 0, year = 0, nofields = 0;
    vxFIELD described[128];
    std::memset(described, 0, sizeof described);
    const char *call = "vxgetf";
    int16_t status = vxgetf(handle_, &reclen, &month, &day, &year, &nofields, described);
    if (status == SUCCESS) {
        call = "vxsize";
        status = vxsize(handle_, &count_);
    }
    if (status != SUCCESS) {
        // The error code is kept across vxclose, which could overwrite it, so that fail_library
        // reports the call that really failed.
        int16_t detail = _vexaerr;
        vxclose(handle_);
        handle_ = nullptr;
        _vexaerr = detail;
        fail_library(path_, call, status);
    }
    record_length_ = reclen;
    month_ = month;
    day_ = day;
    year_ = 1900 + year;
    // Offsets are the running sum of the widths: widths 10, 8 and 1 give offsets 0, 10 and 18, and
    // the sum 19 must equal the record length.
    std::size_t offset = 0;
    for (int i = 0; i < nofields && i < 128; ++i) {
        FieldInfo field;
        // strnlen bounds the name by its array, so a name that fills it without a NUL is not read
        // past its end.
        field.name.assign(described[i].name, strnlen(described[i].name, sizeof described[i].name));
        field.type = described[i].type;
        field.width = described[i].width;
        field.decimals = described[i].decimal;
        field.offset = offset;
        offset += field.width;
        fields_.push_back(std::move(field));
    }
    // vxopen refuses a file whose record length is not the sum of its widths,
    // so every field lies inside the record; checked again because everything
    // after this indexes records by these offsets.
    if (offset != static_cast<std::size_t>(record_length_)) {
        vxclose(handle_);
        handle_ = nullptr;
        fail(path_, "the field widths do not add up to the record length");
    }
    buffer_.resize(static_cast<std::size_t>(record_length_) + 1);
}

DataFile::~DataFile() {
    if (handle_ != nullptr) {
        vxclose(handle_);
    }
}

// The first match wins if two fields share a name; the result indexes fields().
std::optional<std::size_t> DataFile::find_field(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (same_name(fields_[i].name, name)) {
            return i;
        }
    }
    return std::nullopt;
}

bool DataFile::has_memo_fields() const {
    for (const FieldInfo &field : fields_) {
        if (field.type == 'M') {
            return true;
        }
    }
    return false;
}

// recno is handed to vxgetr unchecked, and a refusal becomes a Failure. The view leaves out the
// spare last byte of buffer_, and any nonzero status counts as deleted.
std::string_view DataFile::read(int32_t recno, bool &deleted) {
    uint8_t status = 0;
    int16_t result = vxgetr(handle_, recno, buffer_.data(), &status);
    if (result != SUCCESS) {
        fail_library(path_, "vxgetr of record " + std::to_string(recno), result);
    }
    deleted = status != 0;
    return {buffer_.data(), static_cast<std::size_t>(record_length_)};
}

void DataFile::close() {
    if (handle_ == nullptr) {
        return;
    }
    vxDATA *handle = handle_;
    // Cleared before the call, so that if require throws, the destructor does not close the same
    // handle again.
    handle_ = nullptr;
    require(vxclose(handle), path_, "vxclose");
}

std::optional<std::string> companion_memo(const std::string &data_path) {
    std::size_t slash = data_path.rfind('/');
    std::size_t dot = data_path.rfind('.');
    // A dot before the last slash belongs to a directory name, so the path then has no extension
    // and is kept whole.
    std::string stem = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                           ? data_path
                           : data_path.substr(0, dot);
    bool lower = dot != std::string::npos && dot + 1 < data_path.size() &&
                 std::islower(static_cast<unsigned char>(data_path[dot + 1]));
    // The case of the extension's first letter decides which is tried first: "sales.dbf" looks for
    // "sales.dbt", then "sales.DBT". The stem keeps its case.
    const char *const extensions[2] = {lower ? ".dbt" : ".DBT", lower ? ".DBT" : ".dbt"};
    for (const char *extension : extensions) {
        std::string candidate = stem + extension;
        if (exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

MemoFile::MemoFile(std::string path) : path_(std::move(path)) {
    require(vxmopen(path_.c_str(), &handle_), path_, "vxmopen");
    // One byte more than the longest memo, for the closing NUL: 32767 in all.
    buffer_.resize(static_cast<std::size_t>(kLongestMemo) + 1);
    raw_ = std::make_unique<RawFile>(path_);
}

MemoFile::~MemoFile() {
    if (handle_ != nullptr) {
        vxmclose(handle_);
    }
}

std::string_view MemoFile::read(std::string_view field, const std::string &where) {
    // The library reads a 10-byte field; a field of another width (written by
    // another program) is passed as its digits, right-aligned.
    char memo_field[10];
    std::memset(memo_field, ' ', sizeof memo_field);
    // Outer blanks are dropped: a 12-byte field holding "1234" becomes six blanks and "1234". An
    // all-blank field goes to vxgetm as ten blanks.
    std::size_t first = field.find_first_not_of(' ');
    std::size_t last = field.find_last_not_of(' ');
    std::string_view digits = first == std::string_view::npos ? std::string_view() : field.substr(first, last - first + 1);
    if (digits.size() > sizeof memo_field) {
        fail(path_, where + ": the memo field \"" + std::string(field) + "\" has more than 10 characters");
    }
    std::memcpy(memo_field + sizeof memo_field - digits.size(), digits.data(), digits.size());
    int16_t status;
    {
        // The limit becomes 32767, the size of buffer_, so vxgetm cannot write past it; the width
        // is passed back as it stands. The inner scope restores both before the status is looked
        // at.
        MemoSettings settings(static_cast<int16_t>(kLongestMemo + 1), _vexamemowidth);
        status = vxgetm(handle_, memo_field, buffer_.data());
    }
    if (status != SUCCESS) {
        if (_vexaerr == 4305) {
            fail(path_, where + ": vxgetm: the memo is longer than " + std::to_string(kLongestMemo) +
                            " characters, the most the library reads (" + library_text(status, _vexaerr) + ")");
        }
        fail_library(path_, "vxgetm (" + where + ")", status);
    }
    std::size_t length = strnlen(buffer_.data(), buffer_.size());
    restore_high_bits(memo_field, length, where);
    return {buffer_.data(), length};
}

// Works on the text vxgetm has just left in buffer_, using the same field to find the stored
// bytes.
void MemoFile::restore_high_bits(const char (&field)[10], std::size_t length, const std::string &where) {
    if (length == 0) {
        return;
    }
    uint64_t block = 0;
    for (char c : field) {
        if (c >= '0' && c <= '9') {
            block = block * 10 + static_cast<uint64_t>(c - '0');
        }
    }
    // The field's digits give a block number and blocks are 512 bytes, so "12" starts at byte
    // 6144.
    std::vector<uint8_t> stored = raw_->read(block * 512, length);
    for (std::size_t i = 0; i < length; ++i) {
        // Apart from the high bit the two readings must agree byte for byte; a mismatch or a short
        // raw read stops here, before wrong bytes are merged into the text.
        if (i >= stored.size() || (stored[i] & 0x7F) != static_cast<uint8_t>(buffer_[i])) {
            fail(path_, where + ": the memo's stored bytes differ from what vxgetm read");
        }
        // A stored 0x8D followed by 0x0A keeps the CR that vxgetm made of it. Any other high byte
        // is put back, so 0x81, read as 0x01, becomes 0x81 again, as does a 0x8D standing alone.
        bool line_break = stored[i] == 0x8D && i + 1 < stored.size() && stored[i + 1] == 0x0A;
        if (stored[i] >= 0x80 && !line_break) {
            buffer_[i] = static_cast<char>(stored[i]);
        }
    }
}

std::string MemoFile::write(std::string_view text, const std::string &where) {
    if (text.size() > static_cast<std::size_t>(kLongestMemo)) {
        fail(path_, where + ": the memo text has " + std::to_string(text.size()) +
                        " characters, more than the " + std::to_string(kLongestMemo) + " a memo can hold");
    }
    // A single 0x1A is enough for a refusal.
    if (text.find('\0') != std::string_view::npos || text.find('\x1a') != std::string_view::npos) {
        fail(path_, where + ": the memo text holds a NUL or 0x1A byte, which a memo cannot carry");
    }
    // vxputm takes a NUL-terminated string, which a string_view does not promise, hence the copy.
    std::string stored(text);
    char field[11];
    std::memset(field, ' ', sizeof field);
    field[10] = '\0';
    int16_t status;
    {
        // A width the text never reaches: vxputm inserts no line breaks of its own.
        MemoSettings settings(static_cast<int16_t>(kLongestMemo + 1), INT16_MAX);
        status = vxputm(handle_, stored.c_str(), field);
    }
    if (status != SUCCESS) {
        fail_library(path_, "vxputm (" + where + ")", status);
    }
    // Exactly the ten field bytes, blanks included, without the NUL in field[10].
    return std::string(field, 10);
}

void MemoFile::close() {
    if (handle_ == nullptr) {
        return;
    }
    vxMEMO *handle = handle_;
    handle_ = nullptr;
    require(vxmclose(handle), path_, "vxmclose");
}

}  // namespace vexatool
