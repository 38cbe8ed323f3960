#!/usr/bin/env python3
"""Checks that subsystems never look anything up in the shell's managed state.

Outside src/app/ (the wiring) and src/shell/ (which holds the managed state),
a file may keep a record of its own there: `try_state<T>` and `state<T>` name
a class or struct the same file declares, and a file that calls `manage(`
declares the record it keeps. Looking up anything else (the runtime, the
supervisor, the context, another module's type) is reported with its line,
and the check exits 1 when there is any.

usage: managed_state_check.py [SOURCE_DIR]   (or BRINDOR_SOURCE_DIR)
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from namespaces_check import EXTENSIONS, strip_code  # noqa: E402

WIRING = ("src/app/", "src/shell/")
LOOKUP = re.compile(r"\b(?:try_state|state)\s*<\s*([\w:]+)\s*>")
MANAGE = re.compile(r"\bmanage\s*\(")


def declared(code):
    return set(re.findall(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{]", code))


def line_of(code, offset):
    return code.count("\n", 0, offset) + 1


def check_code(code):
    """The (line, what) of each lookup the rule forbids in one file's code."""
    own = declared(code)
    found = []
    looked_up_own = False
    for m in LOOKUP.finditer(code):
        name = m.group(1).split("::")[-1]
        if name in own:
            looked_up_own = True
            continue
        found.append((line_of(code, m.start()), m.group(0)))
    for m in MANAGE.finditer(code):
        if not looked_up_own:
            found.append((line_of(code, m.start()), "manage( of no record the file declares"))
    return found


def main(argv):
    source = argv[1] if len(argv) > 1 else os.environ.get(
        "BRINDOR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    failures = []
    for folder, _, files in os.walk(os.path.join(source, "src")):
        for name in sorted(files):
            if not name.endswith(EXTENSIONS):
                continue
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, source).replace(os.sep, "/")
            if relative.startswith(WIRING):
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                code = strip_code(f.read())
            failures += [f"{relative}:{line}: {what}" for line, what in check_code(code)]
    for failure in sorted(failures):
        print(failure)
    if failures:
        print(f"{len(failures)} managed-state lookups outside src/app/; hand the value in from the wiring instead")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
