// An entry whose buffer mode is none of the five (only memory corruption gets
// there): every operation that looks at the mode refuses with its own detail
// instead of guessing, and the close still frees the entry.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "data/data_table.h"
#include "data/dbf_fixture.h"
#include "support/fault_plan.h"

namespace vexa::test {
namespace {

struct BrokenModeCase {
    const char *what;
    std::function<int16_t(vxDATA *)> operation;
    int16_t status;
    int16_t detail;
};

class BrokenMode : public ::testing::TestWithParam<BrokenModeCase> {};

TEST_P(BrokenMode, IsRefusedWithItsDetail) {
    const BrokenModeCase &c = GetParam();
    TempDir dir;
    make_file("M.DBF", one_field(10), 20);
    const Bytes before = read_file("M.DBF");
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("M.DBF", &h), SUCCESS);
    char rec[10];
    uint8_t st = 0;
    ASSERT_EQ(vxgetr(h, 1, rec, &st), SUCCESS);  // the buffer holds records 1 to 20
    h->mode = 3;
    _vexaerr = 0;
    {
        FaultPlan plan;
        EXPECT_EQ(c.operation(h), c.status) << c.what;
        EXPECT_EQ(_vexaerr, c.detail) << c.what;
        EXPECT_EQ(plan.count(Call::write), 0) << c.what;
    }
    h->mode = 3;
    h->nbuf = 0;  // nothing pending: the close has nothing to flush
    EXPECT_EQ(vxclose(h), SUCCESS);
    EXPECT_EQ(read_file("M.DBF"), before) << c.what;
    EXPECT_EQ(vxclose(h), v_ERROR) << "the entry is free";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, BrokenMode,
    ::testing::Values(
        BrokenModeCase{"vxflush", [](vxDATA *h) { return vxflush(h); }, v_ERROR, 1205},
        BrokenModeCase{"vxupdr", [](vxDATA *h) { return vxupdr(h, 2, "0123456789"); }, v_ERROR, 705},
        BrokenModeCase{"vxdelete", [](vxDATA *h) { return vxdelete(h, 2); }, v_ERROR, 705},
        BrokenModeCase{"vxrecall", [](vxDATA *h) { return vxrecall(h, 2); }, v_ERROR, 705},
        BrokenModeCase{"vxsize",
                       [](vxDATA *h) {
                           int32_t size = 77;
                           const int16_t s = vxsize(h, &size);
                           EXPECT_EQ(size, 77) << "nothing stored";
                           return s;
                       },
                       v_ERROR, 1001},
        BrokenModeCase{"vxputr", [](vxDATA *h) { return vxputr(h, -987, "0123456789"); }, v_ERROR, 1001},
        BrokenModeCase{"vxrmvr", [](vxDATA *h) { return vxrmvr(h, 1); }, v_ERROR, 1001},
        // Beyond the count the read asks for the size, which the mode decides.
        BrokenModeCase{"vxgetr past the count",
                       [](vxDATA *h) {
                           char rec[10];
                           uint8_t st = 0;
                           return vxgetr(h, 21, rec, &st);
                       },
                       v_ERROR, 1001}),
    [](const auto &info) {
        std::string name = info.param.what;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A close that meets the broken mode with records in the buffer reports the
// flush's failure and still frees the entry.
TEST(BrokenMode, CloseReportsTheFlushAndFreesTheEntry) {
    TempDir dir;
    make_file("M.DBF", one_field(10), 20);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("M.DBF", &h), SUCCESS);
    char rec[10];
    uint8_t st = 0;
    ASSERT_EQ(vxgetr(h, 1, rec, &st), SUCCESS);
    h->mode = 3;
    EXPECT_EQ(vxclose(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 1205);
    EXPECT_EQ(vxclose(h), v_ERROR);
    EXPECT_EQ(_vexaerr, 390);
    ASSERT_EQ(vxopen("M.DBF", &h), SUCCESS) << "the file was closed";
    EXPECT_EQ(vxclose(h), SUCCESS);
}

}  // namespace
}  // namespace vexa::test
