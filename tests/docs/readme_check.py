#!/usr/bin/env python3
"""Checks that what the README tells a user to type exists.

- every scripts/NAME it names is an executable script whose --help exits 0;
- every --flag it names (in backticks or a command line) is listed by the
  --help of the command named last before it (a script, or the program);
- every environment variable it names is read somewhere in the code.
"""
import os
import re
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("BRINDOR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("BRINDOR_BUILD_DIR", os.path.join(SOURCE, "build"))
CODE_FOLDERS = ["src", "scripts", "cmake", "web/src", "voice-server"]
PROGRAMS = {"brindor", "brindor-dev", "brindor-audit"}

# A line for another program (CTest, CMake, a test program, env before one):
# its options are that program's, and are not checked.
OTHER_PROGRAM = re.compile(r"^(?:ctest|cmake|ninja|env|build/tests/\S+)(?:\s|$)")
COMMAND = re.compile(r"(scripts/[a-z][a-z0-9-]*)|(?:bin/)?\b(brindor(?:-dev|-audit)?)\b(?![./-])")
FLAG = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*)")
ENV_NAME = re.compile(r"`([A-Z][A-Z0-9]*_[A-Z0-9_]+)`")


def code_spans(text):
    """The README's commands: backtick spans and indented code lines, in order, with their offsets."""
    for m in re.finditer(r"`([^`\n]+)`|^ {4}(\S.*)$", text, re.M):
        yield m.start(), m.group(1) or m.group(2)


def help_of(command):
    if command in PROGRAMS:
        argv = [os.path.join(BUILD, "bin", command), "--help"]
    else:
        argv = [os.path.join(SOURCE, command), "--help"]
    if not os.access(argv[0], os.X_OK):
        return None, f"{argv[0]} is not an executable"
    # A program that does not know --help would start the application: give
    # it a home of its own and a deadline.
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, XDG_DATA_HOME=f"{home}/data",
                   XDG_STATE_HOME=f"{home}/state", XDG_CONFIG_HOME=f"{home}/config")
        env.pop("DISPLAY", None)
        try:
            done = subprocess.run(argv, capture_output=True, text=True, timeout=30, env=env)
        except subprocess.TimeoutExpired:
            return None, f"{' '.join(argv)} did not answer and exit"
    if done.returncode != 0:
        return None, f"{' '.join(argv)} exited {done.returncode}: {done.stderr.strip()}"
    return done.stdout + done.stderr, None


def check_commands_and_flags(readme, failures):
    helps = {}
    current = None
    for _, span in code_spans(readme):
        if OTHER_PROGRAM.match(span):
            current = None
            continue
        tokens = list(COMMAND.finditer(span))
        flags_start = 0
        if tokens:
            current = tokens[-1].group(1) or tokens[-1].group(2)
            flags_start = tokens[-1].end()
            for token in tokens:
                name = token.group(1) or token.group(2)
                if name not in helps:
                    helps[name] = help_of(name)
                    if helps[name][1]:
                        failures.append(helps[name][1])
        for flag in FLAG.findall(span[flags_start:] if tokens else span):
            if current is None:
                failures.append(f"{flag} is named before any command")
                continue
            text, error = helps.get(current, (None, "not run"))
            if error:
                continue
            if flag != "--help" and not re.search(rf"(?<![\w-]){re.escape(flag)}(?![\w-])", text):
                failures.append(f"{flag}: `{current} --help` does not list it")


def read_code():
    texts = []
    for folder in CODE_FOLDERS:
        for root, dirs, files in os.walk(os.path.join(SOURCE, folder)):
            dirs[:] = [d for d in dirs if d != "node_modules"]
            for name in files:
                try:
                    with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                        texts.append(f.read())
                except OSError:
                    pass
    return "\n".join(texts)


def check_environment(readme, failures):
    code = read_code()
    for name in sorted(set(ENV_NAME.findall(readme))):
        if not re.search(rf"(?<![A-Z0-9_]){name}(?![A-Z0-9_])", code):
            failures.append(f"environment variable {name} is read nowhere in {', '.join(CODE_FOLDERS)}")


def main():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    failures = []
    check_commands_and_flags(readme, failures)
    check_environment(readme, failures)
    for failure in failures:
        print(f"README: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
