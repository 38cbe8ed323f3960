#!/usr/bin/env bash
# scripts/demo's own choices, one step at a time (the script is sourced; its
# main, which installs packages and builds, does not run): options that
# contradict each other, the input files sox reads, the wait for the build
# lock, and a Ctrl-C during the take.
# usage: demo_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
demo=$source_dir/scripts/demo
root=$(mktemp -d)
holder=""
cleanup() {
  [[ -z $holder ]] || kill "$holder" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
failures=0
# Not "fail": the demo, sourced below, has its own.
problem() { echo "demo_test: $*" >&2; failures=$((failures + 1)); }
. "$source_dir/tests/support/time_scale.sh"
# Waits up to $1 seconds (stretched by the run's time scale) until the command succeeds.
wait_until() {
  local tries=$(( $(scaled "$1") * 20 ))
  shift
  while ! "$@"; do (( tries-- > 0 )) || return 1; sleep 0.05; done
}

# The steps, from here on in this shell.
# shellcheck source=/dev/null
source "$demo"
set +e

# --- options that contradict each other: refused before anything runs -------
# (main checks the options before it installs or builds anything)
pairs=(
  "--wav $root/speech.wav --text hello|--text"
  "--voice awb --wav $root/speech.wav|--voice"
  "--mic --text hello|--text"
  "--wav $root/speech.wav --mic|--mic"
)
for row in "${pairs[@]}"; do
  read -ra args <<<"${row%|*}"
  out=$( (parse_options "${args[@]}" && check_options && echo "accepted") 2>&1)
  status=$?
  [[ $status == 2 ]] || problem "scripts/demo ${row%|*}: status $status, not 2: $out"
  [[ $out == *"${row#*|}"*"usage: scripts/demo"* ]] || problem "scripts/demo ${row%|*} does not say why: $out"
done
out=$( (parse_options --text hello --voice awb --keep --x11 && check_options && echo "accepted") 2>&1)
[[ $out == accepted ]] || problem "flite's two options together are refused: $out"

# --- the input: any file sox reads plays; one that ends early does not --------
media=$root/media
mkdir -p "$media"
sox -n -r 16000 -c 1 -b 16 "$media/speech.wav" synth 2 sine 300-900 vol 0.5
sox "$media/speech.wav" "$media/mono.mp3"
sox "$media/speech.wav" -r 44100 -c 2 "$media/stereo.mp3"
sox "$media/speech.wav" "$media/speech.flac"
sox "$media/speech.wav" "$media/speech.ogg"
sox "$media/speech.wav" -r 48000 -b 24 "$media/speech24.wav"
half() { head -c $(( $(stat -c %s "$1") / 2 )) "$1" >"$2"; }
half "$media/speech.wav" "$media/cut.wav"
half "$media/speech.flac" "$media/cut.flac"
head -c 44 "$media/speech.wav" >"$media/empty.wav"
echo "not audio" >"$media/notes.txt"
# file | status | what it says
inputs=(
  "speech.wav|0|"
  "mono.mp3|0|"
  "stereo.mp3|0|"
  "speech.flac|0|"
  "speech.ogg|0|"
  "speech24.wav|0|"
  "cut.wav|1|is truncated or damaged: WARN wav: Premature EOF"
  "cut.flac|1|is truncated or damaged"
  "empty.wav|1|holds no audio"
  "notes.txt|1|is not an audio file sox can read"
)
for row in "${inputs[@]}"; do
  IFS='|' read -r name want_status want_text <<<"$row"
  work=$(mktemp -d "$root/work.XXXXXX")
  played=$( (checked_wav "$media/$name") 2>"$work/said")
  status=$?
  said=$(cat "$work/said")
  [[ $status == "$want_status" ]] || problem "$name: status $status, not $want_status: $said"
  [[ -z $want_text || $said == *"$want_text"* ]] || problem "$name: says \"$said\""
  if [[ $want_status == 0 ]]; then
    [[ $(soxi -r "$played" 2>/dev/null) == 16000 && $(soxi -c "$played") == 1 && $(soxi -b "$played") == 16 ]] ||
      problem "$name: what plays ($played) is not 16 kHz mono 16-bit"
  fi
done

# --- a build that holds the build folder's lock: the demo says it waits -------
folder=$root/build
mkdir -p "$folder"
# A build holds the lock as scripts/test does, on a descriptor of its own; it ends when killed.
(exec 9>"$folder/.build.lock" && flock 9 && exec sleep 300) &
holder=$!
held() { ! flock -n "$folder/.build.lock" true; }
wait_until 30 held || problem "the stand-in build did not take the lock"
under_build_lock "$folder" echo "demo: built" >"$root/lock.out" 2>&1 &
waiter=$!
said_wait() { grep -q "waiting for the build lock" "$root/lock.out"; }
wait_until 30 said_wait || problem "the demo did not say that it waits for the build lock: $(cat "$root/lock.out")"
grep -q "demo: built" "$root/lock.out" && problem "the demo built while another build held the lock"
kill "$holder"
holder=""
wait "$waiter" || problem "the demo's build step failed once the lock was free"
grep -q "demo: built" "$root/lock.out" || problem "the demo did not build once the lock was free"

# --- a Ctrl-C during the take says so, instead of naming a log line ------------
# A stand-in program: it logs the warning a run without a session bus logs,
# then quits on SIGINT as the program does, or, with a file "crash" beside
# the script, ends as a crash does.
fake=$root/fake-build
mkdir -p "$fake/bin"
cat >"$fake/bin/brindor-dev" <<'PROGRAM'
#!/usr/bin/env bash
logs=$HOME/.local/state/io.brindor.dev
mkdir -p "$logs"
line='2026-12-29T08:27:13.090Z[WARN][brindor::platform] platform: no secret service answers on the session bus'
echo "$line" >>"$logs/client.log"
echo "$line" >&2
if [[ -e $(dirname "$BRINDOR_SIM_SCRIPT")/crash ]]; then
  echo "terminate called after throwing an instance of 'std::bad_alloc'" >&2
  exit 134
fi
trap 'exit 0' INT TERM
touch "$HOME/started"
while :; do sleep 0.1; done
PROGRAM
chmod +x "$fake/bin/brindor-dev"
# Runs the take with the stand-in in a session of its own, as a terminal runs
# a command; `interrupt` sends the terminal's Ctrl-C once the program runs.
take() {
  local work
  work=$(mktemp -d "$root/take.XXXXXX")
  [[ $1 == crash ]] && touch "$work/crash"
  python3 - "$demo" "$fake" "$work" "$media/speech.wav" "$1" <<'PY'
import os, signal, subprocess, sys, time
demo, build, work, wav, how = sys.argv[1:]
scale = float(os.environ.get("BRINDOR_TEST_TIME_SCALE") or 1)
step = 'source "$1"; set +e; build=$2 work=$3 wav=$4; take_and_report'
take = subprocess.Popen(["bash", "-c", step, "take", demo, build, work, wav],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
if how == "interrupt":
    deadline = time.monotonic() + 60 * scale
    while not os.path.exists(os.path.join(work, "home", "started")) and time.monotonic() < deadline:
        time.sleep(0.05)
    os.killpg(take.pid, signal.SIGINT)
try:
    out = take.communicate(timeout=120 * scale)[0].decode(errors="replace")
except subprocess.TimeoutExpired:
    os.killpg(take.pid, signal.SIGKILL)
    out = take.communicate()[0].decode(errors="replace") + "\n(the take did not end)"
print(out, end="")
sys.exit(take.returncode)
PY
}
out=$(take interrupt)
status=$?
[[ $status == 130 ]] || problem "a Ctrl-C during the take: status $status, not 130: $out"
[[ $out == *"interrupted (Ctrl-C)"* ]] || problem "a Ctrl-C during the take is not named: $out"
[[ $out != *"first error"* && $out != *"secret service"* ]] || problem "a Ctrl-C is reported as an error: $out"
out=$(take crash)
status=$?
[[ $status == 1 ]] || problem "a crashed take: status $status, not 1: $out"
[[ $out == *"first error: terminate called"* ]] || problem "a crashed take does not name the crash: $out"

[[ $failures == 0 ]] || exit 1
echo "demo_test: ${#pairs[@]} option pairs refused, ${#inputs[@]} inputs judged, the build lock's wait said, a Ctrl-C named"
