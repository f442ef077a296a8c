#!/usr/bin/env python3
"""The documentation check finds what it promises to find.  Each case builds a
small source tree (a header, a library file or two) in a scratch directory and
runs the check's parts on it."""

import os
import pathlib
import shutil
import sys

# Run from the source tree: leave no compiled files in it.
sys.dont_write_bytecode = True
import tempfile
import textwrap
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "tools")
sys.path.insert(0, os.path.normpath(TOOLS))
import check_docs  # noqa: E402
import detail_scan  # noqa: E402
import gen_docs  # noqa: E402
from check_docs import read_text  # noqa: E402

HEADER = """\
/*
 * vexa - a test library
 *
 * What holds for all.
 *
 * Threads:
 * One at a time.
 */
#ifndef VEXA_H
#define VEXA_H
#define SUCCESS 0 /* done */
#define v_ERROR 1 /* failed */
typedef struct vxFIELD { char name[11]; } vxFIELD;
typedef struct vxDATA vxDATA;
typedef struct vxINDEX vxINDEX;
typedef struct vxMEMO vxMEMO;

/* Data files. */

/*
 * vxone - do the first thing
 *
 * Does it.
 *
 * Arguments:
 *   name      in: a file name.
 *
 * Returns:
 *   SUCCESS   done.
 *   v_ERROR   101 no name; 102 too short; DOCUMENTED.
 */
int vxone(const char *name);

/*
 * vxtwo - do the second thing
 *
 * Returns:
 *   v_ERROR   201 always.
 */
int vxtwo(void);
#endif
"""

LIBRARY = """\
#include "frame/frame.h"
namespace {
constexpr int16_t kTooShort = 102;
// A helper that hands its detail on: its callers give the numbers.
int16_t refuse(int fd, int16_t status, int16_t detail) {
    (void)fd;
    return fail(status, detail);
}
int16_t check_text(const char *text) {
    auto at = [text](int i) { return text[i]; };
    if (at(0) == 0) return kLetter;
    return 0;
}
enum : int16_t { kLetter = 201 };
}
int vxone(const char *name) {
    if (name == nullptr) return fail(v_ERROR, 101);
    if (name[0] == 0) return refuse(3, v_ERROR, kTooShort);
    return SUCCESS;
}
int vxtwo(void) {
    if (const int16_t refused = check_text("x"); refused != 0) return vexa::fail(v_ERROR, refused);
    return SUCCESS;
}
"""


# The failure helpers as the library has them: the scan starts from them.
FRAME = """\
inline int16_t fail(int16_t status, int16_t detail) {
    _vexaerr = detail;
    return status;
}
inline int16_t fail_after(int16_t earlier, int16_t status, int16_t detail) {
    return earlier != SUCCESS ? earlier : fail(status, detail);
}
"""


class Tree:
    """A scratch source tree: lib/include/vexa.h, the failure helper and
    files under lib/."""

    def __init__(self, header=HEADER, files=None):
        self.root = tempfile.mkdtemp(prefix="docs_check_")
        self.write("lib/include/vexa.h", header)
        self.write("lib/frame/frame.h", FRAME)
        for path, text in (files if files is not None else {"lib/one/one.cpp": LIBRARY}).items():
            self.write(path, text)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def generate(self):
        for path, contents in gen_docs.generate(self.root).items():
            self.write(os.path.join("docs", path), contents)

    def problems(self, *parts):
        found = []
        for part in parts:
            part(self.root, found)
        return found

    def remove(self):
        shutil.rmtree(self.root)


class DetailScan(unittest.TestCase):
    def scan(self, body, extra=None):
        files = {"lib/a/a.cpp": body}
        files.update(extra or {})
        tree = Tree(files=files)
        try:
            found = detail_scan.scan(pathlib.Path(tree.root) / "lib")
        finally:
            tree.remove()
        return sorted(found.details), [f"{u.where}: {u.expr}" for u in found.unresolved]

    def test_reads_every_form_a_detail_is_given_in(self):
        cases = [
            ("int f() { return fail(v_ERROR, 101); }", [101]),
            ("int f(int a) { return fail_after(a, v_ERROR, 303); }", [303]),
            ("constexpr int16_t kX = 390;\nint f() { return fail(v_ERROR, kX); }", [390]),
            ("int f(bool a) { return fail(v_ERROR, a ? 1211 : 1215); }", [1211, 1215]),
            ("int f(bool a) { return fail(v_ERROR, static_cast<int16_t>(a ? 402 : 403)); }", [402, 403]),
            ("int f(bool forward) { const int16_t end_detail = forward ? 2010 : 1810;\n"
             " return fail(v_ERROR, static_cast<int16_t>(end_detail + 1)); }", [1811, 2011]),
            ("int g(int fd, int16_t status, int16_t detail) { return fail(status, detail); }\n"
             "int f() { return g(1, v_ERROR, 203); }", [203]),
            ("int g(int a, int16_t seek_detail, int16_t short_detail) { return fail(v_ERROR, a ? seek_detail : short_detail); }\n"
             "int f() { return g(1, 2501, 2503); }", [2501, 2503]),
            ("void f() { _vexaerr = 1590; }", [1590]),
            ("int16_t _vexaerr = 0;", []),
            ("namespace vexa { int f() { return vexa::fail(v_ERROR, 4001); } }", [4001]),
            ("int f(bool a) { return a && fail(v_ERROR, 105) != 0; }", [105]),
            # A function that only takes a detail to describe it sets none.
            ("const char *text_of(int16_t status, int16_t detail);\n"
             "const char *text_of(int16_t status, int16_t detail) { return status && detail ? \"x\" : \"y\"; }",
             []),
            # A member its constructor sets from a parameter: what each object is made with.
            ("template <typename E> class Table {\npublic:\n"
             "    explicit Table(int16_t bad) : bad_(bad) {}\n"
             "    E *validate(E *h) { if (h == nullptr) (void)fail(v_ERROR, bad_); return h; }\n"
             "private:\n    int16_t bad_;\n};\n"
             "constexpr int16_t kBad = 390;\nstatic Table<int> data_files(kBad);\n"
             "static Table<char> index_files(1590);\n", [390, 1590]),
        ]
        for body, expected in cases:
            with self.subTest(body=body):
                numbers, problems = self.scan(body)
                self.assertEqual(problems, [])
                self.assertEqual(numbers, expected)

    def test_a_constant_is_taken_from_the_file_that_uses_it(self):
        # Two constants of one name in different files: each call gets its own.
        numbers, problems = self.scan(
            "enum : int16_t { kWidth = 10851 };\nint f() { return fail(v_ERROR, kWidth); }",
            {"lib/b/format.h": "inline constexpr int kWidth = 10;\n"})
        self.assertEqual(problems, [])
        self.assertEqual(numbers, [10851])

    def test_a_detail_it_cannot_read_is_reported(self):
        numbers, problems = self.scan("int f(int *t) { return fail(v_ERROR, t[3]); }")
        self.assertEqual(len(problems), 1)
        self.assertIn("t[3]", problems[0])

    def test_an_unknown_name_is_reported(self):
        _, problems = self.scan("int f() { return fail(v_ERROR, kNowhere); }")
        self.assertEqual(len(problems), 1)
        self.assertIn("kNowhere", problems[0])


class Check(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.remove()

    def test_a_complete_tree_passes(self):
        self.tree.generate()
        self.assertEqual(self.tree.problems(check_docs.check_details, check_docs.check_pages,
                                            check_docs.check_rendering), [])

    def test_an_undocumented_detail_is_reported(self):
        self.tree.write("lib/one/two.cpp", "int f() { return fail(v_ERROR, 4999); }\n")
        problems = self.tree.problems(check_docs.check_details)
        self.assertEqual(len(problems), 1)
        self.assertIn("detail 4999", problems[0])
        self.assertIn("lib/one/two.cpp:1", problems[0])

    def test_missing_and_stale_generated_files_are_reported(self):
        problems = self.tree.problems(check_docs.check_pages)
        self.assertTrue(any("vxone has no man page" in p for p in problems))
        self.assertTrue(any("vxtwo has no section in docs/reference.md" in p for p in problems))
        self.tree.generate()
        self.assertEqual(self.tree.problems(check_docs.check_pages), [])
        # A comment changed without regenerating.
        self.tree.write("lib/include/vexa.h", HEADER.replace("Does it.", "Does it well."))
        problems = self.tree.problems(check_docs.check_pages)
        self.assertIn("docs/man/man3/vxone.3 differs from what the header gives: run docs/tools/gen_docs.py",
                      problems)
        self.assertIn("docs/reference.md differs from what the header gives: run docs/tools/gen_docs.py",
                      problems)
        # A page of a function the header no longer declares.
        self.tree.generate()
        self.tree.write("docs/man/man3/vxold.3", ".TH VXOLD 3\n")
        self.assertEqual(self.tree.problems(check_docs.check_pages),
                         ["docs/man/man3/vxold.3 is not generated from the header (left over?)"])

    def test_a_function_without_a_comment_is_reported(self):
        self.tree.write("lib/include/vexa.h", HEADER.replace("#endif", "int vxthree(void);\n#endif"))
        self.tree.generate()
        self.assertEqual(self.tree.problems(check_docs.check_pages),
                         ["vxthree has no comment in lib/include/vexa.h"])

    def test_a_page_that_does_not_render_cleanly_is_reported(self):
        self.tree.generate()
        self.tree.write("docs/man/man1/broken.1", ".TH BROKEN 1\n.SH NAME\nbroken\n.NOSUCHMACRO\n")
        problems = self.tree.problems(check_docs.check_rendering)
        self.assertEqual(len(problems), 1)
        self.assertIn("docs/man/man1/broken.1 does not render cleanly", problems[0])

    def test_links_that_lead_nowhere_are_reported(self):
        self.tree.generate()
        self.tree.write("README.md", "See [the guide](docs/guide.md) and [the reference](docs/reference.md#vxone).\n")
        self.tree.write("docs/guide.md", "# Guide\n\n## Opening files\n\n[Up](#opening-files), "
                        "[out](https://example.org/x), `[code](nowhere.md)`.\n")
        self.assertEqual(self.tree.problems(check_docs.check_links), [])
        self.tree.write("README.md", "See [the guide](docs/gide.md) and [a heading](docs/guide.md#closing).\n")
        self.assertEqual(self.tree.problems(check_docs.check_links),
                         ["README.md links to docs/gide.md, which does not exist",
                          "README.md links to docs/guide.md#closing, a heading that does not exist"])

    def test_generated_pages_carry_the_comment_sections(self):
        self.tree.generate()
        page = read_text(os.path.join(self.tree.root, "docs/man/man3/vxone.3"))
        self.assertIn(".SH NAME\nvxone \\- do the first thing\n", page)
        self.assertIn("int vxone(const char *name);", page)
        self.assertIn(".SH ARGUMENTS\n.TP\n.B name\nin: a file name.\n", page)
        self.assertIn(".SH RETURN VALUE\n", page)
        self.assertIn(".TP\n.B v_ERROR\n101 no name; 102 too short; DOCUMENTED.\n", page)
        reference = read_text(os.path.join(self.tree.root, "docs/reference.md"))
        self.assertIn("### vxone\n", reference)
        self.assertIn("- `v_ERROR`: 101 no name; 102 too short; DOCUMENTED.", reference)
        self.assertIn("The detail table (lib/frame/detail_table.def) is not part of this tree yet", reference)

    def test_the_reference_lists_the_detail_table(self):
        self.tree.write("lib/frame/detail_table.def",
                        '/* rows */\nVX_DETAIL(2707, "index node load", v_ERROR, "The index file holds a damaged node.")\n'
                        'VX_DETAIL(1303, "vxicreat", 12, "No memory for the \\"work\\" block.")\n')
        self.tree.generate()
        reference = read_text(os.path.join(self.tree.root, "docs/reference.md"))
        self.assertIn("| 1303 | vxicreat | 12 | No memory for the \"work\" block. |\n"
                      "| 2707 | index node load | `v_ERROR` | The index file holds a damaged node. |", reference)


if __name__ == "__main__":
    unittest.main(verbosity=2)
