// Keys of an index as the tool handles them outside the library: their order,
// the same the library keeps, and how they are shown to a reader.
#ifndef VEXA_TOOL_INDEX_KEYS_H
#define VEXA_TOOL_INDEX_KEYS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexatool {

// The sizes a header gives, and what the library makes of them.
inline constexpr int kBlock = 512;
inline constexpr int kMostKeyLength = 100;
inline constexpr int kNumericKeyLength = 8;

// -1, 0 or 1: character keys as unsigned bytes over `keylen`; numeric keys as
// doubles, +0 equal to -0, every NaN equal to every other and above every
// number, so that any eight bytes have a place in the order.
int compare_keys(bool numeric, const char *a, const char *b, int keylen);

// The double of an 8-byte little-endian key.
double key_number(const char *key);

// A key for a line of text: a character key quoted, its trailing blanks
// dropped and unprintable bytes as \xNN; a numeric key as its number.
std::string show_key(bool numeric, std::string_view key);

// Bytes read from a file made fit for a line of text: printable ASCII as it
// is, every other byte (and the backslash) as \xNN.
std::string printable(std::string_view bytes);

// (key, record number) pairs held side by side, keys packed at a fixed length:
// a million of them cost their bytes and no allocation each.
class KeyPairs {
public:
    explicit KeyPairs(int keylen = 0) : keylen_(keylen) {}
    int keylen() const { return keylen_; }
    std::size_t size() const { return recnos_.size(); }
    void reserve(std::size_t n) {
        keys_.reserve(n * static_cast<std::size_t>(keylen_));
        recnos_.reserve(n);
    }
    // `key` must be keylen bytes.
    void add(std::string_view key, int32_t recno) {
        keys_.insert(keys_.end(), key.begin(), key.begin() + keylen_);
        recnos_.push_back(recno);
    }
    const char *key(std::size_t i) const { return keys_.data() + i * static_cast<std::size_t>(keylen_); }
    int32_t recno(std::size_t i) const { return recnos_[i]; }
    // For reordering in place.
    char *key(std::size_t i) { return keys_.data() + i * static_cast<std::size_t>(keylen_); }
    void set_recno(std::size_t i, int32_t recno) { recnos_[i] = recno; }

private:
    int keylen_;
    std::vector<char> keys_;
    std::vector<int32_t> recnos_;
};

}  // namespace vexatool

#endif
