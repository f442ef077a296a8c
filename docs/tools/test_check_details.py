#!/usr/bin/env python3
"""Shows that check_details.py fails on each kind of drift it exists to catch.

Each case copies lib/, the table and the page to a scratch tree, makes one
change, and expects the check to fail naming it; the untouched copy must pass.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parents[1])
TABLE = "lib/frame/detail_table.def"


def copy_tree(to: pathlib.Path):
    shutil.copytree(ROOT / "lib", to / "lib")
    (to / "docs").mkdir()
    shutil.copy(ROOT / "docs/errors.md", to / "docs/errors.md")


def run(tree: pathlib.Path):
    p = subprocess.run([sys.executable, str(HERE / "check_details.py"), str(tree)], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def append(path: pathlib.Path, text: str):
    path.write_text(path.read_text() + text)


def new_failure_point(tree):
    append(tree / "lib/memo/memo_file.cpp",
           "\nnamespace vexa { int16_t extra_check(int x) { if (x) return fail(v_ERROR, 4499); return 0; } }\n")


def forwarded_number(tree):
    # A number that reaches the failure helper through a helper's parameter.
    append(tree / "lib/data/buffer_flush.cpp",
           "\nnamespace vexa::data { int16_t drop_again(vxDATA &e) { return drop(e, v_ERROR, 1299); } }\n")


def member_number(tree):
    # A number an object is made with, kept in a member, given to the helper.
    append(tree / "lib/memo/memo_file.cpp",
           "\nnamespace vexa { struct Refuser { explicit Refuser(int16_t detail) : detail_(detail) {}"
           " int16_t refuse() const { return fail(v_ERROR, detail_); } int16_t detail_; };"
           " int16_t use() { static Refuser refuser(4498); return refuser.refuse(); } }\n")


def unknown_shape(tree):
    append(tree / "lib/memo/memo_file.cpp",
           "\nnamespace vexa { int16_t odd(const int16_t *t) { return fail(v_ERROR, t[3]); } }\n")


def row_removed(tree):
    path = tree / TABLE
    path.write_text("".join(l for l in path.read_text().splitlines(True) if not l.startswith("VX_DETAIL(2707,")))


def row_never_set(tree):
    append(tree / TABLE, 'VX_DETAIL(14404, "vxputm", v_ERROR, "Never set.")\n')


def malformed_row(tree):
    append(tree / TABLE, 'VX_DETAIL(14500 "vxputm", v_ERROR, "No comma.")\n')


def wrong_status(tree):
    path = tree / TABLE
    path.write_text(path.read_text().replace('VX_DETAIL(2707, "index node load", v_ERROR,',
                                             'VX_DETAIL(2707, "index node load", v_NONDX,'))


def stale_page(tree):
    path = tree / TABLE
    path.write_text(path.read_text().replace("The index file holds a damaged node.", "A damaged node."))


CASES = {
    new_failure_point: "4499 can be set",
    forwarded_number: "1299 can be set",
    member_number: "4498 can be set",
    unknown_shape: "t[3]",
    row_removed: "2707 can be set",
    row_never_set: "row for 14404, which the library never sets",
    malformed_row: "not a VX_DETAIL row",
    wrong_status: "2707 says v_NONDX, but the library returns it with v_ERROR",
    stale_page: "docs/errors.md is stale",
}


def main() -> int:
    bad = 0
    with tempfile.TemporaryDirectory() as scratch:
        base = pathlib.Path(scratch) / "clean"
        copy_tree(base)
        code, out = run(base)
        if code != 0:
            print("the untouched tree does not pass:\n" + out)
            bad += 1
        for change, expect in CASES.items():
            tree = pathlib.Path(scratch) / change.__name__
            copy_tree(tree)
            change(tree)
            code, out = run(tree)
            if code == 0 or expect not in out:
                print(f"{change.__name__}: the check did not fail naming {expect!r} (exit {code}):\n{out}")
                bad += 1
            else:
                print(f"{change.__name__}: caught ({out.splitlines()[0]})")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
