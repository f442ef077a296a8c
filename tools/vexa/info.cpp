// vexa info FILE...: what each file is (told by its content, not its name)
// and what it holds; --json gives the same as one JSON array for scripts.
#include "command.h"
#include "data_file.h"
#include "encoding.h"
#include "failure.h"
#include "file_layout.h"
#include "index_walk.h"
#include "json_text.h"

#include <vexa.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vexatool {
namespace {

// Filled by the command line parser through configure() and read by run().
struct Options {
    std::vector<std::string> files;
    bool json = false;
    std::string encoding = "cp437";
} options;

// One description, built once and printed either as text or as JSON.
struct Item {
    // `value` goes into the JSON output as it stands, so strings must be quoted before they are
    // stored here.
    std::string key;     // JSON member name
    std::string label;   // text label
    std::string value;   // already JSON-encoded (number, string, array...)
    std::string text;    // for the text form
};

// What a describe function hands to the printers. The items appear in the order they were added,
// and the tails follow them.
struct Description {
    std::string kind;
    std::vector<Item> items;
    std::vector<std::string> text_tail;  // extra lines for the text form (fields, levels)
    std::string json_tail;               // extra JSON members, each ",\"name\":..."
};

std::string json_quote(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// A number reads the same in both forms; only the string overload below has to quote the JSON one.
void add(Description &d, std::string key, std::string label, long long number) {
    d.items.push_back({std::move(key), std::move(label), std::to_string(number), std::to_string(number)});
}

void add(Description &d, std::string key, std::string label, const std::string &text) {
    d.items.push_back({std::move(key), std::move(label), json_quote(text), text});
}

// Names and expressions stored in the file's code page, made UTF-8 for
// printing; bytes the code page does not define are shown as \xNN.
std::string readable(Transcoder &code_page, std::string_view bytes) {
    std::string out;
    if (code_page.convert(bytes, out)) {
        return out;
    }
    // Drops anything the failed conversion may have written. The fallback covers the whole string:
    // one undefined byte causes every byte outside printable ASCII to be shown as \xNN, including
    // those the code page does define.
    out.clear();
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Pads to two digits, so 7 becomes "07". The remainder keeps the text within the buffer.
std::string two(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

// Takes the version and header length from the raw header and the rest from DataFile. A failure in
// either leaves as an exception for run() to report.
Description describe_data(const std::string &path, Transcoder &code_page) {
    DataHeader header = read_data_header(RawFile(path));
    DataFile data(path);
    Description d;
    d.kind = "data";
    char version[8];
    std::snprintf(version, sizeof version, "0x%02X", header.version);
    // Added directly because the two forms differ: the text may carry a remark about memo fields,
    // the JSON has the bare hex string.
    d.items.push_back({"version", "version", json_quote(version),
                       std::string(version) + (header.version == 0x83 ? " (with memo fields)" : "")});
    add(d, "last_update", "last update",
        std::to_string(data.year()) + "-" + two(data.month()) + "-" + two(data.day()));
    add(d, "records", "records", data.count());
    add(d, "header_length", "header length", header.header_length);
    // In the dBASE format each record begins with a one-byte deletion mark, which is added here to
    // the data length.
    add(d, "record_length", "record length", data.record_length() + 1);
    add(d, "field_count", "fields", static_cast<long long>(data.fields().size()));
    d.json_tail = ",\"fields\":[";
    bool first = true;
    for (const FieldInfo &field : data.fields()) {
        std::string name = readable(code_page, field.name);
        std::string type(1, field.type);
        char line[160];
        // The text form shows decimals for N fields only; the JSON below gives them for every
        // field, so its objects all have the same members.
        if (field.type == 'N') {
            std::snprintf(line, sizeof line, "    %-10s  %s  %3d.%d", name.c_str(), type.c_str(), field.width,
                          field.decimals);
        } else {
            std::snprintf(line, sizeof line, "    %-10s  %s  %3d", name.c_str(), type.c_str(), field.width);
        }
        d.text_tail.push_back(line);
        d.json_tail += first ? "" : ",";
        first = false;
        // The type byte comes from the file, so it passes through readable() before it is quoted.
        d.json_tail += "{\"name\":" + json_quote(name) + ",\"type\":" + json_quote(readable(code_page, type)) +
                       ",\"width\":" + std::to_string(field.width) +
                       ",\"decimals\":" + std::to_string(field.decimals) + "}";
    }
    d.json_tail += "]";
    data.close();
    return d;
}

// Uses the library for the key type, key length and expression, and the walk for the shape of the
// tree. The library's handle is closed before the walk opens the file for itself.
Description describe_index(const std::string &path, Transcoder &code_page) {
    // The library opens it first: a file it refuses is reported with its text.
    vxINDEX *index = nullptr;
    require(vxiopen(path.c_str(), &index), path, "vxiopen");
    char type = 0;
    char expression[352] = {};
    int16_t expression_length = 0;
    uint8_t key_length = 0;
    int16_t status = vxkexpr(index, &type, expression, &expression_length, &key_length);
    // Kept aside because the close that follows may change _vexaerr. Closing before the status is
    // tested means the handle is released on the failure path too; the saved detail is then put
    // back for fail_library.
    int16_t detail = _vexaerr;
    int16_t closed = vxiclose(index);
    if (status != SUCCESS) {
        _vexaerr = detail;
        fail_library(path, "vxkexpr", status);
    }
    require(closed, path, "vxiclose");

    // The same walk `check` and `tree` make: one reader of index trees.
    const IndexWalk walk = walk_index_file(path, {true, -1, true});
    const IndexHeader &header = walk.header;
    Description d;
    d.kind = "index";
    add(d, "key_type", "key type", type == 'C' ? "character" : "numeric or date");
    add(d, "key_length", "key length", key_length);
    add(d, "expression", "expression", readable(code_page, std::string_view(expression, expression_length)));
    add(d, "root", "root", header.root);
    add(d, "next_node", "next node", header.next_node);
    add(d, "keys_per_node", "keys per node", header.max_keys);
    // If the header is not usable there are no levels, and the depth, keys, nodes and fill all
    // come out as 0 beside the problems.
    add(d, "depth", "depth", static_cast<long long>(walk.levels.size()));
    add(d, "keys", "keys", static_cast<long long>(walk.entries.size()));
    // These totals cover every level, so `keys` here includes the entries of inner nodes, unlike
    // the "keys" item, which counts leaf entries alone.
    int64_t nodes = 0, keys = 0, room = 0;
    d.json_tail = ",\"levels\":[";
    for (std::size_t level = 0; level < walk.levels.size(); ++level) {
        const LevelFill &at = walk.levels[level];
        nodes += at.nodes;
        keys += at.entries;
        room += at.room;
        // Can exceed 100 when a node counts more keys than maxkeys, since such a node is still
        // walked if it fits its block.
        const double fill = at.room == 0 ? 0.0 : 100.0 * static_cast<double>(at.entries) / static_cast<double>(at.room);
        char line[160];
        std::snprintf(line, sizeof line, "    level %zu: %lld %s, %lld %s, %.1f%% full", level,
                      static_cast<long long>(at.nodes), at.nodes == 1 ? "node" : "nodes",
                      static_cast<long long>(at.entries), at.entries == 1 ? "key" : "keys", fill);
        d.text_tail.push_back(line);
        char json[160];
        std::snprintf(json, sizeof json, "%s{\"nodes\":%lld,\"keys\":%lld,\"fill\":%.4f}", level ? "," : "",
                      static_cast<long long>(at.nodes), static_cast<long long>(at.entries), fill / 100.0);
        d.json_tail += json;
    }
    d.json_tail += "]";
    // Weighted by room, not an average of the levels. A root with 1 key over two leaves with 28
    // and 14, at 28 per node, gives 43 of 84: 51.2% in text and 0.5119 in JSON.
    const double fill = room == 0 ? 0.0 : 100.0 * static_cast<double>(keys) / static_cast<double>(room);
    add(d, "nodes", "nodes", static_cast<long long>(nodes));
    // Text shows a percentage, JSON the share (0 to 1).
    char fill_text[32], fill_json[32];
    std::snprintf(fill_text, sizeof fill_text, "%.1f%%", fill);
    std::snprintf(fill_json, sizeof fill_json, "%.4f", fill / 100.0);
    d.items.push_back({"fill", "fill", fill_json, fill_text});
    // The member is left out when there is nothing to report, so a script must treat a missing
    // "problems" as an empty list.
    if (!walk.problems.empty()) {
        d.json_tail += ",\"problems\":[";
        for (std::size_t i = 0; i < walk.problems.size(); ++i) {
            d.json_tail += (i ? "," : "") + json_quote(walk.problems[i]);
            d.text_tail.push_back("    problem: " + walk.problems[i]);
        }
        d.json_tail += "]";
    }
    return d;
}

// Opens and closes the memo through the library first, so a file it refuses is reported with the
// library's error. The figures then come from the raw file.
Description describe_memo(const std::string &path) {
    vxMEMO *memo = nullptr;
    require(vxmopen(path.c_str(), &memo), path, "vxmopen");
    require(vxmclose(memo), path, "vxmclose");
    MemoShape shape = read_memo_shape(RawFile(path));
    Description d;
    d.kind = "memo";
    add(d, "next_free_block", "next free block", shape.next_free);
    add(d, "blocks", "blocks", static_cast<long long>(shape.blocks));
    add(d, "memos", "memos found", static_cast<long long>(shape.memos));
    if (shape.unterminated) {
        // The text goes to the terminal form and a shorter wording to the JSON, so a change to one
        // has to be made in the other.
        d.text_tail.push_back("    problem: the last memo has no 0x1A 0x1A end mark before the end of the file");
        d.json_tail = ",\"problems\":[" + json_quote("the last memo has no end mark") + "]";
    }
    return d;
}

void print_text(const std::string &path, const Description &d) {
    std::printf("%s: %s file\n", path.c_str(), d.kind.c_str());
    for (const Item &item : d.items) {
        std::printf("  %-16s %s\n", (item.label + ":").c_str(), item.text.c_str());
    }
    for (const std::string &line : d.text_tail) {
        std::printf("%s\n", line.c_str());
    }
}

// Item keys are not escaped, which holds as long as they are plain literals as in the functions
// above. The tail brings its own leading comma and goes last, before the closing brace.
std::string as_json(const std::string &path, const Description &d) {
    std::string out = "{\"file\":" + json_quote(path) + ",\"kind\":" + json_quote(d.kind);
    for (const Item &item : d.items) {
        out += ",\"" + item.key + "\":" + item.value;
    }
    out += d.json_tail + "}";
    return out;
}

// The parser writes straight into `options`, which therefore has to outlive the parsing; being at
// namespace scope, it does.
void configure(CLI::App &sub) {
    sub.add_option("FILE", options.files, "Data (.DBF), index (.NDX) or memo (.DBT) files; told apart by content")
        ->required()
        ->type_name("FILE");
    sub.add_flag("--json", options.json, "Print one JSON array of objects, one per file");
    sub.add_option("--encoding", options.encoding, "Code page of field names and key expressions (default cp437)")->type_name("NAME");
}

// Handles each file on its own: a Failure is reported, sets the error status and lets the next
// file proceed. Problems listed inside a description do not alter the status.
int run() {
    // Made once for all files and outside the try block, so a failure here ends the command
    // instead of being reported per file.
    Transcoder code_page(options.encoding, "UTF-8");
    int status = kExitOk;
    std::vector<std::string> json;
    for (const std::string &path : options.files) {
        try {
            RawFile file(path);
            FileKind kind = recognise(file);
            Description d;
            switch (kind) {
            case FileKind::Data: d = describe_data(path, code_page); break;
            case FileKind::Index: d = describe_index(path, code_page); break;
            case FileKind::Memo: d = describe_memo(path); break;
            // Leaves the switch by throwing, so an unfilled description is never printed.
            case FileKind::Unknown: fail(path, "not a data, index or memo file");
            }
            if (options.json) {
                json.push_back(as_json(path, d));
            } else {
                print_text(path, d);
            }
        } catch (const Failure &failure) {
            // Pushes out the descriptions printed so far, so they come ahead of the failure's
            // message.
            std::fflush(stdout);
            report_failure(failure);
            status = kExitError;
        }
    }
    // Printed only at the end, as one array. Files that failed are absent from it, and if all
    // failed the output is an empty array, which is still valid JSON.
    if (options.json) {
        std::string out = "[";
        for (std::size_t i = 0; i < json.size(); ++i) {
            out += (i ? ",\n" : "") + json[i];
        }
        out += "]\n";
        std::fputs(out.c_str(), stdout);
    }
    return status;
}

// Constructed during static initialisation, which ties the name "info" to configure and run.
const Registration registration({"info", "Show what a data, index or memo file is and holds", configure, run});

}  // namespace
}  // namespace vexatool
