"""Finds every detail number the library can leave in _vexaerr, by reading lib/.

The library sets _vexaerr in one place (the failure helper) and a few direct
assignments; the numbers reach those places as literals, named constants,
local variables, ternaries, "x + 1" offsets, the results of small functions,
and parameters of helpers that pass a caller's number on (refuse, drop,
read_block ...).  The scanner follows all of those: every `_vexaerr = E` is a
sink, a parameter that reaches a sink makes its function a forwarder, and
every call of a forwarder is resolved in the caller's context.  Anything it
cannot resolve is reported, so a new shape of code fails the check instead
of hiding a number.
"""
from __future__ import annotations

import pathlib
import re
from dataclasses import dataclass, field

CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype"}
HEADER = re.compile(r"(\w+)\s*\(([^;{}()]*(?:\([^;{}()]*\)[^;{}()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?$",
                    re.S)
CONSTANT = re.compile(r"\b(k[A-Z]\w*)\s*=\s*(\d+)\s*[,;}]|^#define\s+(SUCCESS|v_[A-Z]+)\s+(\d+)", re.M)
INT = re.compile(r"^-?\d+$")
IDENT = re.compile(r"^(?:(\w+)::)*(\w+)$")


@dataclass
class Function:
    name: str
    params: list[str]
    body: str
    file: pathlib.Path
    line: int
    start: int = 0  # where the body starts in the file's text


@dataclass
class Unresolved:
    where: str
    expr: str


@dataclass
class Scan:
    details: dict[int, set[str]] = field(default_factory=dict)  # number -> "file:line" of each source
    statuses: dict[int, set[int]] = field(default_factory=dict)  # number -> statuses it is returned with
    unresolved: list[Unresolved] = field(default_factory=list)


def strip_comments(text: str) -> str:
    # Keeps line structure so line numbers stay true; strings are kept whole.
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text: str, at: int, open_c: str, close_c: str) -> int:
    depth = 0
    for j in range(at, len(text)):
        if text[j] == open_c:
            depth += 1
        elif text[j] == close_c:
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def split_args(text: str) -> list[str]:
    args, depth, start = [], 0, 0
    for j, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:j].strip())
            start = j + 1
    last = text[start:].strip()
    if last or args:
        args.append(last)
    return args


def param_name(decl: str) -> str:
    decl = decl.split("=")[0].strip()
    m = re.search(r"(\w+)\s*(?:\[[^\]]*\])?$", decl)
    return m.group(1) if m else ""


def functions_of(path: pathlib.Path, text: str) -> list[Function]:
    found, i = [], 0
    while True:
        j = text.find("{", i)
        if j < 0:
            return found
        # The text since the last statement or block boundary is the header.
        k = max(text.rfind(";", 0, j), text.rfind("}", 0, j), text.rfind("{", 0, j))
        head = text[k + 1:j].strip()
        m = HEADER.search(head)
        if m and m.group(1) not in CONTROL and not head.startswith("namespace"):
            end = matching(text, j, "{", "}")
            params = [param_name(p) for p in split_args(m.group(2)) if p and p != "void"]
            found.append(Function(m.group(1), params, text[j:end + 1], path, text.count("\n", 0, j) + 1, j))
            i = end + 1
        else:
            i = j + 1


def without_lambdas(body: str) -> str:
    # The returns of a lambda are not the returns of the function around it.
    out = body
    for m in re.finditer(r"\[[^\]]*\]\s*\([^)]*\)[^{;]*\{", body):
        end = matching(body, m.end() - 1, "{", "}")
        out = out[:m.end()] + re.sub(r"[^\n]", " ", out[m.end():end]) + out[end:]
    return out


class Library:
    def __init__(self, lib: pathlib.Path):
        self.lib = lib
        self.functions: list[Function] = []
        self.texts: dict[pathlib.Path, str] = {}
        self.constants: list[tuple[pathlib.Path, str, int]] = []
        for path in sorted(lib.rglob("*")):
            if path.suffix not in (".cpp", ".h", ".hpp"):
                continue
            text = strip_comments(path.read_text())
            self.texts[path] = text
            self.functions += functions_of(path, text)
            self.constants += [(path, m.group(1) or m.group(3), int(m.group(2) or m.group(4)))
                               for m in CONSTANT.finditer(text)]
        self.scan = Scan()
        self.forwarding: dict[tuple[int, int], set[int] | None] = {}

    def where(self, f: Function, offset: int) -> str:
        return f"{f.file.relative_to(self.lib.parent)}:{f.line + f.body.count(chr(10), 0, offset)}"

    def constant(self, f: Function, qualifier: str | None, name: str) -> int | None:
        rows = [c for c in self.constants if c[1] == name]
        if qualifier:
            rows = [c for c in rows if c[0].parent.name == qualifier] or rows
        for scope in (lambda p: p == f.file, lambda p: p.parent == f.file.parent, lambda p: True):
            values = {v for p, _, v in rows if scope(p)}
            if len(values) == 1:
                return values.pop()
        return None

    def calls_of(self, name: str, arity: int, origin: Function):
        # A function of an anonymous namespace or a static one is called only
        # in its own file; the others anywhere.  Same name in the caller's own
        # file wins over a same-named function elsewhere.
        for g in self.functions:
            if g.file != origin.file and any(h.name == name and h.file == g.file for h in self.functions):
                continue
            for m in re.finditer(r"(?<![\w.>])(?:\w+::)*" + name + r"\s*\(", g.body):
                open_at = m.end() - 1
                args = split_args(g.body[open_at + 1:matching(g.body, open_at, "(", ")")])
                if len(args) == arity:
                    yield g, m.start(), args

    def evaluate(self, f: Function, at: int, expr: str, depth: int = 0) -> set:
        """Values of expr in f at body offset at: ints and ("param", i, offset)."""
        expr = expr.strip()
        if depth > 20:
            return self.unresolved(f, at, expr)
        while True:
            m = re.fullmatch(r"static_cast<[^>]*>\s*\((.*)\)", expr, re.S)
            if m:
                expr = m.group(1).strip()
            elif expr.startswith("(") and matching(expr, 0, "(", ")") == len(expr) - 1:
                expr = expr[1:-1].strip()
            else:
                break
        if INT.match(expr):
            return {int(expr)}
        # c ? a : b at the top level.
        depth_p, q = 0, -1
        for j, c in enumerate(expr):
            depth_p += c in "([{"
            depth_p -= c in ")]}"
            if c == "?" and depth_p == 0:
                q = j
                break
        if q >= 0:
            rest, depth_p = expr[q + 1:], 0
            for j, c in enumerate(rest):
                depth_p += c in "([{?"
                depth_p -= c in ")]}"
                if c == ":" and depth_p == 0 and rest[j:j + 2] != "::" and rest[j - 1:j + 1] != "::":
                    return (self.evaluate(f, at, rest[:j], depth + 1) |
                            self.evaluate(f, at, rest[j + 1:], depth + 1))
                if c == ":" and rest[j:j + 2] != "::" and rest[j - 1:j + 1] != "::":
                    depth_p -= 1
        m = re.fullmatch(r"(.+?)\s*([+-])\s*(\d+)", expr, re.S)
        if m:
            shift = int(m.group(3)) * (1 if m.group(2) == "+" else -1)
            return {v + shift if isinstance(v, int) else (v[0], v[1], v[2] + shift)
                    for v in self.evaluate(f, at, m.group(1), depth + 1)}
        m = IDENT.match(expr)
        if m:
            name = m.group(2)
            qualifier = m.group(1)
            if qualifier is None and name in f.params:
                return {("param", f.params.index(name), 0)}
            if qualifier is None:
                local = None
                for d in re.finditer(r"\b" + name + r"\s*=\s*([^;=][^;]*);", f.body[:at]):
                    local = d
                if local is None:
                    # An if-with-initialiser defines the name in the condition.
                    for d in re.finditer(r"\b" + name + r"\s*=\s*([^;]+);", f.body[:at]):
                        local = d
                if local is not None:
                    return self.evaluate(f, local.start(1), local.group(1), depth + 1)
            value = self.constant(f, qualifier, name)
            if value is not None:
                return {value}
            if qualifier is None and name.endswith("_"):
                values = self.member(name, depth)
                if values:
                    return values
            return self.unresolved(f, at, expr)
        m = re.fullmatch(r"(?:\w+::)*(\w+)\s*\((.*)\)", expr, re.S)
        if m:
            values = set()
            arity = len(split_args(m.group(2)))
            targets = [g for g in self.functions if g.name == m.group(1) and len(g.params) == arity]
            local = [g for g in targets if g.file == f.file]
            for g in local or targets:
                for r in re.finditer(r"\breturn\s+([^;]+);", without_lambdas(g.body)):
                    values |= {v for v in self.evaluate(g, r.start(1), r.group(1), depth + 1)
                               if isinstance(v, int) and v != 0}
            if values:
                return values
        return self.unresolved(f, at, expr)

    def context(self, path: pathlib.Path, offset: int) -> Function:
        """The function whose body holds offset, or the file itself."""
        for g in self.functions:
            if g.file == path and g.start <= offset < g.start + len(g.body):
                return g
        return Function("", [], self.texts[path], path, 1, 0)

    def member(self, name: str, depth: int) -> set:
        """A data member set from a constructor's parameter (`name_(param)` in
        its initialiser list): the values that parameter takes wherever an
        object of the class is made (`Class<...> object(args);`)."""
        values = set()
        init = re.compile(r"\b(\w+)\s*\(([^()]*)\)\s*:[^{;]*?\b" + name + r"\s*[({]\s*(\w+)\s*[)}]")
        for path, text in self.texts.items():
            for m in init.finditer(text):
                cls, params = m.group(1), [param_name(p) for p in split_args(m.group(2)) if p]
                if m.group(3) not in params:
                    continue
                index = params.index(m.group(3))
                made = re.compile(r"\b" + cls + r"\s*(?:<[^<>;]*>)?\s+\w+\s*[({]([^;]*?)[)}]\s*;")
                for q, other in self.texts.items():
                    for d in made.finditer(other):
                        args = split_args(d.group(1))
                        if len(args) != len(params):
                            continue
                        g = self.context(q, d.start())
                        at = d.start(1) - g.start if g.name else d.start(1)
                        values |= {v for v in self.evaluate(g, at, args[index], depth + 1) if isinstance(v, int)}
        return values

    def unresolved(self, f: Function, at: int, expr: str) -> set:
        self.scan.unresolved.append(Unresolved(self.where(f, at), expr))
        return set()

    def record(self, f: Function, at: int, values: set, statuses):
        """Notes the detail numbers in values; statuses is the set of status
        values that go with them, ("param", i) when f's caller gives it, or
        None when it cannot be told."""
        for v in values:
            if isinstance(v, int):
                self.scan.details.setdefault(v, set()).add(self.where(f, at))
                if isinstance(statuses, set):
                    self.scan.statuses.setdefault(v, set()).update(statuses)
            else:
                self.forward(f, v[1], v[2], statuses)

    def forward(self, f: Function, index: int, shift: int, statuses):
        key = (id(f), index, shift, statuses if not isinstance(statuses, set) else tuple(sorted(statuses)))
        if key in self.forwarding:
            return
        self.forwarding[key] = None
        for g, at, args in self.calls_of(f.name, len(f.params), f):
            values = {v + shift if isinstance(v, int) else (v[0], v[1], v[2] + shift)
                      for v in self.evaluate(g, at, args[index])}
            if isinstance(statuses, tuple):
                given = self.evaluate(g, at, args[statuses[1]])
                numbers = {s for s in given if isinstance(s, int)}
                params = {s for s in given if not isinstance(s, int)}
                if numbers:
                    self.record(g, at, values, numbers)
                for s in params:
                    # A detail fixed here whose status comes from further out
                    # is not followed: its status cannot be told.
                    self.record(g, at, {v for v in values if not isinstance(v, int)}, ("param", s[1]))
                    self.record(g, at, {v for v in values if isinstance(v, int)}, None)
            else:
                self.record(g, at, values, statuses)

    def run(self) -> Scan:
        for f in self.functions:
            for m in re.finditer(r"\b_vexaerr\s*=(?!=)\s*([^;]+);", f.body):
                # The failure helper stores the detail and returns the status
                # it was given: that parameter carries the status.
                returned = [r.group(1) for r in re.finditer(r"\breturn\s+(\w+)\s*;", f.body)]
                status = next((("param", f.params.index(r)) for r in returned if r in f.params), None)
                self.record(f, m.start(), self.evaluate(f, m.start(1), m.group(1)), status)
        return self.scan


def scan(lib: pathlib.Path) -> Scan:
    return Library(lib).run()


ROW = re.compile(r'^VX_DETAIL\(\s*(\d+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*,\s*(\w+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)\s*$')


@dataclass
class Row:
    number: int
    routine: str
    status: str
    text: str
    line: int


def read_table(path: pathlib.Path) -> tuple[list[Row], list[str]]:
    """The rows of the detail table and the lines that are not rows, comments or blank."""
    rows, bad = [], []
    in_comment = False
    for n, line in enumerate(path.read_text().splitlines(), 1):
        s = line.strip()
        if in_comment:
            in_comment = "*/" not in s
            continue
        if not s or s.startswith("//"):
            continue
        if s.startswith("/*"):
            in_comment = "*/" not in s
            continue
        m = ROW.match(s)
        if m:
            rows.append(Row(int(m.group(1)), m.group(2), m.group(3), m.group(4), n))
        else:
            bad.append(f"{path.name}:{n}: {s}")
    return rows, bad
