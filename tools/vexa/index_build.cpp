#include "index_build.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vexatool {

namespace {

// Sort items: a 64-bit prefix that orders most keys by itself, the record
// number, and where the pair lies.
struct Item {
    uint64_t prefix;
    int32_t recno;
    uint32_t index;
};

// Numeric keys as unsigned integers in the order the library compares them:
// -0 as +0, every NaN as one value above every number.
uint64_t numeric_prefix(const char *key) {
    const double d = key_number(key);
    if (std::isnan(d)) return UINT64_MAX;
    const uint64_t bits = std::bit_cast<uint64_t>(d == 0 ? 0.0 : d);
    return bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
}

// The first eight bytes of a character key, as a big-endian number, so that
// comparing prefixes compares those bytes unsigned; shorter keys are padded
// with zeros, which all keys of the index share.
uint64_t character_prefix(const char *key, int keylen) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | (i < keylen ? static_cast<unsigned char>(key[i]) : 0U);
    return v;
}

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes blocks through a buffer of a few hundred of them.
class BlockWriter {
public:
    explicit BlockWriter(const std::string &path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
        if (fd_ < 0) error_ = std::strerror(errno);
        buffer_.reserve(kBuffered);
    }
    ~BlockWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // The next block, zeroed, to be filled in place.
    uint8_t *next() {
        if (buffer_.size() + kBlock > kBuffered) drain();
        buffer_.resize(buffer_.size() + kBlock, 0);
        return buffer_.data() + buffer_.size() - kBlock;
    }
    bool finish(std::string &error) {
        drain();
        if (error_.empty() && ::fsync(fd_) != 0) error_ = std::strerror(errno);
        if (fd_ >= 0 && ::close(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
        fd_ = -1;
        error = error_;
        return error_.empty();
    }

private:
    static constexpr std::size_t kBuffered = 256 * kBlock;
    void drain() {
        std::size_t done = 0;
        while (error_.empty() && done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? std::strerror(errno) : "nothing written";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }
    int fd_;
    std::string error_;
    std::vector<uint8_t> buffer_;
};

// Splits `total` items into nodes of at most `most`, as evenly as possible,
// so that no node is left with a handful: the sizes of node i.
struct Spread {
    std::size_t nodes, base, extra;
    Spread(std::size_t total, std::size_t most)
        : nodes((total + most - 1) / most), base(total / nodes), extra(total % nodes) {}
    std::size_t size(std::size_t i) const { return base + (i < extra ? 1 : 0); }
};

// A subtree handed up to the next level: its block and its greatest pair.
struct Subtree {
    uint32_t block;
    uint32_t greatest;  // position in the pairs
};

}  // namespace

std::vector<uint32_t> index_order(const KeyPairs &pairs, bool numeric) {
    const int keylen = pairs.keylen();
    std::vector<Item> items(pairs.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const char *key = pairs.key(i);
        items[i] = {numeric ? numeric_prefix(key) : character_prefix(key, keylen), pairs.recno(i),
                    static_cast<uint32_t>(i)};
    }
    // Numeric keys and character keys of up to 8 bytes are ordered by their
    // prefix alone; longer character keys go on to their remaining bytes.
    const bool whole = numeric || keylen <= 8;
    std::sort(items.begin(), items.end(), [&](const Item &a, const Item &b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (!whole) {
            const int c = std::memcmp(pairs.key(a.index) + 8, pairs.key(b.index) + 8, static_cast<std::size_t>(keylen - 8));
            if (c != 0) return c < 0;
        }
        return a.recno < b.recno;
    });
    std::vector<uint32_t> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].index;
    return order;
}

bool write_index(const std::string &path, const std::string &expression, int keylen, bool numeric,
                 const KeyPairs &pairs, const std::vector<uint32_t> &order, std::string &error) {
    if (keylen < 1 || keylen > kMostKeyLength || (numeric && keylen != kNumericKeyLength) || pairs.keylen() != keylen) {
        error = "key length " + std::to_string(keylen) + " is not one an index can hold (1 to 100, 8 for numbers)";
        return false;
    }
    // vxkexpr reports at most 349 characters of the expression.
    if (expression.empty() || expression.size() > 349) {
        error = "a key expression of " + std::to_string(expression.size()) +
                " characters does not fit an index (1 to 349)";
        return false;
    }
    if (order.size() != pairs.size() || pairs.size() > INT32_MAX) {
        error = "the pairs and their order do not match";
        return false;
    }
    const std::size_t es = static_cast<std::size_t>(entry_size_for(keylen));
    const std::size_t most = static_cast<std::size_t>(maxkeys_for(keylen));
    const std::size_t n = pairs.size();

    // The shape first, so the header can go out before the nodes: the node
    // count of every level from the leaves up.
    std::vector<std::size_t> level_nodes;
    level_nodes.push_back(n == 0 ? 1 : Spread(n, most).nodes);
    while (level_nodes.back() > 1) level_nodes.push_back(Spread(level_nodes.back(), most).nodes);
    uint64_t total = 0;
    for (std::size_t c : level_nodes) total += c;
    if (total >= UINT32_MAX) {
        error = "too many nodes for one index file";
        return false;
    }
    const auto root = static_cast<uint32_t>(total);

    BlockWriter out(path);
    uint8_t *h = out.next();
    put32(h + 0, root);
    put32(h + 4, root + 1);
    put16(h + 12, static_cast<uint16_t>(keylen));
    put16(h + 14, static_cast<uint16_t>(most));
    put16(h + 16, numeric ? 1 : 0);
    put16(h + 18, static_cast<uint16_t>(es));
    std::memcpy(h + 24, expression.data(), expression.size());

    auto entry = [&](uint8_t *node, std::size_t slot, uint32_t child, uint32_t pair) {
        uint8_t *e = node + 4 + slot * es;
        put32(e, child);
        put32(e + 4, static_cast<uint32_t>(pairs.recno(pair)));
        std::memcpy(e + 8, pairs.key(pair), static_cast<std::size_t>(keylen));
    };

    uint32_t block = 0;
    std::vector<Subtree> level;
    if (n == 0) {
        out.next();  // the empty root leaf, count 0
        return out.finish(error);
    }
    const Spread leaves(n, most);
    level.reserve(leaves.nodes);
    std::size_t at = 0;
    for (std::size_t i = 0; i < leaves.nodes; ++i) {
        uint8_t *node = out.next();
        const std::size_t count = leaves.size(i);
        put32(node, static_cast<uint32_t>(count));
        for (std::size_t k = 0; k < count; ++k) entry(node, k, 0, order[at + k]);
        at += count;
        level.push_back({++block, order[at - 1]});
    }
    while (level.size() > 1) {
        const Spread inner(level.size(), most);
        std::vector<Subtree> above;
        above.reserve(inner.nodes);
        std::size_t from = 0;
        for (std::size_t i = 0; i < inner.nodes; ++i) {
            uint8_t *node = out.next();
            const std::size_t children = inner.size(i);
            // count keyed entries and the pointer entry; the pointer entry
            // carries its subtree's greatest pair too, as a split leaves it.
            put32(node, static_cast<uint32_t>(children - 1));
            for (std::size_t k = 0; k < children; ++k) entry(node, k, level[from + k].block, level[from + k].greatest);
            from += children;
            above.push_back({++block, level[from - 1].greatest});
        }
        level = std::move(above);
    }
    return out.finish(error);
}

}  // namespace vexatool
