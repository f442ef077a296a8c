// Opening, describing and closing data files: the header checks, the exclusive
// open, the table of ten entries, and the header update at close.
#include <gtest/gtest.h>

#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "data/dbf_fixture.h"
#include "support/fault_plan.h"

namespace vexa::test {
namespace {

TEST(Open, GetfAfterCreateGivesTodayTheLengthAndUpperCaseTypes) {
    TempDir dir;
    const vxFIELD fs[] = {field("NAME", 'c', 20), field("AMOUNT", 'N', 12, 2), field("DAY", 'D', 0),
                          field("FLAG", 'l', 0)};
    ASSERT_EQ(vxcreat("G.DBF", 4, fs), SUCCESS);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("G.DBF", &h), SUCCESS);
    int16_t reclen = 0;
    uint8_t month = 0, day = 0, year = 0, nofields = 0;
    vxFIELD out[128];
    std::memset(out, 0x7F, sizeof out);
    ASSERT_EQ(vxgetf(h, &reclen, &month, &day, &year, &nofields, out), SUCCESS);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    EXPECT_EQ(reclen, 41);
    EXPECT_EQ(month, t.tm_mon + 1);
    EXPECT_EQ(day, t.tm_mday);
    EXPECT_EQ(year, t.tm_year);
    ASSERT_EQ(nofields, 4);
    EXPECT_STREQ(out[0].name, "NAME");
    EXPECT_EQ(out[0].type, 'C');
    EXPECT_EQ(out[0].width, 20);
    EXPECT_STREQ(out[1].name, "AMOUNT");
    EXPECT_EQ(out[1].decimal, 2);
    EXPECT_EQ(out[2].type, 'D');
    EXPECT_EQ(out[2].width, 8);
    EXPECT_EQ(out[3].type, 'L');
    EXPECT_EQ(out[3].width, 1);
    EXPECT_EQ(static_cast<uint8_t>(out[4].type), 0x7F) << "nothing written past nofields entries";
    ASSERT_EQ(vxclose(h), SUCCESS);
}

TEST(Open, OpeningAndClosingWithoutWritingChangesNoByte) {
    TempDir dir;
    make_file("R.DBF", one_field(10), 30);
    Bytes before = read_file("R.DBF");
    before[1] = 80;  // an old date must stay
    write_file("R.DBF", before);
    FaultPlan plan;
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("R.DBF", &h), SUCCESS);
    uint8_t status = 9;
    char rec[11];
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(vxgetr(h, i, rec, &status), SUCCESS);
    ASSERT_EQ(vxflush(h), SUCCESS);
    ASSERT_EQ(vxclose(h), SUCCESS);
    EXPECT_EQ(plan.count(Call::write), 0);
    EXPECT_EQ(read_file("R.DBF"), before);
}

TEST(Close, AfterAnAppendTheHeaderHoldsTodayAndTheNewCount) {
    TempDir dir;
    make_file("A.DBF", one_field(10), 2);
    Bytes b = read_file("A.DBF");
    b[1] = 85;
    b[2] = 7;
    b[3] = 4;
    write_file("A.DBF", b);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("A.DBF", &h), SUCCESS);
    uint8_t m = 0, d = 0, y = 0;
    ASSERT_EQ(vxgetf(h, nullptr, &m, &d, &y, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(y, 85);
    EXPECT_EQ(m, 7);
    EXPECT_EQ(d, 4);
    ASSERT_EQ(vxputr(h, -987, record_data(3, 10).c_str()), SUCCESS);
    // The date kept in the entry stays the one read at open.
    ASSERT_EQ(vxgetf(h, nullptr, &m, &d, &y, nullptr, nullptr), SUCCESS);
    EXPECT_EQ(y, 85);
    ASSERT_EQ(vxclose(h), SUCCESS);
    const Bytes after = read_file("A.DBF");
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    EXPECT_EQ(after[1], t.tm_year);
    EXPECT_EQ(after[2], t.tm_mon + 1);
    EXPECT_EQ(after[3], t.tm_mday);
    EXPECT_EQ(le32(after, 4), 3u);
    EXPECT_EQ(stored_records(after), expected_records(range(1, 3), 10));
    EXPECT_EQ(after.back(), 0x1A);
}

// A file of one C(10) field and two records, then changed by `mutate`.
Bytes two_records() {
    TempDir dir;
    make_file("T.DBF", one_field(10), 2);
    return read_file("T.DBF");
}

struct BadFile {
    const char *what;
    std::function<void(Bytes &)> mutate;
    int16_t status;
    int16_t detail;
};

void PrintTo(const BadFile &bad, std::ostream *os) { *os << bad.what << " -> " << bad.detail; }

class OpenRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(OpenRefuses, WithItsDetailAndTakesNoEntry) {
    const BadFile &bad = GetParam();
    Bytes b = two_records();
    TempDir dir;
    bad.mutate(b);
    write_file("BAD.DBF", b);
    FaultPlan plan;
    vxDATA *h = reinterpret_cast<vxDATA *>(&plan);  // must stay untouched
    _vexaerr = 0;
    EXPECT_EQ(vxopen("BAD.DBF", &h), bad.status) << bad.what;
    EXPECT_EQ(_vexaerr, bad.detail) << bad.what;
    EXPECT_EQ(h, reinterpret_cast<vxDATA *>(&plan)) << bad.what;
    EXPECT_EQ(plan.live_blocks(), 0) << bad.what;
    EXPECT_EQ(plan.count(Call::open), plan.count(Call::close)) << bad.what;
    EXPECT_EQ(plan.count(Call::write), 0) << bad.what;
    // The refused open held no entry: ten opens still succeed.
    make_file("OK.DBF", one_field(3), 0);
    std::vector<vxDATA *> hs(10);
    for (auto &x : hs) {
        EXPECT_EQ(vxcreat(("F" + std::to_string(&x - hs.data()) + ".DBF").c_str(), 1, one_field(3).data()),
                  SUCCESS);
        EXPECT_EQ(vxopen(("F" + std::to_string(&x - hs.data()) + ".DBF").c_str(), &x), SUCCESS);
    }
    for (auto x : hs) EXPECT_EQ(vxclose(x), SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenRefuses,
    ::testing::Values(
        BadFile{"five bytes", [](Bytes &b) { b.resize(5); }, v_ERROR, 203},
        BadFile{"empty", [](Bytes &b) { b.clear(); }, v_ERROR, 203},
        BadFile{"header cut short", [](Bytes &b) { b.resize(50); }, v_ERROR, 204},
        BadFile{"header length past the end", [](Bytes &b) { put_le16(b, 8, 4000); }, v_ERROR, 204},
        BadFile{"version 0x8B", [](Bytes &b) { b[0] = 0x8B; }, v_NODBF, 205},
        BadFile{"version 0x30", [](Bytes &b) { b[0] = 0x30; }, v_NODBF, 205},
        BadFile{"record length off by one", [](Bytes &b) { put_le16(b, 10, 12); }, v_NODBF, 205},
        BadFile{"width changed", [](Bytes &b) { b[32 + 16] = 9; }, v_NODBF, 205},
        BadFile{"header length 20", [](Bytes &b) { put_le16(b, 8, 20); }, v_NODBF, 205},
        BadFile{"header length 0", [](Bytes &b) { put_le16(b, 8, 0); }, v_NODBF, 205},
        // The descriptor starting at 32 would run past a header of 40 bytes.
        BadFile{"descriptor cut by the header length", [](Bytes &b) { put_le16(b, 8, 40); }, v_NODBF, 205},
        BadFile{"no field, record length 1",
                [](Bytes &b) {
                    b[32] = 0x0D;
                    put_le16(b, 10, 1);
                },
                v_NODBF, 205},
        BadFile{"negative count", [](Bytes &b) { put_le32(b, 4, 0xFFFFFFF0u); }, v_NODBF, 205},
        BadFile{"records longer than 4000 bytes",
                [](Bytes &b) {
                    // 17 descriptors of width 250: 4250 bytes of fields.
                    Bytes h(32 + 17 * 32 + 2, 0);
                    h[0] = 3;
                    put_le16(h, 8, static_cast<uint16_t>(h.size()));
                    put_le16(h, 10, 4251);
                    for (int i = 0; i < 17; ++i) {
                        h[32 + 32 * i] = 'F';
                        h[32 + 32 * i + 11] = 'C';
                        h[32 + 32 * i + 16] = 250;
                    }
                    h[32 + 17 * 32] = 0x0D;
                    b = h;
                },
                v_NODBF, 205}));

TEST(Open, MissingFileIs202) {
    TempDir dir;
    vxDATA *h = nullptr;
    EXPECT_EQ(vxopen("NONE.DBF", &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 202);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(vxopen(nullptr, &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 202);
    make_file("X.DBF", one_field(2), 0);
    EXPECT_EQ(vxopen("X.DBF", nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 206);
}

TEST(Open, HeaderWithoutTheZeroByteOrWithExtraBytesIsRead) {
    TempDir dir;
    make_file("X.DBF", one_field(4), 2);
    Bytes b = read_file("X.DBF");
    ASSERT_EQ(b.size(), 66u + 2 * 5 + 1);
    // Header length 65: the 0x00 after 0x0D is gone; the records follow at 65.
    Bytes shorter = b;
    shorter.erase(shorter.begin() + 65);
    put_le16(shorter, 8, 65);
    write_file("S.DBF", shorter);
    // Header length 70: four spare bytes before record 1.
    Bytes longer = b;
    longer.insert(longer.begin() + 66, 4, 9);
    put_le16(longer, 8, 70);
    write_file("L.DBF", longer);
    for (const char *name : {"S.DBF", "L.DBF"}) {
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen(name, &h), SUCCESS) << name;
        char rec[4];
        uint8_t st = 9;
        ASSERT_EQ(vxgetr(h, 2, rec, &st), SUCCESS) << name;
        EXPECT_EQ(std::string(rec, 4), record_data(2, 4)) << name;
        EXPECT_EQ(st, 0);
        ASSERT_EQ(vxclose(h), SUCCESS);
    }
}

TEST(Open, SecondOpenOfAnOpenFileIs202FromThisProcessOrAnother) {
    TempDir dir;
    make_file("E.DBF", one_field(4), 1);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("E.DBF", &h), SUCCESS);
    vxDATA *second = nullptr;
    EXPECT_EQ(vxopen("E.DBF", &second), v_ERROR);
    EXPECT_EQ(_vexaerr, 202);
    EXPECT_EQ(second, nullptr);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vxDATA *c = nullptr;
        const int16_t s = vxopen("E.DBF", &c);
        _exit(s == v_ERROR && _vexaerr == 202 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the other process could open it";

    // vxcreat takes no lock: it replaces the file even while it is open.
    ASSERT_EQ(vxcreat("E.DBF", 1, one_field(4).data()), SUCCESS);
    ASSERT_EQ(vxclose(h), SUCCESS);
    ASSERT_EQ(vxopen("E.DBF", &second), SUCCESS);
    ASSERT_EQ(vxclose(second), SUCCESS);
}

TEST(Open, EleventhOpenIs201AndKeepsTheHandleVariable) {
    TempDir dir;
    std::vector<vxDATA *> hs(10, nullptr);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "F" + std::to_string(i) + ".DBF";
        make_file(name.c_str(), one_field(2), 0);
        ASSERT_EQ(vxopen(name.c_str(), &hs[i]), SUCCESS);
    }
    make_file("F10.DBF", one_field(2), 0);
    vxDATA *extra = hs[3];
    EXPECT_EQ(vxopen("F10.DBF", &extra), v_ERROR);
    EXPECT_EQ(_vexaerr, 201);
    EXPECT_EQ(extra, hs[3]);
    // The freed entry is the one taken next.
    ASSERT_EQ(vxclose(hs[4]), SUCCESS);
    vxDATA *again = nullptr;
    ASSERT_EQ(vxopen("F10.DBF", &again), SUCCESS);
    EXPECT_EQ(again, hs[4]);
    hs[4] = again;
    for (auto h : hs) EXPECT_EQ(vxclose(h), SUCCESS);
}

// Every function that takes a data file handle refuses a bad one with 390
// before touching anything.
TEST(HandleCheck, EveryOperationRefusesABadHandleWith390) {
    TempDir dir;
    make_file("H.DBF", one_field(4), 1);
    vxDATA *closed = nullptr;
    ASSERT_EQ(vxopen("H.DBF", &closed), SUCCESS);
    ASSERT_EQ(vxclose(closed), SUCCESS);
    vxDATA *open = nullptr;
    ASSERT_EQ(vxopen("H.DBF", &open), SUCCESS);
    int local = 0;
    vxDATA *misaligned = reinterpret_cast<vxDATA *>(reinterpret_cast<char *>(open) + 1);
    const std::vector<vxDATA *> bad = {nullptr, closed == open ? nullptr : closed, misaligned,
                                       reinterpret_cast<vxDATA *>(&local)};
    char rec[4] = {'a', 'b', 'c', 'd'};
    uint8_t st = 0;
    int16_t reclen = 0;
    int32_t size = 0;
    const std::vector<std::pair<const char *, std::function<int16_t(vxDATA *)>>> ops = {
        {"vxgetf", [&](vxDATA *h) { return vxgetf(h, &reclen, &st, &st, &st, &st, nullptr); }},
        {"vxclose", [&](vxDATA *h) { return vxclose(h); }},
        {"vxgetr", [&](vxDATA *h) { return vxgetr(h, 1, rec, &st); }},
        {"vxputr", [&](vxDATA *h) { return vxputr(h, -987, rec); }},
        {"vxupdr", [&](vxDATA *h) { return vxupdr(h, 1, rec); }},
        {"vxdelete", [&](vxDATA *h) { return vxdelete(h, 1); }},
        {"vxrecall", [&](vxDATA *h) { return vxrecall(h, 1); }},
        {"vxrmvr", [&](vxDATA *h) { return vxrmvr(h, 1); }},
        {"vxsize", [&](vxDATA *h) { return vxsize(h, &size); }},
        {"vxflush", [&](vxDATA *h) { return vxflush(h); }},
    };
    for (const auto &[name, op] : ops) {
        for (vxDATA *h : bad) {
            _vexaerr = 0;
            EXPECT_EQ(op(h), v_ERROR) << name;
            EXPECT_EQ(_vexaerr, 390) << name;
        }
    }
    // A closed handle stays refused; the open one is unharmed.
    ASSERT_EQ(vxsize(open, &size), SUCCESS);
    EXPECT_EQ(size, 1);
    ASSERT_EQ(vxclose(open), SUCCESS);
    EXPECT_EQ(vxclose(open), v_ERROR);
    EXPECT_EQ(_vexaerr, 390);
    EXPECT_EQ(read_file("H.DBF").size(), 66u + 5 + 1) << "nothing was appended";
}

// Each call of an open failed in turn: the open itself (202), the look for a
// record move journal (208), the lead read
// (203), the header read (204), learning the file's length (207), the header
// buffer, field table and record buffer (3301, 3401, 3301).  The handle stays unset, the entry free, nothing
// leaks and the file is untouched.
TEST(Open, FaultSweep) {
    TempDir dir;
    make_file("O.DBF", {field("A", 'C', 5), field("B", 'N', 4, 1)}, 3);
    const Bytes original = read_file("O.DBF");
    sweep_faults([] {}, [&](FaultPlan &plan, const Injection *inj) {
        vxDATA *h = nullptr;
        _vexaerr = 0;
        const int16_t status = vxopen("O.DBF", &h);
        if (!inj || inj->kind == Call::close) {
            ASSERT_EQ(status, SUCCESS);
            EXPECT_EQ(vxclose(h), inj ? v_ERROR : SUCCESS);
            if (inj) {
                EXPECT_EQ(_vexaerr, 303);
            }
            EXPECT_EQ(plan.live_blocks(), 0);
        } else {
            const std::string at = inj->describe();
            EXPECT_EQ(status, v_ERROR) << at;
            EXPECT_EQ(h, nullptr) << at;
            int16_t want = 0;
            // The second open looks for a record move journal beside the file.
            if (inj->kind == Call::open) want = inj->nth == 1 ? 202 : 208;
            if (inj->kind == Call::read) want = inj->nth == 1 ? 203 : 204;
            if (inj->kind == Call::seek) want = 207;  // the file's length
            if (inj->kind == Call::allocate) want = inj->nth == 2 ? 3401 : 3301;
            EXPECT_EQ(_vexaerr, want) << at;
            EXPECT_EQ(plan.live_blocks(), 0) << at;
            int opened = 0;
            for (const CallRecord &c : plan.calls_of(Call::open)) opened += c.result >= 0;
            EXPECT_EQ(opened, plan.count(Call::close)) << at;
        }
        EXPECT_EQ(read_file("O.DBF"), original);
    });
}

// A file with two appended records waiting: every call of the close failed
// in turn.  The flush's failures give v_WTFAIL with their own detail and the
// close goes on; the header update gives 301 or 302; the descriptor close 303.
// The entry is freed in every case.  Failed persistently, a call fails again
// in the header update after the flush: the flush's detail stands.
TEST(Close, FaultSweep) {
    TempDir dir;
    vxDATA *h = nullptr;
    struct Want {
        int16_t status, detail;
        uint32_t records;  // in the header, and on disk
    };
    // The calls: seek behind record 3, write records 4 and 5 with the mark,
    // seek to the count, write it, seek to the date, write date and count,
    // close the descriptor.
    const auto expect = [](const Injection &inj) -> Want {
        const bool failed_write = inj.kind == Call::write && !inj.shorten;
        // Unless its calls fail too, the close still writes the count.
        const uint32_t counted = inj.persistent ? 3 : 5;
        switch (inj.kind) {
        case Call::seek:
            return inj.nth == 1 ? Want{v_WTFAIL, 1201, 3}
                   : inj.nth == 2 ? Want{v_WTFAIL, 11207, counted}
                                  : Want{v_ERROR, 301, 5};
        case Call::write:
            if (inj.nth == 1) return failed_write ? Want{v_WTFAIL, 1206, 3} : Want{SUCCESS, 0, 5};
            return inj.nth == 2 ? Want{v_WTFAIL, 11208, counted} : Want{v_WTFAIL, 302, 5};
        case Call::close: return {v_ERROR, 303, 5};
        default: return {v_ERROR, -1, 0};
        }
    };
    sweep_faults(
        [&] {
            make_file("C.DBF", one_field(10), 3);
            ASSERT_EQ(vxopen("C.DBF", &h), SUCCESS);
            ASSERT_EQ(vxputr(h, -987, record_data(4, 10).c_str()), SUCCESS);
            ASSERT_EQ(vxputr(h, -987, record_data(5, 10).c_str()), SUCCESS);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            _vexaerr = 0;
            const int16_t status = vxclose(h);
            plan.heal();
            const Want want = inj ? expect(*inj) : Want{SUCCESS, 0, 5};
            const std::string at = inj ? inj->describe() : "no fault";
            EXPECT_EQ(status, want.status) << at;
            if (want.status != SUCCESS) {
                EXPECT_EQ(_vexaerr, want.detail) << at;
            }
            // The record buffer and the field table, taken at open, are given back.
            EXPECT_EQ(plan.live_blocks(), -2) << at;
            int32_t size = 0;
            EXPECT_EQ(vxsize(h, &size), v_ERROR) << "entry freed; " << at;
            const Bytes b = read_file("C.DBF");
            EXPECT_EQ(le32(b, 4), want.records) << at;
            EXPECT_EQ(stored_records(b), expected_records(range(1, static_cast<int>(want.records)), 10)) << at;
        });
}

// The date of last update comes from the seam's clock: a file changed and
// closed on a given day carries it in header bytes 1 to 3 (years since 1900,
// month, day), and vxgetf gives it back after the next open.  A file only
// read keeps its date.
TEST(Close, WritesTheClocksDateAndGetfReportsIt) {
    TempDir dir;
    struct Case {
        int year, month, day;
        uint8_t stored_year;
    } cases[] = {{2000, 1, 1, 100}, {1999, 12, 31, 99}, {2024, 2, 29, 124}};
    for (const Case &c : cases) {
        const std::string at = std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
        make_file("Y.DBF", one_field(10), 2);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen("Y.DBF", &h), SUCCESS);
        ASSERT_EQ(vxputr(h, -987, record_data(3, 10).c_str()), SUCCESS);
        {
            FaultPlan plan;
            plan.set_today(c.year, c.month, c.day);
            ASSERT_EQ(vxclose(h), SUCCESS) << at;
        }
        const Bytes b = read_file("Y.DBF");
        EXPECT_EQ(b[1], c.stored_year) << at;
        EXPECT_EQ(b[2], c.month) << at;
        EXPECT_EQ(b[3], c.day) << at;
        EXPECT_EQ(le32(b, 4), 3u) << at;

        {
            FaultPlan plan;
            plan.set_today(2030, 7, 7);  // a later day on which the file is only read
            ASSERT_EQ(vxopen("Y.DBF", &h), SUCCESS) << at;
            int16_t reclen = 0;
            uint8_t month = 0, day = 0, year = 0, nofields = 0;
            vxFIELD fields[1];
            ASSERT_EQ(vxgetf(h, &reclen, &month, &day, &year, &nofields, fields), SUCCESS) << at;
            EXPECT_EQ(year, c.stored_year) << at;
            EXPECT_EQ(month, c.month) << at;
            EXPECT_EQ(day, c.day) << at;
            char rec[10];
            uint8_t st = 0;
            ASSERT_EQ(vxgetr(h, 3, rec, &st), SUCCESS) << at;
            ASSERT_EQ(vxclose(h), SUCCESS) << at;
        }
        EXPECT_EQ(read_file("Y.DBF"), b) << "a file only read keeps its date: " << at;
    }
}

// A new file carries the day it was created.
TEST(Create, StampsTheClocksDate) {
    TempDir dir;
    FaultPlan plan;
    plan.set_today(2000, 1, 1);
    const vxFIELD fs[] = {field("A", 'C', 3)};
    ASSERT_EQ(vxcreat("N.DBF", 1, fs), SUCCESS);
    const Bytes b = read_file("N.DBF");
    EXPECT_EQ(b[1], 100);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3], 1);
}

// A close that meets a failure at every step (the device gone: every call of
// the failing kind fails, and so does the descriptor's close) reports the
// first one: the flush's, not the header update's or the close's.
TEST(Close, TheFirstOfSeveralFailuresStands) {
    TempDir dir;
    struct Case {
        Call kind;
        int16_t status, detail;
    } cases[] = {{Call::write, v_WTFAIL, 1206}, {Call::seek, v_WTFAIL, 1201}};
    for (const Case &c : cases) {
        make_file("F.DBF", one_field(10), 3);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen("F.DBF", &h), SUCCESS);
        // A first flush that succeeds makes the close rewrite the header too.
        ASSERT_EQ(vxputr(h, -987, record_data(4, 10).c_str()), SUCCESS);
        ASSERT_EQ(vxflush(h), SUCCESS);
        ASSERT_EQ(vxputr(h, -987, record_data(5, 10).c_str()), SUCCESS);
        FaultPlan plan;
        plan.fail_from(c.kind, 1);
        plan.fail_from(Call::close, 1);
        _vexaerr = 0;
        EXPECT_EQ(vxclose(h), c.status) << call_name(c.kind);
        EXPECT_EQ(_vexaerr, c.detail) << call_name(c.kind);
        EXPECT_EQ(plan.count(c.kind), 2) << "the header update was tried too: " << call_name(c.kind);
        EXPECT_EQ(plan.count(Call::close), 1);
    }
}

// A process with tens of thousands of files open: descriptors above 65535
// are kept whole by data handles, and every call names the one handed out.
TEST(Open, DescriptorsAboveSixtyFiveThousandAreKeptWhole) {
    TempDir dir;
    make_file("B.DBF", one_field(10), 2);
    {
        FaultPlan plan;
        plan.offset_descriptors(70000);
        vxDATA *h = nullptr;
        ASSERT_EQ(vxopen("B.DBF", &h), SUCCESS);
        ASSERT_EQ(vxputr(h, -987, record_data(3, 10).c_str()), SUCCESS);
        ASSERT_EQ(vxrmvr(h, 1), SUCCESS);
        ASSERT_EQ(vxclose(h), SUCCESS);
        const int handed = plan.calls_of(Call::open).at(0).result;
        EXPECT_GE(handed, 70000);
        // The removal's journal has a descriptor of its own; a removal of a
        // file names none, nor does the look for a journal that is not there.
        const auto creates = plan.calls_of(Call::create);
        ASSERT_EQ(creates.size(), 1u) << "the removal's journal";
        const int journal = creates[0].result;
        EXPECT_GE(journal, 70000);
        for (const CallRecord &c : plan.calls()) {
            if (c.kind == Call::allocate || c.kind == Call::release || c.kind == Call::remove) continue;
            if (c.kind == Call::open && c.result < 0) continue;
            EXPECT_TRUE(c.fd == handed || c.fd == journal) << call_name(c.kind) << " names " << c.fd;
        }
    }
    EXPECT_EQ(stored_records(read_file("B.DBF")), expected_records({2, 3}, 10));
}

}  // namespace
}  // namespace vexa::test
