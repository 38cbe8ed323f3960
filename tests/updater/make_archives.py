#!/usr/bin/env python3
"""Builds the update archives the archive-check table reads.

Usage: make_archives.py OUT_DIR
Writes one <case>.tar.gz (or other bytes) per case into OUT_DIR. Property
lists come from plistlib (XML and binary) or are written out in the plain-text
form; archives come from tarfile, or from GNU tar where its own layout matters.
"""
import gzip
import io
import os
import plistlib
import subprocess
import sys
import tarfile
import tempfile

OUT = sys.argv[1]
BUNDLE = "io.brindor.test"
CAP = 1048576


# Every archive carries the program its Info.plist names, as one that installs must.
PROGRAM = "App.app/Contents/MacOS/brindor"


def info(version="1.4.0", identifier=BUNDLE, **extra):
    d = {"CFBundleName": "Brindor", "CFBundleShortVersionString": version, "CFBundleExecutable": "brindor"}
    if identifier is not None:
        d["CFBundleIdentifier"] = identifier
    d.update(extra)
    return d


def xml(d):
    return plistlib.dumps(d, fmt=plistlib.FMT_XML)


def binary(d):
    return plistlib.dumps(d, fmt=plistlib.FMT_BINARY)


def text_plist(version="1.4.0", identifier=BUNDLE):
    return (
        "// an old-style property list\n"
        "{\n"
        '    CFBundleName = "Brindor";\n'
        f'    CFBundleShortVersionString = "{version}";\n'
        f"    CFBundleIdentifier = {identifier};\n"
        "    CFBundleExecutable = brindor;\n"
        "    LSItems = (one, \"two\", <0fa1>);\n"
        "    /* nested */ Nested = { Key = Value; };\n"
        "}\n"
    ).encode()


def padded_xml(size):
    """An XML plist of exactly `size` bytes: white space before the closing tag."""
    body = xml(info())
    tail = b"</plist>\n"
    head = body[: body.rindex(tail)]
    return head + b" " * (size - len(head) - len(tail)) + tail


def member(name, data=None, kind="file", target="", mode=0o644):
    ti = tarfile.TarInfo(name)
    ti.mtime = 1_700_000_000
    if kind == "file":
        ti.size = len(data)
        ti.mode = mode
        return ti, io.BytesIO(data)
    if kind == "dir":
        ti.type = tarfile.DIRTYPE
        ti.mode = 0o755
    elif kind == "symlink":
        ti.type = tarfile.SYMTYPE
        ti.linkname = target
    elif kind == "hardlink":
        ti.type = tarfile.LNKTYPE
        ti.linkname = target
    return ti, None


def with_program(members):
    if any(ti.name == PROGRAM for ti, _ in members):
        return members
    return members + [member(PROGRAM, b"#!/bin/sh\n", mode=0o755)]


def tar_gz(case, members, fmt=tarfile.PAX_FORMAT, program=True):
    with tarfile.open(os.path.join(OUT, case + ".tar.gz"), "w:gz", format=fmt) as t:
        for ti, data in (with_program(members) if program else members):
            t.addfile(ti, data)


def raw(case, data):
    with open(os.path.join(OUT, case + ".tar.gz"), "wb") as f:
        f.write(data)


def gnu_tar(case, files, extra_args=()):
    """GNU tar over a real folder tree: its own directory entries and order."""
    with tempfile.TemporaryDirectory() as root:
        for path, data in {PROGRAM: b"#!/bin/sh\n", **files}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
            if path == PROGRAM:
                os.chmod(full, 0o755)
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C"}
        out = os.path.join(OUT, case + ".tar.gz")
        subprocess.run(["tar", "-czf", out, *extra_args, "-C", root, "--sort=name", "App.app"], check=True, env=env)


PLIST = "App.app/Contents/Info.plist"
APP = [member("App.app/", kind="dir"), member("App.app/Contents/", kind="dir")]

tar_gz("xml", APP + [member(PLIST, xml(info()))])
tar_gz("binary", APP + [member(PLIST, binary(info()))])
tar_gz("text", APP + [member(PLIST, text_plist())])
tar_gz("ustar", [member(PLIST, xml(info()))], fmt=tarfile.USTAR_FORMAT)
gnu_tar("gnu_tar", {PLIST: xml(info()), PROGRAM: b"\x7fELF" + b"\0" * 4096})
gnu_tar("gnu_tar_posix", {PLIST: binary(info())}, ["--format=posix"])
tar_gz("at_cap", APP + [member(PLIST, padded_xml(CAP))])
tar_gz("over_cap", APP + [member(PLIST, padded_xml(CAP + 1))])
tar_gz("upper_case", [member("App.app/CONTENTS/INFO.PLIST", xml(info()))])
tar_gz("both_spellings", [member(PLIST, xml(info())), member("App.app/contents/info.plist", xml(info()))])
tar_gz("contents_symlink", [member("App.app/Contents", kind="symlink", target="/tmp/elsewhere"),
                            member(PLIST, xml(info()))])
tar_gz("contents_hardlink", [member("App.app/Other/x", b"x"),
                             member("App.app/Contents", kind="hardlink", target="App.app/Other/x"),
                             member(PLIST, xml(info()))])
tar_gz("plist_symlink", APP + [member(PLIST, kind="symlink", target="/etc/passwd")])
tar_gz("plist_directory", APP + [member(PLIST + "/", kind="dir")])
tar_gz("climbing", APP + [member("App.app/x/../../evil", b"evil"), member(PLIST, xml(info()))])
tar_gz("climbing_after_plist", APP + [member(PLIST, xml(info())), member("App.app/x/../../evil", b"evil")])
tar_gz("unicode_climbing", APP + [member("App.app/\u00dcn\u00efc\u00f6d\u00e9/../../evil", b"evil")])
tar_gz("leading_dotdot", [member("../Contents/Info.plist", xml(info()))])
tar_gz("no_top_folder", [member("Contents/", kind="dir"), member("Contents/Info.plist", xml(info()))])
tar_gz("leading_dot", [member("./App.app/Contents/Info.plist", xml(info()))])
tar_gz("absolute", [member("/App.app/Contents/Info.plist", xml(info()))])
tar_gz("repeated_separators", [member("App.app//./Contents//Info.plist", xml(info()))])
tar_gz("dotted_capital_i", [member("App.app/Contents/\u0130nfo.plist", xml(info()))])
tar_gz("white_space_version", [member(PLIST, xml(info(version=" \t1.4.0\u00a0\n")))])
tar_gz("short_version", [member(PLIST, xml(info(version="1.4")))])
tar_gz("escaped_version", [member(PLIST, binary(info(version='1.4"\\\tx\u0007')))])
tar_gz("build_metadata", [member(PLIST, xml(info(version="1.4.0+7")))])
tar_gz("equal_floor", [member(PLIST, xml(info(version="1.3.0")))])
tar_gz("identifier_case", [member(PLIST, xml(info(identifier="io.Brindor.test")))])
tar_gz("identifier_missing", [member(PLIST, xml(info(identifier=None)))])
tar_gz("identifier_not_string", [member(PLIST, xml(info(identifier=None, CFBundleIdentifier=7)))])
tar_gz("not_dictionary", [member(PLIST, xml(["1.4.0"]))])
tar_gz("no_version", [member(PLIST, xml({"CFBundleIdentifier": BUNDLE}))])
tar_gz("version_not_string", [member(PLIST, xml({"CFBundleShortVersionString": 140, "CFBundleIdentifier": BUNDLE}))])
tar_gz("garbage_plist", [member(PLIST, b"{ CFBundleShortVersionString = ")])
tar_gz("empty_archive", [])
raw("not_gzip", b"this is not a gzip stream at all, just some text\n" * 4)
with open(os.path.join(OUT, "xml.tar.gz"), "rb") as f:
    whole = f.read()
raw("truncated", whole[: len(whole) // 2])
plain = io.BytesIO()
with tarfile.open(fileobj=plain, mode="w", format=tarfile.PAX_FORMAT) as t:
    for ti, data in APP + [member(PLIST, xml(info()))]:
        t.addfile(ti, data)
raw("plain_tar", plain.getvalue())
raw("gzip_of_garbage", gzip.compress(b"\x01\x02 not a tar archive " * 64))
