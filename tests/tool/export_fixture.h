// The data file most export tests read: every field type, text that needs
// quoting and escaping in every output format, code page 437 letters, blank
// values, a deleted record and memos.
#ifndef VEXA_TESTS_TOOL_EXPORT_FIXTURE_H
#define VEXA_TESTS_TOOL_EXPORT_FIXTURE_H

#include "tool/tool_run.h"

namespace vexa::test {

// PEOPLE.DBF and PEOPLE.DBT in the current directory:
//   NAME C 20 | AMOUNT N 9 2 | COUNT N 5 | BORN D | OK L | NOTE M
//   1 "Ann, "the" 1st"  12.50   42  1990-01-02  T  "line one\r\nline two\ttab \\ back"
//   2 "Grüße ½" (cp437)  -3.00  -7  blank       F  ""          (deleted)
//   3 blank              blank blank blank      ?  blank
//   4 "Zed"               0.25   0  2000-02-29  Y  "x"
inline void make_export_fixture() {
    make_data_file("PEOPLE.DBF",
                   {{"NAME", 'C', 20, 0},
                    {"AMOUNT", 'N', 9, 2},
                    {"COUNT", 'N', 5, 0},
                    {"BORN", 'D', 8, 0},
                    {"OK", 'L', 1, 0},
                    {"NOTE", 'M', 10, 0}},
                   {{{"Ann, \"the\" 1st", "12.5", "42", "19900102", "T", "line one\r\nline two\ttab \\ back"}},
                    {{"Gr\x81\xE1" "e \xAB", "-3", "-7", "", "F", ""}, true},
                    {{"", "", "", "", "?", ""}},
                    {{"Zed", "0.25", "0", "20000229", "Y", "x"}}},
                   "PEOPLE.DBT");
}

}  // namespace vexa::test

#endif
