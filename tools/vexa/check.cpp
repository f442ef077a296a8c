// vexa check DATA.DBF [--index FILE.NDX]... [--memo FILE.DBT]: every problem
// of a set of files, one line each ("FILE: what"), exit status 1 when there
// is any; silent, with status 0, on a sound set.
//
// The data file's header is checked against its descriptors and its length;
// every memo field against the memo file; every index's tree on its own; and
// every index against the data, by evaluating its key expression for each
// record: each record's key must be in the index under its record number,
// and each entry must name a record whose key it holds.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "data_file.h"
#include "failure.h"
#include "file_layout.h"
#include "index_walk.h"
#include "memo_blocks.h"
#include "progress.h"
#include "record_keys.h"

namespace vexatool {
namespace {

struct Options {
    std::string data;
    std::vector<std::string> indexes;
    std::string memo;
} options;

class Problems {
public:
    void add(const std::string &file, const std::string &what) {
        std::printf("%s: %s\n", file.c_str(), what.c_str());
        ++count_;
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// The header against its descriptors and the file's length.  Returns how
// many of the records the header counts the file holds whole (the others are
// not read), or -1 when the file is too short to have a header at all.
int64_t check_data_header(const std::string &path, Problems &problems) {
    const RawFile file(path);
    const std::vector<uint8_t> head = file.read(0, 32);
    if (head.size() < 32) {
        problems.add(path, "the file has " + std::to_string(file.size()) + " bytes, too few for a data file header");
        return -1;
    }
    const int version = head[0];
    const uint64_t count = little32(&head[4]);
    const uint64_t header_length = little16(&head[8]);
    const uint64_t record_length = little16(&head[10]);
    if (version != 0x03 && version != 0x83)
        problems.add(path, "version byte " + hex(static_cast<unsigned>(version)) + " (0x03, or 0x83 with memo fields)");

    const std::vector<uint8_t> header = file.read(0, static_cast<std::size_t>(header_length));
    int fields = 0;
    uint64_t widths = 0;
    bool memo = false;
    bool ended = false;
    for (std::size_t at = 32; at < header.size(); at += 32) {
        if (header[at] == 0x0D) {
            ended = true;
            break;
        }
        if (at + 32 > header.size() || fields == 128) break;
        const uint8_t *d = &header[at];
        ++fields;
        const std::size_t name_length = strnlen(reinterpret_cast<const char *>(d), 11);
        const std::string name(reinterpret_cast<const char *>(d), name_length);
        const std::string which = "field " + std::to_string(fields) + (name.empty() ? "" : " (" + printable(name) + ")");
        if (name.empty()) problems.add(path, which + " has no name");
        if (name_length == 11) problems.add(path, which + ": the name has no zero byte within its 11 bytes");
        const char type = static_cast<char>(d[11]);
        const int width = d[16];
        const int decimals = d[17];
        widths += static_cast<uint64_t>(width);
        memo = memo || type == 'M';
        const std::string types = "CNLDM";
        if (types.find(type) == std::string::npos || type == '\0') {
            problems.add(path, which + ": type " + hex(static_cast<unsigned char>(type)) + " is none of C, N, L, D, M");
            continue;
        }
        const int fixed = type == 'D' ? 8 : type == 'L' ? 1 : type == 'M' ? 10 : 0;
        if (width == 0) problems.add(path, which + ": width 0");
        if (fixed != 0 && width != fixed)
            problems.add(path, which + ": a field of type " + std::string(1, type) + " of width " +
                                   std::to_string(width) + " (it has " + std::to_string(fixed) + ")");
        if (type == 'N' && decimals >= width && width > 0)
            problems.add(path, which + ": " + std::to_string(decimals) + " decimals in a width of " +
                                   std::to_string(width));
    }
    if (!ended)
        problems.add(path, header.size() < header_length
                               ? "the file ends inside its header of " + std::to_string(header_length) + " bytes"
                               : "no 0x0D ends the field descriptors within the header's " +
                                     std::to_string(header_length) + " bytes");
    if (fields == 0) problems.add(path, "no field descriptors");
    if (fields > 0 && widths + 1 != record_length)
        problems.add(path, "record length " + std::to_string(record_length) + ", but the fields add up to " +
                               std::to_string(widths) + " + 1 for the deletion flag");
    if (memo && version == 0x03) problems.add(path, "memo fields, but version byte 0x03 (0x83 marks memo fields)");

    if (record_length == 0) return 0;
    const uint64_t records_end = header_length + count * record_length;
    if (file.size() < records_end) {
        const uint64_t whole = file.size() > header_length ? (file.size() - header_length) / record_length : 0;
        problems.add(path, "the header counts " + std::to_string(count) + " records, but the file holds " +
                               std::to_string(whole) + " whole records");
        return static_cast<int64_t>(whole);
    }
    if (file.size() > records_end) {
        const std::vector<uint8_t> mark = file.read(records_end, 1);
        if (!mark.empty() && mark[0] != 0x1A)
            problems.add(path, "byte " + hex(mark[0]) + " after record " + std::to_string(count) +
                                   " where the end-of-file mark 0x1A belongs (more records than the header counts?)");
    }
    return static_cast<int64_t>(count);
}

void check_memos(DataFile &data, int32_t records, const std::string &memo_path, Problems &problems) {
    MemoBlocks memos(memo_path);
    const std::string header = memos.header_problem();
    if (!header.empty()) problems.add(memo_path, header);
    Progress progress("check memos", static_cast<uint64_t>(records));
    for (int32_t recno = 1; recno <= records; ++recno) {
        bool deleted = false;
        const std::string_view record = data.read(recno, deleted);
        for (const FieldInfo &field : data.fields()) {
            if (field.type != 'M') continue;
            const std::string_view raw = record.substr(field.offset, static_cast<std::size_t>(field.width));
            const std::string where = "record " + std::to_string(recno) + ", memo field " + field.name + ": ";
            uint32_t block = 0;
            switch (memo_field_block(raw, block)) {
            case MemoField::None: break;
            case MemoField::Malformed:
                problems.add(data.path(), where + "\"" + printable(raw) + "\" is no block number");
                break;
            case MemoField::Block: {
                const std::string why = memos.problem(block);
                if (!why.empty()) problems.add(data.path(), where + why);
                break;
            }
            }
        }
        progress.advance();
    }
}

void check_index(DataFile &data, int32_t records, const std::string &path, Problems &problems) {
    const IndexWalk walk = walk_index_file(path, {});
    for (const std::string &p : walk.problems) problems.add(path, p);
    if (!walk.header_usable) return;
    // An expression outside the supported set is the tool's limit, not a
    // fault of the file: spec_of_index refuses it with an error.  A
    // supported one that gives the wrong kind of key is the file's problem.
    std::string error;
    const auto expression = KeyExpression::parse(walk.header.expression, data.fields(), error);
    if (expression && (expression->kind() == KeyKind::Character) == walk.numeric()) {
        problems.add(path, std::string("the index holds ") + (walk.numeric() ? "numeric or date" : "character") +
                               " keys, but its key expression \"" + printable(walk.header.expression) + "\" gives " +
                               kind_name(expression->kind()) + " ones");
        return;
    }
    const KeySpec spec = spec_of_index(path, walk.header, data.fields());
    const RecordKeys keys = record_keys(data, spec, "check " + path, records);
    for (const KeyFailure &f : keys.failures)
        problems.add(path, "record " + std::to_string(f.recno) + " has no key to look for: " + f.what);

    const int32_t count = records;
    const int keylen = spec.keylen;
    const bool numeric = spec.numeric;
    auto shown = [&](const char *key) { return show_key(numeric, std::string_view(key, static_cast<std::size_t>(keylen))); };
    // Where each record's own key and its index entry lie, by record number.
    std::vector<int64_t> own(static_cast<std::size_t>(count) + 1, -1);
    for (std::size_t i = 0; i < keys.pairs.size(); ++i) own[static_cast<std::size_t>(keys.pairs.recno(i))] = static_cast<int64_t>(i);
    std::vector<int64_t> filed(static_cast<std::size_t>(count) + 1, -1);
    const KeyPairs &entries = walk.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int32_t recno = entries.recno(i);
        const std::string entry = "entry " + shown(entries.key(i)) + " record " + std::to_string(recno);
        if (recno < 1 || recno > count) {
            problems.add(path, entry + " names no record of " + data.path() + " (it has " + std::to_string(count) +
                                   " records)");
            continue;
        }
        const auto r = static_cast<std::size_t>(recno);
        if (filed[r] >= 0) {
            problems.add(path, "record " + std::to_string(recno) + " is in the index twice, under " +
                                   shown(entries.key(static_cast<std::size_t>(filed[r]))) + " and " +
                                   shown(entries.key(i)));
            continue;
        }
        filed[r] = static_cast<int64_t>(i);
        if (own[r] < 0) continue;  // its key could not be made: reported above
        const char *key = keys.pairs.key(static_cast<std::size_t>(own[r]));
        if (compare_keys(numeric, key, entries.key(i), keylen) != 0)
            problems.add(path, "record " + std::to_string(recno) + " is filed under " + shown(entries.key(i)) +
                                   ", but its key is " + shown(key));
    }
    if (!walk.sound() && entries.size() == 0) return;  // a tree that could not be walked says nothing of records
    for (int32_t recno = 1; recno <= count; ++recno) {
        const auto r = static_cast<std::size_t>(recno);
        if (filed[r] < 0 && own[r] >= 0)
            problems.add(path, "record " + std::to_string(recno) + " (key " +
                                   shown(keys.pairs.key(static_cast<std::size_t>(own[r]))) + ") is missing from the index");
    }
}

void configure(CLI::App &sub) {
    sub.add_option("DATA", options.data, "Data file (.DBF)")->required();
    sub.add_option("--index", options.indexes, "Index file (.NDX) to check against the data; repeat for more");
    sub.add_option("--memo", options.memo,
                   "Memo file (.DBT) of the memo fields (default: the data file's name with .DBT, if present)");
    sub.footer("Prints one line per problem, FILE: WHAT, and exits with 1 when there is any;\n"
               "prints nothing and exits with 0 when the files are sound.\n");
}

int run() {
    Problems problems;
    const int64_t whole = check_data_header(options.data, problems);
    if (whole < 0) return kExitProblems;
    std::unique_ptr<DataFile> data;
    try {
        data = std::make_unique<DataFile>(options.data);
    } catch (const Failure &refused) {
        // The library cannot read the records: what it says is the last problem.
        problems.add(options.data, std::string("the library refuses it: ") + refused.what());
        return kExitProblems;
    }
    // Records the file does not hold whole are not read (a problem above).
    const int32_t records = static_cast<int32_t>(std::min<int64_t>(whole, data->count()));
    if (data->has_memo_fields()) {
        std::string memo = options.memo;
        if (memo.empty()) memo = companion_memo(options.data).value_or("");
        if (memo.empty())
            problems.add(options.data, "has memo fields, but no memo file was found beside it (name it with --memo)");
        else
            check_memos(*data, records, memo, problems);
    } else if (!options.memo.empty()) {
        problems.add(options.data, "has no memo fields, but a memo file was named");
    }
    for (const std::string &index : options.indexes) check_index(*data, records, index, problems);
    data->close();
    return problems.count() > 0 ? kExitProblems : kExitOk;
}

const Registration registration({"check", "Find every problem of a data file, its memos and its indexes", configure,
                                 run});

}  // namespace
}  // namespace vexatool
