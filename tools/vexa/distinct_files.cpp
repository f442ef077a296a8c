/*
 * Compares each pair of paths once and fails on the first pair that names one file.
 */
#include "distinct_files.h"

#include <sys/stat.h>

#include "failure.h"

namespace vexatool {

namespace {

// Device and inode reveal links and other spellings; differently spelled paths count as distinct
// if either cannot be examined.
bool same_file(const std::string &a, const std::string &b) {
    if (a == b) return true;
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void require_distinct_files(const std::vector<std::string> &paths) {
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = i + 1; j < paths.size(); ++j)
            if (same_file(paths[i], paths[j])) fail(paths[j], "is the same file as " + paths[i] + "; name each file once");
}

}  // namespace vexatool
