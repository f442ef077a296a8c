// The checks of vexa check that concern a data file itself: its header
// against its descriptors and its length, and its memo fields against the
// memo file.  Each problem is one line, "FILE: what", on standard output.
#ifndef VEXA_TOOL_DATA_CHECKS_H
#define VEXA_TOOL_DATA_CHECKS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "data_file.h"

namespace vexatool {

// Prints problems as they are found and counts them.
class Problems {
public:
    void add(const std::string &file, const std::string &what) {
        std::printf("%s: %s\n", file.c_str(), what.c_str());
        ++count_;
    }
    int count() const { return count_; }

private:
    int count_ = 0;
};

// The header against its descriptors and the file's length.  Returns how
// many of the records the header counts the file holds whole (the others are
// not to be read), or -1 when the file is too short to have a header at all.
int64_t check_data_header(const std::string &path, Problems &problems);

// Every memo field of records 1 to `records` against the memo file.
void check_memos(DataFile &data, int32_t records, const std::string &memo_path, Problems &problems);

}  // namespace vexatool

#endif
