// Memo files as blocks: where a memo field points and what the memo there
// holds as stored bytes.  check uses it to test every memo field against the
// memo file; pack to copy live memos byte for byte into a new memo file.
//
// Copying stored bytes, rather than reading memos through vxgetm and storing
// them again through vxputm, keeps every memo exactly as it was: vxgetm
// clears the high bit of every byte (code page letters) and stops at
// _vexamemolimit characters, and vxputm would insert line breaks of its own.
#ifndef VEXA_TOOL_MEMO_BLOCKS_H
#define VEXA_TOOL_MEMO_BLOCKS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "file_layout.h"

namespace vexatool {

enum class MemoField { None, Block, Malformed };

// Reads a 10-byte memo field as the library does: blanks are skipped, the
// digits make the block number.  None for a field of blanks; Malformed for
// any other byte or a number beyond 32 bits.
MemoField memo_field_block(std::string_view field, uint32_t &block);

// Writes `block` as a memo field: right-aligned in ten blanks.
std::string memo_field_text(uint32_t block);

class MemoBlocks {
public:
    // Opens the memo file read-only; throws a Failure when it cannot be read.
    explicit MemoBlocks(const std::string &path);

    const std::string &path() const { return file_.path(); }
    uint32_t next_free() const { return next_free_; }
    uint64_t size() const { return file_.size(); }
    // Problems of the header itself, or empty.
    std::string header_problem() const;

    // Why a memo field naming `block` is wrong, or empty when the block holds
    // a memo: the header block, a block not handed out, beyond the file, or
    // a memo that runs to the end of the file without its end mark.
    std::string problem(uint32_t block) const;

    // The stored bytes of the memo at `block`, up to its first 0x1A (which a
    // reader takes as its end).  `ended` tells whether the mark was found
    // before the end of the file.
    std::string stored(uint32_t block, bool &ended) const;

private:
    RawFile file_;
    uint32_t next_free_ = 0;
};

}  // namespace vexatool

#endif
