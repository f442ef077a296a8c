// The keys of a data file's records for one index: which expression, key
// type and key length the index is built over, and the key of every record,
// deleted ones included (an index holds them as well).  Shared by check,
// reindex and pack.
#ifndef VEXA_TOOL_RECORD_KEYS_H
#define VEXA_TOOL_RECORD_KEYS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data_file.h"
#include "index_keys.h"
#include "index_walk.h"
#include "key_expression.h"

namespace vexatool {

// What an index's keys are made of: the expression, the key length and the
// key type.
struct IndexKey {
    std::unique_ptr<KeyExpression> expression;
    int keylen = 0;
    bool numeric = false;  // key type 1: numbers or dates
};

// An index's key as its header describes it, checked against the data
// file's fields.  Throws a Failure naming the index when the expression is
// outside the supported set or does not give the header's kind of key.
IndexKey index_key_of(const std::string &index_path, const IndexHeader &header,
                      const std::vector<FieldInfo> &fields);

// The key of a new index: `type` C, N or D (either case).  A character key
// is as long as the expression can be, which must be 1 to 100.
IndexKey new_index_key(const std::string &expression, const std::string &type,
                       const std::vector<FieldInfo> &fields);

// What a record's key evaluation could not do, as a problem line.
struct KeyFailure {
    int32_t recno;
    std::string what;
};

struct RecordKeys {
    KeyPairs pairs;                     // one per record whose key could be made, in record order
    std::vector<KeyFailure> failures;  // the others
};

// The keys of records 1 to `last` (data.count() when negative).  The progress
// bar is labelled `label`.
RecordKeys record_keys(DataFile &data, const IndexKey &index_key, const std::string &label, int32_t last = -1);

// The key of one record's bytes (flag excluded); throws a Failure naming the
// data file and the record when it cannot be made.
std::string record_key(const DataFile &data, const IndexKey &index_key, std::string_view record, int32_t recno);

}  // namespace vexatool

#endif
