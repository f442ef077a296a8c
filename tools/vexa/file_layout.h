// The raw layouts of the three file kinds, read straight from the bytes, for
// what the library's calls do not report: telling a file's kind from its
// content, the version byte and header length of a data file, the root, depth
// and per-level node counts of an index, the next free block and the memos of
// a memo file.
//
// Nothing read is trusted: every offset, count and block number is checked
// against the file's size and the block before it is used, and a walk never
// visits a block twice, so damaged files give a clear reason, never a crash
// or a hang. All readers open the file read-only and take no lock, so they
// can run beside the library's exclusive open of the same file.
#ifndef VEXA_TOOL_FILE_LAYOUT_H
#define VEXA_TOOL_FILE_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexatool {

enum class FileKind { Data, Index, Memo, Unknown };

// Bytes of a file read whole or in part; throws Failure when it cannot be read.
class RawFile {
public:
    explicit RawFile(const std::string &path);
    ~RawFile();
    RawFile(const RawFile &) = delete;
    RawFile &operator=(const RawFile &) = delete;

    uint64_t size() const { return size_; }
    // Reads up to `length` bytes at `offset` (fewer at the end of the file).
    std::vector<uint8_t> read(uint64_t offset, std::size_t length) const;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

uint32_t little32(const uint8_t *bytes);
uint16_t little16(const uint8_t *bytes);

// What a file is, by its first bytes and its size (see the .cpp for the tests).
FileKind recognise(const RawFile &file);

struct DataHeader {
    int version = 0;          // byte 0: 0x03, or 0x83 with memo fields
    int header_length = 0;    // offset of record 1
    int record_length = 0;    // deletion flag included
    uint32_t count = 0;       // records the header claims
};
DataHeader read_data_header(const RawFile &file);

struct IndexHeader {
    uint32_t root = 0;
    uint32_t next_node = 0;
    int key_length = 0;
    int max_keys = 0;
    int key_type = 0;         // 0 character, 1 numeric or date
    int entry_size = 0;
    std::string expression;
};

struct MemoShape {
    uint32_t next_free = 0;   // the header's next free block
    uint64_t blocks = 0;      // blocks in the file, header included (the last may be partial)
    uint64_t memos = 0;       // memos found walking from block 1 up to the next free block
    uint64_t unterminated = 0;  // 1 when the walk met the end of the file inside a memo
};
MemoShape read_memo_shape(const RawFile &file);

}  // namespace vexatool

#endif
