// Failures through vexa.hpp, and what a program does about each.
//
// A failed library call throws vexa::Error: status() is what a program
// decides on, detail() names the failure point, os_error() is the system's
// errno behind it (0 when there was none), and what() is the sentence for a
// person.  Answers that are not faults (a key that is not there, the end of
// a walk) come back as an empty std::optional instead; mistakes in the
// calling code (a wrong field name, a key of the wrong kind) are
// std::out_of_range and std::invalid_argument.  The failures below are
// provoked on purpose, one each.  The same job as c/failures.c.
//
// Build:  c++ -std=c++20 failures.cpp $(pkg-config --cflags --libs vexa)
// Run:    ./a.out        (writes a few FAIL.* files here and removes them)
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>

#include <vexa.hpp>

namespace {

// What a program does next, by status.
const char *what_to_do(int16_t status) {
    switch (status) {
    case v_BADREC: return "ask for a record between 1 and the file's size";
    case v_NODBF: case v_NONDX: return "the file is not of the kind asked for: refuse it";
    case v_NOSYNC: return "the index is out of step with its data file: rebuild it";
    case v_WTFAIL: return "the disk took less than was written (full?): keep the old copy";
    case v_KYLONG: return "give a key expression of 1 to 449 characters";
    case 12: return "free memory or give up";
    case 15: return "ask for the date again";
    default: return "report it and stop using the file";
    }
}

// Runs one attempt and reports how it ended.
void attempt(const char *what, const std::function<void()> &call) {
    std::printf("%s\n", what);
    try {
        call();
        std::printf("  done\n");
    } catch (const vexa::Error &e) {
        std::printf("  vexa::Error: status %d, detail %d", e.status(), e.detail());
        if (e.os_error() != 0) std::printf(", system: %s", std::strerror(e.os_error()));
        std::printf("\n  what(): %s\n  -> %s\n", e.what(), what_to_do(e.status()));
    } catch (const std::logic_error &e) {
        std::printf("  %s\n  -> a mistake in the program: fix the call\n", e.what());
    }
}

}  // namespace

int main() {
    attempt("open a data file that is not there", [] { (void)vexa::DataFile::open("FAIL-MISSING.DBF"); });
    attempt("create a data file with a field of type 'X'", [] {
        (void)vexa::DataFile::create("FAIL.DBF", {vexa::Field{"NAME", static_cast<vexa::FieldType>('X'), 8}});
    });
    attempt("create an index with an empty key expression",
            [] { (void)vexa::IndexFile::create("FAIL.NDX", "", vexa::KeyType::text, 8); });

    try {
        // An index file (closed again: files are opened exclusively) to open
        // as a data file.
        vexa::IndexFile::create("FAIL.NDX", "NAME", vexa::KeyType::text, 8).close();
        attempt("open an index as a data file", [] { (void)vexa::DataFile::open("FAIL.NDX"); });

        vexa::IndexFile index = vexa::IndexFile::open("FAIL.NDX");
        vexa::DataFile data = vexa::DataFile::create("FAIL.DBF", {vexa::Field::text("NAME", 8),
                                                                  vexa::Field::number("COUNT", 3)});
        vexa::Record r = data.blank();
        r.set_text("NAME", "first");
        data.store(index, index.key("first"), r);

        attempt("open a data file that is already open", [] { (void)vexa::DataFile::open("FAIL.DBF"); });
        attempt("read record 2 of a file of one", [&] { (void)data.read(2); });
        attempt("put 1000 into a numeric field 3 wide", [&] { r.set_number("COUNT", 1000); });
        attempt("use a field that does not exist", [&] { r.set_text("PRICE", "1"); });
        attempt("look up a key of the wrong kind", [&] { (void)index.key(42.0); });
        attempt("look up a key that is not there", [&] {
            if (!data.read(index, index.key("second"))) std::printf("  not found: an answer, not a fault\n");
        });
        attempt("close the data file", [&] { data.close(); });
        attempt("count the records of the closed file", [&] { (void)data.size(); });
    } catch (const std::exception &e) {
        std::fprintf(stderr, "setting up the FAIL files failed: %s\n", e.what());
        return 1;
    }
    std::remove("FAIL.DBF");
    std::remove("FAIL.NDX");
    return 0;
}
