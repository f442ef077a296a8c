// Memo stores under failures that last (a full disk, a device gone): every
// call of a run of stores failed once and from it on.  Once the calls work
// again, the reopened file gives back every memo whose store reported
// success, and the memos stored after that never land on a block an earlier
// one holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memo/memo_fixture.h"
#include "support/fault_plan.h"

namespace vexa::test::memo {
namespace {

// A text of `n` bytes in lines of 50 (CR LF included), so no line break is
// inserted and the stored memo is the text and two end marks.
std::string text_of(int id, std::size_t n) {
    std::string s;
    while (s.size() < n) {
        if (s.size() % 50 == 48) {
            s += "\r\n";
        } else {
            s.push_back(static_cast<char>('a' + (id * 7 + s.size()) % 26));
        }
    }
    s.resize(n);
    if (s.back() == '\r') s.back() = 'z';
    return s;
}

struct Stored {
    std::string text;
    int32_t first;  // block
    int32_t blocks;
};

int32_t block_of(const char *field) { return static_cast<int32_t>(std::strtol(std::string(field, 10).c_str(), nullptr, 10)); }

int32_t blocks_for(const std::string &text) { return static_cast<int32_t>((text.size() + 2 + kBlock - 1) / kBlock); }

std::string read_back(vxMEMO *m, const Stored &s) {
    std::vector<char> area(static_cast<std::size_t>(_vexamemolimit), '#');
    const std::string field = field_of(s.first);
    if (vxgetm(m, field.c_str(), area.data()) != SUCCESS) return "(unreadable)";
    return std::string(area.data());
}

TEST(PersistentStores, EveryReportedMemoReadsBackAndNoBlockIsHandedOutTwice) {
    TempDir dir;
    const std::vector<std::size_t> sizes = {100, 700, 1500, 30, 2000, 600};
    ASSERT_EQ(vxmcreat("P.DBT"), SUCCESS);
    const Bytes pristine = read_file("P.DBT");
    vxMEMO *m = nullptr;
    int passes = 0, failed_runs = 0;
    sweep_faults(
        [&] {
            write_file("P.DBT", pristine);
            ASSERT_EQ(vxmopen("P.DBT", &m), SUCCESS);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            ++passes;
            const std::string at = inj ? inj->describe() : "no fault";
            std::vector<Stored> done;
            bool failed = false;
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const std::string text = text_of(static_cast<int>(i), sizes[i]);
                char field[10];
                if (vxputm(m, text.c_str(), field) == SUCCESS) {
                    done.push_back({text, block_of(field), blocks_for(text)});
                } else {
                    failed = true;
                }
            }
            failed_runs += failed;
            (void)vxmclose(m);
            plan.heal();

            ASSERT_EQ(vxmopen("P.DBT", &m), SUCCESS) << at;
            for (const Stored &s : done) EXPECT_EQ(read_back(m, s), s.text) << at << ": memo at " << s.first;
            // Three more stores: none may land on a block a reported memo holds.
            std::vector<Stored> later;
            for (int k = 0; k < 3; ++k) {
                const std::string text = text_of(100 + k, 900);
                char field[10];
                ASSERT_EQ(vxputm(m, text.c_str(), field), SUCCESS) << at;
                later.push_back({text, block_of(field), blocks_for(text)});
            }
            for (const Stored &n : later)
                for (const Stored &s : done) {
                    const bool apart = n.first + n.blocks <= s.first || s.first + s.blocks <= n.first;
                    EXPECT_TRUE(apart) << at << ": a new memo at " << n.first << " overlaps the one at " << s.first;
                }
            for (const Stored &s : done) EXPECT_EQ(read_back(m, s), s.text) << at << ": memo at " << s.first;
            for (const Stored &s : later) EXPECT_EQ(read_back(m, s), s.text) << at << ": new memo at " << s.first;
            ASSERT_EQ(vxmclose(m), SUCCESS) << at;
        });
    EXPECT_GT(passes, 30);
    EXPECT_GT(failed_runs, 10);
}

}  // namespace
}  // namespace vexa::test::memo
