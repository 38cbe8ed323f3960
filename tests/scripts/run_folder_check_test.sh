#!/usr/bin/env bash
# The run-folder check judges what the run's own processes left outside the
# run folder, not what other programs made meanwhile. Each case runs the
# setup and the check against a /tmp, HOME and runtime folder of its own.
# usage: run_folder_check_test.sh SOURCE_DIR
set -uo pipefail
script=$1/cmake/test_run_folder.py
root=$(mktemp -d)
outside=()  # processes standing for other programs of the machine
cleanup() {
  local pid
  for pid in "${outside[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT
failures=0
fail() { echo "run_folder_check: $*" >&2; failures=$((failures + 1)); }

# A fresh machine for one case: $tmp, $home, $runtime and the run folder $run.
machine() {
  local dir=$root/$1
  tmp=$dir/tmp home=$dir/home runtime=$dir/runtime
  run=$tmp/brindor-test-run-0123456789
  mkdir -p "$tmp/.X11-unix" "$home/.local/share" "$runtime"
}
folder() { python3 "$script" "$1" --run-dir "$run" --tmp "$tmp" --home "$home" --runtime "$runtime"; }
# Runs a command as a test of the run does: with the run's HOME and TMPDIR.
as_test() { env HOME="$run/home" TMPDIR="$run/tmp" "$@"; }
# Starts a long-running program outside the run; its pid in $started.
start_outside() { "$@" & started=$!; outside+=("$started"); }
# Waits up to $1 seconds until the command succeeds.
wait_until() {
  local tries=$(( $1 * 20 ))
  shift
  while ! "$@"; do (( tries-- > 0 )) || return 1; sleep 0.05; done
}
dead_pid() { true & local pid=$!; wait "$pid"; echo "$pid"; }

# --- what other programs make during the run does not fail it ---------------
machine others
mkdir -p "$home/.local/share/io.brindor"  # the user's own copy, there before the run
folder setup >/dev/null || fail "setup failed"
folder setup >/dev/null || fail "a second round of the setup failed"
as_test sh -c 'mkdir -p "$TMPDIR/brindor-home-abc" && touch "$HOME/.config-written"' || fail "the test stand-in failed"
start_outside sleep 300
echo "$started" > "$tmp/.X2-lock"                # another program's X server
touch "$tmp/.X11-unix/X2" "$tmp/report-1234.txt" "$tmp/ccAbC123.s"
touch "$home/.local/share/io.brindor/history.jsonl"
mkdir -p "$home/.local/share/io.brindor.dev"      # a copy the user starts meanwhile, which holds it
start_outside sh -c 'cd "$1" && exec sleep 300' sh "$home/.local/share/io.brindor.dev"
holder=$started
wait_until 30 test "$(readlink "/proc/$holder/cwd")" = "$home/.local/share/io.brindor.dev" ||
  fail "the stand-in copy did not start (pid $holder: $(ps -o stat=,args= -p "$holder" 2>&1 || echo gone), cwd $(readlink "/proc/$holder/cwd" 2>&1))"
mkdir -p "$tmp/brindor-demo.Xy12"                  # a demo beside the tests
# A rig's display whose number another server took after it ended, with a
# lock file or (-displayfd) with its socket only.
echo "$started" > "$tmp/.X58-lock"
touch "$run/displays/58-$(dead_pid)"
touch "$run/displays/59-$(dead_pid)"
start_outside python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); time.sleep(300)' "$tmp/.X11-unix/X59"
wait_until 30 test -S "$tmp/.X11-unix/X59" || fail "the stand-in server did not bind its socket"
# A stale socket from before the rig's server, and the rig's server gone cleanly.
touch -d '-1 hour' "$tmp/.X11-unix/X60"
touch "$run/displays/60-$(dead_pid)" "$run/displays/61-$(dead_pid)"
out=$(folder check 2>&1) || fail "the check failed on other programs' files: $out"
[[ ! -e $run ]] || fail "the check kept the run folder"
out=$(folder check 2>&1) || fail "a second round of the check failed: $out"

# --- an entry of the project's kind that a test left fails it ----------------
machine left_file
folder setup >/dev/null || fail "setup failed"
as_test sh -c 'mkdir "$1/brindor-home-leak" && touch "$2/io.brindor.dev.lock"' sh "$tmp" "$runtime"
if out=$(folder check 2>&1); then
  fail "the check passed over a folder a test left in /tmp: $out"
else
  grep -qF "a test left $tmp/brindor-home-leak" <<<"$out" || fail "the check does not name the folder: $out"
  grep -qF "a test left $runtime/io.brindor.dev.lock" <<<"$out" || fail "the check does not name the lock: $out"
fi

# --- a process of the run still running fails it, and is ended ---------------
machine left_process
folder setup >/dev/null || fail "setup failed"
env HOME="$run/home" TMPDIR="$run/tmp" sleep 300 &
left=$!
outside+=("$left")
wait_until 30 grep -q '^sleep' "/proc/$left/cmdline" || fail "the stand-in process did not start"
if out=$(folder check 2>&1); then
  fail "the check passed over a process of the run: $out"
else
  grep -qF "process $left was still running" <<<"$out" || fail "the check does not name the process: $out"
fi
kill -0 "$left" 2>/dev/null && [[ $(ps -o stat= -p "$left") != Z* ]] && fail "the check did not end process $left"

# --- the lock and socket of a display a rig started fail it ------------------
machine left_display
folder setup >/dev/null || fail "setup failed"
# Servers killed before they could remove their files: one with a lock
# file, one started with -displayfd, which keeps none.
server=$(dead_pid)
printf '%10d\n' "$server" > "$tmp/.X57-lock"
touch "$tmp/.X11-unix/X57" "$run/displays/57-$server"
touch "$run/displays/56-$(dead_pid)" "$tmp/.X11-unix/X56"
if out=$(folder check 2>&1); then
  fail "the check passed over a display's files a test left: $out"
else
  for left in "$tmp/.X57-lock" "$tmp/.X11-unix/X57" "$tmp/.X11-unix/X56"; do
    grep -qF "left $left" <<<"$out" || fail "the check does not name $left: $out"
  done
fi

[[ $failures == 0 ]] || exit 1
echo "run_folder_check: other programs' files pass, a test's file, process and display fail"
