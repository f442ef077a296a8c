#!/usr/bin/env python3
"""Checks the detail table against the library and the reference page.

Fails (exit 1) when lib/ can set a detail number that has no row in
lib/frame/detail_table.def, when a row names a number lib/ never sets, when
the scanner meets a detail it cannot follow, when a row is malformed or out
of order, when a row's status is not one the library returns with that
number, or when docs/errors.md is not what make_errors_page.py makes of
the table.  Run from anywhere: python3 docs/tools/check_details.py [ROOT]
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import detail_scan  # noqa: E402
import make_errors_page  # noqa: E402

STATUSES = {"SUCCESS", "v_ERROR", "v_NODBF", "v_BADREC", "v_WTFAIL", "v_NONDX", "v_KYLONG", "v_NOKEY",
            "v_MAYBE", "v_ENDKEY", "v_NOSYNC", "v_TOPKEY", "12", "15"}


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    table = root / "lib/frame/detail_table.def"
    rows, bad = detail_scan.read_table(table)
    problems = [f"not a VX_DETAIL row: {b}" for b in bad]
    numbers = [r.number for r in rows]
    for a, b in zip(rows, rows[1:]):
        if b.number <= a.number:
            problems.append(f"{table.name}:{b.line}: {b.number} is not above {a.number} (one row each, in order)")
    for r in rows:
        if r.status not in STATUSES:
            problems.append(f"{table.name}:{r.line}: {r.number} has status {r.status}, not a status of vexa.h")
        if not r.text or not r.routine:
            problems.append(f"{table.name}:{r.line}: {r.number} has an empty routine or text")

    scan = detail_scan.scan(root / "lib")
    for u in scan.unresolved:
        problems.append(f"{u.where}: cannot tell which detail number `{u.expr}` is")
    for n in sorted(set(scan.details) - set(numbers)):
        problems.append(f"{n} can be set ({', '.join(sorted(scan.details[n]))}) but has no row in {table.name}")
    for n in sorted(set(numbers) - set(scan.details)):
        problems.append(f"{table.name} has a row for {n}, which the library never sets")
    value_of = {"12": 12, "15": 15}
    for line in (root / "lib/include/vexa.h").read_text().splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0] == "#define" and parts[1] in STATUSES and parts[2].isdigit():
            value_of[parts[1]] = int(parts[2])
    name_of = {v: k for k, v in value_of.items()}
    for r in rows:
        returned = scan.statuses.get(r.number)
        if returned and value_of.get(r.status) not in returned:
            said = ", ".join(name_of.get(s, str(s)) for s in sorted(returned))
            problems.append(f"{table.name}:{r.line}: {r.number} says {r.status}, but the library returns it with {said}")

    page = root / "docs/errors.md"
    want = make_errors_page.render(rows)
    if not page.exists() or page.read_text() != want:
        problems.append("docs/errors.md is stale: run python3 docs/tools/make_errors_page.py")

    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(rows)} detail numbers: every one the library sets has its row and its status, "
          "and docs/errors.md is current")
    return 0


if __name__ == "__main__":
    sys.exit(main())
