// Prints any data file as CSV: a header line of field names, then one line
// per record that is not marked deleted.  Text fields lose their padding,
// numbers their alignment, dates read YYYY-MM-DD, logical fields T, F or
// empty; memo fields print the memo's text when a memo file is given, else
// its block number.  Values holding a comma, a quote or a line break are
// quoted, with quotes doubled.  The same job as c/dbf_to_csv.c.
//
// Build:  c++ -std=c++20 dbf_to_csv.cpp $(pkg-config --cflags --libs vexa)
// Run:    ./a.out FILE.DBF [FILE.DBT] > file.csv
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <vexa.hpp>

namespace {

void put_value(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        std::fwrite(value.data(), 1, value.size(), stdout);
        return;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    std::fputs(quoted.c_str(), stdout);
}

// The field's bytes without the blanks around them.
std::string_view trimmed(const vexa::Record &r, const vexa::Field &f) {
    std::string_view v = r.bytes().substr(f.offset, static_cast<std::size_t>(f.width));
    const std::size_t first = v.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return v.substr(first, v.find_last_not_of(' ') - first + 1);
}

void put_field(const vexa::Record &r, const vexa::Field &f, vexa::MemoFile *memos) {
    switch (f.type) {
    case vexa::FieldType::date:
        if (const auto day = r.date(f.name)) {
            std::printf("%04d-%02u-%02u", static_cast<int>(day->year()), static_cast<unsigned>(day->month()),
                        static_cast<unsigned>(day->day()));
            return;
        }
        break;  // an empty date, or one written oddly: as it stands
    case vexa::FieldType::logical:
        if (const std::optional<bool> b = r.logical(f.name)) std::fputs(*b ? "T" : "F", stdout);
        return;
    case vexa::FieldType::memo:
        if (memos != nullptr && r.has_memo(f.name)) {
            put_value(r.memo(f.name, *memos));
            return;
        }
        break;
    default:
        break;
    }
    put_value(trimmed(r, f));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE.DBF [FILE.DBT]\n", argv[0]);
        return 2;
    }
    try {
        vexa::DataFile data = vexa::DataFile::open(argv[1]);
        std::optional<vexa::MemoFile> memos;
        if (argc == 3) memos = vexa::MemoFile::open(argv[2]);

        const char *separator = "";
        for (const vexa::Field &f : data.fields()) {
            std::fputs(separator, stdout);
            put_value(f.name);
            separator = ",";
        }
        std::fputs("\n", stdout);
        for (const vexa::Record &r : data.records()) {
            if (r.deleted()) continue;
            separator = "";
            for (const vexa::Field &f : data.fields()) {
                std::fputs(separator, stdout);
                put_field(r, f, memos ? &*memos : nullptr);
                separator = ",";
            }
            std::fputs("\n", stdout);
        }
        return 0;
    } catch (const vexa::Error &e) {
        std::fprintf(stderr, "%s: %s (status %d, detail %d)\n", argv[1], e.what(), e.status(), e.detail());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    }
    return 1;
}
