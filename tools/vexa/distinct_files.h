// Refusing to write one file of a set over another: reindex's output over
// its data file, pack's memo file or an index named twice or over the data
// file would each rename one new file over another and lose it.
#ifndef VEXA_TOOL_DISTINCT_FILES_H
#define VEXA_TOOL_DISTINCT_FILES_H

#include <string>
#include <vector>

namespace vexatool {

// Throws a Failure naming the two when any two of `paths` are the same file
// (the same name, or two names of one existing file).
void require_distinct_files(const std::vector<std::string> &paths);

}  // namespace vexatool

#endif
