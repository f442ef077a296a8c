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

#include "file_layout.h"
#include "index_keys.h"

namespace vexatool {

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
    bool walk_tree = true;        // false: read and check the header only
};

struct IndexWalk {
    bool header_usable = false;  // its sizes allow walking the nodes
    IndexHeader header;
    uint64_t file_size = 0;
    bool numeric() const { return header.key_type == 1; }
    std::vector<std::string> problems;  // one line each, without the file name
    KeyPairs entries;                   // leaf entries in tree order
    std::vector<LevelFill> levels;      // by depth, the root's first
    std::vector<DrawnNode> drawn;       // in walk order (a node before its children)
    int64_t nodes_reached = 0;
    int64_t blocks_unused = 0;  // blocks 1 to next node - 1 no path reaches
    bool sound() const { return problems.empty(); }
};

// Walks `path`.  Problems of the file are listed in the result; a file that
// cannot be opened or read throws a Failure (failure.h).
IndexWalk walk_index_file(const std::string &path, const WalkOptions &options);

}  // namespace vexatool

#endif
