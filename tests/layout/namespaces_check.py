#!/usr/bin/env python3
"""Checks that a file's namespace follows its folder.

A file under src/<a>/<b>/ declares its code in brindor::<a>::<b> or a
namespace nested below it. Also fine: the anonymous namespace (at file
scope or inside the file's own namespace), a `detail` namespace,
namespace aliases, blocks that only forward-declare types of another
module, and specialisations opened in a library's namespace (std, fmt,
nlohmann, boost). Prints each file that breaks the rule, with the
namespaces it found, and exits 1 when there is any.

usage: namespaces_check.py [SOURCE_DIR]   (or BRINDOR_SOURCE_DIR)
"""
import os
import re
import sys

ROOT = "brindor"
LIBRARY_NAMESPACES = {"std", "fmt", "nlohmann", "boost"}
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")

FORWARD_DECLARATION = re.compile(
    r"(?:template\s*<[^;{}]*>\s*)?(?:class|struct|union)\s+\w+\s*;"
    r"|enum\s+(?:class\s+|struct\s+)?\w+\s*(?::\s*[\w:\s]+)?;"
)
TOKEN = re.compile(r"\bnamespace\b|[{};]")
NAMESPACE_HEAD = re.compile(r"\s*((?:(?:inline\s+)?\w+\s*::\s*)*(?:inline\s+)?\w+)?\s*(=|\{)")


def strip_code(text):
    """The text with comments, string and character literals and preprocessor lines blanked
    (newlines kept, so offsets still point at the same line)."""
    out = []
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            j = i
            while j < n:
                k = text.find("\n", j)
                if k == -1:
                    k = n
                if k > 0 and text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
            continue
        if c == "\n":
            out.append(c)
            at_line_start = True
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            k = text.find("\n", i)
            k = n if k == -1 else k
            out.append(" " * (k - i))
            i = k
        elif text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k == -1 else k + 2
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        elif c == "R" and i + 1 < n and text[i + 1] == '"' and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end == -1 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                # a digit separator (1'000), not a character literal
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def namespace_blocks(code):
    """Yields (path, content) for each namespace block: path is the list of names from the file
    scope ("" for an anonymous namespace), content the text directly inside the block, without
    the namespace blocks nested in it."""
    stack = []  # entries: [path or None for a non-namespace brace, content parts]
    pos = 0
    finished = []
    while True:
        m = TOKEN.search(code, pos)
        if not m:
            break
        tok = m.group(0)
        inside_namespace = bool(stack) and stack[-1][0] is not None
        if inside_namespace:
            stack[-1][1].append(code[pos:m.start()])
        if tok == "namespace":
            before = code[max(0, m.start() - 16):m.start()]
            head = NAMESPACE_HEAD.match(code, m.end())
            if re.search(r"\busing\s*$", before) or not head or head.group(2) == "=":
                # `using namespace x;` or an alias: it declares nothing of its own
                end = code.find(";", m.end())
                pos = len(code) if end == -1 else end + 1
                continue
            if stack and stack[-1][0] is None:
                # a namespace cannot open inside a class or function: the braces are off, give up
                pos = head.end()
                stack.append([None, []])
                continue
            names = [re.sub(r"\binline\s+", "", part).strip() for part in (head.group(1) or "").split("::")]
            parent = stack[-1][0] if stack else []
            stack.append([parent + names, []])
            pos = head.end()
        elif tok == "{":
            if inside_namespace:
                stack[-1][1].append("{")
            stack.append([None, []])
            pos = m.end()
        elif tok == "}":
            if stack:
                path, parts = stack.pop()
                if path is not None:
                    finished.append((path, "".join(parts)))
                elif stack:
                    stack[-1][1].append("".join(parts) + "}")
            pos = m.end()
        else:  # ;
            if stack:
                stack[-1][1].append(";")
            pos = m.end()
    while stack:
        path, parts = stack.pop()
        if path is not None:
            finished.append((path, "".join(parts)))
    return finished


def expected_namespace(relative):
    """src/a/b/x.cpp -> ["brindor", "a", "b"]."""
    folders = relative.split("/")[1:-1]
    return [ROOT] + folders


def allowed(path, expected):
    if "detail" in path:
        return True
    named = [p for p in path if p]
    if not named:
        return True  # anonymous at file scope
    if "" in path:
        # an anonymous namespace counts as its enclosing named one
        path = path[:path.index("")]
    if path[0] in LIBRARY_NAMESPACES:
        return True
    return path[:len(expected)] == expected


def only_forward_declarations(content):
    return not FORWARD_DECLARATION.sub("", content).strip()


def check_file(full, relative):
    with open(full, encoding="utf-8", errors="replace") as f:
        code = strip_code(f.read())
    expected = expected_namespace(relative)
    wrong = []
    for path, content in namespace_blocks(code):
        if not content.strip() or allowed(path, expected):
            continue
        if only_forward_declarations(content):
            continue
        name = "::".join(p or "(anonymous)" for p in path)
        if name not in wrong:
            wrong.append(name)
    return "::".join(expected), wrong


def main(argv):
    source = argv[1] if len(argv) > 1 else os.environ.get(
        "BRINDOR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    src = os.path.join(source, "src")
    failures = []
    checked = 0
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(EXTENSIONS):
                continue
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, source).replace(os.sep, "/")
            if relative.count("/") < 2:
                continue  # src/main.cpp: the program's entry, outside every subsystem
            checked += 1
            expected, wrong = check_file(full, relative)
            if wrong:
                failures.append(f"{relative}: expected {expected}, found {', '.join(wrong)}")
    for line in failures:
        print(line)
    print(f"namespaces: {checked} files checked, {len(failures)} whose namespace does not follow the folder")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
