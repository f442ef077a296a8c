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

uint64_t checksum(const void *bytes, std::size_t n, uint64_t seed) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    // The length goes in first: a record that lost its tail, or gained zeros,
    // sums differently even where the missing words were zero.
    uint64_t a = seed ^ 0x9E3779B97F4A7C15u ^ n;
    uint64_t b = 0x6A09E667F3BCC909u;
    std::size_t i = 0;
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
