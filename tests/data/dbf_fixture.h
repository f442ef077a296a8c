// Fixtures for the data file tests: field lists, files made through the
// library or laid down byte by byte, records with recognisable contents, and
// readers for the header fields of a file's bytes.
#ifndef VEXA_TESTS_DATA_DBF_FIXTURE_H
#define VEXA_TESTS_DATA_DBF_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {

inline vxFIELD field(const char *name, char type, uint8_t width, uint8_t decimal = 0) {
    vxFIELD f{};
    std::memcpy(f.name, name, std::min(std::strlen(name), sizeof f.name - 1));
    f.type = type;
    f.width = width;
    f.decimal = decimal;
    return f;
}

// One C field of the given width: records of width + 1 bytes.
inline std::vector<vxFIELD> one_field(uint8_t width) { return {field("TEXT", 'C', width)}; }

// The data of record i (no flag byte): its number in decimal, then letters
// that depend on it, so a record out of place shows.
inline std::string record_data(int i, int width) {
    std::string s = std::to_string(i);
    while (static_cast<int>(s.size()) < width) s.push_back(static_cast<char>('a' + (i + s.size()) % 26));
    s.resize(static_cast<std::size_t>(width));
    return s;
}

// The record as stored: flag byte, then the data.
inline std::string stored_record(int i, int width, char flag = ' ') {
    return std::string(1, flag) + record_data(i, width);
}

inline uint32_t le32(const Bytes &b, std::size_t at) {
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | b.at(at + 3) << 24);
}
inline uint16_t le16(const Bytes &b, std::size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline void put_le32(Bytes &b, std::size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.at(at + k) = static_cast<uint8_t>(v >> (8 * k));
}
inline void put_le16(Bytes &b, std::size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

inline std::string text(const Bytes &b, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char *>(b.data()) + at, n);
}

// Creates name with the fields and `records` records (record_data contents)
// through the library, and closes it.
inline void make_file(const char *name, const std::vector<vxFIELD> &fields, int records) {
    ASSERT_EQ(vxcreat(name, static_cast<uint8_t>(fields.size()), fields.data()), SUCCESS);
    if (records == 0) return;
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen(name, &h), SUCCESS);
    int width = 0;
    for (const vxFIELD &f : fields) width += f.width;
    for (int i = 1; i <= records; ++i)
        ASSERT_EQ(vxputr(h, -987, record_data(i, width).c_str()), SUCCESS) << "record " << i;
    ASSERT_EQ(vxclose(h), SUCCESS);
}

// The stored records of a file's bytes, by the header's count and lengths.
inline std::vector<std::string> stored_records(const Bytes &b) {
    const uint32_t count = le32(b, 4);
    const uint16_t hdrlen = le16(b, 8);
    const uint16_t reclen = le16(b, 10);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(text(b, hdrlen + i * reclen, reclen));
    return out;
}

// The records a file should hold: stored_record(i) for each number listed.
inline std::vector<std::string> expected_records(const std::vector<int> &numbers, int width) {
    std::vector<std::string> out;
    for (int i : numbers) out.push_back(stored_record(i, width));
    return out;
}

inline std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

}  // namespace vexa::test

#endif
