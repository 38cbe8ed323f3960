#!/usr/bin/env python3
"""Builds the archives the install and download tests read.

Usage: make_install_archives.py OUT_DIR OUTSIDE_DIR
Writes <case>.tar.gz into OUT_DIR. OUTSIDE_DIR is a folder outside any
install tree that the hostile cases try to reach.
"""
import io
import os
import plistlib
import subprocess
import sys
import tarfile
import tempfile

OUT, OUTSIDE = sys.argv[1], sys.argv[2]
BUNDLE = "io.brindor.test"


def plist(version):
    return plistlib.dumps({"CFBundleShortVersionString": version, "CFBundleIdentifier": BUNDLE,
                           "CFBundleExecutable": "brindor-test"})


def add(tar, name, data=None, kind="file", target="", mode=None):
    info = tarfile.TarInfo(name)
    if kind in ("fifo", "chardev", "blockdev"):
        info.type = {"fifo": tarfile.FIFOTYPE, "chardev": tarfile.CHRTYPE, "blockdev": tarfile.BLKTYPE}[kind]
        info.devmajor, info.devminor, info.mode = 1, 3, 0o666
        tar.addfile(info)
    elif kind == "dir":
        info.type, info.mode = tarfile.DIRTYPE, 0o755 if mode is None else mode
        tar.addfile(info)
    elif kind == "symlink":
        info.type, info.linkname = tarfile.SYMTYPE, target
        tar.addfile(info)
    elif kind == "hardlink":
        info.type, info.linkname = tarfile.LNKTYPE, target
        tar.addfile(info)
    else:
        info.size, info.mode = len(data), 0o644 if mode is None else mode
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
write("program_not_executable", [m if m[0] != "App.app/Contents/MacOS/brindor-test" else (m[0], m[1], {"mode": 0o644})
                                 for m in good("1.4.0")])
write("two_plists", good("1.4.0") + [("App.app/Contents/Info.plist", plist("1.5.0"))])
write("both_spellings", good("1.4.0") + [("App.app/contents/info.plist", plist("1.5.0"))])
write("world_writable", [m if m[0] not in ("App.app/Contents/MacOS", "App.app/Contents/MacOS/brindor-test")
                         else (m[0], m[1], dict(m[2], mode=0o777)) for m in good("1.4.0")])
write("symlink_out", [("App.app/Contents", None, {"kind": "dir"}),
                      ("App.app/Contents/Info.plist", plist("1.4.0")),
                      ("App.app/Contents/MacOS", None, {"kind": "symlink", "target": OUTSIDE}),
                      ("App.app/Contents/MacOS/brindor-test", b"escaped\n", {"mode": 0o755})])
write("absolute", good("1.4.0") + [(os.path.join(OUTSIDE, "absolute.txt"), b"escaped\n")])
write("hardlink_out", good("1.4.0") + [("App.app/Contents/stolen", None,
                                        {"kind": "hardlink", "target": os.path.join(OUTSIDE, "secret.txt")})])
write("hardlink_climb", good("1.4.0") + [("App.app/Contents/stolen", None,
                                          {"kind": "hardlink", "target": "App.app/../../secret.txt"})])


def renamed(members, old, new):
    return [(m[0].replace(old, new, 1),) + tuple(m[1:]) for m in members]


def tree_of(root, members):
    """The members as files and folders below root."""
    for name, data, *extra in members:
        full = os.path.join(root, name)
        if extra and extra[0].get("kind") == "dir":
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, extra[0].get("mode", 0o644) if extra else 0o644)


def gnu_tar_dot(case):
    """GNU tar run the usual way, "tar -czf x.tar.gz ./App.app": every path starts with "./"."""
    with tempfile.TemporaryDirectory() as root:
        tree_of(root, good("1.4.0"))
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        subprocess.run(["tar", "-czf", os.path.join(OUT, case + ".tar.gz"), "--sort=name", "./App.app"],
                       check=True, env=env, cwd=root)


def sparse(case, size):
    """GNU tar's sparse form: a good tree with one entry that declares `size` bytes and stores none of them."""
    with tempfile.TemporaryDirectory() as root:
        tree_of(root, good("1.4.0"))
        with open(os.path.join(root, "App.app/Contents/Resources/huge.bin"), "wb") as f:
            f.truncate(size)
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        subprocess.run(["tar", "--sparse", "-czf", os.path.join(OUT, case + ".tar.gz"), "--sort=name", "App.app"],
                       check=True, env=env, cwd=root)


def with_extra(*members):
    return good("1.4.0") + list(members)


gnu_tar_dot("gnu_tar_dot")
write("dot_top", renamed(good("1.4.0"), "App.app", "./App.app"))
write("dot_contents", [("./Contents", None, {"kind": "dir"}), ("./Contents/Info.plist", plist("1.4.0")),
                       ("./Contents/MacOS/brindor-test", b"#!/bin/sh\n", {"mode": 0o755})])
write("links_inside", with_extra(("App.app/Contents/Resources/current", None, {"kind": "symlink", "target": "notes.txt"}),
                                 ("App.app/Contents/Frameworks", None, {"kind": "symlink", "target": "Resources/."}),
                                 ("App.app/Contents/MacOS/again", None,
                                  {"kind": "symlink", "target": "../Frameworks/../MacOS/brindor-test"})))
write("symlink_climb", with_extra(("App.app/Contents/Resources/up", None,
                                   {"kind": "symlink", "target": "../../../outside/secret.txt"})))
write("symlink_absolute_inside", with_extra(("App.app/Contents/Resources/abs", None,
                                             {"kind": "symlink", "target": "/Contents/Resources/notes.txt"})))
write("symlink_chain", with_extra(("App.app/Contents/here", None, {"kind": "symlink", "target": "."}),
                                  ("App.app/Contents/away", None, {"kind": "symlink", "target": "here/../.."})))
write("symlink_loop", with_extra(("App.app/Contents/loop", None, {"kind": "symlink", "target": "loop/x"})))
write("below_link", with_extra(("App.app/Contents/Lib", None, {"kind": "symlink", "target": "Resources"}),
                               ("App.app/Contents/Lib/extra.txt", b"through a link\n")))
write("below_file", with_extra(("App.app/Contents/Resources/notes.txt/x", b"below a file\n")))
write("hardlink_inside", with_extra(("App.app/Contents/Resources/copy", None,
                                     {"kind": "hardlink", "target": "App.app/Contents/Resources/notes.txt"})))
write("fifo", with_extra(("App.app/Contents/Resources/pipe", None, {"kind": "fifo"})))
write("chardev", with_extra(("App.app/Contents/Resources/null", None, {"kind": "chardev"})))
write("blockdev", with_extra(("App.app/Contents/Resources/disk", None, {"kind": "blockdev"})))
write("setuid", [m if m[0] != "App.app/Contents/MacOS/brindor-test" else (m[0], m[1], {"mode": 0o4755})
                 for m in good("1.4.0")])
write("setgid", with_extra(("App.app/Contents/Resources/group.txt", b"g\n", {"mode": 0o2644})))
sparse("three_gib_entry", 3 * 1024 * 1024 * 1024)
write("lower_case_plist", renamed(good("1.4.0"), "App.app/Contents/Info.plist", "App.app/contents/info.plist"))
write("large", with_extra(("App.app/Contents/Resources/large.bin", b"\0" * (4 * 1024 * 1024))))
