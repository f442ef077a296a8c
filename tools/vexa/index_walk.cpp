/*
 * Checks an index file from its raw blocks and gathers what it finds in an IndexWalk.
 * walk_index_file has read_header fill and judge the header, and starts a Walk only if the sizes
 * allow one. Walk::visit goes down depth first, children from left to right, and passes leaves to
 * leaf(); each call returns the greatest entry of its subtree for the parent to compare with its
 * own. The left-to-right order matters, because leaf() compares each entry with the one before it,
 * even across leaves. A bad node adds a problem line and ends its own branch, not the walk.
 */
#include "index_walk.h"

#include "failure.h"

#include <cstring>
#include <unordered_map>

namespace vexatool {

namespace {

// The tree depth the library's path can follow.
constexpr int kMostLevels = 32;
// Header fields (all little-endian).
constexpr int kRoot = 0, kNextNode = 4, kKeyLength = 12, kMaxKeys = 14, kKeyType = 16, kEntrySize = 18,
              kExpression = 24;
// The header's room for the expression and its zero byte, and what vxkexpr
// can hand out of it.
constexpr int kExpressionRoom = kBlock - kExpression;
// A longer expression is listed as a problem but does not stop the walk.
constexpr int kReportable = 349;
// A node: its count, then the entries; the slot after the last entry keeps
// a child field of its own.
constexpr int kEntries = 4;
constexpr int kChildField = 4;
// An entry is the child block (4 bytes), the record number (4 bytes), then the key, so the key
// starts 8 bytes in.
constexpr int kEntryOverhead = 8;
// The library hands entries between levels in areas of this size.
constexpr int kSaveArea = 120;

uint32_t le32(const uint8_t *p) { return little32(p); }

// The greatest (key, record number) of a subtree, as the walk hands it up.
struct Greatest {
    // Stays false for a subtree that yielded no entry, such as an empty or unreadable node; the
    // parent then has nothing to compare and skips the check.
    bool any = false;
    std::string key;
    int32_t recno = 0;
};

// One walk over one file. It holds references to the file, the options and the result, which must
// outlive it, and it carries the blocks reached and the last entry seen from node to node, so an
// object serves for a single run().
class Walk {
public:
    // The header in `out` must be filled before this, since the key type is taken from it here and
    // the sizes are used all through the walk.
    Walk(const RawFile &file, const WalkOptions &options, IndexWalk &out)
        : file_(file), options_(options), out_(out), h_(out.header), numeric_(out.numeric()) {}

    void run() {
        const uint64_t blocks = file_.size() / kBlock;
        // Block numbers in the file are 32 bits wide, so a larger block count is capped instead of
        // being cut to its low bits. A partial block at the end is not counted.
        blocks_ = blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
        out_.entries = KeyPairs(h_.key_length);
        visit(h_.root, 0, 0, 0);
        const uint32_t handed_out = h_.next_node < blocks_ ? h_.next_node : blocks_;
        // Counts only blocks that are both handed out and present in the file. With next node 10,
        // at least 10 blocks and 7 nodes reached, 9 - 7 = 2 are unused. The test for more than 1
        // keeps the unsigned subtraction from wrapping at 0.
        if (handed_out > 1) out_.blocks_unused = static_cast<int64_t>(handed_out - 1) - out_.nodes_reached;
        if (out_.blocks_unused < 0) out_.blocks_unused = 0;
    }

private:
    void problem(std::string what) { out_.problems.push_back(std::move(what)); }

    std::string entry_text(const std::string &key, int32_t recno) const {
        return "key " + show_key(numeric_, key) + " record " + std::to_string(recno);
    }

    static std::string from(uint32_t parent, int entry) {
        if (parent == 0) return "the header's root";
        return "node " + std::to_string(parent) + " entry " + std::to_string(entry);
    }

    // Walks the subtree of `block`, reached from entry `entry` of `parent`
    // (parent 0: the header).  Returns its greatest entry.
    Greatest visit(uint32_t block, int depth, uint32_t parent, int entry) {
        Greatest none;
        // Block 0 is the header, so it can never be a node. This test and the next come before the
        // read, so a wild pointer is reported without touching the file.
        if (block == 0 || block >= h_.next_node) {
            problem(from(parent, entry) + " points to block " + std::to_string(block) +
                    ", outside the blocks handed out (1 to " + std::to_string(h_.next_node - 1) + ")");
            return none;
        }
        if (block >= blocks_) {
            problem(from(parent, entry) + " points to block " + std::to_string(block) +
                    ", beyond the end of the file (" + std::to_string(blocks_) + " blocks)");
            return none;
        }
        // The root is at depth 0, so depths 0 to 31 pass. This also bounds the recursion.
        if (depth >= kMostLevels) {
            problem("node " + std::to_string(block) + " lies deeper than " + std::to_string(kMostLevels) + " levels");
            return none;
        }
        // Records the block before its children are visited, so a child pointing back to an
        // ancestor is caught here and cannot loop. The stored parent serves the message; 0 stands
        // for the header.
        const auto [seen, fresh] = reached_.emplace(block, parent);
        if (!fresh) {
            problem(from(parent, entry) + " points to node " + std::to_string(block) + ", already reached from " +
                    (seen->second == 0 ? std::string("the root") : "node " + std::to_string(seen->second)));
            return none;
        }
        ++out_.nodes_reached;
        const std::vector<uint8_t> buf = file_.read(static_cast<uint64_t>(block) * kBlock, kBlock);
        if (buf.size() < static_cast<std::size_t>(kBlock)) {
            problem("node " + std::to_string(block) + " is cut short by the end of the file");
            return none;
        }
        const std::string where = "node " + std::to_string(block);
        const uint32_t count = le32(buf.data());
        const int es = h_.entry_size;
        // Entries count from 1. With entry size 18, entry 1 starts at byte 4 and entry 2 at byte
        // 22.
        auto at = [&](uint32_t i) { return buf.data() + kEntries + static_cast<std::size_t>(i - 1) * es; };
        // The entries and the child field after them must lie in the block.
        const uint32_t fits = static_cast<uint32_t>((kBlock - kEntries - kChildField) / es);
        // A count above maxkeys is always reported, but the node is still walked if its entries
        // lie in the block. With entry size 18, fits is 504 / 18 = 28: if maxkeys is 20, a count
        // of 25 is reported and walked, a count of 30 is reported and dropped.
        if (count > static_cast<uint32_t>(h_.max_keys)) {
            problem(where + " counts " + std::to_string(count) + " keys, above the " + std::to_string(h_.max_keys) +
                    " a node holds");
            if (count > fits) return none;
        }
        // The first entry's child field decides the kind of node: nonzero means inner. A node
        // without keys is treated as a leaf here and dealt with below.
        const bool inner = count != 0 && le32(at(1)) != 0;
        if (depth >= static_cast<int>(out_.levels.size())) out_.levels.resize(static_cast<std::size_t>(depth) + 1);
        // This reference must not be used after the recursive calls below, since a deeper visit
        // may resize the vector and move its elements.
        LevelFill &level = out_.levels[static_cast<std::size_t>(depth)];
        ++level.nodes;
        level.entries += count;
        level.room += h_.max_keys;
        // An index and not a pointer, because visits to the children append to the same vector and
        // may move it. SIZE_MAX means this node is not drawn.
        std::size_t drawn = SIZE_MAX;
        if (depth <= options_.draw_depth) {
            drawn = out_.drawn.size();
            DrawnNode node;
            node.block = block;
            node.depth = depth;
            node.count = static_cast<int>(count);
            node.inner = inner;
            if (count > 0) {
                node.first_key = key_at(at(1));
                node.last_key = key_at(at(count));
            }
            out_.drawn.push_back(std::move(node));
        }
        if (count == 0) {
            // With no entries, slot 1 is the trailing child field, which must be 0 as in a leaf.
            if (le32(at(1)) != 0) problem(where + " holds no key but points to a child");
            if (parent != 0) problem(where + " is empty, and only an empty index's root may be");
            return none;
        }
        if (!inner) return leaf(buf.data(), where, count);
        Greatest greatest;
        // Runs one past the count to take in the pointer entry. A node with count 3 has four
        // children, but only entries 1 to 3 have their keys compared, as the pointer entry's key
        // may be stale.
        for (uint32_t i = 1; i <= count + 1; ++i) {
            const uint32_t child = le32(at(i));
            if (drawn != SIZE_MAX) out_.drawn[drawn].children.push_back(child);
            if (child == 0) {
                problem(where + " entry " + std::to_string(i) + " of an inner node has no child");
                continue;
            }
            Greatest sub = visit(child, depth + 1, block, static_cast<int>(i));
            if (i <= count && sub.any) {
                const std::string key = key_at(at(i));
                const auto recno = static_cast<int32_t>(le32(at(i) + 4));
                // The record number must match as well as the key, since equal keys are told apart
                // by it.
                if (compare_keys(numeric_, key.data(), sub.key.data(), h_.key_length) != 0 || recno != sub.recno)
                    problem(where + " entry " + std::to_string(i) + " (" + entry_text(key, recno) +
                            ") is not the greatest entry of its subtree (" + entry_text(sub.key, sub.recno) + ")");
            }
            // The last child that yielded an entry wins, so the result comes from the leaves and
            // not from the keys stored in this node. An empty or broken last child leaves the
            // earlier one's entry in place.
            if (sub.any) greatest = std::move(sub);
        }
        return greatest;
    }

    // Checks a leaf's entries and returns its last one, which is the greatest if the order holds.
    // The count must be at least 1 and the entries must lie in the block; visit() has seen to
    // both.
    Greatest leaf(const uint8_t *buf, const std::string &where, uint32_t count) {
        const int es = h_.entry_size;
        auto at = [&](uint32_t i) { return buf + kEntries + static_cast<std::size_t>(i - 1) * es; };
        for (uint32_t i = 1; i <= count; ++i) {
            const uint8_t *e = at(i);
            if (le32(e) != 0)
                problem(where + " entry " + std::to_string(i) + " of a leaf points to a child (" +
                        std::to_string(le32(e)) + ")");
            const char *key = reinterpret_cast<const char *>(e + kEntryOverhead);
            const auto recno = static_cast<int32_t>(le32(e + 4));
            // False only for the first entry of the whole tree. Equal keys must have rising record
            // numbers, so the same key with records 5 then 5, or 5 then 3, is out of order.
            if (have_last_) {
                const int c = compare_keys(numeric_, last_key_.data(), key, h_.key_length);
                if (c > 0 || (c == 0 && last_recno_ >= recno))
                    problem(where + " entry " + std::to_string(i) + " (" + entry_text(std::string(key, static_cast<std::size_t>(h_.key_length)), recno) +
                            ") is out of order after " + entry_text(last_key_, last_recno_));
            }
            // Updated even after an order problem, so the next entry is compared with its direct
            // neighbour.
            last_key_.assign(key, static_cast<std::size_t>(h_.key_length));
            last_recno_ = recno;
            have_last_ = true;
            if (options_.collect_entries) out_.entries.add(last_key_, recno);
        }
        if (le32(at(count + 1)) != 0) problem(where + " leaf: the child field after its last entry is not 0");
        return {true, last_key_, last_recno_};
    }

    // The length is given explicitly because numeric keys can contain zero bytes.
    std::string key_at(const uint8_t *entry) const {
        return std::string(reinterpret_cast<const char *>(entry + kEntryOverhead), static_cast<std::size_t>(h_.key_length));
    }

    const RawFile &file_;
    const WalkOptions &options_;
    IndexWalk &out_;
    const IndexHeader &h_;
    bool numeric_;
    uint32_t blocks_ = 0;
    std::unordered_map<uint32_t, uint32_t> reached_;  // node -> the node it was first reached from
    bool have_last_ = false;
    std::string last_key_;
    int32_t last_recno_ = 0;
};

// Reads and checks the header; false when its sizes do not allow a walk.
bool read_header(const uint8_t *b, IndexWalk &out) {
    IndexHeader &h = out.header;
    const int64_t file_size = static_cast<int64_t>(out.file_size);
    auto problem = [&](std::string what) { out.problems.push_back(std::move(what)); };
    h.root = le32(b + kRoot);
    h.next_node = le32(b + kNextNode);
    h.key_length = b[kKeyLength];
    h.max_keys = b[kMaxKeys];
    h.key_type = b[kKeyType];
    h.entry_size = b[kEntrySize];
    // Looks for the zero byte within the header first, so the assignment from a C string below
    // cannot run past the block.
    const void *zero = std::memchr(b + kExpression, 0, kExpressionRoom);
    if (zero == nullptr) {
        h.expression.assign(reinterpret_cast<const char *>(b + kExpression), kExpressionRoom);
        problem("header: the key expression has no end (no zero byte in its 488 bytes)");
    } else {
        h.expression.assign(reinterpret_cast<const char *>(b + kExpression));
        if (h.expression.empty()) problem("header: the key expression is empty");
        if (h.expression.size() > static_cast<std::size_t>(kReportable))
            problem("header: the key expression has " + std::to_string(h.expression.size()) +
                    " characters, more than the 349 the library can report");
    }
    // Problems and usability are separate: some findings are only listed, while those that would
    // make the node arithmetic wrong also clear this flag.
    bool usable = true;
    if (h.key_type > 1) {
        problem("header: key type " + std::to_string(h.key_type) + " (0 character, 1 numeric or date)");
        usable = false;
    }
    if (h.key_length < 1 || h.key_length > kMostKeyLength) {
        problem("header: key length " + std::to_string(h.key_length) + " outside 1 to 100");
        usable = false;
    } else if (h.key_type == 1 && h.key_length != kNumericKeyLength) {
        problem("header: numeric keys of length " + std::to_string(h.key_length) + " (they are 8 bytes)");
        usable = false;
    }
    // A smaller entry size would make each key run into the next entry.
    if (usable && h.entry_size < h.key_length + kEntryOverhead) {
        problem("header: entry size " + std::to_string(h.entry_size) + " below the key length plus 8 (" +
                std::to_string(h.key_length + kEntryOverhead) + ")");
        usable = false;
    } else if (h.entry_size > kSaveArea) {
        problem("header: entry size " + std::to_string(h.entry_size) + " above the 120 bytes the library handles");
    }
    // For 10-byte keys in entries of 18 bytes, 28 per node give 4 + 504 + 4 = 512, exactly a
    // block; 29 would not fit.
    if (usable && (h.max_keys < 1 || kEntries + h.max_keys * h.entry_size + kChildField > kBlock)) {
        problem("header: " + std::to_string(h.max_keys) + " keys of " + std::to_string(h.entry_size) +
                " bytes per node do not fit a block");
        usable = false;
    }
    const int64_t blocks = file_size / kBlock;
    // A next node past the end of the file is listed but does not prevent the walk, as visit()
    // checks each block against the file's real size.
    if (h.next_node < 2) {
        problem("header: next node " + std::to_string(h.next_node) + " (the first node is block 1)");
        usable = false;
    } else if (h.next_node > blocks) {
        problem("header: next node " + std::to_string(h.next_node) + ", but the file has " + std::to_string(blocks) +
                " blocks");
    }
    if (h.next_node >= 2 && (h.root < 1 || h.root >= h.next_node)) {
        problem("header: root " + std::to_string(h.root) + " outside the blocks handed out (1 to " +
                std::to_string(h.next_node - 1) + ")");
        usable = false;
    }
    return usable;
}

}  // namespace

// A file too short for a header comes back as a result with one problem and header_usable false.
// Callers must look at that flag or the problems before relying on the tree's figures.
IndexWalk walk_index_file(const std::string &path, const WalkOptions &options) {
    IndexWalk out;
    const RawFile file(path);
    out.file_size = file.size();
    if (out.file_size < static_cast<uint64_t>(kBlock)) {
        out.problems.push_back("the file has " + std::to_string(out.file_size) +
                               " bytes, less than its 512-byte header");
        return out;
    }
    const std::vector<uint8_t> header = file.read(0, kBlock);
    // The size was sufficient above, so a short read here is a failure to read, not a flaw to
    // list.
    if (header.size() < static_cast<std::size_t>(kBlock)) fail(path, "the header cannot be read whole");
    out.header_usable = read_header(header.data(), out);
    if (out.header_usable && options.walk_tree) Walk(file, options, out).run();
    return out;
}

}  // namespace vexatool
