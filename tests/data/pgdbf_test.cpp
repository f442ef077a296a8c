// An independent converter that goes by the file's length agrees: after a
// removal, pgdbf shows exactly the records that are left.  The converter is a
// build requirement of the test suite (CI installs it), so a missing one is a
// failure, not a reason to skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/dbf_fixture.h"

namespace vexa::test {
namespace {

constexpr const char *kConverter = "/usr/bin/pgdbf";

// The rows pgdbf prints for a file, one string each: the lines between its
// COPY command and the end-of-data line.
std::vector<std::string> converted_rows(const char *file) {
    std::vector<std::string> rows;
    const std::string cmd = std::string(kConverter) + " -C -D -T " + file + " > pgdbf.out 2> pgdbf.err";
    const int status = std::system(cmd.c_str());
    std::ifstream err("pgdbf.err");
    std::stringstream why;
    why << err.rdbuf();
    EXPECT_EQ(status, 0) << kConverter << " must be installed (Debian package pgdbf):\n" << why.str();
    std::ifstream out("pgdbf.out");
    std::string line;
    bool in_data = false;
    while (std::getline(out, line)) {
        if (line.rfind("\\COPY", 0) == 0) {
            in_data = true;
        } else if (line == "\\.") {
            in_data = false;
        } else if (in_data) {
            rows.push_back(line);
        }
    }
    return rows;
}

// The row pgdbf prints for the record make_file writes as number i.
std::string row_of(int i) { return record_data(i, 10); }

TEST(IndependentConverter, ShowsOnlyTheRecordsLeftAfterARemoval) {
    TempDir dir;
    struct Case {
        int32_t removed;
        std::vector<int> left;
    } cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};
    for (const Case &c : cases) {
        make_file("P.DBF", one_field(10), 3);
        ASSERT_EQ(converted_rows("P.DBF").size(), 3u) << "the converter reads the fresh file";
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen("P.DBF", &h), SUCCESS);
        ASSERT_EQ(vxrmvr(h, c.removed), SUCCESS);
        ASSERT_EQ(vxclose(h), SUCCESS);
        std::vector<std::string> want;
        for (const int i : c.left) want.push_back(row_of(i));
        EXPECT_EQ(converted_rows("P.DBF"), want) << "after removing record " << c.removed << " of 3";
    }
}

}  // namespace
}  // namespace vexa::test
