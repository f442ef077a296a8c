// Reads an index file straight from the disk, without the library, and checks
// the tree it holds: the header, every node's count and children, the order of
// all entries, each inner keyed entry against the greatest entry of its
// subtree, and that every node is reached exactly once.  Tests compare what it
// returns with a model of what the index should hold.
#ifndef VEXA_TESTS_INDEX_TREE_WALKER_H
#define VEXA_TESTS_INDEX_TREE_WALKER_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vexa.h"

namespace vexa::test {

// One (key, record number) pair; the key holds the key's bytes.
struct KeyEntry {
    std::string key;
    int32_t recno = 0;
    bool operator==(const KeyEntry &) const = default;
};

inline double numeric_key(const std::string &key) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<uint8_t>(key[static_cast<std::size_t>(i)]);
    return std::bit_cast<double>(bits);
}

inline std::string key_of(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    std::string key(8, '\0');
    for (int i = 0; i < 8; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * i) & 0xFF);
    return key;
}

// -1, 0, 1 for two keys of an index: character keys as unsigned bytes, numeric
// keys as doubles with -0 equal to +0 and every NaN equal to every other NaN
// and above every number.
inline int compare_keys(bool numeric, const std::string &a, const std::string &b) {
    if (!numeric) {
        const int c = std::memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
        if (c != 0) return c < 0 ? -1 : 1;
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    const double x = numeric_key(a);
    const double y = numeric_key(b);
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : std::isnan(x) ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The order of (key, record number) pairs in an index.
struct EntryLess {
    bool numeric = false;
    bool operator()(const KeyEntry &a, const KeyEntry &b) const {
        const int c = compare_keys(numeric, a.key, b.key);
        return c != 0 ? c < 0 : a.recno < b.recno;
    }
};

// What an index should hold: each pair once, in index order.
using IndexModel = std::set<KeyEntry, EntryLess>;

inline std::vector<KeyEntry> entries_of(const IndexModel &model) { return {model.begin(), model.end()}; }

// One node as the walk found it.
struct WalkedNode {
    uint32_t block = 0;
    int depth = 0;             // the root is depth 0
    bool inner = false;
    uint32_t parent = 0;       // 0 for the root
    int parent_entry = 0;      // which entry of the parent leads here (1-based)
    std::vector<uint32_t> children;   // an inner node's count + 1 children
    std::vector<KeyEntry> entries;    // keyed entries (count of them)
    std::size_t first = 0;     // the subtree's entries are all[first, last)
    std::size_t last = 0;
};

struct IndexWalk {
    std::vector<std::string> faults;  // empty when the file is a sound tree
    int64_t file_size = 0;
    uint32_t root = 0;
    uint32_t next_node = 0;
    int keylen = 0;
    int maxkeys = 0;
    int keytype = 0;
    int entsize = 0;
    std::vector<KeyEntry> all;        // every leaf entry, in tree order
    std::map<uint32_t, WalkedNode> nodes;
    int height = 0;                   // deepest leaf's depth + 1

    bool sound() const { return faults.empty(); }
    std::string report() const {
        std::string out;
        for (const std::string &f : faults) out += f + "\n";
        return out;
    }
    std::vector<const WalkedNode *> leaves() const {
        std::vector<const WalkedNode *> out;
        for (const auto &[block, node] : nodes)
            if (!node.inner) out.push_back(&node);
        return out;
    }
};

namespace walker_detail {

inline uint32_t le32(const std::vector<uint8_t> &b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class Walker {
public:
    Walker(const std::vector<uint8_t> &bytes, IndexWalk &out) : bytes_(bytes), out_(out) {}

    void run() {
        out_.file_size = static_cast<int64_t>(bytes_.size());
        if (bytes_.size() < 1024) return fault("file shorter than a header and one node: " + std::to_string(bytes_.size()));
        if (bytes_.size() % 512 != 0) fault("file length " + std::to_string(bytes_.size()) + " is not whole blocks");
        blocks_ = static_cast<uint32_t>(bytes_.size() / 512);
        out_.root = le32(bytes_, 0);
        out_.next_node = le32(bytes_, 4);
        out_.keylen = bytes_[12];
        out_.maxkeys = bytes_[14];
        out_.keytype = bytes_[16];
        out_.entsize = bytes_[18];
        if (out_.keytype > 1) return fault("key type " + std::to_string(out_.keytype));
        if (out_.keylen < 1 || out_.keylen > 100) return fault("key length " + std::to_string(out_.keylen));
        if (out_.keytype == 1 && out_.keylen != 8) fault("numeric key length " + std::to_string(out_.keylen));
        if (out_.entsize != out_.keylen + 8) fault("entry size " + std::to_string(out_.entsize));
        if (out_.maxkeys != 504 / (out_.keylen + 8)) fault("maxkeys " + std::to_string(out_.maxkeys));
        if (!out_.sound()) return;
        if (out_.next_node < 2 || out_.next_node > blocks_)
            return fault("next node " + std::to_string(out_.next_node) + " outside the file's " +
                         std::to_string(blocks_) + " blocks");
        if (out_.root < 1 || out_.root >= out_.next_node) return fault("root " + std::to_string(out_.root));
        numeric_ = out_.keytype == 1;
        visit(out_.root, 0, 0, 0);
        EntryLess less{numeric_};
        for (std::size_t i = 1; i < out_.all.size(); ++i)
            if (!less(out_.all[i - 1], out_.all[i]))
                fault("entries " + std::to_string(i) + " and " + std::to_string(i + 1) + " out of order");
    }

private:
    void fault(const std::string &what) { out_.faults.push_back(what); }

    KeyEntry entry_at(std::size_t offset) const {
        return {std::string(reinterpret_cast<const char *>(&bytes_[offset + 8]), static_cast<std::size_t>(out_.keylen)),
                static_cast<int32_t>(le32(bytes_, offset + 4))};
    }

    // Walks the subtree of `block`; false when it could not be walked.
    bool visit(uint32_t block, int depth, uint32_t parent, int parent_entry) {
        const std::string where = "node " + std::to_string(block);
        if (depth >= 32) return fault(where + " deeper than 32 levels"), false;
        if (block == 0 || block >= out_.next_node)
            return fault(where + " outside the blocks given out (next node " + std::to_string(out_.next_node) + ")"), false;
        if (!out_.nodes.emplace(block, WalkedNode{}).second) return fault(where + " reached twice"), false;
        WalkedNode &node = out_.nodes[block];
        node.block = block;
        node.depth = depth;
        node.parent = parent;
        node.parent_entry = parent_entry;
        node.first = out_.all.size();
        const std::size_t base = static_cast<std::size_t>(block) * 512;
        const uint32_t count = le32(bytes_, base);
        const int es = out_.entsize;
        auto offset_of = [&](int i) { return base + 4 + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(es); };
        if (count > static_cast<uint32_t>(out_.maxkeys)) return fault(where + " count " + std::to_string(count)), false;
        node.inner = count != 0 && le32(bytes_, offset_of(1)) != 0;
        if (count == 0) {
            if (le32(bytes_, offset_of(1)) != 0) fault(where + " has one child and no key");
            if (block != out_.root) fault(where + " is empty below the root");
            node.last = out_.all.size();
            out_.height = std::max(out_.height, depth + 1);
            return true;
        }
        // count is at most maxkeys: a leaf holds that many entries, an inner
        // node that many keyed entries and its pointer entry, whose child
        // field is the last thing inside the block.
        const int n = node.inner ? static_cast<int>(count) + 1 : static_cast<int>(count);
        for (int i = 1; i <= static_cast<int>(count); ++i) node.entries.push_back(entry_at(offset_of(i)));
        if (!node.inner) {
            for (int i = 1; i <= n; ++i)
                if (le32(bytes_, offset_of(i)) != 0) fault(where + " leaf entry " + std::to_string(i) + " has a child");
            if (le32(bytes_, offset_of(n + 1)) != 0) fault(where + " leaf: child field after the last entry not 0");
            for (const KeyEntry &e : node.entries) out_.all.push_back(e);
            node.last = out_.all.size();
            out_.height = std::max(out_.height, depth + 1);
            return true;
        }
        std::vector<uint32_t> children;
        for (int i = 1; i <= n; ++i) children.push_back(le32(bytes_, offset_of(i)));
        node.children = children;
        const std::vector<KeyEntry> keyed = node.entries;
        for (int i = 1; i <= n; ++i) {
            const uint32_t child = children[static_cast<std::size_t>(i - 1)];
            if (child == 0) {
                fault(where + " inner entry " + std::to_string(i) + " has no child");
                return false;
            }
            const std::size_t before = out_.all.size();
            if (!visit(child, depth + 1, block, i)) return false;
            if (i <= static_cast<int>(count)) {
                if (out_.all.size() == before) {
                    fault(where + " entry " + std::to_string(i) + " leads to no entries");
                } else if (!(out_.all.back() == keyed[static_cast<std::size_t>(i - 1)])) {
                    fault(where + " entry " + std::to_string(i) + " is not the greatest entry of its subtree");
                }
            }
        }
        out_.nodes[block].last = out_.all.size();
        return true;
    }

    const std::vector<uint8_t> &bytes_;
    IndexWalk &out_;
    uint32_t blocks_ = 0;
    bool numeric_ = false;
};

}  // namespace walker_detail

inline IndexWalk walk_index_bytes(const std::vector<uint8_t> &bytes) {
    IndexWalk walk;
    walker_detail::Walker(bytes, walk).run();
    return walk;
}

// Walks the index file at `path` as it lies on the disk.
inline IndexWalk walk_index(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        IndexWalk walk;
        walk.faults.push_back("cannot open " + path);
        return walk;
    }
    in.seekg(0, std::ios::end);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) {
        IndexWalk walk;
        walk.faults.push_back("cannot read " + path);
        return walk;
    }
    return walk_index_bytes(bytes);
}

// The library's own view of the same index, to set beside the walk: every
// entry by vxnkey from before the first key, and by vxpkey from after the last
// (given back in ascending order).  `status` is the status that ended the scan.
struct Scan {
    std::vector<KeyEntry> entries;
    int status = -1;
    int detail = 0;
};

inline Scan scan_index(vxINDEX *h, int keylen, bool forward) {
    Scan scan;
    if ((forward ? vxrewind(h) : vxfwd(h)) != SUCCESS) return scan;
    std::string key(static_cast<std::size_t>(keylen), '\0');
    for (;;) {
        int32_t recno = 0;
        const int status = forward ? vxnkey(h, key.data(), &recno) : vxpkey(h, key.data(), &recno);
        if (status != SUCCESS) {
            scan.status = status;
            scan.detail = _vexaerr;
            break;
        }
        scan.entries.push_back({key, recno});
        // A scan can never return more entries than a 32-level tree holds;
        // this only stops a damaged position from looping for ever.
        if (scan.entries.size() > 10'000'000) break;
    }
    if (!forward) std::reverse(scan.entries.begin(), scan.entries.end());
    return scan;
}

// A character key: `text` blank-padded (or cut) to `keylen` bytes.
inline std::string padded(const std::string &text, int keylen) {
    std::string key = text.substr(0, static_cast<std::size_t>(keylen));
    key.resize(static_cast<std::size_t>(keylen), ' ');
    return key;
}

// Key `number` written with four digits ("0007"), blank-padded.
inline std::string numbered(int number, int keylen) {
    std::string text = std::to_string(number);
    if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
    return padded(text, keylen);
}

}  // namespace vexa::test

#endif
