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
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "data_checks.h"
#include "data_file.h"
#include "failure.h"
#include "index_walk.h"
#include "record_keys.h"

namespace vexatool {
namespace {

struct Options {
    std::string data;
    std::vector<std::string> indexes;
    std::string memo;
} options;

void check_index(DataFile &data, int32_t records, const std::string &path, Problems &problems) {
    const IndexWalk walk = walk_index_file(path, {});
    for (const std::string &p : walk.problems) problems.add(path, p);
    if (!walk.header_usable) return;
    // An expression outside the supported set is the tool's limit, not a
    // fault of the file: index_key_of refuses it with an error.  One that
    // names a field the data file lacks, or gives the wrong kind of key, is
    // a problem of the set.
    std::string error;
    bool missing_field = false;
    const auto expression = KeyExpression::parse(walk.header.expression, data.fields(), error, &missing_field);
    if (missing_field) {
        // Most likely the index of another data file.
        problems.add(path, error.substr(0, error.find(": ")) + " does not fit " + data.path() + ": " +
                               error.substr(error.find(": ") + 2));
        return;
    }
    if (expression && (expression->kind() == KeyKind::Character) == walk.numeric()) {
        problems.add(path, std::string("the index holds ") + (walk.numeric() ? "numeric or date" : "character") +
                               " keys, but its key expression \"" + printable(walk.header.expression) + "\" gives " +
                               kind_name(expression->kind()) + " ones");
        return;
    }
    const IndexKey index_key = index_key_of(path, walk.header, data.fields());
    const RecordKeys keys = record_keys(data, index_key, "check " + path, records);
    for (const KeyFailure &f : keys.failures)
        problems.add(path, "record " + std::to_string(f.recno) + " has no key to look for: " + f.what);

    const int32_t count = records;
    const int keylen = index_key.keylen;
    const bool numeric = index_key.numeric;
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
    sub.add_option("DATA", options.data, "Data file (.DBF)")->required()->type_name("DATA.DBF");
    sub.add_option("--index", options.indexes, "Index file (.NDX) to check against the data; repeat for more")
        ->type_name("FILE.NDX");
    sub.add_option("--memo", options.memo,
                   "Memo file (.DBT) of the memo fields (default: the data file's name with .DBT, if present)")
        ->type_name("FILE.DBT");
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
        // After problems of the header, the library's refusal is one more of
        // them; on a sound header it is a failure to open (a file held by
        // another program, one that cannot be written), not a finding.
        if (problems.count() == 0) throw;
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
