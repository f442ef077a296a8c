/*
 * Finds and reads memos in a file of 512-byte blocks, where block 0 is the header and a memo runs
 * from the start of its block to a 0x1A byte. A record's memo field is text, which
 * memo_field_block() turns into a block number and memo_field_text() writes back. The next free
 * block is read once, on construction; problem() measures a block number against it and the file
 * size before stored() reads the memo itself.
 */
#include "memo_blocks.h"

#include <algorithm>
#include <cstring>

#include "failure.h"

namespace vexatool {

namespace {

constexpr uint64_t kMemoBlock = 512;
constexpr uint8_t kEndMark = 0x1A;
// Memos are read a block first (most are shorter), then in pieces growing
// to this many blocks while looking for their end.
constexpr std::size_t kLargestPiece = 16 * kMemoBlock;

}  // namespace

// Blanks are skipped wherever they stand, so "        12" gives 12, and a field of blanks alone
// means no memo. block is set only when Block is returned. Testing the limit at each digit keeps
// value from overflowing.
MemoField memo_field_block(std::string_view field, uint32_t &block) {
    uint64_t value = 0;
    bool digits = false;
    for (char c : field) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return MemoField::Malformed;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return MemoField::Malformed;
        digits = true;
    }
    if (!digits) return MemoField::None;
    block = static_cast<uint32_t>(value);
    return MemoField::Block;
}

// The largest block number, 4294967295, has exactly 10 digits, so the count of blanks cannot go
// below zero.
std::string memo_field_text(uint32_t block) {
    std::string digits = std::to_string(block);
    return std::string(10 - digits.size(), ' ') + digits;
}

MemoBlocks::MemoBlocks(const std::string &path) : file_(path) {
    const std::vector<uint8_t> head = file_.read(0, 4);
    if (head.size() == 4) next_free_ = little32(head.data());
}

std::string MemoBlocks::header_problem() const {
    if (file_.size() < 4) return "the file has " + std::to_string(file_.size()) + " bytes, too few for a memo header";
    if (next_free_ == 0) return "header: next free block 0 (the first memo block is 1)";
    // Every block below the next free one has been handed out, and the last
    // memo is written at least partly into its final block.
    if (static_cast<uint64_t>(next_free_ - 1) * kMemoBlock >= file_.size() && next_free_ > 1)
        return "header: next free block " + std::to_string(next_free_) + ", but the file ends in block " +
               std::to_string((file_.size() - 1) / kMemoBlock);
    return {};
}

std::string MemoBlocks::problem(uint32_t block) const {
    if (block == 0) return "points at block 0, the memo file's header";
    if (next_free_ != 0 && block >= next_free_)
        return "points at block " + std::to_string(block) + ", which the memo file has not handed out (next free " +
               std::to_string(next_free_) + ")";
    if (static_cast<uint64_t>(block) * kMemoBlock >= file_.size())
        return "points at block " + std::to_string(block) + ", beyond the end of the memo file";
    bool ended = false;
    stored(block, ended);
    if (!ended) return "the memo at block " + std::to_string(block) + " runs to the end of the file without its end mark";
    return {};
}

std::string MemoBlocks::stored(uint32_t block, bool &ended) const {
    std::string out;
    ended = false;
    uint64_t at = static_cast<uint64_t>(block) * kMemoBlock;
    std::size_t length = kMemoBlock;
    // Pieces grow from 512 bytes through 1024, 2048 and 4096 to 8192 and stay there.
    for (;; length = std::min(2 * length, kLargestPiece)) {
        const std::vector<uint8_t> piece = file_.read(at, length);
        // The file ended before a mark was found: the caller gets the text so far, with ended
        // still false.
        if (piece.empty()) return out;
        const void *mark = std::memchr(piece.data(), kEndMark, piece.size());
        const std::size_t n = mark == nullptr ? piece.size() : static_cast<std::size_t>(static_cast<const uint8_t *>(mark) - piece.data());
        out.append(reinterpret_cast<const char *>(piece.data()), n);
        if (mark != nullptr) {
            ended = true;
            return out;
        }
        at += piece.size();
    }
}

}  // namespace vexatool
