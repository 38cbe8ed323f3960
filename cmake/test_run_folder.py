#!/usr/bin/env python3
"""The folder of a CTest run, made before the first test and checked after the last.

    test_run_folder.py setup|check --run-dir /tmp/brindor-test-run-<hash>
                       [--tmp /tmp] [--home HOME] [--runtime XDG_RUNTIME_DIR]

Every test runs with HOME and TMPDIR in the run folder, so what it makes
stays there and goes with the folder. The check judges only what the run's
own processes made outside it, never "anything new": other programs of the
machine write in /tmp and HOME while the tests run.

- A process of the run (one whose environment names the run folder, or a
  daemon whose arguments do) still running at the check was left by a
  test: it is named and ended.
- An X display a test rig started (the rigs note each one's number and pid
  in the run folder's displays/) whose lock or socket stayed in /tmp, and no
  other server holds now.
- An entry in /tmp, the runtime folder or HOME's application folders whose
  name bears the run's tag (the hash in the run folder's name, which every
  test gets as BRINDOR_TEST_RUN_TAG and the project's programs put in each
  temporary name they pick) that the setup did not find there. Nothing
  else counts, however alike: another run's entries carry another tag, and
  a program the user runs beside the tests carries none.
- A PulseAudio runtime folder (/tmp/pulse-*) that a sound-server client of
  the run made (a HOME of the run links it from .config/pulse).
- A D-Bus socket (/tmp/dbus-*) of a bus the run started: a session bus that
  a program without one started for its display (a HOME of the run names it
  in .dbus/session-bus), or the accessibility bus a window started, found
  among the sockets and addresses of the run's processes.
- Each process of the run is named by its kind where it has one (an
  accessibility bus, a session bus).
The folders and sockets are removed once named.

The setup also picks the run's time scale (BRINDOR_TEST_TIME_SCALE when it
is set, else from the machine's cores and load) and writes it into the run
folder's "time-scale", where the tests read it; the check's own waits
stretch by it. The tests take the larger of it and the load they measure
as they start.

The check removes the folder. A later round of the check (ctest --repeat)
finds it gone and has nothing left to judge; a later round of the setup
starts the folder afresh, as the first did.
"""
import argparse
import collections
import json
import os
import re
import shutil
import signal
import sys
import time

NOTE = "note.json"
DISPLAYS = "displays"
TIME_SCALE = "time-scale"
OUTSIDE = "outside.txt"
TIME_SCALE_VARIABLE = "BRINDOR_TEST_TIME_SCALE"
MAX_TIME_SCALE = 100.0
PROCESS_GRACE_S = 10.0
END_GRACE_S = 5.0
RUN_NAME = re.compile(r"brindor-test-run-([0-9a-f]+)")
Process = collections.namedtuple("Process", "pid env argv terminal cwd exe")

def run_tag(run_dir):
    """The tag of the run: the hash in its folder's name."""
    return RUN_NAME.fullmatch(os.path.basename(run_dir)).group(1)


def watched_folders(args):
    """Where the project's programs and rigs may put things outside TMPDIR."""
    folders = [args.tmp, args.runtime]
    home = args.home
    if home:
        config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
        folders += [
            home,
            os.path.join(home, "Downloads"),
            os.environ.get("XDG_DATA_HOME") or os.path.join(home, ".local/share"),
            os.environ.get("XDG_STATE_HOME") or os.path.join(home, ".local/state"),
            config,
            os.environ.get("XDG_CACHE_HOME") or os.path.join(home, ".cache"),
            os.path.join(config, "autostart"),
        ]
    return [folder for folder in folders if folder]


def tagged_entries(args):
    """The entries of the watched folders whose name bears the run's tag."""
    tag = run_tag(args.run_dir)
    found = []
    for folder in watched_folders(args):
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            path = os.path.join(folder, name)
            if tag in name and path != args.run_dir:
                found.append(path)
    return sorted(set(found))


def noted_outside(args):
    """(target, link) pairs that tests' folders, gone before the check, noted in "outside.txt"."""
    try:
        with open(os.path.join(args.run_dir, OUTSIDE)) as f:
            lines = f.read().splitlines()
    except OSError:
        return []
    pairs = []
    for line in lines:
        target, _, link = line.partition("\t")
        pairs.append((target.strip(), link.strip() or "a test's folder"))
    return pairs


def in_tmp_named(path, args, prefix):
    return os.path.dirname(path) == args.tmp and os.path.basename(path).startswith(prefix)


def pulse_runtime_folders(args):
    """The /tmp/pulse-* folders that a sound-server client of the run made, each
    with the link that names it: with no runtime folder of its own, a client
    makes one in /tmp and links it from its HOME's .config/pulse. A test's
    folder that goes before the check notes the links it held in the run
    folder's "outside.txt"."""
    found = {}

    def take(target, link):
        if in_tmp_named(target, args, "pulse-") and os.path.lexists(target):
            found.setdefault(target, link)

    for target, link in noted_outside(args):
        take(target, link)
    for root, dirs, files in os.walk(args.run_dir):
        if os.path.basename(root) != "pulse" or os.path.basename(os.path.dirname(root)) != ".config":
            continue
        for name in dirs + files:
            link = os.path.join(root, name)
            if name.endswith("-runtime") and os.path.islink(link):
                take(os.path.join(root, os.readlink(link)), link)
    return sorted(found.items())


BUS_PATH = re.compile(r"unix:(?:[^,;]*,)*path=([^,;]+)")


def bus_paths(text):
    """The socket paths of the D-Bus addresses in `text`."""
    return BUS_PATH.findall(text or "")


def session_bus_files(args):
    """The /tmp/dbus-* sockets that the session-bus files of the run's HOMEs name,
    each with its file: a program given a display and no session bus starts one
    (dbus-launch) and notes its address in HOME's .dbus/session-bus."""
    found = {}

    def take(target, source):
        if in_tmp_named(target, args, "dbus-") and os.path.lexists(target):
            found.setdefault(target, source)

    for target, source in noted_outside(args):
        take(target, source)
    for root, _, files in os.walk(args.run_dir):
        if os.path.basename(root) != "session-bus" or os.path.basename(os.path.dirname(root)) != ".dbus":
            continue
        for name in files:
            source = os.path.join(root, name)
            try:
                with open(source, errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            for target in bus_paths(text):
                take(target, source)
    return found


# ---- the time scale ----------------------------------------------------------

def parse_time_scale(text):
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return min(value, MAX_TIME_SCALE) if value >= 1.0 else None


def running_now():
    """The threads ready to run now (/proc/stat's procs_running), this one left out."""
    try:
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("procs_running "):
                    return max(int(line.split()[1]) - 1, 0)
    except (OSError, ValueError, IndexError):
        pass
    return 0


def measured_time_scale(samples=5, pause_s=0.025):
    """1 on an idle machine; each unit of load per core beyond it adds one. The
    load is the run queue sampled over about 100 ms, or the one-minute average
    when that is the higher (it lags behind a load that just grew)."""
    cores = os.cpu_count() or 1
    running = 0
    for i in range(samples):
        if i:
            time.sleep(pause_s)
        running += running_now()
    load = max(running / samples, os.getloadavg()[0])
    return round(min(1.0 + load / cores, MAX_TIME_SCALE), 1)


def chosen_time_scale():
    return parse_time_scale(os.environ.get(TIME_SCALE_VARIABLE)) or measured_time_scale()


def run_time_scale(run_dir):
    """The run's scale, or the load's now when that is the higher."""
    try:
        with open(os.path.join(run_dir, TIME_SCALE)) as f:
            chosen = parse_time_scale(f.read().strip()) or 1.0
    except OSError:
        chosen = parse_time_scale(os.environ.get(TIME_SCALE_VARIABLE)) or 1.0
    return max(chosen, measured_time_scale())


# ---- processes ---------------------------------------------------------------

def within(path, folder):
    return path == folder or path.startswith(folder + "/")


def processes():
    """(pid, environment values, arguments, has a terminal, working folder, executable) of every process we may read."""
    skip = {os.getpid(), os.getppid()}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in skip:
            continue
        base = "/proc/" + entry
        try:
            with open(base + "/environ", "rb") as f:
                pairs = [v.decode(errors="replace").split("=", 1) for v in f.read().split(b"\0") if b"=" in v]
            # Where it was started from, not what it was given.
            env = [value for name, value in pairs if name not in ("PWD", "OLDPWD")]
            with open(base + "/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
            with open(base + "/stat") as f:
                terminal = int(f.read().rsplit(")", 1)[-1].split()[4]) != 0
            cwd = os.readlink(base + "/cwd")
        except (OSError, ValueError, IndexError):
            continue  # ended, or not ours to read
        try:
            exe = os.readlink(base + "/exe")
        except OSError:
            exe = ""
        yield Process(int(entry), env, argv, terminal, cwd, exe)


def names_run(text, run_dir):
    return any(within(part, run_dir) for part in re.split(r"[=:,\s]", text) if part.startswith("/"))


# By what it was given, not where it stands: a test's processes inherit the
# run's HOME and TMPDIR, and a daemon a rig starts with an environment of its
# own is told its files there. A shell opened in the run folder to look at it,
# or a viewer in a terminal given one of its files, is no process of the run.
def of_the_run(run_dir, process):
    if any(names_run(v, run_dir) for v in process.env):
        return True
    return not process.terminal and any(names_run(a, run_dir) for a in process.argv)


ACCESSIBILITY_CONFIG = "accessibility.conf"


def kind_of(process):
    """What a process of the run is, where a window or a display started it for itself."""
    argv = process.argv
    program = os.path.basename(argv[0]) if argv else os.path.basename(process.exe)
    if program == "at-spi-bus-launcher" or program == "at-spi2-registryd" or \
            (program == "dbus-daemon" and any(ACCESSIBILITY_CONFIG in a for a in argv)):
        return "an accessibility bus a window started"
    if program == "dbus-launch" or (program == "dbus-daemon" and "--session" in argv):
        return "a session bus a program started for its display"
    return "process"


def run_processes(run_dir):
    return {p.pid: " ".join(p.argv) or p.exe for p in processes() if of_the_run(run_dir, p)}


def socket_paths():
    """inode -> path of the named unix sockets bound now."""
    paths = {}
    try:
        with open("/proc/net/unix") as table:
            for line in table.read().splitlines()[1:]:
                fields = line.split()
                if len(fields) >= 8 and fields[7].startswith("/"):
                    paths[fields[6]] = fields[7]
    except OSError:
        pass
    return paths


def bound_by(pid, paths):
    """The named unix sockets that process `pid` holds."""
    held = []
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return held
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in paths:
            held.append(paths[target[8:-1]])
    return held


def run_bus_sockets(run_dir, args):
    """The /tmp/dbus-* sockets that the run's processes listen on (an
    accessibility bus, a session bus), each with the process that holds it. A
    client's end of a connection has no name: a bus of the user's that a
    test talks to is not counted."""
    found = {}
    paths = socket_paths()
    for p in processes():
        if not of_the_run(run_dir, p):
            continue
        for target in bound_by(p.pid, paths):
            if in_tmp_named(target, args, "dbus-"):
                found.setdefault(target, f"process {p.pid} ({' '.join(p.argv[:1]) or p.exe})")
    return found


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[-1].split()[0] != "Z"
    except OSError:
        return False


def end(pids, scale=1.0):
    for sig, grace in ((signal.SIGTERM, END_GRACE_S * scale), (signal.SIGKILL, END_GRACE_S * scale)):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        deadline = time.monotonic() + grace
        while any(alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.1)
        pids = [p for p in pids if alive(p)]
        if not pids:
            return []
    return pids


def left_processes(run_dir, scale):
    """The run's processes that do not end by themselves within the grace; ended here."""
    deadline = time.monotonic() + PROCESS_GRACE_S * scale
    left = run_processes(run_dir)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = run_processes(run_dir)
    if left:
        for pid in end(sorted(left), scale):
            print(f"test run: process {pid} does not end", file=sys.stderr)
    return left


def left_process_kinds(run_dir, scale):
    """left_processes, each with its kind, read before they were ended."""
    kinds = {p.pid: kind_of(p) for p in processes() if of_the_run(run_dir, p)}
    return {pid: (kinds.get(pid, "process"), command) for pid, command in left_processes(run_dir, scale).items()}


# ---- X displays --------------------------------------------------------------

def lock_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip() or "0")
    except (OSError, ValueError):
        return None


def left_displays(run_dir, tmp):
    """The lock files and sockets in `tmp` of the displays the run's rigs started.

    A server started with -displayfd keeps no lock file, only its socket; one
    that is killed leaves the socket, which no process is bound to then."""
    left = []
    folder = os.path.join(run_dir, DISPLAYS)
    try:
        records = os.listdir(folder)
    except OSError:
        return left
    for record in records:
        m = re.fullmatch(r"(\d+)-(\d+)", record)
        if not m:
            continue
        number, pid = m.group(1), int(m.group(2))
        lock = os.path.join(tmp, f".X{number}-lock")
        socket = os.path.join(tmp, ".X11-unix", f"X{number}")
        holder = lock_pid(lock)
        if holder == pid:
            left += [p for p in (lock, socket) if os.path.lexists(p)]
        elif holder is None and os.path.lexists(socket) and not bound(socket) \
                and made_since(socket, os.path.join(folder, record)):
            left.append(socket)
    return sorted(set(left))


def made_since(path, record):
    """Whether `path` was made after our server was noted (a stale socket from before is another's)."""
    try:
        return os.lstat(path).st_mtime >= os.stat(record).st_mtime - 1.0
    except OSError:
        return False


def bound(path):
    try:
        with open("/proc/net/unix") as table:
            return any(line.split()[-1] == path for line in table.read().splitlines()[1:] if len(line.split()) >= 8)
    except OSError:
        return False


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        try:
            os.unlink(path)
        except OSError:
            pass


# ---- the two actions ---------------------------------------------------------

def setup(args):
    earlier = run_processes(args.run_dir)
    if earlier:
        print(f"test run: ending {len(earlier)} process(es) an earlier run of this build left")
        end(sorted(earlier))
    # A run that was cut short leaves its folder: it is this build's own.
    shutil.rmtree(args.run_dir, ignore_errors=True)
    for sub in ("home", "tmp", DISPLAYS):
        os.makedirs(os.path.join(args.run_dir, sub))
    present = tagged_entries(args)
    with open(os.path.join(args.run_dir, NOTE), "w") as f:
        json.dump({"present": present}, f)
    scale = chosen_time_scale()
    with open(os.path.join(args.run_dir, TIME_SCALE), "w") as f:
        f.write(f"{scale}\n")
    print(f"test run folder {args.run_dir} (tag {run_tag(args.run_dir)}); time scale {scale} "
          f"({TIME_SCALE_VARIABLE} sets it); {len(present)} entries of an earlier run of this build outside it")
    return 0


def check(args):
    note_path = os.path.join(args.run_dir, NOTE)
    if not os.path.isdir(args.run_dir):
        print(f"test run: {args.run_dir} is gone: an earlier round of this check ended the run")
        return 0
    try:
        with open(note_path) as f:
            present = set(json.load(f)["present"])
    except (OSError, ValueError, KeyError):
        print(f"test run: no note of the setup in {args.run_dir}", file=sys.stderr)
        return 1
    scale = run_time_scale(args.run_dir)
    problems = []
    # Read while the buses still run: an ended bus that could not remove its socket leaves it.
    buses = run_bus_sockets(args.run_dir, args)
    for pid, (kind, command) in sorted(left_process_kinds(args.run_dir, scale).items()):
        problems.append(f"{kind} was still running (ended now): process {pid}: {command}" if kind != "process"
                        else f"process {pid} was still running (ended now): {command}")
    for path in left_displays(args.run_dir, args.tmp):
        problems.append(f"an X display a test started left {path}")
    for path in tagged_entries(args):
        if path not in present:
            problems.append(f"a test left {path}")
    for path, link in pulse_runtime_folders(args):
        problems.append(f"a sound-server client of the run made {path} (linked from {link}); removed")
        shutil.rmtree(path, ignore_errors=True)
    buses.update(session_bus_files(args))
    for path, source in sorted(buses.items()):
        if os.path.lexists(path):
            problems.append(f"a D-Bus bus of the run left {path} (named by {source}); removed")
            remove(path)
    shutil.rmtree(args.run_dir, ignore_errors=True)
    if os.path.exists(args.run_dir):
        problems.append(f"the run folder {args.run_dir} could not be removed")
    if problems:
        print("test run: the tests left these behind:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    print(f"test run: nothing of the tests' stayed outside {args.run_dir}; the folder is removed")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["setup", "check"])
    parser.add_argument("--run-dir", required=True)
    parser.add_argument("--tmp", default="/tmp")
    parser.add_argument("--home", default=os.environ.get("HOME", ""))
    parser.add_argument("--runtime", default=os.environ.get("XDG_RUNTIME_DIR") or f"/run/user/{os.getuid()}")
    args = parser.parse_args()
    args.tmp = os.path.abspath(args.tmp)
    args.run_dir = os.path.abspath(args.run_dir)
    if os.path.dirname(args.run_dir) != args.tmp or not RUN_NAME.fullmatch(os.path.basename(args.run_dir)):
        print(f"not a test run folder: '{args.run_dir}'", file=sys.stderr)
        return 2
    return setup(args) if args.action == "setup" else check(args)


if __name__ == "__main__":
    sys.exit(main())
