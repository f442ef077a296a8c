// Storing memos: the stored byte stream, the memo field, the next free block,
// and every failure of vxputm.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memo/memo_table.h"
#include "memo_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace {

using namespace vexa::test;
using namespace vexa::test::memo;

class MemoStore : public ::testing::Test {
protected:
    TempDir dir;
    OpenMemo memo;
    SettingsGuard settings;
    void SetUp() override {
        ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
        ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    }
    std::string put(const std::string &text, int16_t expected = SUCCESS) {
        char field[11] = "??????????";
        EXPECT_EQ(vxputm(memo.handle, text.c_str(), field), expected);
        return std::string(field, 10);
    }
};

TEST_F(MemoStore, TheWorkedExample) {
    EXPECT_EQ(put("abc"), field_of(1));
    EXPECT_EQ(field_of(1), "         1");
    Bytes file = read_file("T.DBT");
    ASSERT_EQ(file.size(), 517u);
    EXPECT_EQ(slice(file, 512, 5), (Bytes{'a', 'b', 'c', 0x1A, 0x1A}));
    EXPECT_EQ(memo.handle->nextfree, 2);
    EXPECT_EQ(header_of(file), 2) << "raised by the store itself";
    ASSERT_EQ(memo.close(), SUCCESS);
    file = read_file("T.DBT");
    EXPECT_EQ(header_of(file), 2);
    EXPECT_EQ(file.size(), 517u);
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    char text[5000];
    ASSERT_EQ(vxgetm(memo.handle, field_of(1).c_str(), text), SUCCESS);
    EXPECT_STREQ(text, "abc");
}

TEST_F(MemoStore, AnEmptyTextStoresNothing) {
    FaultPlan plan;
    for (const char *empty : {"", "\x1A", "\x1A" "abc"}) {
        EXPECT_EQ(put(empty), kBlankField) << empty;
    }
    EXPECT_TRUE(plan.calls().empty());
    EXPECT_EQ(memo.handle->nextfree, 1);
    EXPECT_EQ(read_file("T.DBT").size(), 513u);
}

struct StreamCase {
    const char *what;
    std::string text;
    Bytes stream;     // bytes stored at the memo's first block
    int32_t blocks;   // how far the next free block advances
};

std::string xs(std::size_t n) { return std::string(n, 'x'); }

Bytes line_of_x(std::size_t n) { return Bytes(n, 'x'); }

Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kBreak{0x8D, 0x0A};
const Bytes kEnd{0x1A, 0x1A};

// k characters of 'x' without line breaks: a break after every 66.
Bytes wrapped_x(std::size_t k) {
    Bytes out;
    for (std::size_t i = 1; i <= k; ++i) {
        out.push_back('x');
        if (i % 66 == 0) out = out + kBreak;
    }
    return out + kEnd;
}

class StreamCases : public MemoStore, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamCases, StoresTheStreamAndAdvancesByItsBlocks) {
    const StreamCase &c = GetParam();
    EXPECT_EQ(put(c.text), field_of(1));
    const Bytes file = read_file("T.DBT");
    EXPECT_EQ(file.size(), 512 + c.stream.size()) << "the last block is not padded";
    EXPECT_EQ(slice(file, 512, file.size()), c.stream);
    EXPECT_EQ(memo.handle->nextfree, 1 + c.blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Memo, StreamCases,
    ::testing::Values(
        StreamCase{"line_of_66_with_crlf", xs(66) + "\r\n", line_of_x(66) + kBreak + kEnd, 1},
        StreamCase{"line_of_66_alone", xs(66), line_of_x(66) + kBreak + kEnd, 1},
        StreamCase{"line_of_65", xs(65), line_of_x(65) + kEnd, 1},
        StreamCase{"crlf_restarts_the_column", xs(40) + "\r\n" + xs(66),
                   line_of_x(40) + kBreak + line_of_x(66) + kBreak + kEnd, 1},
        StreamCase{"six_hundred", xs(600), wrapped_x(600), 2},
        StreamCase{"stream_of_512", xs(496), wrapped_x(496), 1},
        StreamCase{"stream_of_513", xs(497), wrapped_x(497), 2},
        StreamCase{"stored_break_is_a_break", "a\x8D\nb", Bytes{'a', 0x8D, 0x0A, 'b'} + kEnd, 1},
        StreamCase{"high_bit_lf_too", "a\r\x8A" "b", Bytes{'a', 0x8D, 0x0A, 'b'} + kEnd, 1},
        StreamCase{"lone_cr_and_lf_unchanged", "a\rb\nc", bytes_of("a\rb\nc") + kEnd, 1},
        StreamCase{"high_bytes_unchanged", "\xC1\xFF", Bytes{0xC1, 0xFF} + kEnd, 1},
        StreamCase{"single_end_mark_is_a_character", "a\x1A" "b", Bytes{'a', 0x1A, 'b'} + kEnd, 1},
        StreamCase{"double_end_mark_ends_the_text", "ab\x1A\x1A" "cd", bytes_of("ab") + kEnd, 1}),
    [](const auto &info) { return info.param.what; });

TEST_F(MemoStore, SixHundredCharactersTakeNineBreaksAndTwoBlocks) {
    put(xs(600));
    const Bytes file = read_file("T.DBT");
    ASSERT_EQ(file.size(), 512u + 620u);
    std::vector<std::size_t> breaks;
    for (std::size_t i = 512; i + 1 < file.size(); ++i)
        if (file[i] == 0x8D && file[i + 1] == 0x0A) breaks.push_back(i - 512);
    // After characters 66, 132, ..., 594: each earlier break shifts the next by two.
    ASSERT_EQ(breaks.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(breaks[k], 66 * (k + 1) + 2 * k);
}

TEST_F(MemoStore, TwoMemosNameConsecutiveBlocks) {
    EXPECT_EQ(put(xs(600)), field_of(1));
    EXPECT_EQ(put("second"), field_of(3));
    EXPECT_EQ(put("third"), field_of(4));
    const Bytes file = read_file("T.DBT");
    EXPECT_EQ(slice(file, 3 * 512, 8), stored("second"));
    EXPECT_EQ(file.size(), 4u * 512 + 7);
    ASSERT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(header_of(read_file("T.DBT")), 5);
}

TEST_F(MemoStore, StoresAtMostWhatVxgetmCanDeliverBreaksCounted) {
    // 6000 characters: 4999 stored bytes are 73 lines of 66 with their breaks
    // (4964 bytes) and 35 characters more: 4853 characters taken.
    put(xs(6000));
    const Bytes file = read_file("T.DBT");
    EXPECT_EQ(slice(file, 512, file.size()), wrapped_x(4853));
    EXPECT_EQ(memo.handle->nextfree, 1 + 10);  // 5001 bytes
}

TEST_F(MemoStore, ACrLfGoesInWholeOrNotAtAll) {
    _vexamemolimit = 5;  // 4 stored bytes
    put("ab\r\nxyz");
    EXPECT_EQ(slice(read_file("T.DBT"), 512, 100), bytes_of("ab") + kBreak + kEnd);
    put("abc\r\nxyz");
    EXPECT_EQ(slice(read_file("T.DBT"), 1024, 100), bytes_of("abc") + kEnd);
    put("abcd\r\nxyz");
    EXPECT_EQ(slice(read_file("T.DBT"), 1536, 100), bytes_of("abcd") + kEnd);
}

TEST_F(MemoStore, ALineThatNeedsABreakWithNoRoomForItEndsTheText) {
    _vexamemolimit = 6;  // 5 stored bytes
    _vexamemowidth = 4;
    put("abcdefgh");
    EXPECT_EQ(slice(read_file("T.DBT"), 512, 100), bytes_of("abcd") + kEnd);
    _vexamemowidth = 3;
    put("abcdefgh");
    EXPECT_EQ(slice(read_file("T.DBT"), 1024, 100), bytes_of("abc") + kBreak + kEnd);
}

TEST_F(MemoStore, FollowsTheLineWidthSetting) {
    _vexamemowidth = 3;
    put("abcdefg");
    EXPECT_EQ(slice(read_file("T.DBT"), 512, 100),
              bytes_of("abc") + kBreak + bytes_of("def") + kBreak + bytes_of("g") + kEnd);
    _vexamemowidth = 0;  // no width: nothing is inserted
    put(xs(100));
    EXPECT_EQ(slice(read_file("T.DBT"), 1024, 200), line_of_x(100) + kEnd);
}

// The header write comes last, so no field is handed out before the header
// covers its blocks.
TEST_F(MemoStore, OnePositionedWriteForTheStreamThenTheHeaderAndNoAllocation) {
    FaultPlan plan;
    put(xs(600));
    const auto seeks = plan.calls_of(Call::seek);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(seeks[0].asked, 512);
    EXPECT_TRUE(seeks[0].positioned) << "the memo's stream: one positioned write";
    EXPECT_EQ(seeks[1].asked, 0) << "the header";
    EXPECT_TRUE(seeks[1].positioned) << "one positioned write";
    const auto writes = plan.calls_of(Call::write);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].asked, 620);
    EXPECT_EQ(writes[1].asked, 4);
    EXPECT_EQ(plan.system_calls(), 2);
    ASSERT_GE(plan.calls().size(), 2u);
    const CallRecord &last = plan.calls().back();
    EXPECT_EQ(last.kind, Call::write) << "nothing after the header write";
    EXPECT_EQ(last.asked, 4);
    EXPECT_EQ(plan.count(Call::allocate), 0);
    EXPECT_EQ(plan.count(Call::sync), 0) << "_vexasync is 0";
    EXPECT_EQ(header_of(read_file("T.DBT")), 3);
}

TEST_F(MemoStore, WritesItsWholeStreamAtOnceUnpadded) {
    struct Case {
        std::size_t characters;
        int64_t stream;  // stored length: characters, a break per 66, two end marks
    } cases[] = {{1, 3}, {496, 512}, {497, 513}, {1024, 1024 + 30 + 2}, {4853, 5001}};
    for (const Case &c : cases) {
        const int32_t start = memo.handle->nextfree;
        FaultPlan plan;
        EXPECT_EQ(put(xs(c.characters)), field_of(start)) << c.characters;
        const auto seeks = plan.calls_of(Call::seek);
        ASSERT_EQ(seeks.size(), 2u) << c.characters;
        EXPECT_EQ(seeks[0].asked, int64_t{start} * 512) << c.characters;
        EXPECT_TRUE(seeks[0].positioned) << c.characters;
        const auto writes = plan.calls_of(Call::write);
        ASSERT_EQ(writes.size(), 2u) << c.characters;
        EXPECT_EQ(writes[0].asked, c.stream) << c.characters;
        EXPECT_EQ(writes[1].asked, 4) << "the header last: " << c.characters;
        const int64_t blocks = (c.stream + 511) / 512;
        EXPECT_EQ(plan.count(Call::allocate), 0) << c.characters;
        EXPECT_EQ(plan.count(Call::read), 0) << c.characters;
        EXPECT_EQ(memo.handle->nextfree, start + blocks) << c.characters;
        EXPECT_EQ(header_of(read_file("T.DBT")), start + blocks) << c.characters;
    }
}

// Every limit _vexamemolimit can take: the longest stream fits the library's
// buffer and is written whole.
TEST_F(MemoStore, TheLargestLimitStoresItsWholeStream) {
    _vexamemolimit = INT16_MAX;
    _vexamemowidth = 0;
    put(xs(40000));
    const Bytes file = read_file("T.DBT");
    EXPECT_EQ(slice(file, 512, file.size()), line_of_x(INT16_MAX - 1) + kEnd);
    EXPECT_EQ(memo.handle->nextfree, 1 + 64);  // 32768 bytes
}

TEST_F(MemoStore, RefusesHandlesNotOpen) {
    char field[10];
    vxMEMO *closed = memo.handle;
    ASSERT_EQ(memo.close(), SUCCESS);
    for (vxMEMO *bad : {static_cast<vxMEMO *>(nullptr), closed}) {
        _vexaerr = 0;
        std::memset(field, '?', sizeof field);
        EXPECT_EQ(vxputm(bad, "abc", field), v_ERROR);
        EXPECT_EQ(_vexaerr, 4290);
        EXPECT_EQ(field[0], '?') << "nothing touched";
    }
}

TEST_F(MemoStore, RefusesNullArguments) {
    char field[10];
    EXPECT_EQ(vxputm(memo.handle, nullptr, field), v_ERROR);
    EXPECT_EQ(_vexaerr, 4410);
    EXPECT_EQ(vxputm(memo.handle, "abc", nullptr), v_ERROR);
    EXPECT_EQ(_vexaerr, 4410);
}

// A header below 1 (damaged) gives way to the blocks the file holds: the
// memo goes behind the header block, never over it, and the header is set
// right by the store.
TEST_F(MemoStore, ANextFreeBlockBelowOneGivesWayToTheBlocksHeld) {
    for (int32_t damaged : {0, -1, INT32_MIN}) {
        ASSERT_EQ(memo.close(), SUCCESS);
        write_file("T.DBT", dbt_file(damaged));
        ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
        EXPECT_EQ(put("abc"), field_of(1)) << damaged;
        ASSERT_EQ(memo.close(), SUCCESS);
        const Bytes file = read_file("T.DBT");
        EXPECT_EQ(header_of(file), 2) << damaged;
        EXPECT_EQ(slice(file, 4, 508), Bytes(508, 0)) << "the rest of the header untouched: " << damaged;
        EXPECT_EQ(slice(file, 512, 100), stored("abc")) << damaged;
        ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    }
}

TEST_F(MemoStore, BlocksPastFourGigabytesAreAddressedInSixtyFourBits) {
    // Block 8388608 starts at 2^32: a 32-bit offset would wrap onto the header.
    ASSERT_EQ(memo.close(), SUCCESS);
    write_file("T.DBT", dbt_file(8388608));
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    FaultPlan plan;
    EXPECT_EQ(put("far"), field_of(8388608));
    ASSERT_EQ(plan.calls_of(Call::seek).size(), 2u) << "the memo's and the header's";
    EXPECT_EQ(plan.calls_of(Call::seek)[0].result, int64_t{1} << 32);
    char text[5000];
    ASSERT_EQ(vxgetm(memo.handle, field_of(8388608).c_str(), text), SUCCESS);
    EXPECT_STREQ(text, "far");
    EXPECT_EQ(header_of(read_head("T.DBT", 4)), 8388609) << "raised by the store";
    EXPECT_EQ(std::filesystem::file_size("T.DBT"), (uint64_t{1} << 32) + 5);
    ASSERT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(header_of(read_head("T.DBT", 4)), 8388609);
}

TEST_F(MemoStore, TheNextFreeBlockNeverPassesThirtyOneBits) {
    ASSERT_EQ(memo.close(), SUCCESS);
    write_file("T.DBT", dbt_file(INT32_MAX));
    ASSERT_EQ(memo.open("T.DBT"), SUCCESS);
    EXPECT_EQ(put("abc", v_ERROR), kBlankField);
    EXPECT_EQ(_vexaerr, 4409);
    EXPECT_EQ(memo.handle->nextfree, INT32_MAX);
    ASSERT_EQ(memo.close(), SUCCESS);
    EXPECT_EQ(read_file("T.DBT"), dbt_file(INT32_MAX)) << "nothing written that no field could name";
}

TEST(MemoStoreFaults, EveryFailureOfItsCalls) {
    TempDir dir;
    vxMEMO *handle = nullptr;
    const std::string text = xs(1200);  // three blocks
    sweep_faults(
        [&] {
            if (handle) {
                ASSERT_EQ(vxmclose(handle), SUCCESS);
            }
            ASSERT_EQ(vxmcreat("T.DBT"), SUCCESS);
            ASSERT_EQ(vxmopen("T.DBT", &handle), SUCCESS);
            char field[10];
            ASSERT_EQ(vxputm(handle, "first", field), SUCCESS);
        },
        [&](FaultPlan &plan, const Injection *fault) {
            const std::string what = fault ? fault->describe() : "no fault";
            char field[11] = "??????????";
            _vexaerr = 0;
            const int16_t status = vxputm(handle, text.c_str(), field);
            plan.heal();
            EXPECT_EQ(plan.count(Call::allocate), 0) << what;
            if (!fault) {
                ASSERT_EQ(status, SUCCESS);
                EXPECT_EQ(std::string(field, 10), field_of(2));
                EXPECT_EQ(handle->nextfree, 2 + 3);
                EXPECT_EQ(header_of(read_file("T.DBT")), 2 + 3);
                return;
            }
            EXPECT_EQ(std::string(field, 10), kBlankField) << what;
            EXPECT_EQ(handle->nextfree, 2) << "next free block unchanged: " << what;
            // The memo before is intact, and the header still covers it.
            EXPECT_EQ(slice(read_file("T.DBT"), 512, 7), stored("first")) << what;
            // Calls: the stream's positioned write at block 2 (recorded as seek
            // 1 and write 1), then the header's (seek 2 and write 2).
            const bool header_write = fault->nth == 2;
            if (header_write) {
                // The memo's blocks are in the file but the field is not
                // handed out; the header may be torn, so the handle keeps it
                // for the close or the next store to write.
                EXPECT_EQ(status, v_WTFAIL) << what;
                EXPECT_EQ(_vexaerr, 4411) << what;
                EXPECT_TRUE(handle->headerlag) << what;
            } else if (fault->kind == Call::seek) {
                EXPECT_EQ(status, v_ERROR) << what;
                EXPECT_EQ(_vexaerr, 14403) << what;
                EXPECT_EQ(read_file("T.DBT").size(), 512u + 7) << "nothing written: " << what;
                EXPECT_EQ(header_of(read_file("T.DBT")), 2) << what;
            } else {
                ASSERT_EQ(fault->kind, Call::write) << what;
                EXPECT_EQ(status, v_WTFAIL) << what;
                EXPECT_EQ(_vexaerr, 4407) << what;
                EXPECT_EQ(header_of(read_file("T.DBT")), 2) << "the header never ran ahead: " << what;
            }
            // The next store goes where the failed one was meant to go, and
            // brings the header up to date.
            char again[10];
            ASSERT_EQ(vxputm(handle, "retry", again), SUCCESS) << what;
            EXPECT_EQ(std::string(again, 10), field_of(2)) << what;
            EXPECT_EQ(slice(read_file("T.DBT"), 1024, 7), stored("retry")) << what;
            EXPECT_EQ(header_of(read_file("T.DBT")), 3) << what;
            EXPECT_FALSE(handle->headerlag) << what;
        });
    if (handle) {
        EXPECT_EQ(vxmclose(handle), SUCCESS);
    }
}

// Around the limit, with and without CR LF in the text and with several
// line widths: whatever vxputm stores, vxgetm reads back, and what it reads
// is the start of the text with line breaks only added, every line at most
// the width, cut only where the next character or break would not fit.
struct LimitCase {
    int16_t limit;
    int16_t width;
    std::string text;
    std::string name;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

std::string without_breaks(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::vector<LimitCase> limit_cases() {
    std::vector<LimitCase> all;
    for (const int16_t limit : {int16_t{5000}, int16_t{300}, int16_t{67}, int16_t{8}, int16_t{2}, int16_t{1}}) {
        for (const int16_t width : {int16_t{66}, int16_t{7}, int16_t{1}, int16_t{0}}) {
            const std::string prefix = "limit" + std::to_string(limit) + "_width" + std::to_string(width);
            // One line of every length near the limit, and a line just past
            // the limit once the breaks are counted.
            for (int delta = -3; delta <= 3; ++delta) {
                const int length = limit + delta;
                if (length < 1) continue;
                all.push_back({limit, width, std::string(static_cast<std::size_t>(length), 'x'),
                               prefix + "_line" + std::to_string(length)});
            }
            if (limit == 5000 && width == 66)
                for (const int length : {4853, 4854, 4900})
                    all.push_back({limit, width, std::string(static_cast<std::size_t>(length), 'y'),
                                   prefix + "_line" + std::to_string(length)});
            // Lines of varied lengths joined by CR LF, long enough to reach the
            // limit, the pair landing at every offset from it in turn.
            for (int shift = 0; shift < 4; ++shift) {
                std::string text;
                uint32_t seed = static_cast<uint32_t>(limit * 31 + width * 7 + shift);
                while (text.size() < static_cast<std::size_t>(limit) + 10) {
                    seed = seed * 1103515245u + 12345u;
                    const std::size_t line = (seed >> 16) % (2 * static_cast<std::size_t>(width) + 3);
                    text += std::string(line, static_cast<char>('a' + text.size() % 26)) + "\r\n";
                }
                all.push_back({limit, width, text.substr(static_cast<std::size_t>(shift)),
                               prefix + "_crlf" + std::to_string(shift)});
            }
            // A CR LF just at the limit.
            if (limit >= 3)
                for (int at = limit - 3; at <= limit; ++at)
                    all.push_back({limit, width, std::string(static_cast<std::size_t>(at), 'z') + "\r\nrest",
                                   prefix + "_pairat" + std::to_string(at)});
        }
    }
    return all;
}

class MemoLimit : public MemoStore, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MemoLimit, EveryStoredMemoReadsBack) {
    const LimitCase &c = GetParam();
    _vexamemolimit = c.limit;
    _vexamemowidth = c.width;
    const std::string field = put(c.text);
    ASSERT_NE(field, kBlankField);
    std::vector<char> area(static_cast<std::size_t>(c.limit), '?');
    ASSERT_EQ(vxgetm(memo.handle, field.c_str(), area.data()), SUCCESS) << _vexaerr;
    const std::string back(area.data());
    EXPECT_LT(back.size(), static_cast<std::size_t>(c.limit));

    // Only breaks are added: without them, what came back starts the text.
    const std::string bare = without_breaks(back);
    const std::string text = without_breaks(c.text);
    ASSERT_LE(bare.size(), text.size());
    EXPECT_EQ(bare, text.substr(0, bare.size()));
    // The text's own breaks are all there, in order.
    std::size_t own = 0, got = 0;
    for (std::size_t i = 0, taken = 0; i + 1 < c.text.size() && taken < bare.size(); ++i) {
        if (c.text[i] == '\r' && c.text[i + 1] == '\n') {
            ++own;
            ++i;
        } else {
            ++taken;
        }
    }
    for (std::size_t i = 0; i + 1 < back.size(); ++i)
        if (back[i] == '\r' && back[i + 1] == '\n') ++got;
    EXPECT_GE(got, own);
    // No line is longer than the width.
    if (c.width > 0) {
        std::size_t column = 0;
        for (std::size_t i = 0; i < back.size(); ++i) {
            if (back[i] == '\r' && i + 1 < back.size() && back[i + 1] == '\n') {
                column = 0;
                ++i;
            } else {
                ASSERT_LT(column++, static_cast<std::size_t>(c.width)) << "line too long at " << i;
            }
        }
    }
    // Cut only where the next unit (a character, with the break it may need,
    // or a CR LF) would not fit: at most 3 bytes short of the room.
    if (bare.size() < text.size()) {
        EXPECT_GE(back.size() + 3, static_cast<std::size_t>(c.limit - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, MemoLimit, ::testing::ValuesIn(limit_cases()),
                         [](const auto &info) { return info.param.name; });

// The stored stream worked out one byte at a time, from the rules alone: a
// text that starts with an end mark is empty; the text ends at a NUL, at two
// end marks, or where the budget of limit - 1
// stored bytes runs out; a CR LF (high bits ignored) is stored as 0x8D 0x0A
// whole or not at all; after `width` characters of a line a break is
// inserted unless one follows; two end marks close the stream.
Bytes stream_by_the_rules(const std::string &text, int limit, int width) {
    const int budget = std::max(limit - 1, 0);
    Bytes out;
    int stored = 0, column = 0;
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(i < text.size() ? text[i] : '\0'); };
    const auto break_at = [&](std::size_t i) { return (byte(i) & 0x7F) == 0x0D && (byte(i + 1) & 0x7F) == 0x0A; };
    if (byte(0) == 0x1A) return {0x1A, 0x1A};
    for (std::size_t i = 0;;) {
        if (byte(i) == 0 || (byte(i) == 0x1A && byte(i + 1) == 0x1A) || stored >= budget) break;
        if (break_at(i)) {
            if (budget - stored < 2) break;
            out.insert(out.end(), {0x8D, 0x0A});
            i += 2;
            stored += 2;
            column = 0;
            continue;
        }
        out.push_back(byte(i++));
        ++stored;
        if (width > 0 && ++column >= width) {
            if (!break_at(i)) {
                if (budget - stored < 2) break;
                out.insert(out.end(), {0x8D, 0x0A});
                stored += 2;
            }
            column = 0;
        }
    }
    out.insert(out.end(), {0x1A, 0x1A});
    return out;
}

// Seeded texts of ordinary characters with the bytes that end a run of them
// (end marks alone and paired, CR with and without its high bit, with and
// without its LF) put at every distance from one another, so that each falls
// at every place of the scanner's pieces.
TEST_F(MemoStore, EveryByteThatEndsARunIsFoundWhereverItStands) {
    std::mt19937 rng(77);
    const std::vector<std::string> stops{"\x1A", "\x1A\x1A", "\r\n", "\x8D\n", "\r", "\x8D", "\n"};
    for (int round = 0; round < 300; ++round) {
        const int width = std::vector<int>{0, 1, 7, 16, 66, 200}[static_cast<std::size_t>(round % 6)];
        _vexamemolimit = static_cast<int16_t>(std::vector<int>{5000, 300, 41}[static_cast<std::size_t>(round / 6 % 3)]);
        _vexamemowidth = static_cast<int16_t>(width);
        std::string text;
        const std::size_t length = 1 + rng() % 400;
        while (text.size() < length) {
            const std::size_t gap = rng() % 40;
            for (std::size_t k = 0; k < gap; ++k) text += static_cast<char>(rng() % 2 ? 'a' + rng() % 26 : 0x80 + rng() % 0x7F);
            text += stops[rng() % stops.size()];
        }
        // Bytes with the high bit set other than 0x8D are ordinary too.
        for (char &c : text)
            if (c == '\0') c = 'z';
        const Bytes expected = stream_by_the_rules(text, _vexamemolimit, width);
        char field[10];
        const int32_t start = memo.handle->nextfree;
        ASSERT_EQ(vxputm(memo.handle, text.c_str(), field), SUCCESS) << round;
        if (expected.size() == 2) continue;  // an empty text stores nothing
        const Bytes file = read_file("T.DBT");
        ASSERT_EQ(slice(file, static_cast<std::size_t>(start) * 512, expected.size()), expected) << "round " << round;
    }
}

}  // namespace
