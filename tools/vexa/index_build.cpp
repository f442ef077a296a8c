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

// Sort items: the first 16 bytes in which keys can differ, as two numbers
// that compare as those bytes do; the record number; where the pair lies.
struct Item {
    uint64_t high;
    uint64_t low;
    int32_t recno;
    uint32_t index;
};

// The item of the radix sort, for keys ordered by `high` alone.  Half the
// memory of an Item: a million pairs cost fewer fresh pages.
struct HighItem {
    uint64_t high;
    int32_t recno;
    uint32_t index;
};

// Numeric keys as unsigned integers in the order the library compares them:
// -0 as +0, every NaN as one value above every number.
uint64_t numeric_order(const char *key) {
    const double d = key_number(key);
    if (std::isnan(d)) return UINT64_MAX;
    const uint64_t bits = std::bit_cast<uint64_t>(d == 0 ? 0.0 : d);
    return bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
}

// The key of a numeric order value; exact for every key but -0 and NaN,
// which numeric_order merges with others.
void numeric_key_of(uint64_t order, char *key) {
    const uint64_t bits = order >> 63 ? order & ~(uint64_t{1} << 63) : ~order;
    for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(bits >> (8 * i) & 0xFF);
}

// Character key bytes skip..keylen-1 from the two numbers that hold them.
void character_key_of(uint64_t high, uint64_t low, int skip, int keylen, char *key) {
    for (int i = skip; i < keylen; ++i) {
        const int bit = 56 - 8 * ((i - skip) % 8);
        key[i] = static_cast<char>((i - skip < 8 ? high : low) >> bit & 0xFF);
    }
}

// Eight bytes of a character key from `at` as a big-endian number, so that
// comparing numbers compares the bytes unsigned; past the key's end, zeros,
// which every key of the index shares.
uint64_t character_word(const char *key, int at, int keylen) {
    if (at + 8 <= keylen) {
        uint64_t v;
        std::memcpy(&v, key + at, 8);
        return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
    }
    uint64_t v = 0;
    for (int i = at; i < at + 8; ++i) v = v << 8 | (i < keylen ? static_cast<unsigned char>(key[i]) : 0U);
    return v;
}

// One pass per 16 bits of `high`, least significant first, each stable, so
// that items already in record number order end in (key, record number)
// order; a pass whose 16 bits all keys share is skipped.
void radix_sort(std::vector<HighItem> &items) {
    constexpr int kDigits = 4;
    constexpr std::size_t kBuckets = 1 << 16;
    std::vector<uint32_t> counts(kDigits * kBuckets, 0);
    for (const HighItem &item : items)
        for (int d = 0; d < kDigits; ++d) ++counts[d * kBuckets + (item.high >> (16 * d) & 0xFFFF)];
    std::vector<HighItem> other(items.size());
    for (int d = 0; d < kDigits; ++d) {
        uint32_t *count = &counts[d * kBuckets];
        if (count[items.front().high >> (16 * d) & 0xFFFF] == items.size()) continue;
        uint32_t at = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const uint32_t n = count[b];
            count[b] = at;
            at += n;
        }
        for (const HighItem &item : items) other[count[item.high >> (16 * d) & 0xFFFF]++] = item;
        items.swap(other);
    }
}

// How many leading bytes all keys share: they cannot order anything, and
// keys like "NAME00001234" would otherwise leave the deciding bytes outside
// the numbers compared.
int common_prefix(const KeyPairs &pairs) {
    if (pairs.size() == 0) return 0;
    int shared = pairs.keylen();
    const char *first = pairs.key(0);
    for (std::size_t i = 1; i < pairs.size() && shared > 0; ++i) {
        const char *key = pairs.key(i);
        int k = 0;
        while (k < shared && key[k] == first[k]) ++k;
        shared = k;
    }
    return shared;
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

void sort_pairs(KeyPairs &pairs, bool numeric) {
    const int keylen = pairs.keylen();
    const std::size_t n = pairs.size();
    if (n == 0) return;
    const int skip = numeric ? 0 : common_prefix(pairs);
    bool ascending = true;
    bool exact = true;  // every key can be made again from its numbers
    for (std::size_t i = 1; i < n && ascending; ++i) ascending = pairs.recno(i) > pairs.recno(i - 1);

    // Numeric keys, and character keys with at most 8 bytes after the shared
    // ones, are ordered by `high` alone; given in record number order (as
    // records are read) they need only a stable sort by it.
    if ((numeric || keylen - skip <= 8) && ascending) {
        std::vector<HighItem> items(n);
        for (std::size_t i = 0; i < n; ++i) {
            const char *key = pairs.key(i);
            items[i] = {numeric ? numeric_order(key) : character_word(key, skip, keylen), pairs.recno(i),
                        static_cast<uint32_t>(i)};
            if (numeric) {
                const double d = key_number(key);
                exact = exact && !std::isnan(d) && !(d == 0 && std::signbit(d));
            }
        }
        radix_sort(items);
        if (exact) {
            for (std::size_t i = 0; i < n; ++i) {
                if (numeric)
                    numeric_key_of(items[i].high, pairs.key(i));
                else
                    character_key_of(items[i].high, 0, skip, keylen, pairs.key(i));
                pairs.set_recno(i, items[i].recno);
            }
            return;
        }
        std::vector<uint32_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = items[i].index;
        items = {};
        KeyPairs sorted(keylen);
        sorted.reserve(n);
        for (uint32_t i : order) sorted.add(std::string_view(pairs.key(i), static_cast<std::size_t>(keylen)), pairs.recno(i));
        pairs = std::move(sorted);
        return;
    }

    std::vector<Item> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        const char *key = pairs.key(i);
        items[i] = numeric ? Item{numeric_order(key), 0, pairs.recno(i), static_cast<uint32_t>(i)}
                           : Item{character_word(key, skip, keylen), character_word(key, skip + 8, keylen),
                                  pairs.recno(i), static_cast<uint32_t>(i)};
    }
    // Longer character keys go on to `low` and then to their remaining bytes.
    const int rest = numeric ? 0 : keylen - skip - 16;
    std::sort(items.begin(), items.end(), [&](const Item &a, const Item &b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        if (rest > 0) {
            const int c = std::memcmp(pairs.key(a.index) + skip + 16, pairs.key(b.index) + skip + 16,
                                      static_cast<std::size_t>(rest));
            if (c != 0) return c < 0;
        }
        return a.recno < b.recno;
    });
    if (!numeric && rest <= 0) {
        // The keys are their shared bytes and the two numbers: made again in
        // place rather than fetched from all over the pairs.
        for (std::size_t i = 0; i < n; ++i) {
            character_key_of(items[i].high, items[i].low, skip, keylen, pairs.key(i));
            pairs.set_recno(i, items[i].recno);
        }
        return;
    }
    KeyPairs sorted(keylen);
    sorted.reserve(n);
    for (const Item &item : items)
        sorted.add(std::string_view(pairs.key(item.index), static_cast<std::size_t>(keylen)), item.recno);
    pairs = std::move(sorted);
}

bool write_index(const std::string &path, const std::string &expression, int keylen, bool numeric,
                 const KeyPairs &pairs, std::string &error) {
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
    if (pairs.size() > INT32_MAX) {
        error = "more pairs than record numbers";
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
        for (std::size_t k = 0; k < count; ++k) entry(node, k, 0, static_cast<uint32_t>(at + k));
        at += count;
        level.push_back({++block, static_cast<uint32_t>(at - 1)});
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
