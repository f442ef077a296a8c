// vexa tree: the top levels of an index drawn as text or as a Graphviz
// graph, with nodes and fill per level, checked against the tree walker's
// view of the same file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/tree_walker.h"
#include "support/temp_dir.h"
#include "tool/keyed_fixture.h"
#include "tool/tool_run.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::keyed;

// An index of 3000 keys "0001".."3000" (keylen 10, maxkeys 28) added in
// ascending order: three levels.
void make_index() {
    ndx::OpenIndex ix("T.NDX", 'C', 10, "CODE");
    // A failed ASSERT_EQ returns from this function alone, so the tests call it inside
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    for (int i = 1; i <= 3000; ++i) ASSERT_EQ(ix.add(numbered(i, 10), i), SUCCESS);
}

// Counts the places where a non-empty part starts. The search resumes one character after the last
// match, so overlapping matches count too: "aa" is found twice in "aaa".
std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Tree, DrawsTheTopLevelsAndTheFillOfEveryLevel) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_index());
    const IndexWalk w = walk_index("T.NDX");
    ASSERT_TRUE(w.sound()) << w.report();
    // The level table below is read by fixed positions from the end and indexed by depth 0 to 2,
    // so any other height has to stop the test here.
    ASSERT_EQ(w.height, 3);
    const RunResult r = run_vexa({"tree", "T.NDX", "--depth", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "T.NDX: character keys of 10 bytes, expression CODE");
    EXPECT_EQ(lines[1], "root " + std::to_string(w.root) + ", next node " + std::to_string(w.next_node) +
                            ", 3 levels, " + std::to_string(w.nodes.size()) + " nodes reached, 0 blocks unused");
    const WalkedNode &root = w.nodes.at(w.root);
    EXPECT_EQ(lines[2], "node " + std::to_string(w.root) + ": " + std::to_string(root.entries.size()) +
                            " keys (inner), \"" + root.entries.front().key.substr(0, 4) + "\" .. \"" +
                            root.entries.back().key.substr(0, 4) + "\"");
    // Depth 2: the root and its children, indented, and no leaf.
    std::size_t children = 0;
    // The prefix test is exact about depth: a line indented by four blanks has a blank where this
    // prefix expects the "n" of "node", so grandchildren are not counted as children.
    for (const std::string &line : lines)
        if (line.rfind("  node ", 0) == 0) ++children;
    EXPECT_EQ(children, root.children.size());
    EXPECT_EQ(count_of(r.out, "    node "), 0u);
    // The level table: nodes per level as the walker counts them.
    std::vector<int> per_level(3, 0);
    for (const auto &[block, node] : w.nodes) ++per_level[static_cast<std::size_t>(node.depth)];
    EXPECT_EQ(lines[lines.size() - 4], "level  nodes  keys  fill");
    // The output ends with the table's heading and three level rows, hence the offsets 4 and 3.
    // Level 0 is the root alone: 1 node, with the root's own key count. The fill that follows is
    // left unchecked.
    EXPECT_EQ(lines[lines.size() - 3].rfind("    0  1  " + std::to_string(w.nodes.at(w.root).entries.size()) + "  ", 0), 0u)
        << lines[lines.size() - 3];
    // The leaf level holds all 3000 keys that were added. The two blanks after the number keep a
    // longer one, such as 30001, from matching.
    EXPECT_EQ(lines.back().rfind("    2  " + std::to_string(per_level[2]) + "  3000  ", 0), 0u) << lines.back();
}

TEST(Tree, WritesGraphvizForTheSameLevels) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_index());
    const IndexWalk w = walk_index("T.NDX");
    const RunResult r = run_vexa({"tree", "T.NDX", "--dot", "--depth", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("digraph index {\n", 0), 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "}\n");
    const std::size_t edges = w.nodes.at(w.root).children.size();
    EXPECT_EQ(count_of(r.out, " -> "), edges);
    // One label for each child and one for the root, against one arrow for each child. A leaf
    // drawn beyond the depth limit would raise the count.
    EXPECT_EQ(count_of(r.out, "[label="), edges + 1);
    EXPECT_NE(r.out.find("n" + std::to_string(w.root) + " [label=\"node " + std::to_string(w.root)), std::string::npos);
    // Graphviz reads it when it is installed.
    if (file_exists("/usr/bin/dot")) {
        write_text("T.dot", r.out);
        EXPECT_EQ(run_program({"/usr/bin/dot", "-Tsvg", "-o", "T.svg", "T.dot"}).status, 0);
    }
}

TEST(Tree, ADamagedTreeIsDrawnAsFarAsItGoesAndItsProblemsListed) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_index());
    Bytes b = read_file("T.NDX");
    const IndexWalk w = walk_index_bytes(b);
    // Blocks are 512 bytes, so with the root in block 5 this writes at byte 2564, where the root's
    // first child pointer lies. The new target is past the next free node, so it names no node of
    // the tree. The walk is taken before the damage, so its root and next_node are the sound ones.
    ndx::put32(b, w.root * 512 + 4, w.next_node + 3);
    write_file("T.NDX", b);
    const RunResult r = run_vexa({"tree", "T.NDX"});
    // Problems in the tree give status 1, with the drawing still on standard output and the
    // finding on standard error. A depth of 0 is refused with status 2 instead.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("node " + std::to_string(w.root)), std::string::npos);
    EXPECT_NE(r.err.find("T.NDX: node " + std::to_string(w.root) + " entry 1 points to block"), std::string::npos)
        << r.err;
    const RunResult bad = run_vexa({"tree", "T.NDX", "--depth", "0"});
    EXPECT_EQ(bad.status, 2);
}

}  // namespace
