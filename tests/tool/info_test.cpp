// vexa info: files are told apart by content and described; --json is read
// back with Python's json module.
#include "support/temp_dir.h"
#include "tool/tool_run.h"

#include <vexa.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace vexa::test {
namespace {

// Prints selected members of each object of the JSON array, one line a file.
constexpr const char *kSummary = R"(import json, sys
items = json.loads(sys.stdin.read())
for item in items:
    keys = sys.argv[1].split(',')
    print(' '.join('%s=%s' % (k, json.dumps(item.get(k))) for k in keys))
)";

std::string summary(const std::string &json, const std::string &keys) {
    RunResult result = run_program({"/usr/bin/python3", "-c", kSummary, keys}, with_input(json));
    EXPECT_EQ(result.status, 0) << result.err << json;
    return result.out;
}

void make_people(const std::string &path) {
    make_data_file(path, {{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 9, 2}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}},
                   {{{"Ann", "12.5", "19900102", "T"}}, {{"Bob", "-3", "", "F"}, true}, {{"Cy", "", "", ""}}});
}

// A character index of `keys` keys NAME0000, NAME0001, ... added one by one.
void make_index(const std::string &path, int keys) {
    ASSERT_EQ(vxicreat(path.c_str(), "UPPER(NAME)", 10, 'C'), SUCCESS);
    vxINDEX *index = nullptr;
    ASSERT_EQ(vxiopen(path.c_str(), &index), SUCCESS);
    for (int i = 0; i < keys; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "NAME%04d  ", i % 10000);
        ASSERT_EQ(vxakey(index, key, i + 1), SUCCESS);
    }
    ASSERT_EQ(vxiclose(index), SUCCESS);
}

TEST(Info, DescribesADataFile) {
    TempDir dir;
    make_people("PEOPLE.DBF");
    RunResult text = run_vexa({"info", "PEOPLE.DBF"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("PEOPLE.DBF: data file"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("records:         3"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("AMOUNT      N    9.2"), std::string::npos) << text.out;

    RunResult json = run_vexa({"info", "--json", "PEOPLE.DBF"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Header of 4 descriptors: 32 * 4 + 34; record: flag + 12 + 9 + 8 + 1.
    EXPECT_EQ(summary(json.out, "kind,version,records,header_length,record_length,field_count"),
              "kind=\"data\" version=\"0x03\" records=3 header_length=162 record_length=31 field_count=4\n");
    EXPECT_EQ(summary(json.out, "fields"),
              "fields=[{\"name\": \"NAME\", \"type\": \"C\", \"width\": 12, \"decimals\": 0}, "
              "{\"name\": \"AMOUNT\", \"type\": \"N\", \"width\": 9, \"decimals\": 2}, "
              "{\"name\": \"BORN\", \"type\": \"D\", \"width\": 8, \"decimals\": 0}, "
              "{\"name\": \"OK\", \"type\": \"L\", \"width\": 1, \"decimals\": 0}]\n");
}

TEST(Info, DescribesAnIndexTreeLevelByLevel) {
    TempDir dir;
    // Key length 10: 28 entries a node, so 100 keys need a second level.
    make_index("NAMES.NDX", 100);
    RunResult json = run_vexa({"info", "--json", "NAMES.NDX"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(summary(json.out, "kind,key_type,key_length,expression,keys_per_node,depth,keys"),
              "kind=\"index\" key_type=\"character\" key_length=10 expression=\"UPPER(NAME)\" keys_per_node=28 "
              "depth=2 keys=100\n");
    // One root above the leaves; the leaves hold all 100 keys.
    std::string levels = run_program({"/usr/bin/python3", "-c",
                                      "import json,sys\n"
                                      "i=json.loads(sys.stdin.read())[0]\n"
                                      "l=i['levels']\n"
                                      "print(len(l), l[0]['nodes'], l[1]['keys'], i['nodes'] == l[0]['nodes'] + l[1]['nodes'],"
                                      " i['root'] < i['next_node'])\n"},
                                     with_input(json.out))
                             .out;
    EXPECT_EQ(levels, "2 1 100 True True\n");
}

TEST(Info, DescribesAMemoFileWrittenByAPeer) {
    TempDir dir;
    // python3-dbf writes a dBASE III table with its memo file: 3 memos, the
    // second one blank (python-dbf stores no memo for an empty text).
    run_python(R"(import dbf
t = dbf.Table('notes.dbf', 'title C(10); body M', dbf_type='db3')
t.open(dbf.READ_WRITE)
for title, body in (('one', 'first memo'), ('two', ''), ('three', 'x' * 1500)):
    t.append((title, body))
t.close()
)");
    RunResult json = run_vexa({"info", "--json", "notes.dbt", "notes.dbf"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string memo = summary(json.out, "kind,memos,blocks,next_free_block");
    // The peer's file: header block, one block for the first memo, one for
    // the empty one, three for the 1500 characters.
    EXPECT_EQ(memo.substr(0, memo.find('\n')), "kind=\"memo\" memos=3 blocks=6 next_free_block=6") << memo;
    EXPECT_NE(memo.find("kind=\"data\""), std::string::npos);
}

// An index as another program may write it: a root holding the most keyed
// entries a node takes (28 of 10 bytes) and its pointer entry, whose child
// field ends the block; 29 leaves of 2 keys under it.
std::string full_root_index() {
    std::string file(31 * 512, '\0');
    auto put32 = [&](std::size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    };
    put32(0, 30);   // root
    put32(4, 31);   // next node
    file[12] = 10;  // key length
    file[14] = 28;  // keys per node
    file[16] = 0;   // character keys
    file[18] = 18;  // entry size
    file.replace(24, 4, "NAME");
    auto key = [](int n) {
        char text[16];
        std::snprintf(text, sizeof text, "K%09d", n);
        return std::string(text, 10);
    };
    for (int leaf = 0; leaf < 29; ++leaf) {
        std::size_t block = static_cast<std::size_t>(leaf + 1) * 512;
        put32(block, 2);
        for (int e = 0; e < 2; ++e) {
            int n = leaf * 2 + e;
            std::size_t at = block + 4 + static_cast<std::size_t>(e) * 18;
            put32(at + 4, static_cast<uint32_t>(n + 1));
            file.replace(at + 8, 10, key(n));
        }
    }
    std::size_t root = 30 * 512;
    put32(root, 28);
    for (int e = 0; e <= 28; ++e) {
        std::size_t at = root + 4 + static_cast<std::size_t>(e) * 18;
        put32(at, static_cast<uint32_t>(e + 1));
        if (e < 28) {
            put32(at + 4, static_cast<uint32_t>(e * 2 + 2));
            file.replace(at + 8, 10, key(e * 2 + 1));
        }
    }
    return file;
}

TEST(Info, ReadsAFullInnerNodeWhosePointerEntryEndsTheBlock) {
    TempDir dir;
    write_text("FULL.NDX", full_root_index());
    RunResult json = run_vexa({"info", "--json", "FULL.NDX"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(summary(json.out, "depth,keys,nodes,problems"), "depth=2 keys=58 nodes=30 problems=null\n");
    EXPECT_EQ(summary(json.out, "levels"),
              "levels=[{\"nodes\": 1, \"keys\": 28, \"fill\": 1.0}, {\"nodes\": 29, \"keys\": 58, \"fill\": 0.0714}]\n");
}

TEST(Info, TellsFilesByContentNotName) {
    TempDir dir;
    make_people("data.ndx");
    make_index("index.dbt", 3);
    ASSERT_EQ(vxmcreat("memo.dbf"), SUCCESS);
    RunResult json = run_vexa({"info", "--json", "data.ndx", "index.dbt", "memo.dbf"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(summary(json.out, "file,kind"),
              "file=\"data.ndx\" kind=\"data\"\nfile=\"index.dbt\" kind=\"index\"\nfile=\"memo.dbf\" kind=\"memo\"\n");
}

TEST(Info, ReportsDamagedFilesAndStillDescribesTheRest) {
    TempDir dir;
    make_people("GOOD.DBF");
    // A data file cut inside its header: vxopen refuses it (detail 204).
    std::string whole = read_text("GOOD.DBF");
    write_text("CUT.DBF", whole.substr(0, 100));
    write_text("JUNK.TXT", "hello, world\n");
    // An index whose root points to a child block beyond the end of the file
    // (the first child of a two-level tree of 100 keys).
    make_index("BAD.NDX", 100);
    std::string index = read_text("BAD.NDX");
    std::size_t root = static_cast<unsigned char>(index[0]) | static_cast<unsigned char>(index[1]) << 8;
    ASSERT_LT(root * 512 + 8, index.size());
    index.replace(root * 512 + 4, 4, std::string("\xe7\x03\0\0", 4));  // block 999
    write_text("BAD.NDX", index);

    RunResult result = run_vexa({"info", "CUT.DBF", "GOOD.DBF", "JUNK.TXT", "MISSING.DBF", "BAD.NDX"});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find("GOOD.DBF: data file"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("vexa: CUT.DBF: vxopen: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("status v_ERROR, detail 204"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("vexa: JUNK.TXT: not a data, index or memo file"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("vexa: MISSING.DBF: open: No such file or directory"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find(" entry 1 points to block 999, outside the blocks handed out"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace vexa::test
