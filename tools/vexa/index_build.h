// Builds an index file in one pass from all its (key, record number) pairs:
// sort them, then write the tree bottom up, every node once.  The nodes
// follow the library's own rules (a leaf holds at most maxkeys entries, an
// inner node at most maxkeys counting its pointer entry, every inner entry
// carries the greatest entry of its subtree, all leaves at one depth), so the
// file reads as one the library built key by key, through the library and
// through other programs.
#ifndef VEXA_TOOL_INDEX_BUILD_H
#define VEXA_TOOL_INDEX_BUILD_H

#include <cstdint>
#include <string>
#include <vector>

#include "index_keys.h"

namespace vexatool {

// Puts the pairs in index order, in place: ascending keys, equal keys by
// record number.
void sort_pairs(KeyPairs &pairs, bool numeric);

// What a header made for `keylen` holds, as vxicreat sets it.
inline int entry_size_for(int keylen) { return keylen + 8; }
inline int maxkeys_for(int keylen) { return (kBlock - 8) / entry_size_for(keylen); }

// Writes a new index at `path` (created or truncated) holding `sorted`, pairs
// in index order (sort_pairs).  `numeric` gives key type 1 (keylen must then
// be 8).  The file is
// synced before this returns true; on false, `error` says why and the file is
// incomplete (callers write to a scratch name and rename it into place).
bool write_index(const std::string &path, const std::string &expression, int keylen, bool numeric,
                 const KeyPairs &sorted, std::string &error);

}  // namespace vexatool

#endif
