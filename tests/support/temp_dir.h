// Each test works in a fresh temporary directory of its own, and reads and
// writes fixture files as plain bytes.
#ifndef VEXA_TESTS_TEMP_DIR_H
#define VEXA_TESTS_TEMP_DIR_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::test {

// Makes a fresh directory and changes into it; on destruction changes back and
// removes it with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string &path);
void write_file(const std::string &path, const Bytes &bytes);
bool file_exists(const std::string &path);

}  // namespace vexa::test

#endif
