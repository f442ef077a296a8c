#include "file_layout.h"

#include "failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

namespace vexatool {

namespace {

constexpr int kBlock = 512;

}  // namespace

RawFile::RawFile(const std::string &path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY);
    if (fd_ < 0) {
        fail_system(path, "open", errno);
    }
    struct stat info{};
    if (::fstat(fd_, &info) != 0) {
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        fail_system(path, "stat", err);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        fail(path, "not a regular file");
    }
    size_ = static_cast<uint64_t>(info.st_size);
}

RawFile::~RawFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<uint8_t> RawFile::read(uint64_t offset, std::size_t length) const {
    std::vector<uint8_t> bytes;
    if (offset >= size_) {
        return bytes;
    }
    if (length > size_ - offset) {
        length = static_cast<std::size_t>(size_ - offset);
    }
    bytes.resize(length);
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_system(path_, "read", errno);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

uint32_t little32(const uint8_t *b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t little16(const uint8_t *b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

namespace {

// A data file: version 0x03 or 0x83, a header that holds at least one
// descriptor and its 0x0D end mark inside the file, a record length of at
// least two bytes (flag and one field byte).
bool looks_like_data(const std::vector<uint8_t> &head, uint64_t size) {
    if (head.size() < 32 || (head[0] != 0x03 && head[0] != 0x83)) {
        return false;
    }
    uint16_t header_length = little16(&head[8]);
    uint16_t record_length = little16(&head[10]);
    // A header longer than the file is still a data file, a damaged one:
    // vxopen then says so in its own words.
    (void)size;
    if (header_length < 65 || record_length < 2) {
        return false;
    }
    return head[2] <= 12 && head[3] <= 31;
}

// An index: a header block with a key type of 0 or 1, entries that hold
// their key, nodes that hold max_keys entries and a zero-terminated
// expression. Root and next node are not looked at: a damaged tree is still
// an index, and describing it says what is wrong with it.
bool looks_like_index(const std::vector<uint8_t> &head, uint64_t size) {
    (void)size;
    if (head.size() < static_cast<std::size_t>(kBlock)) {
        return false;
    }
    int key_length = head[12], max_keys = head[14], key_type = head[16], entry_size = head[18];
    if (key_type > 1 || key_length == 0 || entry_size < key_length + 8 || max_keys == 0 ||
        4 + max_keys * entry_size > kBlock) {
        return false;
    }
    return std::memchr(&head[24], 0, kBlock - 24) != nullptr && head[24] != 0;
}

// A memo file: a next free block of at least 1 whose blocks cover the file
// (the last memo is not padded to a whole block; a new file is 513 bytes).
bool looks_like_memo(const std::vector<uint8_t> &head, uint64_t size) {
    if (head.size() < 4 || size < kBlock) {
        return false;
    }
    uint64_t next_free = little32(&head[0]);
    return next_free >= 1 && size <= next_free * kBlock + 1 && size > (next_free - 1) * kBlock;
}

}  // namespace

FileKind recognise(const RawFile &file) {
    std::vector<uint8_t> head = file.read(0, kBlock);
    if (looks_like_data(head, file.size())) {
        return FileKind::Data;
    }
    if (looks_like_index(head, file.size())) {
        return FileKind::Index;
    }
    if (looks_like_memo(head, file.size())) {
        return FileKind::Memo;
    }
    return FileKind::Unknown;
}

DataHeader read_data_header(const RawFile &file) {
    std::vector<uint8_t> head = file.read(0, 32);
    if (head.size() < 32) {
        fail(file.path(), "shorter than a data file header");
    }
    DataHeader header;
    header.version = head[0];
    header.count = little32(&head[4]);
    header.header_length = little16(&head[8]);
    header.record_length = little16(&head[10]);
    return header;
}

MemoShape read_memo_shape(const RawFile &file) {
    MemoShape shape;
    std::vector<uint8_t> head = file.read(0, 4);
    if (head.size() < 4) {
        fail(file.path(), "shorter than a memo file header");
    }
    shape.next_free = little32(head.data());
    shape.blocks = (file.size() + kBlock - 1) / kBlock;
    uint64_t end = std::min<uint64_t>(file.size(), static_cast<uint64_t>(shape.next_free) * kBlock);
    // Memos start at block boundaries and end with 0x1A 0x1A; the next one
    // starts at the first boundary after that.
    uint64_t position = kBlock;
    bool inside = false;
    uint8_t previous = 0;
    constexpr std::size_t kChunk = 1 << 20;
    while (position < end) {
        std::vector<uint8_t> chunk = file.read(position, static_cast<std::size_t>(std::min<uint64_t>(kChunk, end - position)));
        if (chunk.empty()) {
            break;
        }
        std::size_t i = 0;
        while (i < chunk.size()) {
            uint64_t at = position + i;
            if (!inside) {
                if (at % kBlock != 0) {
                    // Skip to the next block boundary.
                    uint64_t next = (at / kBlock + 1) * kBlock;
                    i += static_cast<std::size_t>(std::min<uint64_t>(next - at, chunk.size() - i));
                    continue;
                }
                inside = true;
                previous = 0;
            }
            uint8_t byte = chunk[i++];
            if (byte == 0x1A && previous == 0x1A) {
                ++shape.memos;
                inside = false;
            }
            previous = byte;
        }
        position += chunk.size();
    }
    shape.unterminated = inside ? 1 : 0;
    return shape;
}

}  // namespace vexatool
