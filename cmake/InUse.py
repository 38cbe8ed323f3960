#!/usr/bin/env python3
# InUse.py path...: prints each path that no running process uses (as its
# working folder, an open file or bound socket, its HOME or TMPDIR, or its
# program): what a finished test run left behind, not what a program
# running beside it holds.
import os
import sys

paths = [os.path.realpath(p) for p in sys.argv[1:]]
used = set()


def mark(target):
    for p in paths:
        if target == p or target.startswith(p + "/"):
            used.add(p)


# Bound sockets by their names (a display's socket of a running X server).
try:
    with open("/proc/net/unix") as table:
        for line in table.read().splitlines()[1:]:
            fields = line.split()
            if len(fields) >= 8 and fields[7].startswith("/"):
                mark(fields[7])
except OSError:
    pass

me = os.getpid()
for pid in os.listdir("/proc"):
    if not pid.isdigit() or int(pid) in (me, os.getppid()):
        continue
    base = "/proc/" + pid
    try:
        mark(os.readlink(base + "/cwd"))
        mark(os.readlink(base + "/exe"))
        for fd in os.listdir(base + "/fd"):
            try:
                mark(os.readlink(base + "/fd/" + fd))
            except OSError:
                pass
        with open(base + "/environ", "rb") as env:
            for entry in env.read().split(b"\0"):
                for name in (b"HOME=", b"TMPDIR="):
                    if entry.startswith(name):
                        mark(os.path.realpath(entry[len(name):].decode(errors="replace")))
    except OSError:
        continue
for p in sys.argv[1:]:
    if os.path.realpath(p) not in used:
        print(p)
