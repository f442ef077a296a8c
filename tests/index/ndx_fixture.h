// Fixtures for the index file, cache, insertion and keyed access tests: an
// index opened for the length of a test, readers for the header and node
// fields of a file's bytes, and headers laid down byte by byte.
#ifndef VEXA_TESTS_INDEX_NDX_FIXTURE_H
#define VEXA_TESTS_INDEX_NDX_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test::ndx {

inline uint32_t u32(const Bytes &b, std::size_t at) {
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16) |
           static_cast<uint32_t>(b.at(at + 3)) << 24;
}
inline uint16_t u16(const Bytes &b, std::size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
inline void put32(Bytes &b, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.at(at + k) = static_cast<uint8_t>(v >> (8 * k));
}
inline void put16(Bytes &b, std::size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

inline std::string text(const Bytes &b, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char *>(b.data()) + at, n);
}

// The count field of node `block` in a file's bytes.
inline uint32_t node_count(const Bytes &b, uint32_t block) { return u32(b, std::size_t{block} * 512); }

// The header fields of an index, as read from its bytes.
struct Header {
    uint32_t root, next;
    uint16_t keylen, maxkeys, keytype, entsize;
};
inline Header header_of(const Bytes &b) {
    return {u32(b, 0), u32(b, 4), u16(b, 12), u16(b, 14), u16(b, 16), u16(b, 18)};
}

// A header block and `nodes` empty node blocks, with the sizes given.
inline Bytes hand_made(uint16_t keylen, uint16_t maxkeys, uint16_t keytype, uint16_t entsize, uint32_t root = 1,
                       uint32_t next = 2, int nodes = 1) {
    Bytes b(static_cast<std::size_t>(512 * (1 + nodes)), 0);
    put32(b, 0, root);
    put32(b, 4, next);
    put16(b, 12, keylen);
    put16(b, 14, maxkeys);
    put16(b, 16, keytype);
    put16(b, 18, entsize);
    b.at(24) = 'K';
    return b;
}

// One entry of a node written by hand: child (0 in a leaf), record number
// and key text (blank-padded to the key length).
struct RawEntry {
    uint32_t child;
    int32_t recno;
    std::string key;
};

// Writes node `block` of a file made by hand_made: the count field, then the
// entries, each cut off where the block ends.
inline void put_node(Bytes &b, uint32_t block, uint32_t count, const std::vector<RawEntry> &entries) {
    const std::size_t keylen = b.at(12);
    const std::size_t entsize = b.at(18);
    const std::size_t base = std::size_t{block} * 512;
    put32(b, base, count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = base + 4 + i * entsize;
        put32(b, at, entries[i].child);
        if (at + entsize > base + 512) continue;
        put32(b, at + 4, static_cast<uint32_t>(entries[i].recno));
        std::string key = entries[i].key.substr(0, keylen);
        key.resize(keylen, ' ');
        std::copy(key.begin(), key.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
}

// Keylen 100, maxkeys 4: `inner` inner nodes in a chain (node k's four
// children, three keyed entries and the pointer entry, all lead to node
// k + 1: full nodes), then a full leaf of keys "k1" to "k4" (records 1 to 4).
// The root is node 1; the tree has inner + 1 levels.
inline Bytes full_chain(int inner) {
    const auto leaf = static_cast<uint32_t>(inner + 1);
    Bytes b = hand_made(100, 4, 0, 108, 1, leaf + 1, inner + 1);
    for (uint32_t k = 1; k < leaf; ++k)
        put_node(b, k, 3, {{k + 1, 4, "k4"}, {k + 1, 4, "k4"}, {k + 1, 4, "k4"}, {k + 1, 4, "k4"}});
    put_node(b, leaf, 4, {{0, 1, "k1"}, {0, 2, "k2"}, {0, 3, "k3"}, {0, 4, "k4"}});
    return b;
}

// An index created with the library and opened for the length of a test.
class OpenIndex {
public:
    OpenIndex(std::string name, char type, int keylen, const char *expr = "KEY") : name_(std::move(name)) {
        EXPECT_EQ(vxicreat(name_.c_str(), expr, static_cast<uint8_t>(keylen), type), SUCCESS);
        keylen_ = type == 'C' || type == 'c' ? keylen : 8;
        open();
    }
    // Opens a file that is already there.
    struct Existing {};
    OpenIndex(std::string name, int keylen, Existing) : name_(std::move(name)), keylen_(keylen) { open(); }
    ~OpenIndex() {
        if (h_ != nullptr) (void)vxiclose(h_);
    }
    OpenIndex(const OpenIndex &) = delete;
    OpenIndex &operator=(const OpenIndex &) = delete;

    void open() { ASSERT_EQ(vxiopen(name_.c_str(), &h_), SUCCESS); }
    void close() {
        ASSERT_EQ(vxiclose(h_), SUCCESS);
        h_ = nullptr;
    }
    void reopen() {
        ASSERT_NO_FATAL_FAILURE(close());
        ASSERT_NO_FATAL_FAILURE(open());
    }
    // Closes whatever the close reports (after a fault), so that the handle
    // is not closed a second time.
    int16_t close_status() {
        const int16_t s = vxiclose(h_);
        h_ = nullptr;
        return s;
    }
    vxINDEX *h() const { return h_; }
    int keylen() const { return keylen_; }
    const std::string &name() const { return name_; }
    Bytes bytes() const { return read_file(name_); }

    int16_t add(const std::string &key, int32_t recno) { return vxakey(h_, key.data(), recno); }
    int16_t add_text(const std::string &text, int32_t recno) { return add(padded(text, keylen_), recno); }

    // The next or previous entry from the position, or nothing (status set).
    struct Step {
        int16_t status;
        KeyEntry entry;
    };
    Step next() { return step(true); }
    Step prev() { return step(false); }

private:
    Step step(bool forward) {
        std::string key(static_cast<std::size_t>(keylen_), '\0');
        int32_t recno = 0;
        const int16_t s = forward ? vxnkey(h_, key.data(), &recno) : vxpkey(h_, key.data(), &recno);
        return {s, {key, recno}};
    }

    std::string name_;
    int keylen_ = 0;
    vxINDEX *h_ = nullptr;
};

// The entries from the position to the end (vxnkey until it stops).
inline std::vector<KeyEntry> rest_forward(OpenIndex &ix) {
    std::vector<KeyEntry> out;
    for (int guard = 0; guard < 100000; ++guard) {
        const OpenIndex::Step s = ix.next();
        if (s.status != SUCCESS) break;
        out.push_back(s.entry);
    }
    return out;
}

}  // namespace vexa::test::ndx

#endif
