// Fixtures of the check, reindex, pack and tree tests: a data file of people
// with names, amounts, dates and memos, made through the library, and indexes
// over it built key by key through the library with keys computed here, by
// the test, not by the tool's own key expressions.
#ifndef VEXA_TESTS_TOOL_KEYED_FIXTURE_H
#define VEXA_TESTS_TOOL_KEYED_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "index/ndx_fixture.h"
#include "index/tree_walker.h"
#include "tool/tool_run.h"
#include "vexa.h"

namespace vexa::test::keyed {

// NAME C 12, AMT N 9.2, DAY D, NOTE M: record length 40.
inline const std::vector<FixtureField> kPeople = {
    {"NAME", 'C', 12, 0}, {"AMT", 'N', 9, 2}, {"DAY", 'D', 8, 0}, {"NOTE", 'M', 10, 0}};
constexpr int kNameOffset = 0, kDayOffset = 21, kNoteOffset = 29;

struct Person {
    std::string name;
    std::string amount;
    std::string day;  // YYYYMMDD or empty
    std::string note;
    bool deleted = false;
};

// Person i of n: names in a shuffled order and mixed case, a few blank dates,
// memos on every third (some longer than a block, with code page letters).
inline std::vector<Person> people(int n, int deleted_every = 0) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::vector<Person> out;
    for (int i = 1; i <= n; ++i) {
        Person p;
        const int k = order[static_cast<std::size_t>(i - 1)];
        char name[16];
        std::snprintf(name, sizeof name, "%s%05d", k % 2 ? "smith" : "Jones", k / 3);
        p.name = name;
        p.amount = std::to_string(k % 997 - 300) + "." + std::to_string(k % 10) + "5";
        if (k % 17 != 0) {
            char day[16];
            std::snprintf(day, sizeof day, "%04d%02d%02d", 1950 + k % 60, 1 + k % 12, 1 + k % 28);
            p.day = day;
        }
        if (i % 3 == 0) p.note = "note of " + p.name + (i % 9 == 0 ? std::string(700, 'x') + "\x82\x8A" : "");
        p.deleted = deleted_every > 0 && i % deleted_every == 0;
        out.push_back(p);
    }
    return out;
}

inline void make_people(const std::string &dbf, const std::string &dbt, const std::vector<Person> &ps) {
    std::vector<FixtureRow> rows;
    for (const Person &p : ps) rows.push_back({{p.name, p.amount, p.day, p.note}, p.deleted});
    make_data_file(dbf, kPeople, rows, dbt);
}

// UPPER(NAME), 12 bytes.
inline std::string name_key(const Person &p) {
    std::string key = p.name;
    for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    key.resize(12, ' ');
    return key;
}

// DAY: its Julian day number, 0 for a blank date.
inline std::string day_key(const Person &p) {
    if (p.day.empty()) return key_of(0.0);
    char key[8] = {'D'};
    EXPECT_EQ(vxatokey(p.day.c_str(), key), SUCCESS) << p.day;
    return std::string(key, 8);
}

// AMT as the field holds it, read back by vxatokey.
inline std::string amount_key(const Person &p) {
    char field[10] = {};
    EXPECT_EQ(vxatofld(p.amount.c_str(), 9, 2, field), SUCCESS);
    char key[8] = {'N'};
    EXPECT_EQ(vxatokey(field, key), SUCCESS);
    return std::string(key, 8);
}

// An index built key by key through the library: key(person) for records 1..n.
template <class KeyOf>
void library_index(const std::string &path, const char *expression, char type, int keylen,
                   const std::vector<Person> &ps, KeyOf key) {
    ndx::OpenIndex ix(path, type, keylen, expression);
    for (std::size_t i = 0; i < ps.size(); ++i)
        ASSERT_EQ(ix.add(key(ps[i]), static_cast<int32_t>(i + 1)), SUCCESS) << i;
}

// The entries an index over `ps` must hold, in index order.
template <class KeyOf>
std::vector<KeyEntry> expected_entries(const std::vector<Person> &ps, bool numeric, KeyOf key) {
    IndexModel model(EntryLess{numeric});
    for (std::size_t i = 0; i < ps.size(); ++i) model.insert({key(ps[i]), static_cast<int32_t>(i + 1)});
    return entries_of(model);
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace vexa::test::keyed

#endif
