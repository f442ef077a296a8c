// vexa pack: the records kept, their memos byte for byte in a memo file
// without gaps, the indexes rebuilt, and check passing on the new set; a
// peer's table packed and read back by the peer; a failure or a kill at any
// point leaves the old set whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "index/tree_walker.h"
#include "support/temp_dir.h"
#include "tool/keyed_fixture.h"
#include "tool/tool_run.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::keyed;

std::vector<Person> kept(const std::vector<Person> &ps) {
    std::vector<Person> out;
    for (const Person &p : ps)
        if (!p.deleted) out.push_back(p);
    return out;
}

// Every record of the data file through the library, with its memo read
// through vxgetm (empty when the field is blank).
struct Stored {
    std::string record;
    std::string memo;
    bool deleted;
};
std::vector<Stored> read_back(const std::string &dbf, const std::string &dbt) {
    std::vector<Stored> out;
    vxDATA *data = nullptr;
    vxMEMO *memo = nullptr;
    EXPECT_EQ(vxopen(dbf.c_str(), &data), SUCCESS);
    EXPECT_EQ(vxmopen(dbt.c_str(), &memo), SUCCESS);
    int32_t size = 0;
    EXPECT_EQ(vxsize(data, &size), SUCCESS);
    std::vector<char> text(static_cast<std::size_t>(_vexamemolimit));
    for (int32_t r = 1; r <= size; ++r) {
        char record[40] = {};
        uint8_t status = 0;
        EXPECT_EQ(vxgetr(data, r, record, &status), SUCCESS);
        Stored s{std::string(record, 39), "", status != 0};
        if (s.record.substr(kNoteOffset, 10) != std::string(10, ' ')) {
            EXPECT_EQ(vxgetm(memo, record + kNoteOffset, text.data()), SUCCESS);
            s.memo = text.data();
        }
        out.push_back(s);
    }
    EXPECT_EQ(vxclose(data), SUCCESS);
    EXPECT_EQ(vxmclose(memo), SUCCESS);
    return out;
}

TEST(Pack, KeepsTheLiveRecordsAndTheirMemosAndRebuildsTheIndexes) {
    TempDir dir;
    const auto ps = people(2000, 4);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    ASSERT_NO_FATAL_FAILURE(library_index("NAME.NDX", "UPPER(NAME)", 'C', 12, ps, name_key));
    ASSERT_NO_FATAL_FAILURE(library_index("DAY.NDX", "DAY", 'D', 8, ps, day_key));
    const std::vector<Stored> before = read_back("P.DBF", "P.DBT");
    const std::size_t old_memo_size = read_file("P.DBT").size();

    const RunResult r = run_vexa({"pack", "P.DBF", "--memo", "P.DBT", "--index", "NAME.NDX", "--index", "DAY.NDX"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"DAY.NDX", "NAME.NDX", "P.DBF", "P.DBT"}));

    const RunResult check = run_vexa({"check", "P.DBF", "--memo", "P.DBT", "--index", "NAME.NDX", "--index", "DAY.NDX"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");

    const std::vector<Stored> after = read_back("P.DBF", "P.DBT");
    std::vector<Stored> live;
    for (const Stored &s : before)
        if (!s.deleted) live.push_back(s);
    ASSERT_EQ(after.size(), live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_FALSE(after[i].deleted);
        // Same fields but the memo block number; same memo text.
        EXPECT_EQ(after[i].record.substr(0, kNoteOffset), live[i].record.substr(0, kNoteOffset)) << i;
        EXPECT_EQ(after[i].memo, live[i].memo) << i;
    }
    // The memos lie one after another from block 1: each starts where the one
    // before it ends, and the header's next free block is the end of the last.
    const Bytes memo_bytes = read_file("P.DBT");
    EXPECT_LT(memo_bytes.size(), old_memo_size);
    uint32_t expected_block = 1;
    std::size_t memos = 0;
    for (const Stored &s : after) {
        const std::string field = s.record.substr(kNoteOffset, 10);
        if (field == std::string(10, ' ')) continue;
        EXPECT_EQ(std::stoul(field), expected_block);
        // Stored bytes: the text (high bits kept) and two end marks.
        const std::size_t at = expected_block * 512;
        std::size_t end = at;
        while (end < memo_bytes.size() && memo_bytes[end] != 0x1A) ++end;
        ASSERT_LT(end + 1, memo_bytes.size());
        EXPECT_EQ(memo_bytes[end + 1], 0x1A);
        expected_block += static_cast<uint32_t>((end + 2 - at + 511) / 512);
        ++memos;
    }
    EXPECT_GT(memos, 100u);
    EXPECT_EQ(ndx::u32(memo_bytes, 0), expected_block);
    // The long memos keep their code page letters (vxgetm would clear them).
    EXPECT_NE(std::string(memo_bytes.begin(), memo_bytes.end()).find("\x82\x8A"), std::string::npos);

    const auto live_people = kept(ps);
    EXPECT_EQ(walk_index("NAME.NDX").all, expected_entries(live_people, false, name_key));
    EXPECT_EQ(walk_index("DAY.NDX").all, expected_entries(live_people, true, day_key));
}

TEST(Pack, WithoutMemoTheMemoFieldsAndTheMemoFileStayAsTheyAre) {
    TempDir dir;
    const auto ps = people(300, 2);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    const Bytes memo = read_file("P.DBT");
    const std::vector<Stored> before = read_back("P.DBF", "P.DBT");
    ASSERT_EQ(run_vexa({"pack", "P.DBF"}).status, 0);
    EXPECT_EQ(read_file("P.DBT"), memo);
    const std::vector<Stored> after = read_back("P.DBF", "P.DBT");
    std::vector<Stored> live;
    for (const Stored &s : before)
        if (!s.deleted) live.push_back(s);
    ASSERT_EQ(after.size(), live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(after[i].record, live[i].record);
        EXPECT_EQ(after[i].memo, live[i].memo);
    }
    EXPECT_EQ(run_vexa({"check", "P.DBF"}).status, 0);
}

TEST(Pack, APeerTablePackedReadsBackThroughThePeer) {
    TempDir dir;
    run_python(R"(
import dbf
t = dbf.Table('PEER.DBF', 'NAME C(20); AGE N(3,0); NOTE M', dbf_type='db3')
t.open(dbf.READ_WRITE)
for i in range(60):
    t.append(('name %02d' % i, i, ('note %d ' % i) * (i % 90)))
for i, rec in enumerate(t):
    if i % 4 == 1:
        dbf.delete(rec)
t.close()
)");
    const RunResult r = run_vexa({"pack", "PEER.DBF", "--memo", "PEER.DBT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run_vexa({"check", "PEER.DBF", "--memo", "PEER.DBT"}).status, 0);
    const std::string seen = run_python(R"(
import dbf
t = dbf.Table('PEER.DBF')
t.open(dbf.READ_ONLY)
for rec in t:
    print(rec.name.strip(), rec.age, dbf.is_deleted(rec), rec.note == ('note %d ' % rec.age) * (rec.age % 90))
t.close()
)");
    std::string expected;
    for (int i = 0; i < 60; ++i)
        if (i % 4 != 1) expected += "name " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " " + std::to_string(i) + " False True\n";
    EXPECT_EQ(seen, expected);
}

TEST(Pack, AFailureOnTheWayLeavesTheOldSetWhole) {
    TempDir dir;
    auto ps = people(500, 4);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    ASSERT_NO_FATAL_FAILURE(library_index("NAME.NDX", "UPPER(NAME)", 'C', 12, ps, name_key));
    // A live record late in the file names a memo block never handed out.
    Bytes data = read_file("P.DBF");
    const std::string far = "     88888";
    std::copy(far.begin(), far.end(), data.begin() + static_cast<std::ptrdiff_t>(162 + 497 * 40 + 1 + kNoteOffset));
    write_file("P.DBF", data);
    const Bytes memo = read_file("P.DBT"), index = read_file("NAME.NDX");
    const RunResult r = run_vexa({"pack", "P.DBF", "--memo", "P.DBT", "--index", "NAME.NDX"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("record 498, memo field NOTE: points at block 88888"), std::string::npos) << r.err;
    EXPECT_EQ(read_file("P.DBF"), data);
    EXPECT_EQ(read_file("P.DBT"), memo);
    EXPECT_EQ(read_file("NAME.NDX"), index);
    EXPECT_EQ(directory_entries(), (std::vector<std::string>{"NAME.NDX", "P.DBF", "P.DBT"}));
}

TEST(Pack, RefusesWhatWouldLoseAFileAndLeavesTheSetAsItWas) {
    TempDir dir;
    const auto ps = people(40, 3);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    ASSERT_NO_FATAL_FAILURE(library_index("NAME.NDX", "UPPER(NAME)", 'C', 12, ps, name_key));
    const Bytes data = read_file("P.DBF"), memo = read_file("P.DBT"), index = read_file("NAME.NDX");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"pack", "P.DBF", "--memo", "P.DBF"}, "P.DBF: is the same file as P.DBF"},
        {{"pack", "P.DBF", "--index", "NAME.NDX", "--index", "./NAME.NDX"}, "./NAME.NDX: is the same file as NAME.NDX"},
        {{"pack", "P.DBF", "--index", "P.DBT"}, "P.DBT"},
        {{"pack", "P.DBF", "--memo", "NONE.DBT"}, "NONE.DBT"},
    };
    for (const auto &[args, says] : cases) {
        const RunResult r = run_vexa(args);
        EXPECT_EQ(r.status, 2) << says;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(read_file("P.DBF"), data);
        EXPECT_EQ(read_file("P.DBT"), memo);
        EXPECT_EQ(read_file("NAME.NDX"), index);
        EXPECT_EQ(directory_entries(), (std::vector<std::string>{"NAME.NDX", "P.DBF", "P.DBT"}));
    }
    // A memo field of another width than the 10 a new file gives it (the
    // record length kept by widening the name): refused, not cut.
    Bytes odd = data;
    odd[32 + 16] = 18;      // NAME 12 -> 18
    odd[128 + 16] = 4;      // NOTE 10 -> 4
    write_file("P.DBF", odd);
    const RunResult r = run_vexa({"pack", "P.DBF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not of the standard widths"), std::string::npos) << r.err;
    EXPECT_EQ(read_file("P.DBF"), odd);
}

TEST(Pack, AKillAtAnyMomentLeavesTheOldSetOrTheNewOneWhole) {
    TempDir dir;
    const auto ps = people(60000, 5);
    ASSERT_NO_FATAL_FAILURE(make_people("P.DBF", "P.DBT", ps));
    ASSERT_NO_FATAL_FAILURE(library_index("NAME.NDX", "UPPER(NAME)", 'C', 12, ps, name_key));
    const Bytes data = read_file("P.DBF"), memo = read_file("P.DBT"), index = read_file("NAME.NDX");
    for (int delay_ms : {5, 40, 120}) {
        write_file("P.DBF", data);
        write_file("P.DBT", memo);
        write_file("NAME.NDX", index);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(VEXA_TOOL_BINARY, "vexa", "pack", "P.DBF", "--memo", "P.DBT", "--index", "NAME.NDX",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Killed before its files took their places, the old set is as it
        // was; killed after, all three are new.  Never a mix.
        const bool old_data = read_file("P.DBF") == data, old_memo = read_file("P.DBT") == memo,
                   old_index = read_file("NAME.NDX") == index;
        EXPECT_TRUE((old_data && old_memo && old_index) || (!old_data && !old_memo && !old_index))
            << delay_ms << " ms: old data " << old_data << ", old memo " << old_memo << ", old index " << old_index;
        if (finished) {
            EXPECT_FALSE(old_data || old_memo || old_index);
        }
        const RunResult check = run_vexa({"check", "P.DBF", "--memo", "P.DBT", "--index", "NAME.NDX"});
        EXPECT_EQ(check.status, 0) << delay_ms << (finished ? " finished\n" : " killed\n") << check.out;
        // A killed pack leaves its scratch files (dot names) beside the set; no
        // file of the set itself is missing.
        for (const char *name : {"NAME.NDX", "P.DBF", "P.DBT"}) EXPECT_TRUE(file_exists(name)) << name;
        for (const std::string &name : directory_entries())
            if (name[0] == '.') unlink(name.c_str());
    }
}

}  // namespace
