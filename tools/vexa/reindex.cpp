// vexa reindex DATA.DBF --index FILE.NDX: rebuilds an index with the key
// expression and key type it holds.
// vexa reindex DATA.DBF --key EXPR --type C|N|D --output FILE.NDX: creates one.
//
// Both build in bulk: the keys of all records are made and sorted, and the
// tree is written bottom up into a new file beside the old one, which takes
// its place only once it is complete.
#include <string>

#include "command.h"
#include "data_file.h"
#include "distinct_files.h"
#include "failure.h"
#include "index_build.h"
#include "index_walk.h"
#include "output_file.h"
#include "progress.h"
#include "record_keys.h"

namespace vexatool {
namespace {

struct Options {
    std::string data;
    std::string index;
    std::string key;
    std::string type;
    std::string output;
} options;

void configure(CLI::App &sub) {
    sub.add_option("DATA", options.data, "Data file (.DBF)")->required()->type_name("DATA.DBF");
    auto *index = sub.add_option("--index", options.index, "Index to rebuild with the expression and type it holds")
                      ->type_name("FILE.NDX");
    auto *key = sub.add_option("--key", options.key, "Key expression of a new index, e.g. UPPER(NAME)")->type_name("EXPR");
    auto *type = sub.add_option("--type", options.type, "Key type of a new index: C, N or D")->type_name("C|N|D");
    auto *output = sub.add_option("--output", options.output, "The new index file")->type_name("FILE.NDX");
    index->excludes(key)->excludes(type)->excludes(output);
    key->needs(type)->needs(output);
    type->needs(key);
    output->needs(key);
    sub.footer("Either --index FILE.NDX, or --key EXPR --type C|N|D --output FILE.NDX.\n");
}

int run() {
    if (options.index.empty() && options.key.empty()) fail("", "reindex needs --index, or --key, --type and --output");
    require_distinct_files({options.data, options.index.empty() ? options.output : options.index});
    DataFile data(options.data);
    IndexKey index_key;
    std::string target;
    std::string expression;
    if (!options.index.empty()) {
        target = options.index;
        const IndexWalk header = walk_index_file(target, {false, -1, false});
        if (!header.header_usable) {
            fail(target, "its header cannot be used to rebuild it (" +
                             (header.problems.empty() ? std::string("?") : header.problems.front()) +
                             "); create a new index with --key, --type and --output");
        }
        index_key = index_key_of(target, header.header, data.fields());
        expression = header.header.expression;
    } else {
        target = options.output;
        index_key = new_index_key(options.key, options.type, data.fields());
        expression = options.key;
    }
    RecordKeys keys = record_keys(data, index_key, "reindex");
    if (!keys.failures.empty()) fail(data.path(), "record " + std::to_string(keys.failures.front().recno) + ": " +
                                                      keys.failures.front().what);
    data.close();
    sort_pairs(keys.pairs, index_key.numeric);
    TemporaryFile file(target);
    file.release_descriptor();
    std::string error;
    if (!write_index(file.temp_path(), expression, index_key.keylen, index_key.numeric, keys.pairs, error))
        fail(target, "writing the new index: " + error);
    file.commit();
    return kExitOk;
}

const Registration registration({"reindex", "Rebuild an index from its data, or create a new one, in bulk", configure,
                                 run});

}  // namespace
}  // namespace vexatool
