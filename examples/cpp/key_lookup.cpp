// Looks records up through an index, then walks the whole file in key order.
// Each KEY is looked up: for a character index the text is padded to the key
// length (IndexFile::key does that, and never reads past the text); for a
// numeric index it is a number, or a date written YYYY-MM-DD.  A key that is
// not in the index reports the nearest greater one, where the search stopped.
// The same job as c/key_lookup.c.
//
// Build:  c++ -std=c++20 key_lookup.cpp $(pkg-config --cflags --libs vexa)
// Run:    ./a.out FILE.DBF FILE.NDX [KEY...]
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <vexa.hpp>

namespace {

// The record's fields with their padding removed, separated by " | ".
std::string shown(const vexa::Record &r) {
    std::string line;
    const char *separator = "";
    for (const vexa::Field &f : r.fields()) {
        std::string_view v = r.bytes().substr(f.offset, static_cast<std::size_t>(f.width));
        const std::size_t first = v.find_first_not_of(' ');
        v = first == std::string_view::npos ? std::string_view() : v.substr(first, v.find_last_not_of(' ') - first + 1);
        line += separator;
        line += v;
        separator = " | ";
    }
    return line;
}

// The key for `text` that the index's type wants.
vexa::Key key_for(const vexa::IndexFile &index, const std::string &text) {
    if (index.text_keys()) return index.key(text);
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        const int y = std::stoi(text.substr(0, 4));
        const unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
        const unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
        return index.key(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
    }
    return vexa::Key::number_text(text);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE.DBF FILE.NDX [KEY...]\n", argv[0]);
        return 2;
    }
    try {
        vexa::DataFile data = vexa::DataFile::open(argv[1]);
        vexa::IndexFile index = vexa::IndexFile::open(argv[2]);
        std::printf("index on %s (%s keys of %d bytes)\n", index.expression().c_str(),
                    index.text_keys() ? "character" : "numeric", index.key_length());

        for (int i = 3; i < argc; ++i) {
            const std::string text = argv[i];
            std::optional<vexa::Key> key;
            try {
                key = key_for(index, text);
            } catch (const std::exception &e) {
                std::printf("%s: not a key for this index (%s)\n", argv[i], e.what());
                continue;
            }
            if (const std::optional<vexa::Record> found = data.read(index, *key)) {
                std::printf("%s: found%s: %s\n", argv[i], found->deleted() ? " (deleted)" : "", shown(*found).c_str());
            } else if (const std::optional<vexa::Entry> next = index.seek(*key)) {
                std::printf("%s: not found; next: %s\n", argv[i], shown(data.read(next->recno)).c_str());
            } else {
                std::printf("%s: not found, and no key after it\n", argv[i]);
            }
        }

        std::printf("all records in key order:\n");
        int n = 0;
        for (const vexa::Entry &entry : index) {
            const vexa::Record r = data.read(entry.recno);
            std::printf("%2d%c %s\n", ++n, r.deleted() ? '*' : ' ', shown(r).c_str());
        }
        return 0;
    } catch (const vexa::Error &e) {
        // An index entry naming a record the data file lacks arrives here too
        // (status v_NOSYNC, or v_BADREC from DataFile::read): rebuild the index.
        std::fprintf(stderr, "%s (status %d, detail %d)\n", e.what(), e.status(), e.detail());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
