// Shared helpers of the memo tests: memo files laid down from a few bytes,
// memo fields, the memo settings restored after a test changes them, and a
// count of open descriptors for leak checks.
#ifndef VEXA_TESTS_MEMO_FIXTURE_H
#define VEXA_TESTS_MEMO_FIXTURE_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test::memo {

inline constexpr std::size_t kBlock = 512;

// A memo file whose header holds `next_free` and whose memos stand at the
// given blocks; blocks in between are zeros, the last memo ends the file.
inline Bytes dbt_file(int32_t next_free, const std::vector<std::pair<int, Bytes>> &memos = {}) {
    Bytes file(kBlock, 0);
    const auto v = static_cast<uint32_t>(next_free);
    for (int i = 0; i < 4; ++i) file[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    for (const auto &[block, bytes] : memos) {
        const std::size_t at = static_cast<std::size_t>(block) * kBlock;
        if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
        std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return file;
}

inline Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Stored form: the text's bytes followed by the two end marks.
inline Bytes stored(const std::string &s) {
    Bytes b = bytes_of(s);
    b.push_back(0x1A);
    b.push_back(0x1A);
    return b;
}

inline std::string field_of(int32_t block) {
    std::string digits = std::to_string(block);
    return std::string(10 - digits.size(), ' ') + digits;
}

inline const std::string kBlankField(10, ' ');

// The first n bytes of a file, for files too large to read whole.
inline Bytes read_head(const std::string &path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    Bytes out(n);
    in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(n));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

inline int32_t header_of(const Bytes &file) {
    return static_cast<int32_t>(file.at(0) | file.at(1) << 8 | file.at(2) << 16 |
                                static_cast<uint32_t>(file.at(3)) << 24);
}

// The bytes of `file` from `offset` on, `n` of them (fewer at its end).
inline Bytes slice(const Bytes &file, std::size_t offset, std::size_t n) {
    if (offset >= file.size()) return {};
    const std::size_t end = std::min(file.size(), offset + n);
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(end));
}

inline int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Restores the library's memo settings after a test that changes them.
class SettingsGuard {
public:
    SettingsGuard() : limit_(_vexamemolimit), width_(_vexamemowidth) {}
    ~SettingsGuard() {
        _vexamemolimit = limit_;
        _vexamemowidth = width_;
    }
    SettingsGuard(const SettingsGuard &) = delete;
    SettingsGuard &operator=(const SettingsGuard &) = delete;

private:
    int16_t limit_;
    int16_t width_;
};

// Sets _vexacache for the files a test opens from here on, and restores it.
// The tests that pin how the file itself is read open theirs with 0.
class CacheSetting {
public:
    explicit CacheSetting(long bytes) : saved_(_vexacache) { _vexacache = bytes; }
    ~CacheSetting() { _vexacache = saved_; }
    CacheSetting(const CacheSetting &) = delete;
    CacheSetting &operator=(const CacheSetting &) = delete;

private:
    long saved_;
};

// Closes a memo handle left open by a test, through the library.
class OpenMemo {
public:
    OpenMemo() = default;
    ~OpenMemo() { close(); }
    OpenMemo(const OpenMemo &) = delete;
    OpenMemo &operator=(const OpenMemo &) = delete;
    int16_t open(const char *name) { return vxmopen(name, &handle); }
    int16_t close() {
        if (handle == nullptr) return SUCCESS;
        const int16_t status = vxmclose(handle);
        handle = nullptr;
        return status;
    }
    vxMEMO *handle = nullptr;
};

}  // namespace vexa::test::memo

#endif
