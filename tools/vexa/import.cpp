// vexa import INPUT.csv --output DATA.DBF: a CSV file with a header row as a
// new data file (and memo file), fields from --schema or inferred from the
// values. The files are built under temporary names beside the output and
// renamed only when complete.
#include "command.h"
#include "csv_reader.h"
#include "data_file.h"
#include "encoding.h"
#include "failure.h"
#include "output_file.h"
#include "progress.h"
#include "schema.h"

#include <vexa.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace vexatool {
namespace {

// Turns CSV rows into fixed-width records of a new data file, with long text going to a memo file.
// The command-line parser fills the shared options, and run() then reads the header and settles
// the field list, either from the schema or by reading every row once to guess types and widths.
// It next rewinds the CSV and encodes each row into one record buffer, appending the records in
// input order. Output goes to temporary files, which must be closed and made durable before they
// take their final names, so a failed row leaves no half-written result under those names.
struct Options {
    std::string input;
    std::string output;
    std::string memo;
    std::vector<std::string> schema;
    std::string encoding = "cp437";
} options;

// The memo file's name when none is given: the output's with .DBT (.dbt when
// the output's extension is lower case).
std::string default_memo(const std::string &data) {
    // The dot counts only when it comes after the last slash: "out.d/CUST" has no extension and
    // gives "out.d/CUST.DBT". The first letter of the extension alone decides the case, so
    // "data.dbf" gives "data.dbt", while a bare trailing dot, as in "data.", gives "data.DBT".
    std::size_t slash = data.rfind('/');
    std::size_t dot = data.rfind('.');
    bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string stem = has_extension ? data.substr(0, dot) : data;
    bool lower = has_extension && dot + 1 < data.size() && std::islower(static_cast<unsigned char>(data[dot + 1]));
    return stem + (lower ? ".dbt" : ".DBT");
}

std::string lower_name(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        // The cast to unsigned char matters because std::tolower is undefined for negative values,
        // which bytes above 127 would be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The parser keeps references to the members of `options` and fills them later, so that object has
// to outlive this call; run() may read it only after parsing.
void configure(CLI::App &sub) {
    sub.add_option("INPUT", options.input, "CSV file with a header row of field names (\"-\" for standard input)")
        ->required()
        ->type_name("INPUT.csv");
    sub.add_option("--output", options.output, "Data file (.DBF) to write")->required()->type_name("DATA.DBF");
    sub.add_option("--memo", options.memo,
                   "Memo file (.DBT) for memo fields (default: the output's name with .DBT)")
        ->type_name("FILE.DBT");
    sub.add_option("--schema", options.schema,
                   "Fields in order, e.g. NAME:C:20,AMT:N:12:2,DAY:D,OK:L,NOTE:M (default: inferred from the values)")
        ->delimiter(',')
        ->type_name("NAME:TYPE[:WIDTH[:DECIMALS]],...");
    sub.add_option("--encoding", options.encoding, "Code page of the data file's text (default cp437; any iconv name)")
        ->type_name("NAME");
}

int run() {
    Transcoder to_code_page("UTF-8", options.encoding);
    CsvReader csv(options.input);
    std::vector<std::string_view> row;
    if (!csv.next(row)) {
        fail(options.input, "empty: no header row");
    }
    // Copied into owned strings because `row` is refilled by every later next(), while the header
    // names are needed to the end for matching and messages.
    std::vector<std::string> header(row.begin(), row.end());

    // A column named _deleted (as export --deleted writes it) marks deleted
    // records instead of becoming a field.
    std::optional<std::size_t> deleted_column;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (lower_name(header[i]) == "_deleted") {
            deleted_column = i;
        }
    }

    // Each field and the CSV column it is read from.
    std::vector<FieldDefinition> fields;
    // Runs parallel to `fields`: source[f] is the CSV column of fields[f]. With the inferred
    // header ID,_deleted,NAME it is {0, 2}, since the marker column gets no field.
    std::vector<std::size_t> source;
    std::string converted;
    std::string why;
    if (!options.schema.empty()) {
        fields = parse_schema(options.schema);
        std::vector<bool> used(header.size(), false);
        for (const FieldDefinition &field : fields) {
            std::optional<std::size_t> found;
            for (std::size_t i = 0; i < header.size(); ++i) {
                // Header names go through field_name() before the comparison, as they do when
                // fields are inferred. The loop doesn't stop at a match, so the last of several
                // matching columns wins and the earlier ones stay unused, to be refused below.
                if (field_name(header[i]) == field.name) {
                    found = i;
                }
            }
            if (!found) {
                fail(options.input, "no column " + field.name + " for the --schema field of that name");
            }
            used[*found] = true;
            source.push_back(*found);
        }
        for (std::size_t i = 0; i < header.size(); ++i) {
            // Comparing an index with an empty optional gives "not equal", so without a _deleted
            // column every unused column is refused.
            if (!used[i] && i != deleted_column) {
                fail(options.input, "column \"" + header[i] + "\" is not in --schema (its values would be lost)");
            }
        }
    } else {
        std::vector<ColumnGuess> guesses(header.size());
        while (csv.next(row)) {
            if (row.size() != header.size()) {
                fail(options.input, "row " + std::to_string(csv.row()) + ": " + std::to_string(row.size()) +
                                        " columns, the header has " + std::to_string(header.size()));
            }
            for (std::size_t i = 0; i < row.size(); ++i) {
                converted.clear();
                if (!to_code_page.convert(row[i], converted)) {
                    fail(options.input, "row " + std::to_string(csv.row()) + ", column " + header[i] +
                                            ": the text cannot be written in " + options.encoding);
                }
                // The guess gets the length in the target code page, because field widths count
                // stored bytes: "é" is two bytes in UTF-8 but one in cp437.
                guesses[i].see(row[i], converted.size());
            }
        }
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (i == deleted_column) {
                continue;
            }
            std::string name = field_name(header[i]);
            if (name.empty()) {
                fail(options.input, "column \"" + header[i] +
                                        "\" is no field name (1 to 10 letters, digits or _, a letter first)");
            }
            for (const FieldDefinition &earlier : fields) {
                if (earlier.name == name) {
                    fail(options.input, "two columns are both named " + name);
                }
            }
            fields.push_back(guesses[i].definition(name));
            source.push_back(i);
        }
        if (fields.empty() || fields.size() > 128) {
            fail(options.input, "a data file has 1 to 128 fields; the input has " + std::to_string(fields.size()));
        }
    }

    int total_width = 0;
    bool has_memo = false;
    std::vector<vxFIELD> descriptors(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Zeroing first matters because the name is copied without its terminator; the bytes after
        // it stay zero.
        std::memset(&descriptors[i], 0, sizeof descriptors[i]);
        std::memcpy(descriptors[i].name, fields[i].name.c_str(), fields[i].name.size());
        descriptors[i].type = fields[i].type;
        descriptors[i].width = static_cast<uint8_t>(fields[i].width);
        descriptors[i].decimal = static_cast<uint8_t>(fields[i].decimals);
        total_width += fields[i].width;
        has_memo = has_memo || fields[i].type == 'M';
    }
    // The sum covers field widths only, not the deletion flag: 4000 passes and 4001 is refused.
    if (total_width > 4000) {
        fail(options.input, "the fields need " + std::to_string(total_width) +
                                " bytes a record, more than the 4000 a data file allows");
    }

    TemporaryFile data_file(options.output);
    data_file.release_descriptor();
    require(vxcreat(data_file.temp_path().c_str(), static_cast<uint8_t>(fields.size()), descriptors.data()),
            options.output, "vxcreat");
    std::unique_ptr<TemporaryFile> memo_file;
    // Holds a value exactly when some field has type M, which is what lets the row loop use it for
    // such fields without a check.
    std::optional<MemoFile> memo;
    std::string memo_path = options.memo.empty() ? default_memo(options.output) : options.memo;
    if (has_memo) {
        memo_file = std::make_unique<TemporaryFile>(memo_path);
        memo_file->release_descriptor();
        require(vxmcreat(memo_file->temp_path().c_str()), memo_path, "vxmcreat");
        memo.emplace(memo_file->temp_path());
    }

    vxDATA *data = nullptr;
    require(vxopen(data_file.temp_path().c_str(), &data), options.output, "vxopen");
    // Closes the data file on any early exit. It refers to `data` itself, so setting that to null
    // disarms it. Being declared after the temporary files, it is destroyed first, and the handle
    // is closed before they are cleaned up.
    struct Closer {
        vxDATA *&data;
        ~Closer() {
            if (data != nullptr) {
                vxclose(data);
            }
        }
    } closer{data};

    std::vector<char> record(static_cast<std::size_t>(total_width) + 1, ' ');
    Progress progress("import", csv.size(), "bytes");
    csv.rewind();
    csv.next(row);  // the header
    int32_t written = 0;
    while (csv.next(row)) {
        uint64_t row_number = csv.row();
        auto where = [&](std::size_t column) {
            return "row " + std::to_string(row_number) + ", column " + header[column];
        };
        // With --schema no earlier pass has looked at the row lengths, so this check is what keeps
        // row[column] below within bounds.
        if (row.size() != header.size()) {
            fail(options.input, "row " + std::to_string(row_number) + ": " + std::to_string(row.size()) +
                                    " columns, the header has " + std::to_string(header.size()));
        }
        std::size_t offset = 0;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const FieldDefinition &field = fields[f];
            std::size_t column = source[f];
            converted.clear();
            if (row[column].find('\0') != std::string_view::npos) {
                fail(options.input, where(column) + ": the value holds a NUL byte, which no field can carry");
            }
            if (!to_code_page.convert(row[column], converted)) {
                fail(options.input, where(column) + ": the text cannot be written in " + options.encoding);
            }
            char *out = record.data() + offset;
            if (field.type == 'M') {
                // The buffer is reused for every row, so an empty memo has to blank its 10 bytes
                // or it would keep the reference of the previous row.
                std::memset(out, ' ', 10);
                if (!converted.empty()) {
                    std::string stored = memo->write(converted, where(column));
                    std::memcpy(out, stored.data(), 10);
                }
            } else if (!encode_value(field, converted, out, why)) {
                fail(options.input, where(column) + ": " + why);
            }
            // Advances by the declared width, not the value's length, so each field starts at the
            // sum of the widths before it: after widths 20 and 12 the third starts at 32.
            offset += static_cast<std::size_t>(field.width);
        }
        require(vxputr(data, -987, record.data()), options.output, "vxputr");
        // Doubles as the number of the record just appended, counted from 1, which vxdelete needs
        // below; the record has to be written before it can be marked.
        ++written;
        if (deleted_column) {
            std::string_view mark = row[*deleted_column];
            std::string reason;
            FieldDefinition logical{"_DELETED", 'L', 1, 0};
            char flag = ' ';
            if (!encode_value(logical, mark, &flag, reason)) {
                fail(options.input, where(*deleted_column) + ": " + reason);
            }
            // Only a true mark deletes; any other value that encode_value accepts leaves the
            // record active.
            if (flag == 'T') {
                require(vxdelete(data, written), options.output, "vxdelete");
            }
        }
        progress.set(csv.position());
    }
    progress.finish();
    // The handle is cleared before the explicit close so that, if the close fails, the guard does
    // not close it a second time.
    vxDATA *open_data = data;
    data = nullptr;
    require(vxclose(open_data), options.output, "vxclose");
    if (memo) memo->close();
    // Both files durable before either takes its place: the two renames then
    // follow one another directly, the data file last.
    if (memo_file) memo_file->make_durable();
    data_file.make_durable();
    // Lives until run() returns, so it spans both renames below.
    const HeldOpen old_files(memo_file ? std::vector<std::string>{memo_file->final_path(), data_file.final_path()}
                                       : std::vector<std::string>{data_file.final_path()});
    if (memo_file) memo_file->take_place();
    data_file.take_place();
    return kExitOk;
}

const Registration registration({"import", "Make a data file (and memo file) from a CSV file", configure, run});

}  // namespace
}  // namespace vexatool
