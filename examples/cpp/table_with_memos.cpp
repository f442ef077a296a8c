// A small table of books with an index on the title and a memo per book:
// build the three files, close them, open them again and read the books back
// in title order, each with its memo.  The same job as c/table_with_memos.c,
// through vexa.hpp: no buffers to size, no statuses to test, files that
// close themselves.
//
// Build:  c++ -std=c++20 table_with_memos.cpp $(pkg-config --cflags --libs vexa)
// Run:    ./a.out            (writes BOOKS.DBF, BOOKS.NDX and BOOKS.DBT here)
#include <chrono>
#include <cstdio>
#include <exception>

#include <vexa.hpp>

using namespace std::chrono;

namespace {

struct Book {
    const char *title, *author, *year, *price;
    year_month_day added;
    bool in_stock;
    const char *notes;
};

const Book books[] = {
    {"Middlemarch", "George Eliot", "1871", "12.5", 2024y / January / 5, true,
     "Eight books in one: a town, a marriage, a doctor."},
    {"Dune", "Frank Herbert", "1965", "9.99", 2024y / February / 12, false, "Desert planet; spice."},
    {"Emma", "Jane Austen", "1815", "7", 2023y / November / 30, true, "A matchmaker who misjudges."},
    {"Beloved", "Toni Morrison", "1987", "14.25", 2024y / March / 1, true, "Cincinnati, 1873."},
};

void build() {
    vexa::DataFile data = vexa::DataFile::create(
        "BOOKS.DBF", {vexa::Field::text("TITLE", 24), vexa::Field::text("AUTHOR", 20), vexa::Field::number("YEAR", 4),
                      vexa::Field::number("PRICE", 7, 2), vexa::Field::date("ADDED"), vexa::Field::logical("INSTOCK"),
                      vexa::Field::memo("NOTES")});
    // The key is the whole title field: index.key() pads a title to 24 bytes.
    vexa::IndexFile index = vexa::IndexFile::create("BOOKS.NDX", "TITLE", vexa::KeyType::text, 24);
    vexa::MemoFile memos = vexa::MemoFile::create("BOOKS.DBT");

    for (const Book &b : books) {
        vexa::Record r = data.blank();
        r.set_text("TITLE", b.title).set_text("AUTHOR", b.author);
        r.set_number("YEAR", b.year).set_number("PRICE", b.price);  // the library's own number conversion
        r.set_date("ADDED", b.added).set_logical("INSTOCK", b.in_stock);
        r.set_memo("NOTES", memos, b.notes);  // the memo goes to BOOKS.DBT, its block number into the field
        data.store(index, index.key(b.title), r);  // appends the record and adds its key
    }
    // Closing writes what is still buffered; close() says when that fails,
    // where a destructor could only stay silent.
    memos.close();
    index.close();
    data.close();
}

void read_back() {
    vexa::DataFile data = vexa::DataFile::open("BOOKS.DBF");
    vexa::IndexFile index = vexa::IndexFile::open("BOOKS.NDX");
    vexa::MemoFile memos = vexa::MemoFile::open("BOOKS.DBT");

    std::printf("%d books, in title order:\n", static_cast<int>(data.size()));
    for (const vexa::Entry &entry : index) {
        const vexa::Record r = data.read(entry.recno);
        const year_month_day added = r.date("ADDED").value();
        std::printf("\n");
        std::printf("  %-7s %s\n", "title", r.text("TITLE").c_str());
        std::printf("  %-7s %s\n", "author", r.text("AUTHOR").c_str());
        std::printf("  %-7s %s\n", "year", r.number_text("YEAR").value_or("").c_str());
        std::printf("  %-7s %s\n", "price", r.number_text("PRICE").value_or("").c_str());
        std::printf("  %-7s %04d-%02u-%02u\n", "added", static_cast<int>(added.year()),
                    static_cast<unsigned>(added.month()), static_cast<unsigned>(added.day()));
        std::printf("  %-7s %s\n", "stock", r.logical("INSTOCK").value_or(false) ? "yes" : "no");
        std::printf("  %-7s %s\n", "notes", r.memo("NOTES", memos).c_str());
    }
}

}  // namespace

int main() {
    try {
        build();
        read_back();
        return 0;
    } catch (const vexa::Error &e) {
        std::fprintf(stderr, "failed: %s (status %d, detail %d)\n", e.what(), e.status(), e.detail());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
    }
    return 1;
}
