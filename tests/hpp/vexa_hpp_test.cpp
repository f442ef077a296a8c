// The C++ layer: what its handles and its error type promise, records by
// field name and type, keys built for their index, and walks in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>

#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.hpp"

namespace vexa {
namespace {

using test::TempDir;
using namespace std::chrono;

// Checks the handles, records and keys of the C++ layer against real files in a temporary
// directory, and the handles' move-only nature at compile time. Refusals by the library arrive as
// vexa::Error and are caught with thrown(), which hands the error back so that its status, detail
// and system reason can be compared. Mistakes in using the layer itself arrive as standard
// exceptions instead. Data flows from a blank record through its named setters into a file, and
// through keys made by an index into that index, before it is read back by number, by key or in
// key order.
static_assert(!std::is_copy_constructible_v<DataFile> && !std::is_copy_assignable_v<DataFile>);
static_assert(!std::is_copy_constructible_v<IndexFile> && !std::is_copy_assignable_v<IndexFile>);
static_assert(!std::is_copy_constructible_v<MemoFile> && !std::is_copy_assignable_v<MemoFile>);
static_assert(std::is_nothrow_move_constructible_v<DataFile> && std::is_nothrow_move_assignable_v<DataFile>);
static_assert(std::is_nothrow_move_constructible_v<IndexFile> && std::is_nothrow_move_assignable_v<IndexFile>);
static_assert(std::is_nothrow_move_constructible_v<MemoFile> && std::is_nothrow_move_assignable_v<MemoFile>);
static_assert(std::is_base_of_v<std::runtime_error, Error>);

// The fields start at bytes 0, 12, 21, 29 and 30 of a record, 40 bytes in all. The list is at
// namespace scope, so the array behind it lasts as long as the list does.
const std::initializer_list<Field> kPeople = {Field::text("NAME", 12), Field::number("AMOUNT", 9, 2),
                                              Field::date("BORN"), Field::logical("ACTIVE"), Field::memo("NOTES")};

// Runs f, which must throw vexa::Error, and gives the error back.
template <typename F>
Error thrown(F &&f) {
    // Only vexa::Error is caught here; an exception of another type passes through and fails the
    // test that called.
    try {
        f();
    } catch (const Error &e) {
        return e;
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and an error of zeros lets the caller go on.
    ADD_FAILURE() << "no vexa::Error thrown";
    return Error(SUCCESS, 0, 0);
}

TEST(HppError, ARefusedOpenCarriesStatusDetailAndTheSystemsReason) {
    TempDir dir;
    const Error data = thrown([] { (void)DataFile::open("MISSING.DBF"); });
    EXPECT_EQ(data.status(), v_ERROR);
    EXPECT_EQ(data.detail(), 202);
    EXPECT_EQ(data.os_error(), ENOENT);
    // The message is the library's own text, with the system's reason in parentheses after it.
    EXPECT_EQ(std::string(data.what()), std::string(vxstrerror(v_ERROR, 202)) + " (" + std::strerror(ENOENT) + ")");

    // The system's reason is the same for all three kinds of file, but each has its own detail
    // number for a refused open.
    const Error index = thrown([] { (void)IndexFile::open("MISSING.NDX"); });
    EXPECT_EQ(index.status(), v_ERROR);
    EXPECT_EQ(index.detail(), 1402);
    EXPECT_EQ(index.os_error(), ENOENT);
    const Error memo = thrown([] { (void)MemoFile::open("MISSING.DBT"); });
    EXPECT_EQ(memo.detail(), 4102);
    EXPECT_EQ(memo.os_error(), ENOENT);
}

TEST(HppError, AFailureWithoutASystemCallHasNoSystemReason) {
    TempDir dir;
    // A text field of width 0 is refused by the library's own check, so os_error() is 0 and what()
    // has no part in parentheses.
    const Error e = thrown([] { (void)DataFile::create("BAD.DBF", {Field::text("NAME", 0)}); });
    EXPECT_EQ(e.status(), v_ERROR);
    EXPECT_EQ(e.detail(), 105);
    EXPECT_EQ(e.os_error(), 0);
    EXPECT_STREQ(e.what(), vxstrerror(v_ERROR, 105));
}

TEST(HppHandles, TheDestructorClosesAndKeepsWhatWasWritten) {
    TempDir dir;
    {
        // The inner block ends the handle's life before the file is opened again; without it the
        // first open would still be in force.
        DataFile file = DataFile::create("P.DBF", kPeople);
        Record r = file.blank();
        r.set_text("NAME", "Ada");
        EXPECT_EQ(file.append(r), 1);
    }
    // More opens than the table has entries: each handle gave its entry back.
    for (int i = 0; i < 25; ++i) {
        DataFile again = DataFile::open("P.DBF");
        ASSERT_EQ(again.size(), 1);
        EXPECT_EQ(again.read(1).text("NAME"), "Ada");
    }
    // And the exclusive open was released: the C call gets the file too.
    vxDATA *raw = nullptr;
    ASSERT_EQ(vxopen("P.DBF", &raw), SUCCESS);
    EXPECT_EQ(vxclose(raw), SUCCESS);
}

TEST(HppHandles, AMovedFromHandleIsClosedAndRefusesWork) {
    TempDir dir;
    DataFile first = DataFile::create("A.DBF", {Field::text("NAME", 4)});
    DataFile second = std::move(first);
    EXPECT_FALSE(first.is_open());
    EXPECT_FALSE(static_cast<bool>(first));
    ASSERT_TRUE(second.is_open());
    EXPECT_EQ(second.size(), 0);
    // A moved-from handle gives detail 390, the same as vxsize with a null handle in C, so using
    // one is an error that can be caught.
    const Error e = thrown([&] { (void)first.size(); });
    EXPECT_EQ(e.status(), v_ERROR);
    EXPECT_EQ(e.detail(), 390);
    first.close();  // nothing to close: no failure

    // Assigning over an open handle closes the file it held.
    DataFile other = DataFile::create("B.DBF", {Field::text("NAME", 4)});
    second = std::move(other);
    // Opens are exclusive, so getting A.DBF again shows that the assignment let go of it.
    DataFile reopened = DataFile::open("A.DBF");
    EXPECT_TRUE(reopened.is_open());

    IndexFile index = IndexFile::create("A.NDX", "NAME", KeyType::text, 4);
    IndexFile moved_index(std::move(index));
    EXPECT_FALSE(index.is_open());
    // Index and memo handles refuse work after a move as well, each with the detail number of its
    // own family.
    EXPECT_EQ(thrown([&] { index.rewind(); }).detail(), 1590);
    MemoFile memo = MemoFile::create("A.DBT");
    MemoFile moved_memo(std::move(memo));
    EXPECT_EQ(thrown([&] { (void)memo.write("x"); }).detail(), 4290);
}

TEST(HppHandles, CloseReportsAFailureAndTheHandleIsClosedAnyway) {
    TempDir dir;
    DataFile file = DataFile::create("C.DBF", {Field::text("NAME", 4)});
    {
        // The plan lives only in this block, so the calls after it meet no injected failure.
        test::FaultPlan plan;
        plan.fail_nth(test::Call::close, 1, EIO);
        const Error e = thrown([&] { file.close(); });
        EXPECT_EQ(e.detail(), 303);
        EXPECT_EQ(e.os_error(), EIO);
    }
    // The handle gives up its file even when the close fails, so the second close() has nothing to
    // do and the file can be opened again.
    EXPECT_FALSE(file.is_open());
    file.close();
    EXPECT_NO_THROW((void)DataFile::open("C.DBF"));
}

TEST(HppRecords, EveryFieldTypeRoundTripsByName) {
    TempDir dir;
    // The memo file is declared outside the inner block because the records read back later still
    // need it to fetch their text.
    MemoFile memos = MemoFile::create("P.DBT");
    {
        DataFile file = DataFile::create("P.DBF", kPeople);
        // The length is the sum of the field widths, 40; the deletion mark is not counted in it.
        ASSERT_EQ(file.record_length(), 12u + 9 + 8 + 1 + 10);
        Record r = file.blank();
        // Field names are found whatever their case, and each setter returns the record so that
        // calls can be chained.
        r.set_text("name", "Grace").set_number("AMOUNT", 1234.5).set_date("BORN", year{1906} / December / 9);
        r.set_logical("ACTIVE", true).set_memo("NOTES", memos, "Wrote the first compiler.");
        file.append(r);
        Record blank = file.blank();
        blank.set_text("NAME", "Nobody");
        file.append(blank);
    }
    DataFile file = DataFile::open("P.DBF");
    ASSERT_EQ(file.fields().size(), 5u);
    EXPECT_EQ(file.fields()[1].name, "AMOUNT");
    EXPECT_EQ(file.fields()[1].type, FieldType::number);
    EXPECT_EQ(file.fields()[1].decimals, 2);
    const Record r = file.read(1);
    EXPECT_EQ(r.text("NAME"), "Grace");
    // AMOUNT starts at byte 12, after NAME. With two decimals 1234.5 becomes "1234.50", seven
    // characters set to the right of nine, and number_text() gives it without the two leading
    // spaces.
    EXPECT_EQ(r.bytes().substr(12, 9), "  1234.50");
    EXPECT_EQ(r.number("AMOUNT"), 1234.5);
    EXPECT_EQ(r.number_text("AMOUNT"), "1234.50");
    EXPECT_EQ(r.date("BORN"), year{1906} / December / 9);
    EXPECT_EQ(r.logical("ACTIVE"), true);
    EXPECT_TRUE(r.has_memo("NOTES"));
    EXPECT_EQ(r.memo("NOTES", memos), "Wrote the first compiler.");
    EXPECT_FALSE(r.deleted());

    const Record b = file.read(2);
    // Fields never set read as no value, which keeps an empty number apart from 0; an empty memo
    // field gives an empty text and no error.
    EXPECT_EQ(b.number("AMOUNT"), std::nullopt);
    EXPECT_EQ(b.date("BORN"), std::nullopt);
    EXPECT_EQ(b.logical("ACTIVE"), std::nullopt);
    EXPECT_FALSE(b.has_memo("NOTES"));
    EXPECT_EQ(b.memo("NOTES", memos), "");

    file.mark_deleted(2);
    EXPECT_TRUE(file.read(2).deleted());
    int seen = 0;
    // Marking a record deleted does not take it out of the walk, so both names are counted.
    for (const Record &each : file.records()) seen += each.text("NAME").empty() ? 0 : 1;
    EXPECT_EQ(seen, 2);
}

TEST(HppRecords, TheLibrarysRefusalsAndTheCallersMistakesAreTold) {
    TempDir dir;
    DataFile file = DataFile::create("P.DBF", kPeople);
    Record r = file.blank();
    // With two decimals 1e9 needs 13 characters, "1000000000.00", and the field has 9.
    const Error big = thrown([&] { r.set_number("AMOUNT", 1e9); });
    EXPECT_EQ(big.detail(), 10803);
    EXPECT_EQ(thrown([&] { r.set_number("AMOUNT", "12x"); }).detail(), 10806);
    EXPECT_EQ(r.number("AMOUNT"), std::nullopt) << "a refused number leaves the field as it was";
    r.set_number("AMOUNT", "-7.5");
    EXPECT_EQ(r.number("AMOUNT"), -7.5);
    // From here the caller's mistakes come as standard exceptions: an unknown name is
    // out_of_range, while a wrong type, a text of 19 characters for 12, or a day that 2023 lacks
    // is invalid_argument.
    EXPECT_THROW(r.set_text("NOPE", "x"), std::out_of_range);
    EXPECT_THROW((void)r.number("NAME"), std::invalid_argument);
    EXPECT_THROW(r.set_text("NAME", "far too long a name"), std::invalid_argument);
    EXPECT_THROW(r.set_date("BORN", year{2023} / February / 29), std::invalid_argument);
    // Nothing was appended to this file, so record 7 does not exist.
    EXPECT_EQ(thrown([&] { (void)file.read(7); }).status(), v_BADREC);
    char small[4];
    // The buffer's size is checked before the record is looked for: the file is empty, yet the
    // complaint is about 4 bytes where 40 are needed.
    EXPECT_THROW((void)file.read_into(1, small), std::invalid_argument);
    // A record made by hand must cover its fields, so no field reaches past it.
    auto fields = std::make_shared<Fields>(file.fields());
    // Ten bytes cannot hold fields that take 40.
    EXPECT_THROW(Record(fields, std::string(10, ' ')), std::invalid_argument);
    EXPECT_EQ(thrown([] { (void)DataFile::create("NONE.DBF", std::span<const Field>()); }).detail(), 101);
    EXPECT_EQ(thrown([] { (void)IndexFile::create("K.NDX", "NAME", KeyType::text, 0); }).detail(), 1302);
}

TEST(HppKeys, AShortTextKeyIsPaddedAndNeverOverRead) {
    TempDir dir;
    IndexFile index = IndexFile::create("K.NDX", "NAME", KeyType::text, 10);
    EXPECT_EQ(index.key_length(), 10);
    EXPECT_TRUE(index.text_keys());
    EXPECT_EQ(index.expression(), "NAME");
    // Two bytes on the heap with no terminator: the key takes them and pads.
    const std::unique_ptr<char[]> two(new char[2]{'A', 'B'});
    const Key k = index.key(std::string_view(two.get(), 2));
    EXPECT_EQ(k.bytes(), std::string_view("AB        "));
    index.add(k, 7);
    index.add(index.key("ABC"), 8);
    // Padding makes "AB" and "ABC" two different keys of 10 bytes, so each search finds its own
    // entry.
    EXPECT_EQ(index.find(index.key("AB")), 7);
    // The C search with the same padded bytes agrees.
    int32_t recno = 0;
    EXPECT_EQ(vxtkey(index.handle(), "AB        ", &recno), SUCCESS);
    EXPECT_EQ(recno, 7);
    // find() wants the whole padded key to match, so "A" does not find "AB"; seek() below settles
    // for the next key in order, and "AA" leads to "AB".
    EXPECT_EQ(index.find(index.key("A")), std::nullopt);
    const std::optional<Entry> near = index.seek(index.key("AA"));
    ASSERT_TRUE(near);
    EXPECT_EQ(near->key.text(), "AB");
    EXPECT_THROW((void)index.key("ELEVEN CHAR"), std::invalid_argument);
    EXPECT_THROW((void)index.key(3.0), std::invalid_argument);
    // A key can be built without the index, so its length is checked when it is added: 4 bytes do
    // not fit an index of 10.
    EXPECT_THROW(index.add(Key::text("AB", 4), 1), std::invalid_argument);
    // The result tells whether the entry was there, so removing it twice gives false and no error.
    EXPECT_TRUE(index.remove(index.key("AB"), 7));
    EXPECT_FALSE(index.remove(index.key("AB"), 7));
}

TEST(HppKeys, RangeForWalksTextKeysInOrder) {
    TempDir dir;
    IndexFile index = IndexFile::create("W.NDX", "NAME", KeyType::text, 6);
    std::vector<std::string> names;
    // 7919 and 1000 share no factor, so the 300 numbers all differ and no key occurs twice.
    for (int i = 0; i < 300; ++i) names.push_back("K" + std::to_string((i * 7919) % 1000));
    std::mt19937 shuffle(3);
    std::shuffle(names.begin(), names.end(), shuffle);
    // The record number is the name's place plus one, which lets the walk below check each key
    // against the name it was added with.
    for (std::size_t i = 0; i < names.size(); ++i) index.add(index.key(names[i]), static_cast<int32_t>(i + 1));
    std::vector<std::string> walked;
    for (const Entry &e : index) {
        walked.push_back(e.key.text());
        EXPECT_EQ(names[static_cast<std::size_t>(e.recno - 1)], e.key.text());
    }
    std::vector<std::string> sorted = names;
    // Sorting the unpadded names gives the index's order, because the padding space sorts below
    // the digits: "K9" comes before "K91" either way. The order is that of text, so "K10" comes
    // before "K9".
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walked, sorted);
    // A second walk starts again from the first key.
    std::size_t again = 0;
    for (const Entry &e : index) again += e.recno > 0;
    EXPECT_EQ(again, names.size());
    // And back from the end.
    index.to_end();
    // to_end() stands after the last key, so the first step back gives the last key itself.
    std::optional<Entry> last = index.previous();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->key.text(), sorted.back());
}

TEST(HppKeys, NumbersAndDatesAreOrderedByValue) {
    TempDir dir;
    IndexFile numbers = IndexFile::create("N.NDX", "AMOUNT", KeyType::number);
    EXPECT_FALSE(numbers.text_keys());
    EXPECT_EQ(numbers.key_length(), 8);
    const double values[] = {100, -5, 3.25, 0, -250.5};
    for (int i = 0; i < 5; ++i) numbers.add(numbers.key(values[i]), i + 1);
    std::vector<double> walked;
    for (const Entry &e : numbers) walked.push_back(e.key.number());
    EXPECT_EQ(walked, (std::vector<double>{-250.5, -5, 0, 3.25, 100}));
    // A number key made from text equals the one made from the double 3.25, which was added third.
    EXPECT_EQ(numbers.find(Key::number_text("3.25")), 3);
    EXPECT_THROW((void)numbers.key("3"), std::invalid_argument);

    IndexFile dates = IndexFile::create("D.NDX", "BORN", KeyType::date);
    const year_month_day days[] = {year{1999} / December / 31, year{1815} / December / 10, year{2000} / January / 1};
    for (int i = 0; i < 3; ++i) dates.add(dates.key(days[i]), i + 1);
    std::vector<int32_t> order;
    for (const Entry &e : dates) order.push_back(e.recno);
    // The dates were added as records 1 to 3, and 1815 is the earliest, so record 2 comes first,
    // then 1999 as record 1 and 2000 as record 3.
    EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 3}));
    // A date key holds the Julian day number, so dates sort as plain numbers do.
    EXPECT_EQ(Key::date(year{2000} / January / 1).number(), 2451545.0);
    EXPECT_EQ(Key::date(year{1815} / December / 10).date(), year{1815} / December / 10);
}

TEST(HppKeys, RecordsByKeyThroughTheIndex) {
    TempDir dir;
    DataFile file = DataFile::create("S.DBF", {Field::text("CODE", 5), Field::number("QTY", 4)});
    IndexFile index = IndexFile::create("S.NDX", "CODE", KeyType::text, 5);
    for (const char *code : {"PEAR", "APPLE", "FIG"}) {
        Record r = file.blank();
        r.set_text("CODE", code).set_number("QTY", static_cast<double>(std::strlen(code)));
        // One call appends the record and enters its key in the index, so the two cannot drift
        // apart here.
        file.store(index, index.key(code), r);
    }
    EXPECT_EQ(file.size(), 3);
    const std::optional<Record> fig = file.read(index, index.key("FIG"));
    ASSERT_TRUE(fig);
    EXPECT_EQ(fig->number("QTY"), 3);
    // A key that is not in the index gives no record, not an error.
    EXPECT_EQ(file.read(index, index.key("KIWI")), std::nullopt);
    // next() goes on from the index's current position, so the walk must first be set to the
    // start.
    index.rewind();
    std::vector<std::string> codes;
    while (std::optional<Record> r = file.next(index)) codes.push_back(r->text("CODE"));
    EXPECT_EQ(codes, (std::vector<std::string>{"APPLE", "FIG", "PEAR"}));
    // The loop has already met the end once; asking again still gives no record.
    EXPECT_EQ(file.next(index), std::nullopt);
}

}  // namespace
}  // namespace vexa
