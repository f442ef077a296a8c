"""Finds every detail number the library can leave in _vexaerr, by reading
the library's sources.

A detail reaches _vexaerr through the failure helpers `fail(status, detail)`
and `fail_after(earlier, status, detail)`, through a direct assignment
`_vexaerr = detail`, or through a helper of the library's own that takes a
parameter named like `detail` (`refuse(fd, status, detail)`,
`write_blocks(..., seek_detail, short_detail)`) and hands it on.  The detail
argument of each such call is read as a small expression: a number, a named
constant (`kBadHandle`, `data::kNoBuffer`, an enumerator), a variable whose
assignments are such expressions, `a ? b : c` (both branches), a cast, or a
sum (`end_detail + 1`).  A parameter that only hands a detail on is left to
the calls of its function.  Anything else is reported as unreadable, so a new
way of setting a detail cannot slip past unseen.
"""

import os
import pathlib
import re
from dataclasses import dataclass, field

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
            "static_cast", "reinterpret_cast", "const_cast", "static_assert"}
CALL_PRECEDERS = {"return", "else", "case", "co_return"}


@dataclass
class Unresolved:
    where: str  # file:line
    expr: str  # the detail expression that could not be read


@dataclass
class Scan:
    details: dict = field(default_factory=dict)  # number -> {"file:line", ...} where it is set
    unresolved: list = field(default_factory=list)


def strip_code(text):
    """Comments and string or character literals blanked, newlines kept, so
    positions still give line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else " " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_top(text, separator):
    """Splits at separators outside parentheses, brackets and braces."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == separator and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def call_arguments(text, open_paren):
    """The argument texts of the call whose '(' is at open_paren, and the
    position after its ')'."""
    depth = 0
    for i in range(open_paren, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                inner = text[open_paren + 1:i]
                return [a.strip() for a in split_top(inner, ",")] if inner.strip() else [], i + 1
    return None, len(text)


class Scanner:
    def __init__(self, root):
        self.root = root
        self.files = {}
        self.includes = {}
        for base, _, names in os.walk(os.path.join(root, "lib")):
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".hpp", ".def")):
                    path = os.path.join(base, name)
                    with open(path, encoding="utf-8") as f:
                        raw = f.read()
                    rel = os.path.relpath(path, root)
                    self.files[rel] = strip_code(raw)
                    self.includes[rel] = re.findall(r'^\s*#\s*include\s+"([^"]+)"', raw, re.M)
        self.assignments = {}  # file -> name -> [expression text]
        self.returns = {}  # function name -> [(file, expression text)]
        self.helpers = {"fail": [1], "fail_after": [2]}
        self.detail_params = set()
        self.problems = []  # Unresolved
        self._collect()

    def _collect(self):
        for path, text in self.files.items():
            mine = self.assignments.setdefault(path, {})
            for m in re.finditer(r"\b([A-Za-z_]\w*)\s*=(?!=)\s*", text):
                if text[m.start(1) - 1:m.start(1)] in (".", ">") or text[m.start(1) - 2:m.start(1)] == "->":
                    continue  # a member assignment (e.mode = ...) names no detail
                end = m.end()
                depth = 0
                while end < len(text):
                    c = text[end]
                    if c in "([":
                        depth += 1
                    elif c in ")]":
                        if depth == 0:
                            break
                        depth -= 1
                    elif c in ";,{}" and depth == 0:
                        break
                    end += 1
                mine.setdefault(m.group(1), []).append(text[m.end():end])
            for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(([^()]*)\)\s*(?:const\s*)?\{", text):
                if m.group(1) in KEYWORDS:
                    continue
                body_end = self._block_end(text, m.end() - 1)
                body = text[m.end():body_end]
                # A lambda's returns are its own, not the function's.
                for lam in reversed(list(re.finditer(r"\]\s*(?:\([^()]*\))?\s*(?:->\s*[\w:]+\s*)?\{", body))):
                    close = self._block_end(body, lam.end() - 1)
                    body = body[:lam.end()] + " " * (close - lam.end()) + body[close:]
                for r in re.finditer(r"\breturn\s+([^;]+);", body):
                    self.returns.setdefault(m.group(1), []).append((path, r.group(1)))
                params = [p.strip() for p in m.group(2).split(",")] if m.group(2).strip() else []
                positions = []
                for i, p in enumerate(params):
                    name = re.search(r"(\w+)\s*(?:=[^,]*)?$", p)
                    if name and "detail" in name.group(1) and re.search(r"\w+[\s&*]+\w+", p):
                        positions.append(i)
                        self.detail_params.add(name.group(1))
                if positions:
                    self.helpers.setdefault(m.group(1), positions)

    @staticmethod
    def _block_end(text, open_brace):
        depth = 0
        for i in range(open_brace, len(text)):
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
                if depth == 0:
                    return i
        return len(text)

    def _closure(self, path):
        """The file and the headers it includes, directly or not."""
        order, queue = [], [path]
        while queue:
            p = queue.pop(0)
            if p in order or p not in self.files:
                continue
            order.append(p)
            for inc in self.includes.get(p, []):
                for base in ("lib", os.path.join("lib", "include"), os.path.dirname(p)):
                    candidate = os.path.normpath(os.path.join(base, inc))
                    if candidate in self.files:
                        queue.append(candidate)
                        break
        return order

    def _definitions(self, ident, path):
        """Where ident is given a value, as seen from path: in the file and
        what it includes, else anywhere."""
        near = [(p, e) for p in self._closure(path) for e in self.assignments[p].get(ident, [])]
        if near:
            return near
        return [(p, e) for p, names in self.assignments.items() for e in names.get(ident, [])]

    def evaluate(self, expr, where, seen=()):
        """The set of numbers an expression can give, or None after
        reporting why it cannot be read."""
        expr = expr.strip()
        while True:
            cast = re.fullmatch(r"(?:static_cast|int16_t|int)\s*(?:<[^>]*>)?\s*\((.*)\)", expr, re.S)
            if cast:
                expr = cast.group(1).strip()
                continue
            if expr.startswith("(") and expr.endswith(")") and call_arguments(expr, 0)[1] == len(expr):
                expr = expr[1:-1].strip()
                continue
            break
        ternary = split_top(expr, "?")
        if len(ternary) > 1:
            branches = split_top("?".join(ternary[1:]), ":")
            branches = [b for b in branches if b.strip()]
            if len(branches) != 2:
                self.problems.append(Unresolved(where, expr))
                return None
            values = set()
            for b in branches:
                v = self.evaluate(b, where, seen)
                if v is None:
                    return None
                values |= v
            return values
        terms = split_top(expr, "+")
        if len(terms) > 1:
            total = {0}
            for t in terms:
                v = self.evaluate(t, where, seen)
                if v is None:
                    return None
                total = {a + b for a in total for b in v}
            return total
        if re.fullmatch(r"-?\d+", expr):
            return {int(expr)} if int(expr) != 0 else set()  # 0: no detail
        call = re.fullmatch(r"(?:\w+::)*(\w+)\s*\((.*)\)", expr, re.S)
        if call and call.group(1) in self.returns and call.group(1) not in seen:
            values = set()
            for p, e in self.returns[call.group(1)]:
                v = self.evaluate(e, f"{p}:{where.rsplit(':', 1)[1]}", seen + (call.group(1),))
                if v is None:
                    return None
                values |= v
            return values
        name = re.fullmatch(r"(?:\w+::)*(\w+)", expr)
        if not name:
            self.problems.append(Unresolved(where, expr))
            return None
        ident = name.group(1)
        if ident in seen:
            return set()
        path = where.rsplit(":", 1)[0]
        definitions = self._definitions(ident, path)
        if definitions:
            values = set()
            for p, e in definitions:
                v = self.evaluate(e, f"{p}:{where.rsplit(':', 1)[1]}" if p != path else where,
                                  seen + (ident,))
                if v is None:
                    return None
                values |= v
            return values
        if ident in self.detail_params:
            return set()  # handed on: the helper's calls are read instead
        constructed = self._constructor_arguments(ident, where, seen + (ident,))
        if constructed is not None:
            return constructed
        self.problems.append(Unresolved(where, expr))
        return None

    def _constructor_arguments(self, member, where, seen):
        """The values of a member its constructor sets from a parameter
        (`bad_handle_(bad_handle)`): what every object of the class is
        constructed with.  None when member is not set that way."""
        for text in self.files.values():
            for ctor in re.finditer(r"\b(\w+)\s*\(([^()]*)\)\s*:[^{;]*\b" + re.escape(member)
                                    + r"\s*[({]\s*(\w+)\s*[)}]", text):
                params = [re.search(r"(\w+)\s*$", p).group(1) for p in ctor.group(2).split(",") if p.strip()]
                if ctor.group(3) not in params:
                    continue
                index = params.index(ctor.group(3))
                values = set()
                for path, other in self.files.items():
                    pattern = r"\b" + ctor.group(1) + r"\s*(?:<[^<>;]*>)?\s+\w+\s*[({]([^(){};]*)[)}]\s*;"
                    for made in re.finditer(pattern, other):
                        args = [a.strip() for a in made.group(1).split(",")]
                        if index < len(args):
                            line = other.count("\n", 0, made.start()) + 1
                            v = self.evaluate(args[index], f"{path}:{line}", seen)
                            if v is None:
                                return None
                            values |= v
                return values
        return None

    def details(self):
        """(number, where) of every place a detail is set."""
        found = []
        for path, text in self.files.items():
            line_of = lambda pos: text.count("\n", 0, pos) + 1
            for name, positions in self.helpers.items():
                for m in re.finditer(r"(?<![\w.])" + re.escape(name) + r"\s*\(", text):
                    before = text[:m.start()].rstrip()
                    last = re.search(r"(\w+)\s*(?:\*+|(?<!&)&)?$", before)
                    if last and last.group(1) not in CALL_PRECEDERS and not before.endswith("::"):
                        continue  # a declaration or definition, not a call
                    args, _ = call_arguments(text, m.end() - 1)
                    if args is None:
                        continue
                    where = f"{path}:{line_of(m.start())}"
                    for p in positions:
                        if p < len(args):
                            for v in self.evaluate(args[p], where) or ():
                                found.append((v, where))
            for m in re.finditer(r"\b_vexaerr\s*=(?!=)\s*([^;]+);", text):
                before = text[:m.start()].rstrip()
                if re.search(r"\b(?:int16_t|int)\s*$", before):
                    continue  # the variable's definition
                where = f"{path}:{line_of(m.start())}"
                for v in self.evaluate(m.group(1), where) or ():
                    found.append((v, where))
        return found


def scan(lib):
    """Every detail number set under the directory lib (the library's lib/),
    with where it is set, and what could not be read."""
    s = Scanner(str(pathlib.Path(lib).parent))
    result = Scan()
    for number, where in s.details():
        result.details.setdefault(number, set()).add(where)
    result.unresolved = s.problems
    return result


ROW = re.compile(r'^VX_DETAIL\(\s*(\d+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*,\s*(\w+)\s*,\s*"((?:[^"\\]|\\.)*)"\s*\)\s*$')


@dataclass
class Row:
    number: int
    routine: str
    status: str
    text: str
    line: int


def read_table(path):
    """The rows of the detail table (one VX_DETAIL row a line), and the lines
    that are neither rows, comments nor blank."""
    rows, bad = [], []
    in_comment = False
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for n, line in enumerate(lines, 1):
        text = line.strip()
        if in_comment:
            in_comment = "*/" not in text
            continue
        if not text or text.startswith("//"):
            continue
        if text.startswith("/*"):
            in_comment = "*/" not in text
            continue
        m = ROW.match(text)
        if m:
            rows.append(Row(int(m.group(1)), m.group(2), m.group(3), m.group(4), n))
        else:
            bad.append(f"{os.path.basename(path)}:{n}: {text}")
    return rows, bad
