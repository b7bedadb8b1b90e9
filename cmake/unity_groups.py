#!/usr/bin/env python3
"""Sorts a target's sources into unity batches that can be compiled as one unit.

Two sources may share a batch only when they define no file-local name (anonymous namespace,
`static`, macro, alias with a different meaning) in common. Names are found by a light scan,
erring towards seeing a clash: a missed clash is a build error, a false one only a smaller batch.
Sources with a namespace-wide `using namespace` are left out: it would leak into the next file.

Usage: unity_groups.py BATCH_SIZE "INCLUDE_ROOT;..." SOURCE...   Prints "GROUP PATH" per batched source.
"""
import re
import sys

IDENT = r"[A-Za-z_]\w*"
KEYWORDS = {"operator", "if", "for", "while", "switch", "return", "sizeof", "decltype", "alignas",
            "static_assert", "noexcept", "requires", "const", "constexpr", "inline", "co_await"}


def strip(text):
    """Drops comments and the contents of string and character literals."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declared_name(head):
    head = re.sub(r"\btemplate\s*<[^{};]*?>\s*", " ", head).strip()
    m = re.match(r"(?:enum\s+(?:class\s+|struct\s+)?|struct\s+|class\s+|union\s+)(" + IDENT + ")", head)
    if m:
        return m.group(1)
    depth, name, last = 0, None, None
    for tok in re.finditer(IDENT + r"|::|[()<>=\[{;,]", head):
        t = tok.group(0)
        if t in "(<[" and depth == 0 and t == "(":
            return last
        if t in "([<":
            depth += 1
        elif t in ")]>":
            depth = max(0, depth - 1)
        elif depth == 0 and t in "=[{;,":
            return last
        elif depth == 0 and re.fullmatch(IDENT, t) and t not in KEYWORDS:
            last = t
    return last or name


HEADERS = {}
ROOTS = []


def header_names(path, seen):
    """Names a project header declares at namespace scope, each meaning "this header"."""
    if path in HEADERS:
        return HEADERS[path]
    if path in seen:
        return {}
    seen.add(path)
    found = names(path, header=True, seen=seen) or {}
    HEADERS[path] = found
    return found


def resolve(include, here):
    import os
    for root in [os.path.dirname(here)] + ROOTS:
        candidate = os.path.join(root, include)
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    return None


def names(path, header=False, seen=None):
    """Returns {name: meaning} of the file-local definitions, or None when the file must stay alone.

    A name that an included project header declares counts too, so an anonymous helper never
    meets a header's name of the same spelling in another file of its batch."""
    seen = set() if seen is None else seen
    try:
        raw = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return None
    found = {}
    for m in re.finditer(r'^\s*#\s*include\s*"([^"]+)"', raw, re.M):
        included = resolve(m.group(1), path)
        if included:
            for k, v in header_names(included, seen).items():
                found.setdefault(k, v)
    for m in re.finditer(r"^\s*#\s*define\s+(" + IDENT + r")(.*)$", raw, re.M):
        found["#" + m.group(1)] = m.group(2).strip()
    text = strip(raw)
    text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
    stack, start = [], 0  # stack entries: "ns", "anon" or "other"
    for m in re.finditer(r"[{};]", text):
        ch = m.group(0)
        at_ns_scope = all(k != "other" for k in stack)
        head = text[start:m.start()].strip()
        start = m.end()
        if ch == "}":
            if stack:
                stack.pop()
            continue
        if at_ns_scope and head:
            in_anon = "anon" in stack
            if re.match(r"using\s+namespace\b", head):
                if not header and not re.match(r"using\s+namespace\s+std::(\w+_)?literals", head):
                    return None
            elif re.match(r"(namespace\s+" + IDENT + r"\s*=|using\s+" + IDENT + r"\s*=)", head):
                alias = re.match(r"(?:namespace|using)\s+(" + IDENT + r")\s*=\s*(.*)", head, re.S)
                found[alias.group(1)] = re.sub(r"\s+", " ", alias.group(2))
            elif ch == "{" and re.match(r"(inline\s+)?namespace\b", head):
                pass
            elif header or in_anon or re.match(r"(static|constexpr|const)\b", head):
                name = declared_name(head)
                if name:
                    # A file-local definition means something only here.
                    found[name] = ("header " if header else "") + path
        if ch == "{":
            if not at_ns_scope:
                stack.append("other")
            elif re.fullmatch(r"(inline\s+)?namespace", head):
                stack.append("anon")
            elif re.fullmatch(r"(inline\s+)?namespace\s+[\w:]+", head):
                stack.append("ns")
            else:
                stack.append("other")
    return found


def clash(a, b):
    return any(k in b and b[k] != v for k, v in a.items())


def main():
    size = int(sys.argv[1])
    ROOTS.extend(r for r in sys.argv[2].split(";") if r)
    groups = []  # [(merged names, count)]
    for path in sys.argv[3:]:
        if not path.endswith((".cpp", ".cc", ".cxx")):
            continue
        found = names(path)
        if found is None:
            continue
        for i, (merged, count) in enumerate(groups):
            if count < size and not clash(found, merged):
                merged.update(found)
                groups[i] = (merged, count + 1)
                print(f"{i} {path}")
                break
        else:
            groups.append((dict(found), 1))
            print(f"{len(groups) - 1} {path}")


if __name__ == "__main__":
    main()
