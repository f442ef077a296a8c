// An independent reader agrees: files written here are read back with
// Debian's python3-dbfread and every header value, record and field compared.
// The reader is a build requirement of the test suite (CI installs it), so a
// missing reader is a failure, not a reason to skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "data/dbf_fixture.h"

namespace vexa::test {
namespace {

// The package installs into Debian's own interpreter; a python3 found first
// on the PATH (a private build, say) would not see it.
constexpr const char *kPython = "/usr/bin/python3";

// Prints the header's view of the file, then each active record and then each
// deleted one, a line each, fields separated by '|'.
constexpr const char *kReader = R"(import sys
try:
    from dbfread import DBF
except ImportError as e:
    print('cannot import dbfread:', e)
    sys.exit(3)
t = DBF(sys.argv[1], load=True, char_decode_errors='strict')
h = t.header
print('%02x' % h.dbversion, h.numrecords, h.headerlen, h.recordlen, t.date.isoformat())
for f in t.fields:
    print(f.name, f.type, f.length, f.decimal_count)
def show(v):
    if isinstance(v, float): return '%.2f' % v
    if v is None: return 'None'
    if hasattr(v, 'isoformat'): return v.isoformat()
    return str(v)
for kind, rows in (('A', t.records), ('D', t.deleted)):
    for r in rows:
        print(kind + '|' + '|'.join(show(v) for v in r.values()))
)";

std::string slurp(const char *path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string run_reader(const char *file) {
    std::ofstream("reader.py") << kReader;
    const std::string cmd = std::string(kPython) + " reader.py " + file + " > reader.out 2> reader.err";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << kPython << " with dbfread must be installed (Debian package python3-dbfread):\n"
                         << slurp("reader.out") << slurp("reader.err");
    return slurp("reader.out");
}

// A row of the test file.  Empty optionals are stored as blank fields, which
// the reader reports as None.
struct Row {
    std::string name;
    std::optional<double> amount;
    int count;                // -9999 to 99999
    std::optional<int> day;   // 1 to 28
    std::optional<bool> ok;
    bool deleted = false;
};

std::string stored_fields(const Row &r) {
    char amount[9];
    if (r.amount) {
        char typed[32];
        std::snprintf(typed, sizeof typed, "%.2f", *r.amount);
        EXPECT_EQ(vxatofld(typed, 9, 2, amount), SUCCESS) << typed;
    } else {
        std::memset(amount, ' ', sizeof amount);
    }
    char count[5];
    EXPECT_EQ(vxatofld(std::to_string(r.count).c_str(), 5, 0, count), SUCCESS) << r.count;
    char day[9];
    if (r.day)
        std::snprintf(day, sizeof day, "202402%02d", *r.day);
    else
        std::memset(day, ' ', 8);
    std::string name = r.name;
    name.resize(12, ' ');
    const char ok = !r.ok ? '?' : *r.ok ? 'T' : 'F';
    return name + std::string(amount, 9) + std::string(count, 5) + std::string(day, 8) + ok;
}

std::string reader_view(const Row &r) {
    char amount[32] = "None", day[16] = "None";
    if (r.amount) std::snprintf(amount, sizeof amount, "%.2f", *r.amount);
    if (r.day) std::snprintf(day, sizeof day, "2024-02-%02d", *r.day);
    const char *ok = !r.ok ? "None" : *r.ok ? "True" : "False";
    return r.name + '|' + amount + '|' + std::to_string(r.count) + '|' + day + '|' + ok;
}

TEST(IndependentReader, ReadsEveryRecordAndFieldWrittenHere) {
    TempDir dir;
    const std::vector<vxFIELD> fs = {field("NAME", 'C', 12), field("AMOUNT", 'N', 9, 2), field("COUNT", 'N', 5),
                                     field("DAY", 'D', 8), field("OK", 'L', 1)};
    ASSERT_EQ(vxcreat("PEOPLE.DBF", 5, fs.data()), SUCCESS);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("PEOPLE.DBF", &h), SUCCESS);
    std::vector<Row> rows;
    // 130 records: several buffer loads of 36-byte records, 14 to a buffer.
    for (int i = 1; i <= 130; ++i) {
        rows.push_back({"person " + std::to_string(i), i * 1.25 - 50, i * 37 - 2000, 1 + i % 28, i % 3 == 0});
        ASSERT_EQ(vxputr(h, -987, stored_fields(rows.back()).c_str()), SUCCESS);
    }
    // Changes of every kind before the reader looks.
    for (int i = 7; i <= 130; i += 7) {
        ASSERT_EQ(vxdelete(h, i), SUCCESS);
        rows[i - 1].deleted = true;
    }
    ASSERT_EQ(vxrecall(h, 14), SUCCESS);
    rows[13].deleted = false;
    ASSERT_EQ(vxrmvr(h, 3), SUCCESS);
    rows.erase(rows.begin() + 2);
    const Row inserted{"new at two", -0.5, 0, 9, true};
    ASSERT_EQ(vxputr(h, 2, stored_fields(inserted).c_str()), SUCCESS);
    rows.insert(rows.begin() + 1, inserted);
    const Row blank{"", std::nullopt, 99999, std::nullopt, std::nullopt};
    ASSERT_EQ(vxputr(h, -987, stored_fields(blank).c_str()), SUCCESS);
    rows.push_back(blank);
    rows[99].amount = 12345.67;
    rows[99].ok = false;
    ASSERT_EQ(vxupdr(h, 100, stored_fields(rows[99]).c_str()), SUCCESS);
    ASSERT_EQ(vxclose(h), SUCCESS);

    // The date the close wrote, as the library reads it back.
    uint8_t month = 0, day = 0, year = 0;
    ASSERT_EQ(vxopen("PEOPLE.DBF", &h), SUCCESS);
    ASSERT_EQ(vxgetf(h, nullptr, &month, &day, &year, nullptr, nullptr), SUCCESS);
    ASSERT_EQ(vxclose(h), SUCCESS);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + year, month, day);

    std::ostringstream want;
    want << "03 " << rows.size() << " " << 32 * 5 + 34 << " 36 " << date << "\n"
         << "NAME C 12 0\nAMOUNT N 9 2\nCOUNT N 5 0\nDAY D 8 0\nOK L 1 0\n";
    for (const char kind : {'A', 'D'})
        for (const Row &r : rows)
            if (r.deleted == (kind == 'D')) want << kind << '|' << reader_view(r) << '\n';
    EXPECT_EQ(run_reader("PEOPLE.DBF"), want.str());
}

}  // namespace
}  // namespace vexa::test
