// Reads an .NDX file straight from its bytes, without the library, and checks
// the tree it holds: the header's sizes, every node's count and children, the
// order of all entries, every inner entry against the greatest entry of its
// subtree, and that no node is reached twice.  Nothing read is used before it
// is checked, so a damaged file yields problems, never a crash or a loop.
//
// What the library itself leaves behind is sound here: blocks no longer
// reached after removals, leaves at different depths, pointer entries whose
// key and record number are stale.  Inner nodes may hold as many keyed
// entries as the header's maxkeys, plus the pointer entry: other programs
// write such nodes, and the pointer entry's child field still fits the block.
#ifndef VEXA_TOOL_INDEX_WALK_H
#define VEXA_TOOL_INDEX_WALK_H

#include <cstdint>
#include <string>
#include <vector>

#include "index_keys.h"

namespace vexatool {

struct IndexHeader {
    uint32_t root = 0;
    uint32_t next_node = 0;
    int keylen = 0;
    int maxkeys = 0;
    int keytype = 0;  // 0 character, 1 numeric or date
    int entsize = 0;
    std::string expression;
    int64_t file_size = 0;
    bool numeric() const { return keytype == 1; }
};

// Nodes, keyed entries and room at one depth of the tree.
struct LevelFill {
    int64_t nodes = 0;
    int64_t entries = 0;
    int64_t room = 0;  // maxkeys per node
};

// One node as `tree` draws it.
struct DrawnNode {
    uint32_t block = 0;
    int depth = 0;
    int count = 0;
    bool inner = false;
    std::string first_key;  // raw key bytes; empty when the node has none
    std::string last_key;
    std::vector<uint32_t> children;  // for an inner node: count + 1
};

struct WalkOptions {
    bool collect_entries = true;  // keep every leaf entry (for a check against the data)
    int draw_depth = -1;          // keep the nodes at depths 0 to draw_depth
};

struct IndexWalk {
    bool opened = false;        // the file could be read at all
    bool header_usable = false;  // its sizes allow walking the nodes
    IndexHeader header;
    std::vector<std::string> problems;  // one line each, without the file name
    KeyPairs entries;                   // leaf entries in tree order
    std::vector<LevelFill> levels;      // by depth, the root's first
    std::vector<DrawnNode> drawn;       // in walk order (a node before its children)
    int64_t nodes_reached = 0;
    int64_t blocks_unused = 0;  // blocks 1 to next node - 1 no path reaches
    bool sound() const { return opened && problems.empty(); }
};

// Walks `path`; `error` is set (and opened false) only when the file cannot be
// opened or read.
IndexWalk walk_index_file(const std::string &path, const WalkOptions &options, std::string &error);

}  // namespace vexatool

#endif
