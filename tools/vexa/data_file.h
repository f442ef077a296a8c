// Reading data files (.DBF) and their memo files (.DBT) through the library.
//
// DataFile opens a data file with vxopen, describes it with vxgetf and vxsize,
// and reads records with vxgetr; MemoFile opens a memo file with vxmopen and
// reads memo texts with vxgetm. Both close their file in the destructor;
// close() does it explicitly and reports a failing close. Every failed call
// throws a Failure naming the file and the call (failure.h).
//
// Field values are decoded by decode_field() (field_value.h): this header only
// hands out the raw bytes of a record.
//
//     DataFile data(path);
//     std::vector<char> record(data.record_length());
//     for (int32_t recno = 1; recno <= data.count(); ++recno) {
//         bool deleted = false;
//         std::string_view bytes = data.read(recno, deleted);
//         for (const FieldInfo &field : data.fields()) {
//             std::string_view raw = bytes.substr(field.offset, field.width);
//             ...
//         }
//     }
#ifndef VEXA_TOOL_DATA_FILE_H
#define VEXA_TOOL_DATA_FILE_H

#include <vexa.h>

#include "file_layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexatool {

// One field of a data file as vxgetf describes it, with its place in a record.
struct FieldInfo {
    std::string name;      // as stored (at most 10 characters)
    char type = 'C';       // 'C', 'N', 'L', 'D', 'M', or whatever byte the file holds
    int width = 0;         // bytes in the record
    int decimals = 0;      // decimal places (numeric fields)
    std::size_t offset = 0;  // offset in the record bytes read() returns (flag excluded)
};

class DataFile {
public:
    // Opens the file (vxopen, exclusive) and reads its description.
    explicit DataFile(std::string path);
    ~DataFile();
    DataFile(const DataFile &) = delete;
    DataFile &operator=(const DataFile &) = delete;

    const std::string &path() const { return path_; }
    const std::vector<FieldInfo> &fields() const { return fields_; }
    // Index of the field of that name (case-insensitive), if there is one.
    std::optional<std::size_t> find_field(std::string_view name) const;
    bool has_memo_fields() const;

    int32_t count() const { return count_; }          // records, deleted ones included
    int record_length() const { return record_length_; }  // without the deletion flag
    // Date of last update from the header: year (e.g. 2024), month, day.
    int year() const { return year_; }
    int month() const { return month_; }
    int day() const { return day_; }

    // Record recno (1 to count()): its bytes without the flag, valid until the
    // next read(); deleted receives the deletion flag.
    std::string_view read(int32_t recno, bool &deleted);

    // Closes the file, throwing if vxclose reports a failure; the destructor
    // closes silently when this was not called.
    void close();

    vxDATA *handle() const { return handle_; }

private:
    std::string path_;
    vxDATA *handle_ = nullptr;
    std::vector<FieldInfo> fields_;
    std::vector<char> buffer_;
    int32_t count_ = 0;
    int record_length_ = 0;
    int year_ = 0, month_ = 0, day_ = 0;
};

// The memo file that goes with a data file when none is named: the data
// file's name with its extension replaced by .DBT (or .dbt when the data
// file's extension is lower case), if such a file exists.
std::optional<std::string> companion_memo(const std::string &data_path);

class MemoFile {
public:
    // The largest memo read() delivers, in characters: the library reads at
    // most _vexamemolimit - 1 characters and _vexamemolimit is 16 bits wide,
    // so this is 32766. A longer memo is refused (never cut): read() throws.
    static constexpr int kLongestMemo = INT16_MAX - 1;

    explicit MemoFile(std::string path);
    ~MemoFile();
    MemoFile(const MemoFile &) = delete;
    MemoFile &operator=(const MemoFile &) = delete;

    const std::string &path() const { return path_; }

    // The text of the memo a memo field names, valid until the next read().
    // vxgetm reads it and decides where it ends; stored line breaks (0x8D
    // 0x0A) come back as CR LF. vxgetm also clears the high bit of every
    // byte, which would turn the letters of a code page (0x80 to 0xFF) into
    // other characters, so those bytes are taken back from the file as they
    // are stored (the memo's bytes map one to one onto vxgetm's text).
    // `where` names the record and field in the message of a failure
    // ("record 7, field NOTES").
    std::string_view read(std::string_view field, const std::string &where);

    // Stores a text as a new memo (vxputm) and returns its 10-byte field.
    // Texts are stored as given: no line breaks are inserted. A text longer
    // than kLongestMemo characters, or holding a NUL or 0x1A 0x1A, is refused.
    std::string write(std::string_view text, const std::string &where);

    void close();

    vxMEMO *handle() const { return handle_; }

private:
    void restore_high_bits(const char (&field)[10], std::size_t length, const std::string &where);

    std::string path_;
    vxMEMO *handle_ = nullptr;
    std::vector<char> buffer_;
    std::unique_ptr<RawFile> raw_;  // the same file read-only, for the stored bytes
};

}  // namespace vexatool

#endif
