// Any bytes as an index file, then a seeded mix of searches, walks to both
// ends, additions, removals, flushes, closes and reopens.  Every call must
// come back with one of its statuses, and the position it leaves must be the
// one vxckey then reports; the sanitizers catch any access outside a buffer.
//
// The first byte chooses how the file is made:
//   raw:       the remaining bytes are the file as they stand;
//   synthetic: a header made from a few parameter bytes, then nodes described
//              compactly (count, and per entry a child, a record number and a
//              key byte), so that most files get past the header checks and
//              the tree routines meet cycles, shared children, disordered
//              keys and leaves at mixed depths;
//   built:     one of a few indexes made by the library at start-up (deep,
//              wide, numeric, with duplicates, shaped by removals), with the
//              remaining bytes as byte patches.  Without patches the file is
//              sound, and every result is checked against a model of the
//              index's pairs: searches, both scans, the steps next to a new
//              entry, removals of present and absent pairs, a reopen;
//   foreign:   a sound tree laid down from the layout as another program may
//              write it, its pairs and node sizes drawn from the bytes, inner
//              nodes often full up to maxkeys keyed entries and the pointer
//              entry (which the library itself never leaves); checked
//              against the model like a built index.
//
// Each fuzzing process works in a scratch directory of its own, so that
// several jobs started in one directory do not share the files.
//
// Every input gets a wall of index calls, so a damaged tree whose walks
// revisit nodes cannot make one input run long.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "../tests/index/foreign_tree.h"
#include "vexa.h"

namespace {

// The process's scratch directory, made at start-up and removed at exit.
std::string &scratch() {
    static std::string dir;
    return dir;
}
std::string in_scratch(const char *name) { return scratch() + "/" + name; }

std::string index_name;
std::string seed_name;
constexpr int kBlock = 512;
// Index calls one input may make.
constexpr int kCallWall = 3000;

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "index_fuzz: %s (_vexaerr %d)\n", what, _vexaerr);
        std::abort();
    }
}

struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
};

using Key = std::vector<uint8_t>;

// Keys made from a small number, so that random operations meet the keys an
// index holds.  Numeric keys include the values whose order needs care.
Key key_for(bool numeric, int keylen, uint32_t k) {
    if (numeric) {
        double v;
        switch (k % 50) {
            case 0: v = std::numeric_limits<double>::quiet_NaN(); break;
            case 1: v = std::bit_cast<double>(uint64_t{0xFFF0000000000123ull}); break;
            case 2: v = -0.0; break;
            case 3: v = std::numeric_limits<double>::infinity(); break;
            case 4: v = -std::numeric_limits<double>::infinity(); break;
            default: v = (static_cast<double>(k) - 100.0) * 0.25; break;
        }
        const auto bits = std::bit_cast<uint64_t>(v);
        Key key(8);
        for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(bits >> (8 * i));
        return key;
    }
    Key key(static_cast<std::size_t>(keylen), ' ');
    const std::string digits = std::to_string(k);
    std::memcpy(key.data(), digits.data(), std::min<std::size_t>(digits.size(), key.size()));
    // Some keys start with a byte above every ASCII character.
    if (k % 17 == 16) key[0] = 0xE1;
    return key;
}

double value_of(const Key &key) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | key[i];
    return std::bit_cast<double>(bits);
}

// The library's key order: unsigned bytes, or doubles with -0 equal to +0 and
// every NaN equal to every other and above every number.
int compare_keys(bool numeric, const Key &a, const Key &b) {
    if (!numeric) {
        const int c = std::memcmp(a.data(), b.data(), a.size());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const double x = value_of(a), y = value_of(b);
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : xn ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}

struct Pair {
    Key key;
    int32_t recno;
};

// The pairs a sound index holds, in (key, record number) order.
struct Model {
    bool numeric = false;
    std::vector<Pair> pairs;

    int order(const Pair &a, const Key &key, int32_t recno) const {
        const int c = compare_keys(numeric, a.key, key);
        if (c != 0) return c;
        return a.recno < recno ? -1 : a.recno > recno ? 1 : 0;
    }
    std::size_t lower(const Key &key, int32_t recno) const {
        std::size_t i = 0;
        while (i < pairs.size() && order(pairs[i], key, recno) < 0) ++i;
        return i;
    }
    bool has(const Key &key, int32_t recno) const {
        const std::size_t i = lower(key, recno);
        return i < pairs.size() && order(pairs[i], key, recno) == 0;
    }
    void add(const Key &key, int32_t recno) {
        const std::size_t i = lower(key, recno);
        if (i < pairs.size() && order(pairs[i], key, recno) == 0) return;
        pairs.insert(pairs.begin() + static_cast<std::ptrdiff_t>(i), Pair{key, recno});
    }
    void remove(const Key &key, int32_t recno) {
        const std::size_t i = lower(key, recno);
        if (i < pairs.size() && order(pairs[i], key, recno) == 0)
            pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The first pair whose key is equal to or higher than `key`.
    std::size_t first_at_or_above(const Key &key) const {
        std::size_t i = 0;
        while (i < pairs.size() && compare_keys(numeric, pairs[i].key, key) < 0) ++i;
        return i;
    }
};

// An index made by the library, with the pairs it holds.
struct Built {
    std::vector<uint8_t> bytes;
    bool numeric = false;
    int keylen = 0;
    Model model;
};

std::vector<Built> &built() {
    static std::vector<Built> images;
    return images;
}

std::vector<uint8_t> read_whole(const char *name) {
    std::vector<uint8_t> bytes;
    std::FILE *f = std::fopen(name, "rb");
    require(f != nullptr, "seed index cannot be read");
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

struct Recipe {
    char type;
    uint8_t keylen;
    int adds;
    uint32_t key_range;  // keys drawn from 0 .. key_range - 1
    bool ascending;
    int remove_percent;  // of the pairs, removed after the adds
};

void build(const Recipe &r, uint64_t seed) {
    Built b;
    b.numeric = r.type != 'C';
    b.keylen = b.numeric ? 8 : r.keylen;
    b.model.numeric = b.numeric;
    require(vxicreat(seed_name.c_str(), "SEEDKEY", r.keylen, r.type) == SUCCESS, "seed vxicreat");
    vxINDEX *h = nullptr;
    require(vxiopen(seed_name.c_str(), &h) == SUCCESS, "seed vxiopen");
    Rng rng{seed};
    for (int i = 0; i < r.adds; ++i) {
        const uint32_t k = r.ascending ? static_cast<uint32_t>(i) : rng.below(r.key_range);
        const auto recno = static_cast<int32_t>(1 + (r.ascending ? i : rng.below(40)));
        const Key key = key_for(b.numeric, b.keylen, k);
        require(vxakey(h, reinterpret_cast<const char *>(key.data()), recno) == SUCCESS, "seed vxakey");
        b.model.add(key, recno);
    }
    const std::size_t removals = b.model.pairs.size() * static_cast<std::size_t>(r.remove_percent) / 100;
    for (std::size_t i = 0; i < removals; ++i) {
        const Pair p = b.model.pairs[rng.below(static_cast<uint32_t>(b.model.pairs.size()))];
        require(vxrmvkey(h, reinterpret_cast<const char *>(p.key.data()), p.recno) == SUCCESS, "seed vxrmvkey");
        b.model.remove(p.key, p.recno);
    }
    require(vxiclose(h) == SUCCESS, "seed vxiclose");
    b.bytes = read_whole(seed_name.c_str());
    std::remove(seed_name.c_str());
    built().push_back(std::move(b));
}

bool write_file(const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(index_name.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void put16(std::vector<uint8_t> &b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads input bytes one at a time, zeros once they run out.
struct Cursor {
    const uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// A header from parameter bytes, then compactly described nodes.
std::vector<uint8_t> synthetic_file(Cursor &in, bool &numeric, int &keylen) {
    const uint8_t type = in.next();
    numeric = (type & 1) != 0;
    keylen = numeric ? 8 : 1 + in.next() % 100;
    if (numeric) (void)in.next();
    const uint8_t entsize_byte = in.next();
    const uint8_t maxkeys_byte = in.next();
    int entsize = keylen + 8;
    if (entsize_byte & 0x80) entsize = entsize_byte & 0x7F;
    int maxkeys = entsize > 0 ? 504 / entsize : 0;
    if (maxkeys_byte & 0x80) maxkeys = maxkeys_byte & 0x7F;
    const int nodes = 1 + in.next() % 24;
    const uint8_t root_byte = in.next();
    const uint8_t next_byte = in.next();

    std::vector<uint8_t> file(static_cast<std::size_t>(nodes + 1) * kBlock, 0);
    put32(file, 0, root_byte < 0xF0 ? 1 + root_byte % nodes : root_byte);
    put32(file, 4, next_byte < 0xF0 ? 2 + next_byte % nodes : next_byte);
    put16(file, 12, static_cast<uint32_t>(keylen));
    put16(file, 14, static_cast<uint32_t>(maxkeys));
    put16(file, 16, (type & 0x80) ? type >> 1 : numeric);
    put16(file, 18, static_cast<uint32_t>(entsize));
    std::memcpy(file.data() + 24, "FUZZKEY", 7);
    if (entsize < 1) return file;

    for (int node = 1; node <= nodes; ++node) {
        uint8_t *block = file.data() + static_cast<std::size_t>(node) * kBlock;
        const uint8_t shape = in.next();
        const bool inner = (shape & 0x80) != 0;
        const int count = (shape & 0x7F) % (maxkeys + 1);
        block[0] = static_cast<uint8_t>(count);
        const int entries = count + (inner ? 1 : 0);
        for (int i = 1; i <= entries; ++i) {
            const std::size_t at = 4 + static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(entsize);
            if (at + static_cast<std::size_t>(entsize) > kBlock - 4) break;
            const uint8_t child = in.next(), recno = in.next(), k = in.next();
            const uint32_t child_block = inner ? 1 + child % nodes : 0;
            for (int b = 0; b < 4; ++b) block[at + b] = static_cast<uint8_t>(child_block >> (8 * b));
            block[at + 4] = recno;
            const Key key = key_for(numeric, keylen, k);
            const std::size_t room = std::min<std::size_t>(key.size(), static_cast<std::size_t>(std::max(entsize - 8, 0)));
            std::memcpy(block + at + 8, key.data(), room);
        }
    }
    return file;
}

// A sound foreign tree from the input bytes: key kind and length, the pairs
// it holds (put into `model`), and the size of every node.  Node sizes lean
// to full: a full leaf holds maxkeys entries, a full inner node maxkeys keyed
// entries and its pointer entry.
std::vector<uint8_t> foreign_file(Cursor &in, bool &numeric, int &keylen, Model &model) {
    const uint8_t kind = in.next();
    numeric = (kind & 1) != 0;
    // Long keys give small nodes and so deep trees from few pairs.
    keylen = numeric ? 8 : (kind & 2) ? 60 + in.next() % 41 : 1 + in.next() % 100;
    model = Model{};
    model.numeric = numeric;
    const int wanted = 1 + in.next() % 200 + ((kind & 4) ? 200 : 0);
    Rng rng{static_cast<uint64_t>(in.next()) << 8 | in.next()};
    for (int i = 0; i < wanted; ++i) {
        const uint32_t k = rng.below(numeric ? 60 : 500);
        model.add(key_for(numeric, keylen, k), static_cast<int32_t>(1 + rng.below(40)));
    }
    std::vector<vexa::test::KeyEntry> pairs;
    for (const Pair &p : model.pairs)
        pairs.push_back({std::string(reinterpret_cast<const char *>(p.key.data()), p.key.size()), p.recno});
    const vexa::test::Choose choose = [&in](int low, int high) {
        // Full once the bytes have run out.
        const uint8_t b = in.next();
        if (b == 0 || (b & 1)) return high;
        return low + (b >> 1) % (high - low + 1);
    };
    return vexa::test::foreign_tree(keylen, numeric, pairs, choose).bytes;
}

bool one_of(int16_t status, std::initializer_list<int16_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), status) != allowed.end();
}

constexpr int16_t kNoMemory = 12;

// What vxckey must report after the last call.
struct Position {
    enum Kind { top, end, on, nowhere, unknown } kind = top;
    Key key;
    int32_t recno = 0;
};

class Session {
public:
    Session(bool numeric, int keylen, Model *model, Rng rng)
        : numeric_(numeric), keylen_(keylen), model_(model), rng_(rng),
          key_(static_cast<std::size_t>(keylen)) {}

    bool open() {
        const int16_t status = vxiopen(index_name.c_str(), &h_);
        require(one_of(status, {SUCCESS, v_ERROR, v_NONDX, kNoMemory}), "vxiopen status");
        if (model_) require(status == SUCCESS, "a sound index does not open");
        if (status != SUCCESS) return false;
        char type = 0;
        std::vector<char> expr(350);
        int16_t exprlen = 0;
        uint8_t keylen = 0;
        const int16_t k = vxkexpr(h_, &type, expr.data(), &exprlen, &keylen);
        require(one_of(k, {SUCCESS, v_ERROR, v_NONDX}), "vxkexpr status");
        if (k == SUCCESS) {
            require(type == 'C' || type == 'N', "vxkexpr key type");
            require(exprlen >= 0 && exprlen < 350 && expr[static_cast<std::size_t>(exprlen)] == '\0', "vxkexpr length");
            // The handle's key length is what every key buffer below is sized by.
            keylen_ = keylen;
            numeric_ = type == 'N';
            key_.assign(keylen, 0);
        }
        if (k != SUCCESS || keylen_ == 0) {
            close();
            return false;
        }
        position_ = {};
        return true;
    }

    void close() {
        if (!h_) return;
        const int16_t status = vxiclose(h_);
        require(one_of(status, {SUCCESS, v_ERROR, v_WTFAIL}), "vxiclose status");
        if (model_) require(status == SUCCESS, "vxiclose of a sound index");
        h_ = nullptr;
    }

    void run(int operations) {
        for (int i = 0; i < operations && calls_ < kCallWall && h_; ++i) one_operation();
        if (h_ && model_) {
            scan(true);
            scan(false);
        }
        close();
        // What was written reopens and walks like any file.
        if (open()) {
            scan(true);
            close();
        }
    }

private:
    bool spend() { return ++calls_ <= kCallWall; }

    Key random_key() {
        if (rng_.below(8) == 0) {
            Key key(static_cast<std::size_t>(keylen_));
            for (auto &b : key) b = static_cast<uint8_t>(rng_.next());
            return key;
        }
        return key_for(numeric_, keylen_, rng_.below(400));
    }

    int32_t random_recno() {
        switch (rng_.below(16)) {
            case 0: return 0;
            case 1: return -1;
            case 2: return std::numeric_limits<int32_t>::max();
            default: return static_cast<int32_t>(1 + rng_.below(40));
        }
    }

    const char *key_arg(const Key &key) {
        std::memcpy(key_.data(), key.data(), key_.size());
        return reinterpret_cast<const char *>(key_.data());
    }

    // vxckey must agree with the position the last call left.
    void check_position() {
        if (!spend() || position_.kind == Position::unknown) return;
        int32_t recno = -77;
        const int16_t status = vxckey(h_, reinterpret_cast<char *>(key_.data()), &recno);
        switch (position_.kind) {
            case Position::top: require(status == v_TOPKEY, "vxckey before the first key"); break;
            case Position::end: require(status == v_ENDKEY, "vxckey after the last key"); break;
            case Position::nowhere: require(status == v_NOKEY, "vxckey after an empty search"); break;
            case Position::on:
                require(status == SUCCESS, "vxckey on an entry");
                require(recno == position_.recno, "vxckey record number");
                require(std::memcmp(key_.data(), position_.key.data(), key_.size()) == 0, "vxckey key");
                break;
            case Position::unknown: break;
        }
    }

    // Failures that reset the path leave it before the first key.
    void after_failure(int16_t status) {
        if (status == v_ERROR || status == v_WTFAIL) position_ = {Position::top, {}, 0};
        else position_.kind = Position::unknown;
    }

    void add() {
        const Key key = model_ && rng_.below(3) == 0 && !model_->pairs.empty()
                            ? model_->pairs[rng_.below(static_cast<uint32_t>(model_->pairs.size()))].key
                            : random_key();
        const int32_t recno = random_recno();
        if (!spend()) return;
        const int16_t status = vxakey(h_, key_arg(key), recno);
        require(one_of(status, {SUCCESS, v_BADREC, v_ERROR, v_WTFAIL, kNoMemory}), "vxakey status");
        if (recno <= 0) require(status == v_BADREC && _vexaerr == 11601, "vxakey of record number 0 or below");
        if (status == v_BADREC) return;
        if (status != SUCCESS) {
            require(!model_, "vxakey on a sound index failed");
            return after_failure(status);
        }
        position_ = {Position::on, key, recno};
        check_position();
        if (!model_) return;
        // The same pair under a key that compares equal stays as it was.
        const bool had = model_->has(key, recno);
        model_->add(key, recno);
        const std::size_t at = model_->lower(key, recno);
        const Pair here = model_->pairs[at];
        if (!had) require(std::memcmp(here.key.data(), key.data(), key.size()) == 0, "model key");
        // The steps from a new entry reach its neighbours.
        if (rng_.below(2) == 0) {
            expect_step(true, at + 1 < model_->pairs.size() ? &model_->pairs[at + 1] : nullptr);
        } else {
            expect_step(false, at > 0 ? &model_->pairs[at - 1] : nullptr);
        }
    }

    // One step on a sound index, whose result the model knows.
    void expect_step(bool forward, const Pair *want) {
        if (!spend()) return;
        int32_t recno = -77;
        const int16_t status = forward ? vxnkey(h_, reinterpret_cast<char *>(key_.data()), &recno)
                                       : vxpkey(h_, reinterpret_cast<char *>(key_.data()), &recno);
        if (want == nullptr) {
            require(status == (forward ? v_ENDKEY : v_TOPKEY), "step past the end of a sound index");
            position_ = {forward ? Position::end : Position::top, {}, 0};
            return;
        }
        require(status == SUCCESS, "step on a sound index");
        require(recno == want->recno && std::memcmp(key_.data(), want->key.data(), key_.size()) == 0,
                "step returned another entry than the next in order");
        position_ = {Position::on, want->key, want->recno};
    }

    void remove() {
        Key key;
        int32_t recno;
        if (model_ && !model_->pairs.empty() && rng_.below(3) != 0) {
            const Pair &p = model_->pairs[rng_.below(static_cast<uint32_t>(model_->pairs.size()))];
            key = p.key;
            recno = p.recno;
        } else {
            key = random_key();
            recno = random_recno();
        }
        if (!spend()) return;
        const int16_t status = vxrmvkey(h_, key_arg(key), recno);
        require(one_of(status, {SUCCESS, v_NOKEY, v_ERROR, v_WTFAIL, kNoMemory}), "vxrmvkey status");
        if (model_) {
            if (model_->pairs.empty()) {
                require(status == v_NOKEY && _vexaerr == 1701, "vxrmvkey on an empty index");
            } else if (model_->has(key, recno)) {
                require(status == SUCCESS, "vxrmvkey of a present pair");
                model_->remove(key, recno);
            } else {
                require(status == v_NOKEY && _vexaerr == 1702, "vxrmvkey of an absent pair");
            }
        }
        // Whatever the outcome, the position is before the first key.
        if (status == kNoMemory) return after_failure(status);
        position_ = {Position::top, {}, 0};
        check_position();
    }

    void search() {
        const Key key = random_key();
        if (!spend()) return;
        int32_t recno = -77;
        const int16_t status = vxtkey(h_, key_arg(key), &recno);
        require(one_of(status, {SUCCESS, v_MAYBE, v_ENDKEY, v_NOKEY, v_ERROR, v_WTFAIL, kNoMemory}),
                "vxtkey status");
        if (model_) {
            const std::size_t i = model_->first_at_or_above(key);
            if (model_->pairs.empty()) {
                require(status == v_NOKEY, "vxtkey on an empty index");
            } else if (i == model_->pairs.size()) {
                require(status == v_ENDKEY, "vxtkey above every key");
            } else {
                const Pair &p = model_->pairs[i];
                const bool equal = compare_keys(numeric_, p.key, key) == 0;
                require(status == (equal ? SUCCESS : v_MAYBE), "vxtkey found another kind of entry");
                require(recno == p.recno, "vxtkey record number");
            }
        }
        switch (status) {
            case SUCCESS:
            case v_MAYBE:
                // The entry found: vxckey reports what the search returned.
                position_ = {Position::on, {}, recno};
                position_.key.assign(static_cast<std::size_t>(keylen_), 0);
                if (spend()) {
                    int32_t again = -77;
                    require(vxckey(h_, reinterpret_cast<char *>(position_.key.data()), &again) == SUCCESS,
                            "vxckey after a search that found an entry");
                    require(again == recno, "vxckey after a search");
                    if (status == SUCCESS)
                        require(compare_keys(numeric_, position_.key, key) == 0 || !model_,
                                "vxtkey found a key that is not equal");
                }
                return;
            case v_ENDKEY: position_ = {Position::end, {}, 0}; break;
            case v_NOKEY: position_ = {Position::nowhere, {}, 0}; break;
            default: after_failure(status); break;
        }
        check_position();
    }

    // A step in either direction from wherever the position is.
    void step(bool forward) {
        if (!spend()) return;
        int32_t recno = -77;
        const int16_t status = forward ? vxnkey(h_, reinterpret_cast<char *>(key_.data()), &recno)
                                       : vxpkey(h_, reinterpret_cast<char *>(key_.data()), &recno);
        const int16_t end = forward ? v_ENDKEY : v_TOPKEY;
        require(one_of(status, {SUCCESS, end, v_NOKEY, v_ERROR, v_WTFAIL, kNoMemory}), "step status");
        if (status == SUCCESS) position_ = {Position::on, key_, recno};
        else if (status == end) position_ = {forward ? Position::end : Position::top, {}, 0};
        else if (status == v_NOKEY) position_.kind = Position::unknown;
        else after_failure(status);
    }

    // From one end to the other; on a sound index the entries are the model's.
    void scan(bool forward) {
        if (!spend()) return;
        require((forward ? vxrewind(h_) : vxfwd(h_)) == SUCCESS, "vxrewind or vxfwd");
        position_ = {forward ? Position::top : Position::end, {}, 0};
        std::vector<Pair> seen;
        for (;;) {
            if (!spend()) return;
            int32_t recno = -77;
            const int16_t status = forward ? vxnkey(h_, reinterpret_cast<char *>(key_.data()), &recno)
                                           : vxpkey(h_, reinterpret_cast<char *>(key_.data()), &recno);
            if (status == SUCCESS) {
                seen.push_back({key_, recno});
                position_ = {Position::on, key_, recno};
                continue;
            }
            const int16_t end = forward ? v_ENDKEY : v_TOPKEY;
            require(one_of(status, {end, v_NOKEY, v_ERROR, v_WTFAIL, kNoMemory}), "scan status");
            if (status == end) position_ = {forward ? Position::end : Position::top, {}, 0};
            else if (status == v_NOKEY) position_.kind = Position::unknown;
            else after_failure(status);
            if (model_) {
                require(status == end || (status == v_NOKEY && model_->pairs.empty()), "scan of a sound index");
                if (!forward) std::reverse(seen.begin(), seen.end());
                require(seen.size() == model_->pairs.size(), "scan saw another number of entries");
                for (std::size_t i = 0; i < seen.size(); ++i)
                    require(seen[i].recno == model_->pairs[i].recno &&
                                std::memcmp(seen[i].key.data(), model_->pairs[i].key.data(), seen[i].key.size()) == 0,
                            "scan saw another entry");
            }
            break;
        }
        check_position();
    }

    void flush() {
        if (!spend()) return;
        const int16_t status = vxiflsh(h_);
        require(one_of(status, {SUCCESS, v_ERROR, v_WTFAIL}), "vxiflsh status");
        if (model_) require(status == SUCCESS, "vxiflsh of a sound index");
        check_position();
    }

    void reopen() {
        close();
        if (!open()) return;
        position_ = {Position::top, {}, 0};
        check_position();
    }

    void one_operation() {
        switch (rng_.below(16)) {
            case 0: case 1: case 2: add(); break;
            case 3: case 4: remove(); break;
            case 5: case 6: case 7: search(); break;
            case 8: case 9: step(true); break;
            case 10: step(false); break;
            case 11: scan(true); break;
            case 12: scan(false); break;
            case 13: flush(); break;
            case 14: reopen(); break;
            default:
                if (spend()) {
                    require((rng_.below(2) ? vxrewind(h_) : vxfwd(h_)) == SUCCESS, "vxrewind or vxfwd");
                    position_.kind = Position::unknown;
                }
                break;
        }
    }

    bool numeric_;
    int keylen_;
    Model *model_;
    Rng rng_;
    Key key_;  // exactly the key length: a byte beyond it is an overrun
    vxINDEX *h_ = nullptr;
    Position position_;
    int calls_ = 0;
};

}  // namespace

static void remove_scratch() {
    std::remove(index_name.c_str());
    std::remove(seed_name.c_str());
    rmdir(scratch().c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/index_fuzz-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "no scratch directory");
    scratch() = pattern;
    index_name = in_scratch("FUZZ.NDX");
    seed_name = in_scratch("SEED.NDX");
    std::atexit(remove_scratch);
    // Indexes of several shapes: wide, deep (four keys a node), numeric with
    // NaNs, zeros of both signs and infinities, one-byte keys full of
    // duplicates, ascending date keys, and trees thinned by removals so that
    // their leaves lie at mixed depths.
    const Recipe recipes[] = {
        {'C', 10, 300, 200, false, 0}, {'C', 100, 70, 100, false, 0}, {'N', 8, 250, 300, false, 0},
        {'C', 1, 120, 40, false, 0},   {'C', 50, 160, 200, false, 50}, {'C', 10, 0, 1, false, 0},
        {'D', 8, 200, 0, true, 0},     {'C', 100, 60, 60, false, 70},
    };
    uint64_t seed = 1;
    for (const Recipe &r : recipes) build(r, seed++);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 6) return 0;
    Cursor in{data, size};
    const uint8_t mode = in.next();
    uint64_t seed = 0;
    for (int i = 0; i < 4; ++i) seed = seed << 8 | in.next();
    const int operations = 1 + in.next();

    bool numeric = false;
    int keylen = 1;
    Model model;
    Model *trusted = nullptr;
    std::vector<uint8_t> file;
    switch (mode % 4) {
        case 0:
            file.assign(data + in.at, data + size);
            break;
        case 1:
            file = synthetic_file(in, numeric, keylen);
            break;
        case 3:
            file = foreign_file(in, numeric, keylen, model);
            trusted = &model;
            break;
        default: {
            const Built &b = built()[(mode >> 2) % built().size()];
            file = b.bytes;
            numeric = b.numeric;
            keylen = b.keylen;
            // Patches: a 16-bit offset into the file and a byte to put there.
            bool patched = false;
            while (in.at + 3 <= size) {
                const std::size_t at = (static_cast<std::size_t>(in.next()) << 8 | in.next()) % file.size();
                file[at] = in.next();
                patched = true;
            }
            if (!patched) {
                model = b.model;
                trusted = &model;
            }
            break;
        }
    }
    if (!write_file(file)) return 0;
    Session session(numeric, keylen, trusted, Rng{seed});
    if (session.open()) session.run(operations);
    std::remove(index_name.c_str());
    return 0;
}
