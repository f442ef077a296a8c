#include "frame/side_file.h"

#include <cstring>
#include <unistd.h>

namespace vexa {
namespace {

// A full 64-bit avalanche: every input bit reaches every output bit.
uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    return h;
}

}  // namespace

bool journal_name(const char *path, char (&out)[kMaxSideName]) {
    out[0] = '\0';
    const std::size_t length = std::strlen(path);
    // A relative name is taken from the working directory of the open, so
    // that a program that changes directory while the file is open still
    // writes the journal beside the file (and never beside another file of
    // that name).  When the directory cannot be had or the whole name does
    // not fit, the name as given is the best there is.
    std::size_t at = 0;
    if (path[0] != '/' && ::getcwd(out, kMaxSideName) != nullptr) {
        at = std::strlen(out);
        if (at + 1 + length + sizeof kJournalSuffix <= kMaxSideName && (at == 0 || out[at - 1] != '/'))
            out[at++] = '/';
        if (at + length + sizeof kJournalSuffix > kMaxSideName) at = 0;
    }
    if (at + length + sizeof kJournalSuffix > kMaxSideName) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out + at, path, length);
    std::memcpy(out + at + length, kJournalSuffix, sizeof kJournalSuffix);
    return true;
}

namespace {

// Two words of a running sum side by side, so that eight lanes of it are four
// vector additions.  GCC and Clang lower this to the machine's vector unit
// (SSE2 on every x86-64), and to pairs of plain additions elsewhere.
using Lanes = uint64_t __attribute__((vector_size(16)));

Lanes load_lanes(const unsigned char *p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

uint64_t checksum(const void *bytes, std::size_t n, uint64_t seed) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    // The length goes in first: a record that lost its tail, or gained zeros,
    // sums differently even where the missing words were zero.
    uint64_t a = seed ^ 0x9E3779B97F4A7C15u ^ n;
    uint64_t b = 0x6A09E667F3BCC909u;
    std::size_t i = 0;
    // The sums are, word by word, a += w; b += a.  Done so, each word waits
    // for the one before, and a record move checks megabytes.  The same two
    // sums come out of eight lanes that run side by side, lane j taking words
    // j, j + 8, j + 16, ... with a sum s_j of its words and a sum t_j of its
    // running sums.  Over r rounds of eight words, word i = 8q + j (q counted
    // from 0) enters b with the weight 8r - i = 8(r - q) - j, and t_j holds it
    // with the weight r - q, so
    //     a += sum s_j,   b += 8r * a + 8 * sum t_j - sum j * s_j
    // exactly, in the same arithmetic modulo 2^64.  The words after the last
    // whole round go one by one as before.
    constexpr std::size_t kLanes = 8;
    const std::size_t rounds = n / (8 * kLanes);
    if (rounds > 0) {
        Lanes s0{}, s1{}, s2{}, s3{}, t0{}, t1{}, t2{}, t3{};
        for (std::size_t r = 0; r < rounds; ++r) {
            const unsigned char *q = p + r * 8 * kLanes;
            s0 += load_lanes(q);
            s1 += load_lanes(q + 16);
            s2 += load_lanes(q + 32);
            s3 += load_lanes(q + 48);
            t0 += s0;
            t1 += s1;
            t2 += s2;
            t3 += s3;
        }
        const Lanes s[4] = {s0, s1, s2, s3};
        const Lanes t[4] = {t0, t1, t2, t3};
        uint64_t words = 0, sums = 0, weighted = 0;
        for (std::size_t v = 0; v < 4; ++v) {
            for (std::size_t h = 0; h < 2; ++h) {
                words += s[v][h];
                sums += t[v][h];
                weighted += (2 * v + h) * s[v][h];
            }
        }
        b += static_cast<uint64_t>(rounds * kLanes) * a + kLanes * sums - weighted;
        a += words;
        i = rounds * 8 * kLanes;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        a += word;
        b += a;
    }
    uint64_t tail = 0;
    for (std::size_t k = 0; i + k < n; ++k) tail |= static_cast<uint64_t>(p[i + k]) << (8 * k);
    a += tail;
    b += a;
    // `b` is mixed through in full before it meets `a`: swapping two words,
    // which leaves `a` alone, still changes the result, and a flipped bit,
    // which moves both sums, cannot cancel out (combined linearly, a flip in
    // a word's top byte moved `a` and `b * constant` by the same bit).
    return mix(a ^ mix(b));
}

}  // namespace vexa
