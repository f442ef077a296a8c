"""Reads lib/include/vexa.h into the pieces the documentation is built from.

The header's comments follow one plain layout, so that they read well in the
header itself and can still be turned into man pages and the reference:

    /*
     * name - one-line summary
     *
     * Paragraphs of description.
     *
     * Heading:
     *   tag       item text, continued on lines
     *             indented further
     * Paragraph text under the heading.
     */
    prototype;

A heading is a line of its own, starting at the margin and ending in ':'.  An
item starts with exactly two blanks, its tag, and two or more blanks; lines
indented further continue it.  Other text is paragraphs; a blank line ends one.
"""

import pathlib
import re
from dataclasses import dataclass, field

import detail_scan

HEADING = re.compile(r"^[A-Z][A-Za-z0-9 ,'()/-]{0,40}:$")
ITEM = re.compile(r"^  (\S+)(?:\s{2,}(.*))?$")
CONTINUATION = re.compile(r"^\s{3,}(\S.*)$")
PROTOTYPE = re.compile(r"^\s*((?:const\s+)?[A-Za-z_]\w*\s*\**\s*\b(vx\w+)\s*\([^;{]*\))\s*;", re.S)
EXTERN = re.compile(r"^\s*extern\s+([\w ]+?)\s*\b(_\w+)\s*;")
DEFINE = re.compile(r"^#define\s+(\w+)\s+(\S+)\s*(?:/\*\s*(.*?)\s*\*/)?\s*$", re.M)
COMMENT = re.compile(r"/\*(.*?)\*/", re.S)


@dataclass
class Section:
    heading: str | None
    # Each block is ("p", text) or ("items", [(tag, text), ...]).
    blocks: list = field(default_factory=list)


@dataclass
class Doc:
    name: str
    summary: str
    sections: list


@dataclass
class Function:
    name: str
    prototype: str  # as written in the header, whitespace normalised
    group: str
    doc: Doc | None


@dataclass
class Variable:
    name: str
    ctype: str
    text: str


@dataclass
class Header:
    overview: Doc
    statuses: list  # (name, value, comment)
    macros: list  # (name, value, comment) of the other value macros
    types: str  # the type declarations, as written
    variables: list
    functions: list


def comment_lines(body):
    """The lines of a comment with the ' * ' margin taken off."""
    lines = body.split("\n")
    out = []
    for i, line in enumerate(lines):
        if i == 0:
            line = line.strip()
        else:
            line = re.sub(r"^\s*\* ?", "", line) if re.match(r"^\s*\*", line) else line.strip()
        out.append(line.rstrip())
    while out and not out[0]:
        out.pop(0)
    while out and not out[-1]:
        out.pop()
    return out


def parse_doc(lines, fallback_name):
    name, summary = fallback_name, ""
    first = re.match(r"^(\S+) - (.+)$", lines[0]) if lines else None
    if first:
        name, summary = first.group(1), first.group(2).strip()
        lines = lines[1:]
    sections = [Section(None)]
    paragraph = []
    items = None

    def end_paragraph():
        if paragraph:
            sections[-1].blocks.append(("p", " ".join(paragraph)))
            paragraph.clear()

    for line in lines:
        if not line.strip():
            end_paragraph()
            items = None
            continue
        if HEADING.match(line):
            end_paragraph()
            items = None
            sections.append(Section(line[:-1]))
            continue
        item = ITEM.match(line)
        if item:
            end_paragraph()
            if items is None:
                items = []
                sections[-1].blocks.append(("items", items))
            items.append([item.group(1), item.group(2) or ""])
            continue
        more = CONTINUATION.match(line)
        if more and items:
            items[-1][1] = (items[-1][1] + " " + more.group(1)).strip()
            continue
        items = None
        paragraph.append(line.strip())
    end_paragraph()
    sections = [s for s in sections if s.blocks]
    if not summary:
        # A comment without the "name - summary" line: its first sentence.
        text = next((b[1] for s in sections for b in s.blocks if b[0] == "p"), "")
        summary = re.split(r"(?<=[.:;])\s", text, maxsplit=1)[0].rstrip(".:;")
    return Doc(name, summary, sections)


def normalise_prototype(text):
    text = re.sub(r"\s+", " ", text).strip()
    text = re.sub(r"\s+\(", "(", text)
    text = re.sub(r"\(\s+", "(", text)
    text = re.sub(r"\s+\)", ")", text)
    return text


def read_header(path):
    with open(path, encoding="ascii") as f:
        text = f.read()

    comments = list(COMMENT.finditer(text))
    if not comments:
        raise SystemExit(f"{path}: no comments")
    overview = parse_doc(comment_lines(comments[0].group(1)), "vexa")

    statuses, macros = [], []
    for m in DEFINE.finditer(text):
        name, value, note = m.group(1), m.group(2), m.group(3) or ""
        if name == "VEXA_H":
            continue
        (statuses if re.fullmatch(r"\d+", value) and not name.startswith("VEXA_") else macros).append(
            (name, value, note))

    start = text.find("typedef struct vxFIELD")
    end = text.find("typedef struct vxMEMO vxMEMO;")
    types = text[start:end + len("typedef struct vxMEMO vxMEMO;")] if start >= 0 and end >= 0 else ""

    variables, functions = [], []
    group = ""
    attached = set()
    for c in comments[1:]:
        after = text[c.end():]
        body = comment_lines(c.group(1))
        proto = PROTOTYPE.match(after)
        ext = EXTERN.match(after)
        if proto:
            attached.add(proto.group(2))
            functions.append(Function(proto.group(2), normalise_prototype(proto.group(1)), group,
                                      parse_doc(body, proto.group(2))))
        elif ext:
            variables.append(Variable(ext.group(2), ext.group(1).strip(), " ".join(l.strip() for l in body)))
        elif len(body) == 1 and re.match(r"^\s*\n", after) and not text[:c.start()].endswith("  "):
            # A one-line comment standing alone names the group that follows.
            group = body[0].rstrip(".")
    # Prototypes without a comment of their own are listed too, so that a
    # check can find them.
    for m in re.finditer(r"^((?:const\s+)?[A-Za-z_]\w*\s*\**\s*\b(vx\w+)\s*\([^;{]*\))\s*;", text, re.M):
        if m.group(2) not in attached:
            functions.append(Function(m.group(2), normalise_prototype(m.group(1)), "", None))
    return Header(overview, statuses, macros, types, variables, functions)


def read_detail_table(path):
    """The rows of the detail table as (number, routine, status, text), or
    None when the file is absent."""
    table = pathlib.Path(path)
    if not table.exists():
        return None
    rows, _ = detail_scan.read_table(table)
    unescape = lambda s: re.sub(r"\\(.)", r"\1", s)
    return [(r.number, unescape(r.routine), r.status, unescape(r.text)) for r in rows]
