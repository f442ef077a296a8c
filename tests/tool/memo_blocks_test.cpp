// Memo fields read as the library reads them, and memos found by their
// blocks: what a field names, and why a block holds no memo.
#include <gtest/gtest.h>

#include <string>

#include "memo_blocks.h"
#include "support/temp_dir.h"
#include "tool/tool_run.h"
#include "vexa.h"

namespace {

using vexatool::MemoField;

struct FieldCase {
    const char *field;
    MemoField kind;
    uint32_t block;
};

class MemoFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MemoFields, AreReadAsTheLibraryReadsThem) {
    uint32_t block = 99;
    const std::string_view field(GetParam().field, 10);  // every case is ten bytes, NULs included
    EXPECT_EQ(vexatool::memo_field_block(field, block), GetParam().kind) << GetParam().field;
    if (GetParam().kind == MemoField::Block) {
        EXPECT_EQ(block, GetParam().block);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, MemoFields,
                         ::testing::Values(FieldCase{"          ", MemoField::None, 0},
                                           FieldCase{"         1", MemoField::Block, 1},
                                           FieldCase{"      1 2 ", MemoField::Block, 12},
                                           FieldCase{"0000000007", MemoField::Block, 7},
                                           FieldCase{"4294967295", MemoField::Block, 4294967295u},
                                           FieldCase{"4294967296", MemoField::Malformed, 0},
                                           FieldCase{"       12a", MemoField::Malformed, 0},
                                           FieldCase{"\0\0\0\0\0\0\0\0\0\0", MemoField::Malformed, 0}));

TEST(MemoBlocks, FieldTextsAreRightAlignedInTenBlanks) {
    EXPECT_EQ(vexatool::memo_field_text(1), "         1");
    EXPECT_EQ(vexatool::memo_field_text(1234567890), "1234567890");
}

TEST(MemoBlocks, FindMemosAndSayWhyABlockHoldsNone) {
    vexa::test::TempDir dir;
    ASSERT_EQ(vxmcreat("M.DBT"), SUCCESS);
    vxMEMO *m = nullptr;
    ASSERT_EQ(vxmopen("M.DBT", &m), SUCCESS);
    char first[11] = {}, second[11] = {};
    const std::string long_text(700, 'y');
    ASSERT_EQ(vxputm(m, "abc\x82", first), SUCCESS);
    ASSERT_EQ(vxputm(m, long_text.c_str(), second), SUCCESS);
    ASSERT_EQ(vxmclose(m), SUCCESS);

    const vexatool::MemoBlocks memos("M.DBT");
    EXPECT_EQ(memos.next_free(), 4u);
    EXPECT_EQ(memos.header_problem(), "");
    EXPECT_EQ(memos.problem(1), "");
    EXPECT_EQ(memos.problem(2), "");
    bool ended = false;
    EXPECT_EQ(memos.stored(1, ended), "abc\x82");  // the high bit kept
    EXPECT_TRUE(ended);
    const std::string stored = memos.stored(2, ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(stored.size(), 700u + 2 * 10);  // a stored line break after every 66 characters
    EXPECT_NE(memos.problem(0).find("block 0"), std::string::npos);
    EXPECT_NE(memos.problem(4).find("has not handed out"), std::string::npos);

    // Cut inside the second memo: no end mark, and the header now promises
    // more than the file holds.
    vexa::test::Bytes b = vexa::test::read_file("M.DBT");
    b.resize(1024 + 300);
    vexa::test::write_file("M.DBT", b);
    const vexatool::MemoBlocks cut("M.DBT");
    EXPECT_NE(cut.problem(2).find("without its end mark"), std::string::npos);
    EXPECT_NE(cut.header_problem().find("next free block 4"), std::string::npos);
}

}  // namespace
