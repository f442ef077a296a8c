#!/usr/bin/env python3
"""Checks that the documentation tells the library's whole story and is up
to date:

1. every detail number the library can set (detail_scan.py reads lib/ for
   them) appears in the comments of lib/include/vexa.h (the detail table
   lib/frame/detail_table.def is held to the same list by its own check);
2. every function declared in vexa.h has a comment, a man page
   docs/man/man3/<function>.3 and a section in docs/reference.md;
3. the generated files (docs/reference.md, docs/man/man3/*.3) are exactly
   what gen_docs.py makes from the header now: regenerate them after
   changing a comment, and no page is left over from a removed function;
4. every man page under docs/man renders with groff without a warning;
5. every link of README.md and docs/*.md to a file or a heading of the tree
   leads somewhere.

    check_docs.py [--source REPO]

Prints each problem and exits with status 1 when there is any.
"""

import argparse
import glob
import os
import re
import pathlib
import shutil
import subprocess
import sys

# Run from the source tree: leave no compiled files in it.
sys.dont_write_bytecode = True

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import detail_scan  # noqa: E402
import gen_docs  # noqa: E402
import vexa_header  # noqa: E402


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def header_comment_numbers(path):
    text = read_text(path)
    comments = " ".join(re.findall(r"/\*(.*?)\*/", text, re.S))
    return {int(n) for n in re.findall(r"(?<![\w.])\d+(?![\w.]\d)", comments)}


def check_details(source, problems):
    scan = detail_scan.scan(pathlib.Path(source) / "lib")
    problems.extend(f"{u.where}: cannot tell which detail number `{u.expr}` is" for u in scan.unresolved)
    if not scan.details:
        problems.append("no detail number found in lib/: the scan is broken")
        return
    documented = header_comment_numbers(os.path.join(source, "lib", "include", "vexa.h"))
    for number, places in sorted(scan.details.items()):
        if number not in documented:
            problems.append(f"detail {number} (set at {', '.join(sorted(places))}) is not documented in "
                            "lib/include/vexa.h")


def check_pages(source, problems):
    header = vexa_header.read_header(os.path.join(source, "lib", "include", "vexa.h"))
    docs = os.path.join(source, "docs")
    reference_path = os.path.join(docs, "reference.md")
    reference = read_text(reference_path) if os.path.exists(reference_path) else ""
    if not header.functions:
        problems.append("no function found in lib/include/vexa.h: the header reader is broken")
    for f in header.functions:
        if f.doc is None:
            problems.append(f"{f.name} has no comment in lib/include/vexa.h")
        if not os.path.exists(os.path.join(docs, "man", "man3", f.name + ".3")):
            problems.append(f"{f.name} has no man page docs/man/man3/{f.name}.3")
        if not re.search(r"^### " + re.escape(f.name) + r"$", reference, re.M):
            problems.append(f"{f.name} has no section in docs/reference.md")

    expected = gen_docs.generate(source)
    for path, contents in sorted(expected.items()):
        target = os.path.join(docs, path)
        if not os.path.exists(target):
            problems.append(f"docs/{path} is missing: run docs/tools/gen_docs.py")
        elif read_text(target) != contents:
            problems.append(f"docs/{path} differs from what the header gives: run docs/tools/gen_docs.py")
    for target in sorted(glob.glob(os.path.join(docs, "man", "man3", "*.3"))):
        rel = os.path.relpath(target, docs)
        if rel not in expected:
            problems.append(f"docs/{rel} is not generated from the header (left over?)")


def check_rendering(source, problems):
    pages = sorted(glob.glob(os.path.join(source, "docs", "man", "man*", "*.[1-9]")))
    if not pages:
        problems.append("no man page under docs/man")
        return
    groff = shutil.which("groff")
    if groff is None:
        problems.append("groff is needed to check that the man pages render (Debian package groff-base)")
        return
    for page in pages:
        run = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", page], capture_output=True, text=True)
        if run.returncode != 0 or run.stderr.strip():
            rel = os.path.relpath(page, source)
            problems.append(f"{rel} does not render cleanly: {run.stderr.strip() or run.returncode}")


def heading_anchors(markdown):
    """The anchors a Markdown renderer gives the headings of a text."""
    anchors = set()
    for line in markdown.splitlines():
        m = re.match(r"^#{1,6}\s+(.*?)\s*$", line)
        if m:
            title = re.sub(r"[`*_]", "", m.group(1)).lower()
            anchors.add(re.sub(r"[^\w\- ]", "", title).strip().replace(" ", "-"))
    return anchors


def check_links(source, problems):
    pages = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    for page in pages:
        if not os.path.exists(page):
            continue
        text = read_text(page)
        # Links inside code are code, not links.
        prose = re.sub(r"```.*?```", "", text, flags=re.S)
        prose = re.sub(r"`[^`]*`", "", prose)
        for target in re.findall(r"\]\(([^)\s]+)\)", prose):
            if re.match(r"^[a-z]+:", target):
                continue  # a link out of the tree
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            rel = os.path.relpath(page, source)
            if not os.path.exists(linked):
                problems.append(f"{rel} links to {target}, which does not exist")
            elif anchor and linked.endswith(".md") and anchor not in heading_anchors(read_text(linked)):
                problems.append(f"{rel} links to {target}, a heading that does not exist")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", default=os.path.normpath(os.path.join(here, "..", "..")))
    args = parser.parse_args()
    problems = []
    check_details(args.source, problems)
    check_pages(args.source, problems)
    check_rendering(args.source, problems)
    check_links(args.source, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} documentation problem(s)")
        return 1
    print("documentation complete and up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main())
