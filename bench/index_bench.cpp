// Index work through the library beside its limit: a minimal B-tree written
// here, over the same 512-byte blocks and the same node sizes (entries of key
// length + 8 bytes, 504 / entry size of them a node), that caches nothing but
// the path (one buffer per level, written back when the level is reused) and
// talks to the file with plain pread and pwrite.  The minimal tree keeps its
// separators as they are on removal and never bypasses a node, so it does
// strictly less than the library; it is the floor, not a peer.  Both sides
// move each node with one positioned call, as the library does, so a gap
// between them is tree work, not the number of system calls.
//
// The library also keeps node images beyond the path (a bounded LRU cache,
// filled by reads, updated by the writes it makes, leaves read by a scan not
// kept), which the path-only tree cannot match on work that comes back to the
// same nodes.  So the minimal tree runs a second time with the same kind of
// cache in front of its file ("minimal+cache"): as many blocks as the library
// keeps (_vexacache / 512), least recently used out first, filled by reads,
// every write still made when the path-only tree makes it and copied into the
// cache, a scan's leaves not kept.  Each library run is reported against both.
//
// Workloads, for 200,000 random distinct 10-byte character keys and for
// 200,000 random distinct doubles: every key added in random and in ascending
// order (then the index closed), 100,000 random exact searches, one forward
// and one backward scan, every key removed in random order (then closed); and
// vxgetnr through a 200,000-record data file in key order.
//
// The same additions and removals once more with a flush every 300 operations
// and at the end, with the index's rollback journal and without it
// (journal_on / journal_off), side by side: what crash safety costs.
//
// Counters: keys per second (items_per_second); node reads, node writes and
// system calls per key, for the library counted through the file seam's call
// record in an untimed pass of the same work, for the minimal tree by the tree
// itself; reads_per_node for the scans (1 when every node is read once).  On
// an index kept open across passes (searches, scans, vxgetnr) the library's
// counted pass is its first, with its cache empty, and so is the cached
// minimal tree's (an untimed pass before the timed ones, which then find the
// cache warm as the library's do); warm_reads_per_key counts the node reads
// of a second pass, when the caches hold what the first left.  hits_per_key:
// nodes the cached minimal tree found in its cache.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "index/index_journal.h"
#include "index/index_table.h"
#include "support/fault_plan.h"
#include "ratio_report.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

constexpr int kKeys = 200000;
constexpr int kSearches = 100000;
constexpr int kBlock = 512;
constexpr int kCharKeyLength = 10;

void must(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "index_bench: %s failed (_vexaerr %d)\n", what, _vexaerr);
        std::abort();
    }
}

// ---------------------------------------------------------------------------
// The keys: fixed seeds, so every run measures the same work.

struct KeySet {
    bool numeric = false;
    int keylen = 0;
    std::vector<std::string> random_order;  // key i has record number i + 1
    std::vector<int> ascending;             // indexes into random_order, by key
    std::vector<int> searches;              // indexes of the keys searched
    std::vector<int> removals;              // indexes in removal order
};

bool numeric_less(const std::string &a, const std::string &b) {
    double x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    return x < y;
}

KeySet make_keys(bool numeric) {
    KeySet set;
    set.numeric = numeric;
    set.keylen = numeric ? 8 : kCharKeyLength;
    std::mt19937_64 rng(numeric ? 2 : 1);
    if (numeric) {
        std::uniform_real_distribution<double> value(-1e6, 1e6);
        std::set<double> seen;
        while (static_cast<int>(seen.size()) < kKeys) {
            const double v = value(rng);
            if (!seen.insert(v).second) continue;
            std::string key(8, '\0');
            std::memcpy(key.data(), &v, 8);  // little-endian on the machines this runs on
            set.random_order.push_back(key);
        }
    } else {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::set<std::string> seen;
        while (static_cast<int>(seen.size()) < kKeys) {
            std::string key(kCharKeyLength, ' ');
            for (char &c : key) c = letters[rng() % 36];
            if (seen.insert(key).second) set.random_order.push_back(key);
        }
    }
    set.ascending.resize(kKeys);
    for (int i = 0; i < kKeys; ++i) set.ascending[i] = i;
    std::sort(set.ascending.begin(), set.ascending.end(), [&](int a, int b) {
        const std::string &x = set.random_order[a], &y = set.random_order[b];
        return numeric ? numeric_less(x, y) : x < y;
    });
    for (int i = 0; i < kSearches; ++i) set.searches.push_back(static_cast<int>(rng() % kKeys));
    set.removals.resize(kKeys);
    for (int i = 0; i < kKeys; ++i) set.removals[i] = i;
    std::shuffle(set.removals.begin(), set.removals.end(), rng);
    return set;
}

const KeySet &keys(bool numeric) {
    static const KeySet character = make_keys(false);
    static const KeySet number = make_keys(true);
    return numeric ? number : character;
}

std::vector<uint8_t> read_bytes(const char *name) {
    std::vector<uint8_t> bytes;
    std::FILE *f = std::fopen(name, "rb");
    must(f != nullptr, "fopen");
    std::array<uint8_t, 65536> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
    std::fclose(f);
    return bytes;
}

void write_bytes(const char *name, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(name, "wb");
    must(f != nullptr, "fopen");
    must(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "fwrite");
    must(std::fclose(f) == 0, "fclose");
}

int64_t file_blocks(const char *name) {
    struct stat st {};
    must(::stat(name, &st) == 0, "stat");
    return st.st_size / kBlock;
}

// How the minimal tree moves a block: one positioned call, or a seek and a
// transfer.
enum class Io { positioned, seek_then_transfer };

// Whether the minimal tree keeps node images beyond its path.
enum class Cache { path_only, lru };

ssize_t read_at(Io io, int fd, void *buf, std::size_t n, off_t at) {
    if (io == Io::positioned) return ::pread(fd, buf, n, at);
    if (::lseek(fd, at, SEEK_SET) != at) return -1;
    return ::read(fd, buf, n);
}

ssize_t write_at(Io io, int fd, const void *buf, std::size_t n, off_t at) {
    if (io == Io::positioned) return ::pwrite(fd, buf, n, at);
    if (::lseek(fd, at, SEEK_SET) != at) return -1;
    return ::write(fd, buf, n);
}

// ---------------------------------------------------------------------------
// The cache of the second floor, as lean as it goes: the images in a slot
// array, found through a table indexed by the block number itself (the
// tree's blocks are numbered densely from 1, so the table is one word per
// block of the file and a lookup one load), the recency list threaded
// through the slots by slot number.  The minimal tree stops at the first
// failed call, so nothing is ever dropped but the least recently used block.

class LruBlocks {
public:
    // Slots are handed out as blocks come, so memory a small file does not
    // need is never touched.
    explicit LruBlocks(uint32_t capacity) : slots_(new Slot[capacity]), capacity_(capacity) {}

    // The image of `block`, now the most recently used, or nullptr.
    const uint8_t *find(uint32_t block) {
        if (block >= where_.size()) return nullptr;
        const uint32_t i = where_[block];
        if (i == kNone) return nullptr;
        touch(i);
        return slots_[i].image;
    }

    // Keeps `image` as block `block`'s, in place of the least recently used
    // block when full.
    void store(uint32_t block, const uint8_t *image) {
        if (capacity_ == 0) return;
        if (block >= where_.size()) where_.resize(std::max<std::size_t>(block + 1, 2 * where_.size()), kNone);
        uint32_t i = where_[block];
        if (i != kNone) {
            touch(i);
        } else {
            if (used_ < capacity_) {
                i = used_++;
            } else {
                i = oldest_;
                unlink(i);
                where_[slots_[i].block] = kNone;
            }
            slots_[i].block = block;
            where_[block] = i;
            link_newest(i);
        }
        std::memcpy(slots_[i].image, image, kBlock);
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    struct Slot {
        uint8_t image[kBlock];
        uint32_t block, newer, older;
    };

    void touch(uint32_t i) {
        if (i == newest_) return;
        unlink(i);
        link_newest(i);
    }
    void unlink(uint32_t i) {
        Slot &s = slots_[i];
        if (s.newer != kNone) slots_[s.newer].older = s.older; else newest_ = s.older;
        if (s.older != kNone) slots_[s.older].newer = s.newer; else oldest_ = s.newer;
    }
    void link_newest(uint32_t i) {
        Slot &s = slots_[i];
        s.newer = kNone;
        s.older = newest_;
        if (newest_ != kNone) slots_[newest_].newer = i; else oldest_ = i;
        newest_ = i;
    }

    std::unique_ptr<Slot[]> slots_;
    std::vector<uint32_t> where_;  // slot of each block, kNone when not kept
    uint32_t capacity_;
    uint32_t used_ = 0;
    uint32_t newest_ = kNone, oldest_ = kNone;
};

// The blocks the library keeps per open index, and so the cached minimal tree.
uint32_t library_cache_blocks() {
    return _vexacache <= 0 ? 0 : static_cast<uint32_t>(std::min<long>(_vexacache / kBlock, long{1} << 24));
}

// ---------------------------------------------------------------------------
// The minimal B-tree.  Block 0 holds root, next node and height; every other
// block is a node laid out as in an index file: a count, then entries of
// child, record number and key; an inner node holds count keyed entries and a
// pointer entry after them, each keyed entry's key at least the greatest key
// of its subtree and below every key of the next one.

class MiniTree {
public:
    MiniTree(const char *name, int keylen, bool numeric, bool create, Io io, Cache cache = Cache::path_only)
        : io_(io), keylen_(keylen), entsize_(keylen + 8), maxkeys_(504 / (keylen + 8)), numeric_(numeric) {
        if (cache == Cache::lru) cache_ = std::make_unique<LruBlocks>(library_cache_blocks());
        fd_ = ::open(name, create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0666);
        must(fd_ >= 0, "open");
        if (create) {
            root_ = 1;
            next_ = 2;
            height_ = 1;
            std::array<uint8_t, 2 * kBlock> first{};
            put(first.data(), root_);
            put(first.data() + 4, next_);
            put(first.data() + 8, static_cast<uint32_t>(height_));
            must(write_at(io_, fd_, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size()), "write");
        } else {
            uint8_t header[12];
            must(read_at(io_, fd_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header), "read");
            root_ = get(header);
            next_ = get(header + 4);
            height_ = static_cast<int>(get(header + 8));
        }
        disk_ = {root_, next_, static_cast<uint32_t>(height_)};
        path_.resize(static_cast<std::size_t>(height_));
    }
    ~MiniTree() {
        flush();
        ::close(fd_);
    }
    MiniTree(const MiniTree &) = delete;
    MiniTree &operator=(const MiniTree &) = delete;

    void insert(const uint8_t *key, int32_t recno) {
        descend(key, recno);
        std::array<uint8_t, 128> carry{};
        put(carry.data(), 0);
        put(carry.data() + 4, static_cast<uint32_t>(recno));
        std::memcpy(carry.data() + 8, key, static_cast<std::size_t>(keylen_));
        for (int d = height_ - 1; d >= 0; --d) {
            Level &l = path_[static_cast<std::size_t>(d)];
            const bool leaf = d == height_ - 1;
            const int n = count(l) + (leaf ? 0 : 1);
            const int p = l.pos;
            if (n < maxkeys_) {
                std::memmove(entry(l, p + 1), entry(l, p), static_cast<std::size_t>((n - p + 1) * entsize_));
                std::memcpy(entry(l, p), carry.data(), static_cast<std::size_t>(entsize_));
                set_count(l, count(l) + 1);
                l.dirty = true;
                return;
            }
            // Full: the lower half goes to a new block at once, the upper half
            // stays in this level, and the parent gets the lower half's entry.
            std::array<uint8_t, 64 * 128> all;
            const auto es = static_cast<std::size_t>(entsize_);
            std::memcpy(all.data(), entry(l, 1), static_cast<std::size_t>(p - 1) * es);
            std::memcpy(all.data() + static_cast<std::size_t>(p - 1) * es, carry.data(), es);
            std::memcpy(all.data() + static_cast<std::size_t>(p) * es, entry(l, p), static_cast<std::size_t>(n - p + 1) * es);
            const int total = n + 1;
            const int lower = total / 2;
            std::array<uint8_t, kBlock> block{};
            put(block.data(), static_cast<uint32_t>(leaf ? lower : lower - 1));
            std::memcpy(block.data() + 4, all.data(), static_cast<std::size_t>(lower) * es);
            const uint32_t lower_block = next_++;
            write_node(lower_block, block.data());
            std::memset(l.buf.data(), 0, kBlock);
            set_count(l, leaf ? total - lower : total - lower - 1);
            std::memcpy(entry(l, 1), all.data() + static_cast<std::size_t>(lower) * es,
                        static_cast<std::size_t>(total - lower) * es);
            l.dirty = true;
            std::memcpy(carry.data(), all.data() + static_cast<std::size_t>(lower - 1) * es, es);
            put(carry.data(), lower_block);
            if (d == 0) {
                // A new root above: the lower half's entry and a pointer entry
                // to the old root.
                const uint32_t old_root = l.node;
                path_.insert(path_.begin(), Level{});
                ++height_;
                Level &top = path_[0];
                top.node = root_ = next_++;
                set_count(top, 1);
                std::memcpy(entry(top, 1), carry.data(), es);
                put(entry(top, 2), old_root);
                top.dirty = true;
                return;
            }
        }
    }

    // The record number of the key, or 0.
    int32_t search(const uint8_t *key) {
        uint32_t block = root_;
        for (int d = 0; d < height_; ++d) {
            load(d, block);
            Level &l = path_[static_cast<std::size_t>(d)];
            const int c = count(l);
            int i = 1;
            while (i <= c && compare(entry(l, i) + 8, key) < 0) ++i;
            if (d < height_ - 1) {
                block = child(l, i);
                continue;
            }
            if (i <= c && compare(entry(l, i) + 8, key) == 0) return static_cast<int32_t>(get(entry(l, i) + 4));
        }
        return 0;
    }

    bool remove(const uint8_t *key, int32_t recno) {
        descend(key, recno);
        Level &leaf = path_[static_cast<std::size_t>(height_ - 1)];
        const int p = leaf.pos;
        if (p > count(leaf) || compare(entry(leaf, p) + 8, key) != 0 || static_cast<int32_t>(get(entry(leaf, p) + 4)) != recno)
            return false;
        // An emptied node leaves its parent; nothing else is rebalanced.
        for (int d = height_ - 1; d >= 0; --d) {
            Level &l = path_[static_cast<std::size_t>(d)];
            const bool is_leaf = d == height_ - 1;
            const int n = count(l) + (is_leaf ? 0 : 1);
            std::memmove(entry(l, l.pos), entry(l, l.pos + 1), static_cast<std::size_t>((n - l.pos) * entsize_ + 4));
            l.dirty = true;
            if (n > 1 || d == 0) {
                set_count(l, is_leaf ? n - 1 : n - 2);
                if (n == 1) {
                    // The root lost its last entry: the tree is one empty leaf.
                    std::memset(l.buf.data(), 0, kBlock);
                    height_ = 1;
                    path_.resize(1);
                }
                return true;
            }
            l.dirty = false;
            l.node = 0;
        }
        return true;
    }

    template <typename Visit>
    void scan(bool forward, Visit &&visit) {
        end(0, root_, forward);
        for (;;) {
            Level &leaf = path_[static_cast<std::size_t>(height_ - 1)];
            const int c = count(leaf);
            if (forward)
                for (; leaf.pos <= c; ++leaf.pos) visit(entry(leaf, leaf.pos));
            else
                for (; leaf.pos >= 1; --leaf.pos) visit(entry(leaf, leaf.pos));
            int d = height_ - 2;
            for (; d >= 0; --d) {
                Level &l = path_[static_cast<std::size_t>(d)];
                const int n = count(l) + 1;
                if (forward ? l.pos < n : l.pos > 1) {
                    l.pos += forward ? 1 : -1;
                    end(d + 1, child(l, l.pos), forward);
                    break;
                }
            }
            if (d < 0) return;
        }
    }

    void flush() {
        for (int d = height_ - 1; d >= 0; --d) {
            Level &l = path_[static_cast<std::size_t>(d)];
            if (l.dirty) write_node(l.node, l.buf.data());
            l.dirty = false;
        }
        const std::array<uint32_t, 3> now{root_, next_, static_cast<uint32_t>(height_)};
        if (now == disk_) return;
        uint8_t header[12];
        put(header, root_);
        put(header + 4, next_);
        put(header + 8, static_cast<uint32_t>(height_));
        must(write_at(io_, fd_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header), "write");
        ++writes_;
        disk_ = now;
    }

    int height() const { return height_; }
    int64_t reads() const { return reads_; }
    int64_t writes() const { return writes_; }
    int64_t hits() const { return hits_; }

private:
    struct Level {
        uint32_t node = 0;
        int pos = 0;
        bool dirty = false;
        std::array<uint8_t, kBlock> buf{};
    };

    static void put(uint8_t *at, uint32_t v) { std::memcpy(at, &v, 4); }
    static uint32_t get(const uint8_t *at) {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }
    int count(const Level &l) const { return static_cast<int>(get(l.buf.data())); }
    void set_count(Level &l, int c) { put(l.buf.data(), static_cast<uint32_t>(c)); }
    uint8_t *entry(Level &l, int i) { return l.buf.data() + 4 + static_cast<std::size_t>(i - 1) * entsize_; }
    uint32_t child(Level &l, int i) { return get(entry(l, i)); }

    int compare(const uint8_t *a, const uint8_t *b) const {
        if (numeric_) {
            double x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        return std::memcmp(a, b, static_cast<std::size_t>(keylen_));
    }
    int compare_pair(const uint8_t *e, const uint8_t *key, int32_t recno) const {
        const int c = compare(e + 8, key);
        if (c != 0) return c;
        const auto r = static_cast<int32_t>(get(e + 4));
        return r < recno ? -1 : r > recno ? 1 : 0;
    }

    void write_node(uint32_t block, const uint8_t *bytes) {
        must(write_at(io_, fd_, bytes, kBlock, static_cast<off_t>(block) * kBlock) == kBlock, "write");
        ++writes_;
        if (cache_) cache_->store(block, bytes);
    }

    // A node read from the file enters the cache unless `keep` is false (a
    // scan's leaves, which it will not come back to).
    void load(int d, uint32_t block, bool keep = true) {
        Level &l = path_[static_cast<std::size_t>(d)];
        if (l.node == block) return;
        if (l.dirty) write_node(l.node, l.buf.data());
        l.node = block;
        l.dirty = false;
        if (cache_) {
            if (const uint8_t *image = cache_->find(block)) {
                std::memcpy(l.buf.data(), image, kBlock);
                ++hits_;
                return;
            }
        }
        must(read_at(io_, fd_, l.buf.data(), kBlock, static_cast<off_t>(block) * kBlock) == kBlock, "read");
        ++reads_;
        if (cache_ && keep) cache_->store(block, l.buf.data());
    }

    // Down to the leaf where (key, recno) is or would go, each level's pos on
    // the way.
    void descend(const uint8_t *key, int32_t recno) {
        uint32_t block = root_;
        for (int d = 0; d < height_; ++d) {
            load(d, block);
            Level &l = path_[static_cast<std::size_t>(d)];
            const int c = count(l);
            int i = 1;
            while (i <= c && compare_pair(entry(l, i), key, recno) < 0) ++i;
            l.pos = i;
            if (d < height_ - 1) block = child(l, i);
        }
    }

    // Down from `block` at depth d along first (forward) or last entries.
    void end(int d, uint32_t block, bool forward) {
        for (; d < height_; ++d) {
            const bool leaf = d == height_ - 1;
            load(d, block, !leaf);
            Level &l = path_[static_cast<std::size_t>(d)];
            l.pos = forward ? 1 : count(l) + (leaf ? 0 : 1);
            if (!leaf) block = child(l, l.pos);
        }
    }

    Io io_;
    int fd_ = -1;
    int keylen_, entsize_, maxkeys_;
    bool numeric_;
    uint32_t root_ = 0, next_ = 0;
    int height_ = 0;
    std::array<uint32_t, 3> disk_{};
    std::vector<Level> path_;
    std::unique_ptr<LruBlocks> cache_;  // null: the path is all it keeps
    int64_t reads_ = 0, writes_ = 0, hits_ = 0;
};

// ---------------------------------------------------------------------------
// The workloads, once through the library and once through the minimal tree.

enum class Work { add_random, add_ascending, search, scan_forward, scan_backward, remove_random, getnr };

constexpr const char *kIndex = "BENCH.NDX";
constexpr const char *kData = "BENCH.DBF";
constexpr const char *kMini = "MINI.NDX";

const char *key_of(const KeySet &set, int i) { return set.random_order[static_cast<std::size_t>(i)].data(); }

// A library index holding every key, added in random order; kept as bytes so
// each pass that changes it starts from the same file.
const std::vector<uint8_t> &library_index(bool numeric) {
    static std::vector<uint8_t> images[2];
    std::vector<uint8_t> &image = images[numeric];
    if (image.empty()) {
        const KeySet &set = keys(numeric);
        must(vxicreat(kIndex, "KEY", static_cast<uint8_t>(set.keylen), numeric ? 'N' : 'C') == SUCCESS, "vxicreat");
        vxINDEX *h = nullptr;
        must(vxiopen(kIndex, &h) == SUCCESS, "vxiopen");
        for (int i = 0; i < kKeys; ++i) must(vxakey(h, key_of(set, i), i + 1) == SUCCESS, "vxakey");
        must(vxiclose(h) == SUCCESS, "vxiclose");
        image = read_bytes(kIndex);
    }
    return image;
}

const std::vector<uint8_t> &mini_index(bool numeric) {
    static std::vector<uint8_t> images[2];
    std::vector<uint8_t> &image = images[numeric];
    if (image.empty()) {
        const KeySet &set = keys(numeric);
        {
            MiniTree tree(kMini, set.keylen, numeric, true, Io::positioned);
            for (int i = 0; i < kKeys; ++i) tree.insert(reinterpret_cast<const uint8_t *>(key_of(set, i)), i + 1);
        }
        image = read_bytes(kMini);
    }
    return image;
}

// The data file of vxgetnr: record i + 1 holds key i of the character set.
void lay_data_file() {
    const KeySet &set = keys(false);
    vxFIELD field{};
    std::memcpy(field.name, "KEY", 3);
    field.type = 'C';
    field.width = kCharKeyLength;
    must(vxcreat(kData, 1, &field) == SUCCESS, "vxcreat");
    vxDATA *data = nullptr;
    must(vxopen(kData, &data) == SUCCESS, "vxopen");
    for (int i = 0; i < kKeys; ++i) must(vxputr(data, -987, key_of(set, i)) == SUCCESS, "vxputr");
    must(vxclose(data) == SUCCESS, "vxclose");
}

// One pass of the work through the library: the number of keys it handled.
int library_pass(Work work, bool numeric, vxINDEX *&open_index, vxDATA *data) {
    const KeySet &set = keys(numeric);
    char key[16];
    int32_t recno = 0;
    switch (work) {
        case Work::add_random:
        case Work::add_ascending: {
            vxINDEX *h = nullptr;
            must(vxiopen(kIndex, &h) == SUCCESS, "vxiopen");
            for (int i = 0; i < kKeys; ++i) {
                const int k = work == Work::add_random ? i : set.ascending[static_cast<std::size_t>(i)];
                must(vxakey(h, key_of(set, k), k + 1) == SUCCESS, "vxakey");
            }
            must(vxiclose(h) == SUCCESS, "vxiclose");
            return kKeys;
        }
        case Work::search:
            for (const int k : set.searches) {
                must(vxtkey(open_index, key_of(set, k), &recno) == SUCCESS && recno == k + 1, "vxtkey");
            }
            return kSearches;
        case Work::scan_forward:
        case Work::scan_backward: {
            const bool forward = work == Work::scan_forward;
            must((forward ? vxrewind(open_index) : vxfwd(open_index)) == SUCCESS, "vxrewind");
            int seen = 0;
            while ((forward ? vxnkey(open_index, key, &recno) : vxpkey(open_index, key, &recno)) == SUCCESS) ++seen;
            must(seen == kKeys, "scan count");
            return seen;
        }
        case Work::remove_random: {
            vxINDEX *h = nullptr;
            must(vxiopen(kIndex, &h) == SUCCESS, "vxiopen");
            for (const int k : set.removals) must(vxrmvkey(h, key_of(set, k), k + 1) == SUCCESS, "vxrmvkey");
            must(vxiclose(h) == SUCCESS, "vxiclose");
            return kKeys;
        }
        case Work::getnr: {
            char record[kCharKeyLength];
            uint8_t status = 0;
            must(vxrewind(open_index) == SUCCESS, "vxrewind");
            int seen = 0;
            while (vxgetnr(data, open_index, record, &status) == SUCCESS) ++seen;
            must(seen == kKeys, "vxgetnr count");
            return seen;
        }
    }
    return 0;
}

// What a pass of the work needs on disk before it starts.
void prepare_library(Work work, bool numeric) {
    if (work == Work::add_random || work == Work::add_ascending) {
        must(vxicreat(kIndex, "KEY", static_cast<uint8_t>(keys(numeric).keylen), numeric ? 'N' : 'C') == SUCCESS,
             "vxicreat");
    } else if (work == Work::remove_random) {
        write_bytes(kIndex, library_index(numeric));
    }
}

bool on_open_index(Work work) {
    return work == Work::search || work == Work::scan_forward || work == Work::scan_backward || work == Work::getnr;
}

// Levels of a library index file: from the root down the first children.
int library_levels(const char *name) {
    const std::vector<uint8_t> bytes = read_bytes(name);
    const auto at = [&](std::size_t offset) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    };
    uint32_t block = at(0);
    int levels = 1;
    for (;; ++levels) {
        const std::size_t node = static_cast<std::size_t>(block) * kBlock;
        const uint32_t child = at(node + 4);
        if (bytes[node] == 0 || child == 0) return levels;
        block = child;
    }
}

void BM_library(benchmark::State &state, Work work, bool numeric) {
    vexa::test::TempDir dir;
    vxINDEX *open_index = nullptr;
    vxDATA *data = nullptr;
    if (on_open_index(work)) {
        write_bytes(kIndex, library_index(numeric));
        must(vxiopen(kIndex, &open_index) == SUCCESS, "vxiopen");
    }
    if (work == Work::getnr) {
        lay_data_file();
        must(vxopen(kData, &data) == SUCCESS, "vxopen");
    }
    // The untimed pass under the call record.
    prepare_library(work, numeric);
    {
        vexa::test::FaultPlan plan;
        const int handled = library_pass(work, numeric, open_index, data);
        using vexa::test::Call;
        const double reads = plan.count(Call::read), writes = plan.count(Call::write);
        state.counters["reads_per_key"] = reads / handled;
        state.counters["writes_per_key"] = writes / handled;
        state.counters["syscalls_per_key"] = plan.system_calls() / static_cast<double>(handled);
        if (work == Work::scan_forward || work == Work::scan_backward)
            state.counters["reads_per_node"] = reads / static_cast<double>(file_blocks(kIndex) - 1);
    }
    if (on_open_index(work)) {
        vexa::test::FaultPlan plan;
        const int handled = library_pass(work, numeric, open_index, data);
        state.counters["warm_reads_per_key"] = plan.count(vexa::test::Call::read) / static_cast<double>(handled);
    }
    if (work != Work::remove_random) {
        if (open_index) must(vxiflsh(open_index) == SUCCESS, "vxiflsh");
        state.counters["levels"] = library_levels(kIndex);
    }
    int64_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare_library(work, numeric);
        state.ResumeTiming();
        items += library_pass(work, numeric, open_index, data);
    }
    if (open_index) must(vxiclose(open_index) == SUCCESS, "vxiclose");
    if (data) must(vxclose(data) == SUCCESS, "vxclose");
    state.SetItemsProcessed(items);
}

// Additions or removals flushed every kFlushEvery operations and at the end:
// the operations made.  `fd` is set to the index file's descriptor.
constexpr int kFlushEvery = 300;

int flushed_pass(Work work, bool numeric, int &fd) {
    const KeySet &set = keys(numeric);
    vxINDEX *h = nullptr;
    must(vxiopen(kIndex, &h) == SUCCESS, "vxiopen");
    fd = h->fd;
    for (int i = 0; i < kKeys; ++i) {
        if (work == Work::remove_random) {
            const int k = set.removals[static_cast<std::size_t>(i)];
            must(vxrmvkey(h, key_of(set, k), k + 1) == SUCCESS, "vxrmvkey");
        } else {
            const int k = work == Work::add_random ? i : set.ascending[static_cast<std::size_t>(i)];
            must(vxakey(h, key_of(set, k), k + 1) == SUCCESS, "vxakey");
        }
        if ((i + 1) % kFlushEvery == 0) must(vxiflsh(h) == SUCCESS, "vxiflsh");
    }
    must(vxiflsh(h) == SUCCESS, "vxiflsh");
    must(vxiclose(h) == SUCCESS, "vxiclose");
    return kKeys;
}

void BM_flushed(benchmark::State &state, Work work, bool numeric, bool journal) {
    vexa::test::TempDir dir;
    vexa::index::journal_enabled = journal;
    prepare_library(work, numeric);
    {
        vexa::test::FaultPlan plan;
        int fd = -1;
        const int handled = flushed_pass(work, numeric, fd);
        using vexa::test::Call;
        double journal_bytes = 0, index_writes = 0, journal_writes = 0;
        for (const vexa::test::CallRecord &c : plan.calls_of(Call::write)) {
            if (c.fd == fd) {
                ++index_writes;
            } else {
                journal_bytes += static_cast<double>(c.asked);
                ++journal_writes;
            }
        }
        state.counters["index_writes_per_key"] = index_writes / handled;
        state.counters["journal_writes_per_key"] = journal_writes / handled;
        state.counters["journal_bytes_per_1000_ops"] = journal_bytes * 1000 / handled;
        state.counters["syscalls_per_key"] = plan.system_calls() / static_cast<double>(handled);
    }
    int64_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare_library(work, numeric);
        state.ResumeTiming();
        int fd = -1;
        items += flushed_pass(work, numeric, fd);
    }
    vexa::index::journal_enabled = true;
    state.SetItemsProcessed(items);
}

// The data file's record layout, read from its header: the offset of record 1
// and the record length.
struct RecordLayout {
    int64_t first = 0;
    int64_t length = 0;
};

RecordLayout record_layout(int fd) {
    uint8_t header[12];
    must(::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header), "pread");
    return {header[8] | header[9] << 8, header[10] | header[11] << 8};
}

// What one pass of the minimal tree did.
struct Tally {
    int64_t items = 0, reads = 0, writes = 0, hits = 0;
    void operator+=(const Tally &t) {
        items += t.items;
        reads += t.reads;
        writes += t.writes;
        hits += t.hits;
    }
};

void BM_minimal(benchmark::State &state, Work work, bool numeric, Io io, Cache cache) {
    vexa::test::TempDir dir;
    const KeySet &set = keys(numeric);
    const auto key_bytes = [&](int i) { return reinterpret_cast<const uint8_t *>(key_of(set, i)); };
    int data_fd = -1;
    RecordLayout layout;
    if (work == Work::getnr) {
        lay_data_file();
        data_fd = ::open(kData, O_RDONLY);
        must(data_fd >= 0, "open");
        layout = record_layout(data_fd);
    }
    if (on_open_index(work) || work == Work::remove_random) write_bytes(kMini, mini_index(numeric));
    int levels = 0;
    MiniTree *open_tree = on_open_index(work) ? new MiniTree(kMini, set.keylen, numeric, false, io, cache) : nullptr;
    if (open_tree) levels = open_tree->height();
    // What the tree counted between two points.
    const auto since = [](const MiniTree &tree, const Tally &before) {
        return Tally{0, tree.reads() - before.reads, tree.writes() - before.writes, tree.hits() - before.hits};
    };
    const auto so_far = [](const MiniTree &tree) { return Tally{0, tree.reads(), tree.writes(), tree.hits()}; };
    // One pass of the work; `timed` says whether the benchmark's clock runs.
    const auto pass = [&](bool timed) {
        Tally t;
        switch (work) {
            case Work::add_random:
            case Work::add_ascending: {
                MiniTree tree(kMini, set.keylen, numeric, true, io, cache);
                for (int i = 0; i < kKeys; ++i) {
                    const int k = work == Work::add_random ? i : set.ascending[static_cast<std::size_t>(i)];
                    tree.insert(key_bytes(k), k + 1);
                }
                tree.flush();
                t = so_far(tree);
                levels = tree.height();
                t.items = kKeys;
                break;
            }
            case Work::search: {
                const Tally before = so_far(*open_tree);
                for (const int k : set.searches) must(open_tree->search(key_bytes(k)) == k + 1, "search");
                t = since(*open_tree, before);
                t.items = kSearches;
                break;
            }
            case Work::scan_forward:
            case Work::scan_backward: {
                const Tally before = so_far(*open_tree);
                int seen = 0;
                // The caller gets each key and record number, as from vxnkey.
                char key[16];
                int32_t recno = 0;
                open_tree->scan(work == Work::scan_forward, [&](const uint8_t *e) {
                    std::memcpy(key, e + 8, static_cast<std::size_t>(set.keylen));
                    std::memcpy(&recno, e + 4, 4);
                    benchmark::DoNotOptimize(key);
                    benchmark::DoNotOptimize(recno);
                    ++seen;
                });
                must(seen == kKeys, "scan count");
                t = since(*open_tree, before);
                t.items = seen;
                break;
            }
            case Work::remove_random: {
                if (timed) state.PauseTiming();
                write_bytes(kMini, mini_index(numeric));
                if (timed) state.ResumeTiming();
                MiniTree tree(kMini, set.keylen, numeric, false, io, cache);
                for (const int k : set.removals) must(tree.remove(key_bytes(k), k + 1), "remove");
                tree.flush();
                t = so_far(tree);
                t.items = kKeys;
                break;
            }
            case Work::getnr: {
                const Tally before = so_far(*open_tree);
                char record[64];
                int seen = 0;
                open_tree->scan(true, [&](const uint8_t *e) {
                    int32_t recno;
                    std::memcpy(&recno, e + 4, 4);
                    const off_t at = static_cast<off_t>(layout.first + (recno - 1) * layout.length);
                    must(read_at(io, data_fd, record, static_cast<std::size_t>(layout.length), at) == layout.length,
                         "read");
                    benchmark::DoNotOptimize(record);
                    ++seen;
                });
                must(seen == kKeys, "scan count");
                t = since(*open_tree, before);
                t.items = seen;
                break;
            }
        }
        return t;
    };
    // With a cache on an open index, the counted pass is the first, untimed,
    // as the library's is, and the second gives the warm reads; the timed
    // passes then start warm, as the library's do.
    const bool warm_up = cache == Cache::lru && on_open_index(work);
    Tally counted, warm, timed;
    if (warm_up) {
        counted = pass(false);
        warm = pass(false);
    }
    for (auto _ : state) timed += pass(true);
    // The cache only saves reads: adding the keys in random order leaves the
    // file byte for byte as the path-only tree leaves it.
    if (work == Work::add_random) {
        const std::vector<uint8_t> left = read_bytes(kMini);
        must(left == mini_index(numeric), "the same index file as the path-only tree");
    }
    // Without the warm-up, the counts are those of the timed passes.
    if (!warm_up) counted = timed;
    const double counted_passes = warm_up ? 1 : static_cast<double>(state.iterations());
    const auto items = static_cast<double>(counted.items);
    state.counters["reads_per_key"] = static_cast<double>(counted.reads) / items;
    state.counters["writes_per_key"] = static_cast<double>(counted.writes) / items;
    if (cache == Cache::lru) state.counters["hits_per_key"] = static_cast<double>(counted.hits) / items;
    if (warm_up) state.counters["warm_reads_per_key"] = static_cast<double>(warm.reads) / static_cast<double>(warm.items);
    // One system call a transfer, or two with the seek; getnr adds a record
    // read for each key.
    const double per_transfer = io == Io::positioned ? 1 : 2;
    state.counters["syscalls_per_key"] =
        per_transfer * (static_cast<double>(counted.reads + counted.writes) + (work == Work::getnr ? items : 0)) / items;
    if (work == Work::scan_forward || work == Work::scan_backward)
        state.counters["reads_per_node"] =
            static_cast<double>(counted.reads) / counted_passes / static_cast<double>(file_blocks(kMini) - 1);
    if (work != Work::remove_random) state.counters["levels"] = levels;
    delete open_tree;
    if (data_fd >= 0) ::close(data_fd);
    state.SetItemsProcessed(timed.items);
}

void register_all() {
    struct Named {
        const char *name;
        Work work;
        int iterations;
    };
    const Named works[] = {
        {"add_random", Work::add_random, 1},       {"add_ascending", Work::add_ascending, 1},
        {"search", Work::search, 3},               {"scan_forward", Work::scan_forward, 5},
        {"scan_backward", Work::scan_backward, 5}, {"remove_random", Work::remove_random, 1},
    };
    const auto both_floors = [](const std::string &suffix, Work work, bool numeric, int iterations) {
        benchmark::RegisterBenchmark(("library/" + suffix).c_str(), BM_library, work, numeric)
            ->Iterations(iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("minimal/" + suffix).c_str(), BM_minimal, work, numeric, Io::positioned,
                                     Cache::path_only)
            ->Iterations(iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("minimal+cache/" + suffix).c_str(), BM_minimal, work, numeric, Io::positioned,
                                     Cache::lru)
            ->Iterations(iterations)->Unit(benchmark::kMillisecond);
    };
    for (const bool numeric : {false, true}) {
        for (const Named &w : works)
            both_floors(std::string(w.name) + (numeric ? "/double" : "/char10"), w.work, numeric, w.iterations);
    }
    both_floors("getnr/char10", Work::getnr, false, 3);
    for (const bool numeric : {false, true}) {
        for (const Named &w : works) {
            if (w.work != Work::add_random && w.work != Work::add_ascending && w.work != Work::remove_random) continue;
            const std::string suffix = std::string(w.name) + (numeric ? "/double" : "/char10");
            for (const bool journal : {true, false})
                benchmark::RegisterBenchmark(
                    ((journal ? "flushed_journal_on/" : "flushed_journal_off/") + suffix).c_str(), BM_flushed,
                    w.work, numeric, journal)
                    ->Iterations(1)->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    // Each library run beside the minimal tree doing the same work, without
    // and with its cache.
    return vexa::bench::run_with_ratios(argc, argv, {"minimal", "minimal+cache"}, [](const std::string &name) {
        const std::string prefix = "library/";
        if (name.rfind(prefix, 0) != 0) return std::vector<std::string>();
        const std::string work = name.substr(prefix.size());
        return std::vector<std::string>{"minimal/" + work, "minimal+cache/" + work};
    });
}
