#!/usr/bin/env python3
"""Builds the archives the install and download tests read.

Usage: make_install_archives.py OUT_DIR OUTSIDE_DIR
Writes <case>.tar.gz into OUT_DIR. OUTSIDE_DIR is a folder outside any
install tree that the hostile cases try to reach.
"""
import io
import os
import plistlib
import sys
import tarfile

OUT, OUTSIDE = sys.argv[1], sys.argv[2]
BUNDLE = "io.brindor.test"


def plist(version):
    return plistlib.dumps({"CFBundleShortVersionString": version, "CFBundleIdentifier": BUNDLE,
                           "CFBundleExecutable": "brindor-test"})


def add(tar, name, data=None, kind="file", target="", mode=0o644):
    info = tarfile.TarInfo(name)
    if kind == "dir":
        info.type, info.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(info)
    elif kind == "symlink":
        info.type, info.linkname = tarfile.SYMTYPE, target
        tar.addfile(info)
    elif kind == "hardlink":
        info.type, info.linkname = tarfile.LNKTYPE, target
        tar.addfile(info)
    else:
        info.size, info.mode = len(data), mode
        tar.addfile(info, io.BytesIO(data))


def write(case, members):
    with tarfile.open(os.path.join(OUT, case + ".tar.gz"), "w:gz") as tar:
        for m in members:
            add(tar, *m[:2], **(m[2] if len(m) > 2 else {}))


def good(version, program=b"#!/bin/sh\necho new\n"):
    return [("App.app", None, {"kind": "dir"}), ("App.app/Contents", None, {"kind": "dir"}),
            ("App.app/Contents/Info.plist", plist(version)),
            ("App.app/Contents/MacOS", None, {"kind": "dir"}),
            ("App.app/Contents/MacOS/brindor-test", program, {"mode": 0o755}),
            ("App.app/Contents/Resources/notes.txt", b"new notes\n")]


write("good", good("1.4.0"))
write("other_version", good("1.5.0"))
write("no_binary", good("1.4.0")[:3])
write("symlink_out", [("App.app/Contents", None, {"kind": "dir"}),
                      ("App.app/Contents/Info.plist", plist("1.4.0")),
                      ("App.app/Contents/MacOS", None, {"kind": "symlink", "target": OUTSIDE}),
                      ("App.app/Contents/MacOS/brindor-test", b"escaped\n", {"mode": 0o755})])
write("absolute", good("1.4.0") + [(os.path.join(OUTSIDE, "absolute.txt"), b"escaped\n")])
write("hardlink_out", good("1.4.0") + [("App.app/Contents/stolen", None,
                                        {"kind": "hardlink", "target": os.path.join(OUTSIDE, "secret.txt")})])
write("hardlink_climb", good("1.4.0") + [("App.app/Contents/stolen", None,
                                          {"kind": "hardlink", "target": "App.app/../../secret.txt"})])
