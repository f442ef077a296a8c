// Any bytes as an index file for the vexa tool's walker (check and tree), in
// two forms: as they stand, and laid under a plausible header (the first
// bytes choose its key length, key type, root and next node) so that most
// inputs get past the header checks and the walk meets cycles, shared
// children, disordered keys and counts of every size.  The walk must end
// and report; the sanitizers catch any access outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.h"
#include "index_walk.h"

namespace {

void walk(const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen("F.NDX", "wb");
    if (f == nullptr) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    try {
        const vexatool::IndexWalk w = vexatool::walk_index_file("F.NDX", {true, 2, true});
        // A walk reports each node it reached once at most.
        if (w.nodes_reached > static_cast<int64_t>(bytes.size() / 512) + 1) __builtin_trap();
    } catch (const vexatool::Failure &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    walk(std::vector<uint8_t>(data, data + size));
    if (size < 4) return 0;
    // keylen, key type, root and next node from the first four bytes; the
    // rest become the node blocks.
    const int keylen = 1 + data[0] % 100;
    const bool numeric = data[1] & 1;
    const int kl = numeric ? 8 : keylen;
    std::vector<uint8_t> file(512, 0);
    const std::size_t blocks = (size - 4 + 511) / 512;
    file[0] = static_cast<uint8_t>(1 + data[2] % (blocks + 1));
    file[4] = static_cast<uint8_t>(1 + data[3] % (blocks + 2));
    file[12] = static_cast<uint8_t>(kl);
    file[14] = static_cast<uint8_t>(504 / (kl + 8));
    file[16] = numeric ? 1 : 0;
    file[18] = static_cast<uint8_t>(kl + 8);
    file[24] = 'K';
    file.insert(file.end(), data + 4, data + size);
    file.resize(512 * (blocks + 1), 0);
    walk(file);
    return 0;
}
