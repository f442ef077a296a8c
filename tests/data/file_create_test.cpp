// Creating data files: the exact bytes written, the field rules and limits,
// and what a failure leaves behind.
#include <gtest/gtest.h>

#include <ctime>

#include "data/dbf_fixture.h"
#include "support/fault_plan.h"

namespace vexa::test {
namespace {

// Checks vxcreat by creating small data files and comparing the bytes on disk with the expected
// layout: a 32-byte header, 32 bytes per field, the bytes 0x0D and 0x00, then the end mark 0x1A.
// Two parameterised suites cover the field rules from both sides, one with refused field lists and
// their detail codes, the other with lists at the limits. The closing sweep fails the calls
// beneath a create in turn and checks the status, the detail and what is left on disk. Today holds
// the date in the form the header stores it.
struct Today {
    uint8_t year, month, day;
};

// tm_year counts from 1900, as the header's year byte does, so 2024 is 124 in both. tm_mon starts
// at 0, hence the added 1.
Today local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return {static_cast<uint8_t>(t.tm_year), static_cast<uint8_t>(t.tm_mon + 1),
            static_cast<uint8_t>(t.tm_mday)};
}

TEST(Create, OneCharacterFieldIsSixtySevenExactBytes) {
    TempDir dir;
    const vxFIELD f = field("NAME", 'C', 10);
    ASSERT_EQ(vxcreat("ONE.DBF", 1, &f), SUCCESS);
    const Bytes b = read_file("ONE.DBF");
    const Today t = local_today();
    // 32 for the header, 32 for the one descriptor, 2 for 0x0D and 0x00, 1 for the end mark.
    // Starting from zeros means that the bytes not set below must be zero in the file too.
    Bytes want(67, 0);
    want[0] = 0x03;
    want[1] = t.year;
    want[2] = t.month;
    want[3] = t.day;
    want[8] = 66;   // header length
    // One byte more than the field widths: 10 + 1.
    want[10] = 11;  // record length
    std::memcpy(&want[32], "NAME", 4);
    want[32 + 11] = 'C';
    want[32 + 16] = 10;
    want[64] = 0x0D;
    want[65] = 0x00;
    want[66] = 0x1A;
    EXPECT_EQ(b, want);
}

TEST(Create, LowerCaseMemoFieldIsUpperCaseWidthTenAndMarksTheVersion) {
    TempDir dir;
    const vxFIELD fs[] = {field("ID", 'n', 6, 2), field("NOTES", 'm', 77, 3)};
    ASSERT_EQ(vxcreat("M.DBF", 2, fs), SUCCESS);
    const Bytes b = read_file("M.DBF");
    ASSERT_EQ(b.size(), 32u * 2 + 34 + 1);
    EXPECT_EQ(b[0], 0x83);
    EXPECT_EQ(b[32 + 11], 'N');
    EXPECT_EQ(b[32 + 16], 6);
    EXPECT_EQ(b[32 + 17], 2);  // decimals kept for N
    EXPECT_EQ(b[64 + 11], 'M');
    EXPECT_EQ(b[64 + 16], 10);  // the caller's 77 is ignored
    EXPECT_EQ(b[64 + 17], 0);   // decimals only for N
    // 6 for ID, 10 for NOTES and 1 extra byte; the ignored 77 does not enter the sum.
    EXPECT_EQ(le16(b, 10), 17);
}

TEST(Create, FixedWidthsForLogicalAndDateFields) {
    TempDir dir;
    const vxFIELD fs[] = {field("OK", 'L', 0, 4), field("DAY", 'd', 255, 1)};
    ASSERT_EQ(vxcreat("LD.DBF", 2, fs), SUCCESS);
    const Bytes b = read_file("LD.DBF");
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(b[32 + 16], 1);
    EXPECT_EQ(b[32 + 17], 0);
    EXPECT_EQ(b[64 + 11], 'D');
    EXPECT_EQ(b[64 + 16], 8);
    // 1 for OK, 8 for DAY and 1 extra byte, whatever widths the caller gave (0 and 255).
    EXPECT_EQ(le16(b, 10), 10);
}

TEST(Create, TenCharacterNameFillsTenBytesAndKeepsTheEleventhNul) {
    TempDir dir;
    vxFIELD f = field("ABCDEFGHIJ", 'C', 3);
    ASSERT_EQ(vxcreat("N.DBF", 1, &f), SUCCESS);
    const Bytes b = read_file("N.DBF");
    EXPECT_EQ(text(b, 32, 10), "ABCDEFGHIJ");
    EXPECT_EQ(b[42], 0);
    // Names are copied as given: no case change, no character check.
    f = field("lo w", 'C', 3);
    ASSERT_EQ(vxcreat("N.DBF", 1, &f), SUCCESS);
    // The explicit length 5 keeps the NUL in the expected string; built from the literal alone it
    // would stop at four characters.
    EXPECT_EQ(text(read_file("N.DBF"), 32, 5), std::string("lo w\0", 5));
}

struct Refusal {
    const char *what;
    std::vector<vxFIELD> fields;
    // Lets a row pass a count that differs from its list: "no fields" passes 0 with a pointer to
    // one valid field, so 101 comes from the count and not from a null pointer.
    int nofields;  // -1: fields.size()
    int16_t detail;
};

// GoogleTest finds this overload by argument type and uses it to show the row in its messages.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.what << " -> " << r.detail; }

class CreateRefuses : public ::testing::TestWithParam<Refusal> {};

// Validation happens before the file is touched: an existing file stays.
TEST_P(CreateRefuses, WithItsDetailLeavingAnExistingFileAlone) {
    TempDir dir;
    const Refusal &r = GetParam();
    write_file("OLD.DBF", {1, 2, 3});
    const int n = r.nofields < 0 ? static_cast<int>(r.fields.size()) : r.nofields;
    // Cleared so that a detail left by an earlier call cannot satisfy the check below.
    _vexaerr = 0;
    EXPECT_EQ(vxcreat("OLD.DBF", static_cast<uint8_t>(n), r.fields.data()), v_ERROR) << r.what;
    EXPECT_EQ(_vexaerr, r.detail) << r.what;
    EXPECT_EQ(read_file("OLD.DBF"), (Bytes{1, 2, 3})) << r.what;
}

// Names run F0, F1 and so on, and the record length comes to n * width + 1.
std::vector<vxFIELD> many(int n, uint8_t width) {
    std::vector<vxFIELD> v;
    for (int i = 0; i < n; ++i) v.push_back(field(("F" + std::to_string(i)).c_str(), 'C', width));
    return v;
}

std::vector<vxFIELD> with_eleven_character_name() {
    vxFIELD f{};
    std::memcpy(f.name, "ABCDEFGHIJK", 11);  // no NUL in the 11 bytes
    f.type = 'C';
    f.width = 4;
    return {field("OK", 'C', 2), f};
}

// The limit of 4000 applies to the sum of the widths. In "total 4001" the 16 fields give 4000 and
// the L field adds 1, since its 9 is ignored. The rows with too many fields use width 1, which
// keeps their sums far below that limit.
INSTANTIATE_TEST_SUITE_P(
    Rows, CreateRefuses,
    ::testing::Values(
        Refusal{"no fields", many(1, 5), 0, 101}, Refusal{"129 fields", many(129, 1), -1, 102},
        Refusal{"200 fields", many(200, 1), -1, 102},
        Refusal{"11-character name", with_eleven_character_name(), -1, 103},
        Refusal{"type X", {field("A", 'C', 1), field("B", 'X', 1)}, -1, 104},
        Refusal{"type blank", {field("A", ' ', 1)}, -1, 104},
        Refusal{"C width 0", {field("A", 'C', 0)}, -1, 105},
        Refusal{"N width 255", {field("A", 'N', 255)}, -1, 105},
        Refusal{"total 4001", [] { auto v = many(16, 250); v.push_back(field("X", 'L', 9)); return v; }(),
                -1, 106},
        // The first bad field is the one reported.
        Refusal{"width before type", {field("A", 'C', 0), field("B", 'Q', 1)}, -1, 105}));

struct Accepted {
    const char *what;
    std::vector<vxFIELD> fields;
    int reclen;
};

void PrintTo(const Accepted &a, std::ostream *os) { *os << a.what; }

class CreateAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(CreateAccepts, AtTheLimits) {
    TempDir dir;
    const Accepted &a = GetParam();
    ASSERT_EQ(vxcreat("L.DBF", static_cast<uint8_t>(a.fields.size()), a.fields.data()), SUCCESS) << a.what;
    const Bytes b = read_file("L.DBF");
    // The header, the descriptors and the two closing bytes: 128 fields give 32 * 128 + 34 = 4130,
    // and the end mark makes the file 4131 bytes long.
    const std::size_t hdrlen = 32 * a.fields.size() + 34;
    EXPECT_EQ(b.size(), hdrlen + 1);
    EXPECT_EQ(le16(b, 8), hdrlen);
    EXPECT_EQ(le16(b, 10), a.reclen);
    EXPECT_EQ(b[hdrlen - 2], 0x0D);
    EXPECT_EQ(b[hdrlen], 0x1A);
}

// The record length includes the extra byte, so 16 x 250 is accepted at 4001 although the widths
// may sum to 4000 at most. An empty name is no error.
INSTANTIATE_TEST_SUITE_P(Rows, CreateAccepts,
                         ::testing::Values(Accepted{"width 254", {field("A", 'C', 254)}, 255},
                                           Accepted{"16 x 250", many(16, 250), 4001},
                                           Accepted{"128 fields", many(128, 2), 257},
                                           Accepted{"empty name", {field("", 'N', 3)}, 4}));

TEST(Create, ReplacesAnExistingFile) {
    TempDir dir;
    write_file("R.DBF", Bytes(500, 0x55));
    const vxFIELD f = field("A", 'C', 1);
    ASSERT_EQ(vxcreat("R.DBF", 1, &f), SUCCESS);
    // The old 500 bytes must be cut off, not just overwritten at the front.
    EXPECT_EQ(read_file("R.DBF").size(), 67u);
}

TEST(Create, NullNameOrFieldsAreRefused) {
    TempDir dir;
    const vxFIELD f = field("A", 'C', 1);
    EXPECT_EQ(vxcreat(nullptr, 1, &f), v_ERROR);
    EXPECT_EQ(_vexaerr, 107);
    EXPECT_EQ(vxcreat("X.DBF", 1, nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 109);
    EXPECT_FALSE(file_exists("X.DBF"));
}

TEST(Create, CannotCreateInAMissingDirectory) {
    TempDir dir;
    const vxFIELD f = field("A", 'C', 1);
    EXPECT_EQ(vxcreat("no/such/dir/X.DBF", 1, &f), v_ERROR);
    // The same detail as for a null name. It is not 110, so the missing path does not stop the
    // call at the journal's removal.
    EXPECT_EQ(_vexaerr, 107);
}

// Every seam call of a create failed in turn: the work area (3301), the
// removal of a stale journal (110), the creation (107), the write failed or short (108, the file as far as it got);
// a failing close after a full write changes nothing.
TEST(Create, FaultSweep) {
    TempDir dir;
    const vxFIELD fs[] = {field("NAME", 'C', 10), field("N", 'N', 5, 1)};
    // Removes the file before a run, so the checks on whether it exists speak of that run alone.
    sweep_faults([] { std::remove("S.DBF"); },
                 [&](FaultPlan &plan, const Injection *inj) {
                     _vexaerr = 0;
                     const int16_t status = vxcreat("S.DBF", 2, fs);
                     plan.heal();
                     // The work area must be given back on success and on failure alike.
                     EXPECT_EQ(plan.live_blocks(), 0);
                     // A null inj is the run without a fault; a failed close is held to the same
                     // result, the full 99 bytes.
                     if (!inj || inj->kind == Call::close) {
                         EXPECT_EQ(status, SUCCESS);
                         EXPECT_EQ(read_file("S.DBF").size(), 32u * 2 + 35);
                         return;
                     }
                     const std::string at = inj->describe();
                     switch (inj->kind) {
                     case Call::allocate:
                         EXPECT_EQ(status, v_ERROR) << at;
                         EXPECT_EQ(_vexaerr, 3301) << at;
                         EXPECT_FALSE(file_exists("S.DBF")) << at;
                         break;
                     case Call::create:
                         EXPECT_EQ(status, v_ERROR) << at;
                         EXPECT_EQ(_vexaerr, 107) << at;
                         break;
                     // The stale journal's removal comes first: failing, it
                     // leaves no file made.
                     case Call::remove:
                         EXPECT_EQ(status, v_ERROR) << at;
                         EXPECT_EQ(_vexaerr, 110) << at;
                         EXPECT_FALSE(file_exists("S.DBF")) << at;
                         break;
                     case Call::write:
                         EXPECT_EQ(status, v_WTFAIL) << at;
                         EXPECT_EQ(_vexaerr, 108) << at;
                         // A shortened write leaves the bytes it kept, a failed one an empty file:
                         // the file already made is not removed.
                         EXPECT_EQ(read_file("S.DBF").size(), inj->shorten ? inj->keep : 0) << at;
                         break;
                     // If vxcreat starts using another kind of call, the sweep fails here until
                     // that kind gets a case of its own.
                     default: ADD_FAILURE() << "unexpected call failed: " << at;
                     }
                 });
}

}  // namespace
}  // namespace vexa::test
