// vexa tree FILE.NDX [--depth N] [--dot]: the tree of an index as a picture.
// The top levels are drawn as text, each node with its block number, its
// count and its first and last keys, followed by the nodes and fill of every
// level; --dot writes the same top levels as a Graphviz graph instead.
#include <cstdio>
#include <string>

#include "command.h"
#include "failure.h"
#include "index_walk.h"

namespace vexatool {
namespace {

struct Options {
    std::string index;
    int depth = 3;
    bool dot = false;
} options;

// Keys longer than this are cut in the picture; the file holds them whole.
constexpr std::size_t kShownKey = 24;

std::string short_key(bool numeric, const std::string &key) {
    std::string shown = show_key(numeric, key);
    if (shown.size() > kShownKey) shown = shown.substr(0, kShownKey - 3) + "...";
    return shown;
}

std::string keys_of(const IndexWalk &walk, const DrawnNode &node) {
    if (node.count == 0) return "no keys";
    return short_key(walk.numeric(), node.first_key) + " .. " + short_key(walk.numeric(), node.last_key);
}

std::string percent(int64_t part, int64_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f%%", whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

// Graphviz wants its labels quoted with \" and \\ escaped.
std::string dot_text(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void draw_text(const IndexWalk &walk) {
    const IndexHeader &h = walk.header;
    std::printf("%s: %s keys of %d bytes, expression %s\n", options.index.c_str(),
                walk.numeric() ? "numeric or date" : "character", h.key_length, printable(h.expression).c_str());
    std::printf("root %u, next node %u, %zu levels, %lld nodes reached, %lld blocks unused\n", h.root, h.next_node,
                walk.levels.size(), static_cast<long long>(walk.nodes_reached),
                static_cast<long long>(walk.blocks_unused));
    for (const DrawnNode &node : walk.drawn) {
        std::printf("%*snode %u: %d %s%s, %s\n", node.depth * 2, "", node.block, node.count,
                    node.count == 1 ? "key" : "keys", node.inner ? " (inner)" : "", keys_of(walk, node).c_str());
    }
    std::printf("level  nodes  keys  fill\n");
    for (std::size_t d = 0; d < walk.levels.size(); ++d) {
        const LevelFill &l = walk.levels[d];
        std::printf("%5zu  %lld  %lld  %s\n", d, static_cast<long long>(l.nodes), static_cast<long long>(l.entries),
                    percent(l.entries, l.room).c_str());
    }
}

void draw_dot(const IndexWalk &walk) {
    std::printf("digraph index {\n  node [shape=box, fontname=\"monospace\"];\n");
    for (const DrawnNode &node : walk.drawn) {
        const std::string label = "node " + std::to_string(node.block) + "\\n" + std::to_string(node.count) +
                                  (node.count == 1 ? " key\\n" : " keys\\n") + dot_text(keys_of(walk, node));
        std::printf("  n%u [label=\"%s\"];\n", node.block, label.c_str());
    }
    for (const DrawnNode &node : walk.drawn) {
        if (node.depth >= options.depth - 1) continue;
        for (uint32_t child : node.children)
            if (child != 0) std::printf("  n%u -> n%u;\n", node.block, child);
    }
    std::printf("}\n");
}

void configure(CLI::App &sub) {
    sub.add_option("INDEX", options.index, "Index file (.NDX)")->required()->type_name("FILE.NDX");
    sub.add_option("--depth", options.depth, "Levels drawn from the root (default 3)")
        ->check(CLI::Range(1, 32))
        ->type_name("N");
    sub.add_flag("--dot", options.dot, "Write a Graphviz graph of those levels instead of text");
    sub.footer("Problems of the tree found on the way are listed on standard error (exit status 1);\n"
               "vexa check tells them all, with the data.\n");
}

int run() {
    const IndexWalk walk = walk_index_file(options.index, {false, options.depth - 1, true});
    if (walk.header_usable) {
        if (options.dot)
            draw_dot(walk);
        else
            draw_text(walk);
    }
    for (const std::string &p : walk.problems) std::fprintf(stderr, "%s: %s\n", options.index.c_str(), p.c_str());
    return walk.problems.empty() ? kExitOk : kExitProblems;
}

const Registration registration({"tree", "Draw the tree of an index, with its nodes and fill per level", configure,
                                 run});

}  // namespace
}  // namespace vexatool
