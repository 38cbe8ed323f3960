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
# The same, long-running; its pid in $started.
start_as_test() { env HOME="$run/home" TMPDIR="$run/tmp" "$@" & started=$!; outside+=("$started"); }
# Starts a long-running program outside the run; its pid in $started.
start_outside() { "$@" & started=$!; outside+=("$started"); }
. "$1/tests/support/time_scale.sh"
# Waits up to $1 seconds (stretched by the run's time scale) until the command succeeds.
wait_until() {
  local tries=$(( $(scaled "$1") * 20 ))
  shift
  while ! "$@"; do (( tries-- > 0 )) || return 1; sleep 0.05; done
}
dead_pid() { true & local pid=$!; wait "$pid"; echo "$pid"; }
# A server on the unix socket $1 (unlinked by no one when it is killed), and a client of it.
listen='import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); time.sleep(300)'
connect='import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); time.sleep(300)'

# --- what other programs make during the run does not fail it ---------------
machine others
tag=0123456789
mkdir -p "$home/.local/share/io.brindor"  # the user's own copy, there before the run
folder setup >/dev/null || fail "setup failed"
folder setup >/dev/null || fail "a second round of the setup failed"
as_test sh -c 'mkdir -p "$TMPDIR/brindor-home-'$tag'-abc" && touch "$HOME/.config-written"' || fail "the test stand-in failed"
start_outside sleep 300
echo "$started" > "$tmp/.X2-lock"                # another program's X server
touch "$tmp/.X11-unix/X2" "$tmp/report-1234.txt" "$tmp/ccAbC123.s"
touch "$home/.local/share/io.brindor/history.jsonl"
# Alike in all but the tag: a benchmark, a demo, a copy of the program and a
# test home of the user's own, beside the tests; and another build's run.
mkdir -p "$home/.local/share/io.brindor.dev" "$tmp/brindor-bench-Qw12er" "$tmp/brindor-demo.Xy12" \
  "$tmp/brindor-home-AbC123" "$tmp/brindor-bench-fedcba9876-Zx34cv" "$tmp/brindor-demo.fedcba9876.Rt56yu"
touch "$runtime/io.brindor.dev.lock" "$tmp/brindor-x11-fedcba9876.lock"
# A sound server's runtime folder that no client of the run made, and a
# D-Bus socket of a bus the run did not start.
mkdir -p "$tmp/pulse-OtherUser12"
touch "$tmp/dbus-OtherUser1"
# A rig's display whose number another server took after it ended, with a
# lock file or (-displayfd) with its socket only.
echo "$started" > "$tmp/.X58-lock"
touch "$run/displays/58-$(dead_pid)"
touch "$run/displays/59-$(dead_pid)"
start_outside python3 -c "$listen" "$tmp/.X11-unix/X59"
wait_until 30 test -S "$tmp/.X11-unix/X59" || fail "the stand-in server did not bind its socket"
# A stale socket from before the rig's server, and the rig's server gone cleanly.
touch -d '-1 hour' "$tmp/.X11-unix/X60"
touch "$run/displays/60-$(dead_pid)" "$run/displays/61-$(dead_pid)"
out=$(folder check 2>&1) || fail "the check failed on other programs' files: $out"
[[ -e $tmp/dbus-OtherUser1 ]] || fail "the check removed another program's bus socket"
[[ ! -e $run ]] || fail "the check kept the run folder"
out=$(folder check 2>&1) || fail "a second round of the check failed: $out"

# --- an entry that bears the run's tag fails it, however it is named ---------
machine left_file
mkdir -p "$tmp/brindor-bench-0123456789-before"   # an earlier run of this build's, there at setup
folder setup >/dev/null || fail "setup failed"
as_test sh -c 'mkdir "$1/brindor-home-0123456789-leak" && touch "$2/io.brindor.dev-0123456789.lock" &&
  mkdir "$3/brindor-demo.0123456789.Ab12"' sh "$tmp" "$runtime" "$tmp"
if out=$(folder check 2>&1); then
  fail "the check passed over what a test left: $out"
else
  for left in "$tmp/brindor-home-0123456789-leak" "$runtime/io.brindor.dev-0123456789.lock" \
      "$tmp/brindor-demo.0123456789.Ab12"; do
    grep -qF "a test left $left" <<<"$out" || fail "the check does not name $left: $out"
  done
  grep -qF "brindor-bench-0123456789-before" <<<"$out" && fail "the check names what was there at setup: $out"
fi

# --- a sound server's runtime folder that a client of the run made is named and removed ---
machine left_pulse
folder setup >/dev/null || fail "setup failed"
mkdir -p "$run/tmp/rig/home/.config/pulse" "$tmp/pulse-Ab12Cd34Ef56" "$tmp/pulse-Gh78Ij90Kl12"
ln -s "$tmp/pulse-Ab12Cd34Ef56" "$run/tmp/rig/home/.config/pulse/0123abcd-runtime"
# ... and one whose link went with a test's folder, noted by the test's rig.
printf '%s\t%s\n' "$tmp/pulse-Gh78Ij90Kl12" "$run/tmp/gone/.config/pulse/0123abcd-runtime" >> "$run/outside.txt"
out=$(folder check 2>&1) && fail "the check passed over the sound-server runtime folders of the run: $out"
for left in "$tmp/pulse-Ab12Cd34Ef56" "$tmp/pulse-Gh78Ij90Kl12"; do
  grep -qF "made $left" <<<"$out" || fail "the check does not name the runtime folder $left: $out"
  [[ ! -e $left ]] || fail "the check kept $left"
done

# --- a process of the run still running fails it, and is ended; so do the ----
# --- D-Bus sockets of buses the run started, named and removed ---------------
machine left_bus
folder setup >/dev/null || fail "setup failed"
start_as_test sleep 300
sleeper=$started
wait_until 30 grep -q '^sleep' "/proc/$sleeper/cmdline" || fail "the stand-in process did not start"
# A session bus a program started for its display, noted in a HOME of the
# run; one noted by a test's folder that went before the check; an
# accessibility bus a window started, still listening at the check; and the
# launcher above it. A bus outside the run that a test talks to as a client
# is not the run's.
start_outside python3 -c "$listen" "$tmp/dbus-Outside123"
wait_until 30 test -S "$tmp/dbus-Outside123" || fail "the outside bus did not bind its socket"
start_as_test env DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/dbus-Outside123" python3 -c "$connect" "$tmp/dbus-Outside123"
mkdir -p "$run/tmp/app/home/.dbus/session-bus"
touch "$tmp/dbus-Session1234" "$tmp/dbus-Noted56789"
printf "DBUS_SESSION_BUS_ADDRESS='unix:path=%s,guid=0123'\nDBUS_SESSION_BUS_PID=1\n" "$tmp/dbus-Session1234" \
  > "$run/tmp/app/home/.dbus/session-bus/3d1219c7-99"
printf '%s\t%s\n' "$tmp/dbus-Noted56789" "$run/tmp/gone/.dbus/session-bus/3d1219c7-98" >> "$run/outside.txt"
start_as_test python3 -c "$listen" "$tmp/dbus-A11yBus890"
bus=$started
start_as_test bash -c 'exec -a at-spi-bus-launcher sleep 300'
launcher=$started
wait_until 30 test -S "$tmp/dbus-A11yBus890" || fail "the stand-in bus did not bind its socket"
wait_until 30 grep -q '^at-spi-bus-launcher' "/proc/$launcher/cmdline" || fail "the stand-in launcher did not start"
if out=$(folder check 2>&1); then
  fail "the check passed over the run's D-Bus sockets: $out"
else
  for left in "$tmp/dbus-Session1234" "$tmp/dbus-Noted56789" "$tmp/dbus-A11yBus890"; do
    grep -qF "left $left" <<<"$out" || fail "the check does not name the bus socket $left: $out"
    [[ ! -e $left ]] || fail "the check kept $left"
  done
  grep -qF "an accessibility bus a window started was still running (ended now): process $launcher" <<<"$out" ||
    fail "the check does not name the accessibility bus launcher: $out"
  grep -qF "process $bus was still running" <<<"$out" || fail "the check does not name the bus process: $out"
  grep -qF "left $tmp/dbus-Outside123" <<<"$out" && fail "the check counted a bus outside the run: $out"
  [[ -S $tmp/dbus-Outside123 ]] || fail "the check removed the socket of a bus outside the run"
  grep -qF "process $sleeper was still running" <<<"$out" || fail "the check does not name the process: $out"
fi
kill -0 "$sleeper" 2>/dev/null && [[ $(ps -o stat= -p "$sleeper") != Z* ]] && fail "the check did not end process $sleeper"

# --- the setup picks the run's time scale ------------------------------------
machine scale
BRINDOR_TEST_TIME_SCALE=3.5 folder setup >/dev/null || fail "setup failed"
[[ $(cat "$run/time-scale") == 3.5 ]] || fail "the set time scale is not the run's: $(cat "$run/time-scale")"
(unset BRINDOR_TEST_TIME_SCALE; folder setup >/dev/null) || fail "setup failed"
awk '{ exit !($1 >= 1 && $1 <= 100) }' "$run/time-scale" || fail "the measured time scale is out of range: $(cat "$run/time-scale")"
(unset BRINDOR_TEST_TIME_SCALE; folder check >/dev/null 2>&1) || fail "the check failed an empty run"
# A rig that starts when the machine got busier than at the run's setup
# stretches by the load it finds: three busy loops a core.
busy=()
for _ in $(seq $(( 3 * $(getconf _NPROCESSORS_ONLN) ))); do
  (while :; do :; done) &
  busy+=("$!")
done
found=$(BRINDOR_TEST_TIME_SCALE=1 bash -c '. "$1/tests/support/time_scale.sh"; echo "$BRINDOR_TEST_TIME_SCALE"' sh "$1")
kill "${busy[@]}"
wait "${busy[@]}" 2>/dev/null
awk -v k="$found" 'BEGIN { exit !(k >= 2) }' || fail "a rig on a busy machine kept the run's scale 1: $found"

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
echo "run_folder_check: other programs' and runs' files pass; a tagged file, a sound-server runtime folder, a bus socket, a process and a display of the run fail"
