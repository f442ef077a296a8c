// Damaged files of every kind, made by overwriting bytes of sound ones at
// seeded random places: vexa may refuse them (status 2, a message) or work,
// but never crash, hang, or leave a temporary file behind.
#include "support/temp_dir.h"
#include "tool/export_fixture.h"
#include "tool/tool_run.h"

#include <vexa.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace vexa::test {
namespace {

// Returns a copy of sound with one to four bytes overwritten and, about one time in eight, its
// tail cut off. All draws come from the caller's generator, so a fixed seed replays the same
// damage; one draw added here shifts everything drawn after it. sound must not be empty, since
// limit is used as a divisor.
std::string damaged(const std::string &sound, std::mt19937 &random) {
    std::string bytes = sound;
    int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
        // Header bytes most often, where lengths and counts live.
        std::size_t limit = random() % 2 ? std::min<std::size_t>(bytes.size(), 600) : bytes.size();
        std::size_t at = random() % limit;
        // About one write in three is 0xFF, the largest value a length or count byte can take; the
        // others may happen to equal the byte already there.
        bytes[at] = static_cast<char>(random() % 3 == 0 ? 0xFF : random() % 256);
    }
    if (random() % 8 == 0) {
        bytes.resize(random() % bytes.size());
    }
    return bytes;
}

// Checks with EXPECT, not ASSERT, so a sweep goes on after a bad round. rfind with position 0
// matches only at the start of the message.
void expect_clean_outcome(const RunResult &result, const std::string &what) {
    EXPECT_TRUE(result.status == 0 || result.status == 2) << what << ": status " << result.status << "\n" << result.err;
    if (result.status == 2) {
        EXPECT_EQ(result.err.rfind("vexa: ", 0), 0u) << what << ": " << result.err;
    }
}

TEST(DamageSweep, DataAndMemoFilesNeverCrashInfoOrExport) {
    TempDir dir;
    make_export_fixture();
    const std::string data = read_text("PEOPLE.DBF");
    const std::string memo = read_text("PEOPLE.DBT");
    std::mt19937 random(20261224);
    for (int round = 0; round < 60; ++round) {
        // Rounds 2, 5, 8 and so on damage the memo file, the others the data file. Both are
        // rewritten each round, so no damage carries over.
        bool hit_memo = round % 3 == 2;
        write_text("PEOPLE.DBF", hit_memo ? data : damaged(data, random));
        write_text("PEOPLE.DBT", hit_memo ? damaged(memo, random) : memo);
        std::string what = "round " + std::to_string(round);
        expect_clean_outcome(run_vexa({"info", "--json", "PEOPLE.DBF", "PEOPLE.DBT"}), what + " info");
        expect_clean_outcome(run_vexa({"export", "PEOPLE.DBF", "--format", "jsonl", "--deleted", "--output", "o.jsonl"}),
                             what + " export");
        // A refused export leaves no o.jsonl, so the result of remove is ignored; after it, any
        // other entry is a leftover.
        std::remove("o.jsonl");
        EXPECT_EQ(directory_entries(), (std::vector<std::string>{"PEOPLE.DBF", "PEOPLE.DBT"})) << what;
    }
}

TEST(DamageSweep, IndexFilesNeverCrashInfo) {
    TempDir dir;
    ASSERT_EQ(vxicreat("K.NDX", "UPPER(NAME)", 12, 'C'), SUCCESS);
    vxINDEX *index = nullptr;
    ASSERT_EQ(vxiopen("K.NDX", &index), SUCCESS);
    for (int i = 0; i < 300; ++i) {
        char key[32];
        // 37 and 1000 share no factor, so the 300 keys differ and arrive out of order: i = 27
        // gives 999, i = 28 gives 36. Seven characters and five blanks make the key length of 12.
        std::snprintf(key, sizeof key, "K%06d     ", (i * 37) % 1000);
        ASSERT_EQ(vxakey(index, key, i + 1), SUCCESS);
    }
    ASSERT_EQ(vxiclose(index), SUCCESS);
    const std::string sound = read_text("K.NDX");
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        std::string bytes = damaged(sound, random);
        // Aim half the changes at node counts and child numbers.
        if (round % 2 == 0 && bytes.size() > 1024) {
            // Skips block 0. A file of 2048 bytes gives 1 + random() % 3, so blocks 1 to 3; the
            // size check above keeps the divisor at least 1.
            std::size_t block = 1 + random() % (bytes.size() / 512 - 1);
            bytes[block * 512 + random() % 8] = static_cast<char>(random() % 256);
        }
        write_text("K.NDX", bytes);
        expect_clean_outcome(run_vexa({"info", "K.NDX"}), "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace vexa::test
