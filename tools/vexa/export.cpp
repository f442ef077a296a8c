// vexa export DATA.DBF --format csv|jsonl|sqlite|pgsql: the records of a data
// file, with their memo texts, as CSV, JSON Lines, an SQLite database or a
// PostgreSQL script. Text is converted from the file's code page to UTF-8.
#include "command.h"
#include "data_file.h"
#include "encoding.h"
#include "export_sink.h"
#include "failure.h"
#include "field_value.h"
#include "progress.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace vexatool {
namespace {

// Filled through the bindings configure() makes and read by run() and convert_name(). An option
// that is not given keeps the initial value set here.
struct Options {
    std::string data;
    std::string memo;
    std::string format;
    std::string output;
    std::string table;
    std::vector<std::string> fields;
    bool deleted = false;
    std::string encoding = "cp437";
} options;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The table name when none is given: the data file's name without directory
// and extension, in lower case.
std::string default_table(const std::string &path) {
    // "data/CUSTOMER.DBF" gives "customer". Only the last extension goes, and a name whose only
    // dot comes first, such as ".dbf", is kept whole.
    std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        base.resize(dot);
    }
    return lower(base);
}

// Field names are stored in the file's code page like its text, so they go through the same
// conversion, and a name that cannot be converted ends the export.
std::string convert_name(Transcoder &code_page, const std::string &path, std::string_view name) {
    std::string out;
    if (!code_page.convert(name, out)) {
        fail(path, "field name \"" + std::string(name) + "\" is not valid in " + options.encoding);
    }
    return out;
}

void configure(CLI::App &sub) {
    sub.add_option("DATA", options.data, "Data file (.DBF)")->required()->type_name("DATA.DBF");
    sub.add_option("--memo", options.memo,
                   "Memo file (.DBT); default: the data file's name with .DBT, when it exists")
        ->type_name("FILE.DBT");
    // Since only these four names are accepted, run() can treat whatever is not csv, jsonl or
    // sqlite as pgsql.
    sub.add_option("--format", options.format, "Output format")
        ->required()
        ->check(CLI::IsMember({"csv", "jsonl", "sqlite", "pgsql"}))
        ->type_name("FORMAT");
    sub.add_option("--output", options.output,
                   "Output file (default: standard output; required for sqlite). Written under a temporary "
                   "name and renamed when complete")
        ->type_name("OUT");
    sub.add_option("--table", options.table, "Table name for sqlite and pgsql (default: the data file's name)")->type_name("NAME");
    sub.add_option("--fields", options.fields, "Fields to export, in this order (default: all)")->delimiter(',')->type_name("A,B,...");
    sub.add_flag("--deleted", options.deleted,
                 "Also export records marked deleted, with a column _deleted that marks them");
    sub.add_option("--encoding", options.encoding, "Code page of the file's text (default cp437; any iconv name)")->type_name("NAME");
}

// Everything that can be refused from the options and the file's description is checked before a
// sink is made. After that each record passes through read, decode and convert into one row of
// cells for the sink.
int run() {
    // Built first, so an unknown encoding is reported before any file is opened.
    Transcoder code_page(options.encoding, "UTF-8");
    if (options.format == "sqlite" && (options.output.empty() || options.output == "-")) {
        fail("", "export --format sqlite needs --output FILE");
    }
    DataFile data(options.data);

    // The fields asked for, in the order asked.
    std::vector<std::size_t> chosen;
    if (options.fields.empty()) {
        for (std::size_t i = 0; i < data.fields().size(); ++i) {
            chosen.push_back(i);
        }
    } else {
        for (const std::string &name : options.fields) {
            std::optional<std::size_t> index = data.find_field(name);
            if (!index) {
                fail(options.data, "no field named \"" + name + "\"");
            }
            // Compares indexes, not spellings: find_field ignores case, so "name,NAME" yields one
            // index twice and is refused.
            if (std::find(chosen.begin(), chosen.end(), *index) != chosen.end()) {
                fail("", "--fields names " + name + " twice");
            }
            chosen.push_back(*index);
        }
    }

    // Only the chosen fields count. With no memo field among them, no memo file is opened or
    // needed, and --memo has no effect.
    bool wants_memo = false;
    for (std::size_t index : chosen) {
        wants_memo = wants_memo || data.fields()[index].type == 'M';
    }
    std::optional<MemoFile> memo;
    if (wants_memo) {
        std::string memo_path = options.memo;
        if (memo_path.empty()) {
            std::optional<std::string> found = companion_memo(options.data);
            if (!found) {
                fail(options.data, "has memo fields but no memo file beside it; name it with --memo");
            }
            memo_path = *found;
        }
        memo.emplace(memo_path);
    }

    std::vector<Column> columns;
    // Holds the lower-case names in use, so that the marker column below can avoid them.
    std::map<std::string, int> taken;
    for (std::size_t index : chosen) {
        const FieldInfo &field = data.fields()[index];
        Column column;
        column.name = convert_name(code_page, options.data, field.name);
        column.sql_name = lower(column.name);
        column.type = field.type;
        column.width = field.width;
        column.decimals = field.decimals;
        taken[column.sql_name]++;
        columns.push_back(std::move(column));
    }
    if (options.deleted) {
        Column marker;
        marker.name = "_deleted";
        // If a chosen field is called _DELETED, the marker becomes "_deleted_", and gains further
        // underscores until its name is free. Fields that are not exported do not matter.
        while (taken.count(lower(marker.name)) != 0) {
            marker.name += "_";
        }
        marker.sql_name = marker.name;
        marker.type = 'L';
        marker.width = 1;
        marker.deleted_marker = true;
        // The marker has to stay last: the field loop fills cells 0 to chosen.size() - 1, and the
        // marker is reached through cells.back().
        columns.push_back(std::move(marker));
    }

    std::string table = options.table.empty() ? default_table(options.data) : options.table;
    // CSV and JSON Lines use no table name, so an empty one is no obstacle there.
    if (table.empty() && (options.format == "sqlite" || options.format == "pgsql")) {
        fail("", "the table name is empty; give one with --table");
    }
    std::unique_ptr<ExportSink> sink;
    if (options.format == "csv") {
        sink = make_csv_sink(options.output);
    } else if (options.format == "jsonl") {
        sink = make_jsonl_sink(options.output);
    } else if (options.format == "sqlite") {
        sink = make_sqlite_sink(options.output, table);
    } else {
        sink = make_pgsql_sink(options.output, table);
    }
    // The sink gets its columns once, before the first row; each later row has its cells in this
    // same order.
    sink->begin(columns);

    std::vector<Cell> cells(columns.size());
    // Converted text lives here, one string per column, because a cell's text refers to storage
    // outside the cell.
    std::vector<std::string> texts(columns.size());
    // One decoded value per column, so the cells' views stay valid for the row.
    std::vector<FieldValue> values(columns.size());
    std::string why;
    Progress progress("export", static_cast<uint64_t>(data.count()));
    for (int32_t recno = 1; recno <= data.count(); ++recno) {
        bool deleted = false;
        std::string_view record = data.read(recno, deleted);
        // Counted before the skip below, so that progress reaches data.count() even when deleted
        // records are left out.
        progress.advance();
        // Skipped before decoding, so a damaged field in a deleted record cannot stop an export
        // that leaves such records out.
        if (deleted && !options.deleted) {
            continue;
        }
        for (std::size_t c = 0; c < chosen.size(); ++c) {
            const FieldInfo &field = data.fields()[chosen[c]];
            Cell &cell = cells[c];
            FieldValue &value = values[c];
            // Names the record and field for messages, such as "record 7, field NOTES"; recno
            // counts from 1.
            auto where = [&] { return "record " + std::to_string(recno) + ", field " + field.name; };
            if (!decode_field(field, record.substr(field.offset, static_cast<std::size_t>(field.width)), value,
                              why)) {
                fail(options.data, where() + ": " + why);
            }
            cell.kind = value.kind;
            switch (value.kind) {
            // The cell keeps what an earlier row left in its other members, so kind alone tells
            // whether they mean anything.
            case ValueKind::Null:
                break;
            case ValueKind::Memo: {
                // This view lasts only until the next memo read. Converting into texts[c] at once
                // keeps the text for the whole row, even when the record has several memo fields.
                std::string_view text = memo->read(value.text, where());
                // convert() appends, so the previous row's text must be cleared first.
                texts[c].clear();
                if (!code_page.convert(text, texts[c])) {
                    fail(memo->path(), where() + ": memo text is not valid in " + options.encoding);
                }
                // A sink sees memo text as ordinary text, never as a Memo cell.
                cell.kind = ValueKind::Text;
                cell.text = texts[c];
                break;
            }
            case ValueKind::Text:
                // Plain ASCII is used straight from the decoded value, which saves a copy;
                // values[c] stays untouched until the next record is decoded.
                if (code_page.unchanged(value.text)) {
                    cell.text = value.text;
                    break;
                }
                texts[c].clear();
                if (!code_page.convert(value.text, texts[c])) {
                    fail(options.data, where() + ": text is not valid in " + options.encoding);
                }
                cell.text = texts[c];
                break;
            case ValueKind::Number:
                cell.text = value.text;
                cell.integral = value.integral;
                break;
            case ValueKind::Date:
                value.iso_date(cell.date);
                break;
            case ValueKind::Logical:
                cell.logical = value.logical;
                break;
            }
        }
        // Written for every row, false as well as true, since cells are reused from row to row.
        if (options.deleted) {
            Cell &marker = cells.back();
            marker.kind = ValueKind::Logical;
            marker.logical = deleted;
        }
        sink->row(cells);
    }
    progress.finish();
    // Reached only when every record went through; a failure above leaves run() by exception,
    // without finish().
    sink->finish();
    // Closed explicitly because the destructors ignore a failing close, whereas close() throws.
    // The memo is present only if a chosen field needed it.
    if (memo) {
        memo->close();
    }
    data.close();
    return kExitOk;
}

// Ties the command's name and help text to configure, which declares the options, and run, which
// relies on their having been parsed.
const Registration registration({"export", "Write a data file's records as CSV, JSON Lines, SQLite or a PostgreSQL script",
                                 configure, run});

}  // namespace
}  // namespace vexatool
