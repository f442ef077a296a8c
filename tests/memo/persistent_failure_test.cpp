// Every call of a kind failing from the Nth on, for every N, over a run of
// memo stores of one and of several blocks with reads between them: with the
// calls working again, a close that succeeds must leave a file in which every
// memo that a store reported stored reads back as it was given, each under
// its own blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/cache_setting.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {
namespace {

const char *const kFile = "P.DBT";

// Memo `n`: `lines` lines of 40 characters that name it, joined by CR LF, so
// that it is stored without inserted breaks and reads back byte for byte.
std::string memo_text(int n, int lines) {
    std::string text;
    for (int line = 0; line < lines; ++line) {
        if (line > 0) text += "\r\n";
        std::string l = "memo " + std::to_string(n) + " line " + std::to_string(line) + " ";
        while (l.size() < 40) l.push_back(static_cast<char>('a' + (n + line + l.size()) % 26));
        text += l;
    }
    return text;
}

struct Stored {
    std::string field;
    std::string text;
};

// The memos the run stores: sizes of one block, of a block exactly, and of
// several blocks.
std::vector<std::string> workload() {
    std::vector<std::string> texts;
    const int lines[] = {1, 12, 3, 30, 1, 2, 25, 1, 8, 1};
    for (int i = 0; i < 10; ++i) texts.push_back(memo_text(i + 1, lines[i]));
    return texts;
}

int block_of(const std::string &field) { return std::stoi(field); }

// Each memo read back through `h` is the text stored; the fields name blocks
// in the order stored, each memo before the next one's block.
void expect_memos(vxMEMO *h, const std::vector<Stored> &stored) {
    std::vector<char> memo(static_cast<std::size_t>(_vexamemolimit), '\0');
    int previous = 0;
    for (const Stored &s : stored) {
        SCOPED_TRACE("field " + s.field);
        EXPECT_GT(block_of(s.field), previous) << "blocks given out twice";
        previous = block_of(s.field);
        ASSERT_EQ(vxgetm(h, s.field.data(), memo.data()), SUCCESS) << _vexaerr;
        EXPECT_EQ(std::string(memo.data()), s.text);
    }
}

// With the block cache, reads between the stores are mostly served from
// memory; without it every read reaches the file, so its failures are swept
// as well.
class MemoPersistentFailure : public ::testing::TestWithParam<long> {};

TEST_P(MemoPersistentFailure, EveryKindFailingFromAnyCallOnCostsNoMemoReportedStored) {
    CacheSetting cache(GetParam());
    TempDir dir;
    const std::vector<std::string> texts = workload();
    vxMEMO *h = nullptr;
    std::vector<Stored> stored;
    int passes = 0;
    sweep_faults(
        [&] {
            if (h != nullptr) (void)vxmclose(h);
            h = nullptr;
            stored.clear();
            std::remove(kFile);
            ASSERT_EQ(vxmcreat(kFile), SUCCESS);
            ASSERT_EQ(vxmopen(kFile, &h), SUCCESS);
        },
        [&](FaultPlan &plan, const Injection *injection) {
            std::vector<char> memo(static_cast<std::size_t>(_vexamemolimit), '\0');
            for (std::size_t i = 0; i < texts.size(); ++i) {
                char field[10];
                const int16_t status = vxputm(h, texts[i].c_str(), field);
                if (injection == nullptr) {
                    ASSERT_EQ(status, SUCCESS) << _vexaerr;
                }
                if (status == SUCCESS) stored.push_back({std::string(field, 10), texts[i]});
                // A read of an earlier memo between the stores, which may fail
                // under the fault but never changes what is stored.
                if (!stored.empty()) (void)vxgetm(h, stored.front().field.data(), memo.data());
            }
            if (injection != nullptr) ++passes;
            plan.heal();
            SCOPED_TRACE(injection != nullptr ? injection->describe() : "no fault");
            const int16_t closed = vxmclose(h);
            h = nullptr;
            if (injection == nullptr) {
                ASSERT_EQ(closed, SUCCESS);
                ASSERT_EQ(stored.size(), texts.size());
            }
            // A close that fails has said the stores did not all arrive.
            if (closed != SUCCESS) return;
            ASSERT_EQ(vxmopen(kFile, &h), SUCCESS);
            expect_memos(h, stored);
            // The file takes more memos, after every one stored.
            char field[10];
            ASSERT_EQ(vxputm(h, texts[0].c_str(), field), SUCCESS) << _vexaerr;
            stored.push_back({std::string(field, 10), texts[0]});
            EXPECT_EQ(vxmclose(h), SUCCESS);
            h = nullptr;
            ASSERT_EQ(vxmopen(kFile, &h), SUCCESS);
            expect_memos(h, stored);
        });
    if (h != nullptr) (void)vxmclose(h);
    EXPECT_GT(passes, 0);
}

INSTANTIATE_TEST_SUITE_P(Cache, MemoPersistentFailure, ::testing::Values(kInitialCache, 0L),
                         [](const ::testing::TestParamInfo<long> &info) {
                             return info.param == 0 ? std::string("uncached") : std::string("cached");
                         });

}  // namespace
}  // namespace vexa::test
