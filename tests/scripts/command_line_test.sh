#!/usr/bin/env bash
# The program's own arguments: --help and --version answer, WebKitWebDriver's
# --automation starts it, and anything else is refused with the usage and
# status 2 instead of starting it silently.
# usage: command_line_test.sh BUILD_DIR
set -uo pipefail
bin=$1/bin
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "command_line: $*" >&2; failures=$((failures + 1)); }

# A sanitizer run's options reach the program: without them a known library
# report, suppressed everywhere else, fails it.
sanitizer_env=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS; do
  [[ -n ${!name:-} ]] && sanitizer_env+=("$name=${!name}")
done
# Runs a build with the arguments in a home of its own; a started program quits
# at once (the developer build's sim script), so a start shows as status 0.
run() {
  local program=$1
  shift
  home=$(mktemp -d "$root/home.XXXXXX")
  mkdir -m 700 "$home/run"
  printf 'quit 0\n' >"$home/script.txt"
  env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 BRINDOR_SIM_SCRIPT="$home/script.txt" \
    "${sanitizer_env[@]}" \
    BRINDOR_SIM_REPORT="$home/report" timeout -k 5 120 "$bin/$program" "$@" >"$root/out" 2>"$root/err"
  status=$?
  out=$(cat "$root/out")
  err=$(cat "$root/err")
}

# program | arguments | status | what stdout holds | what stderr holds
cases=(
  "brindor-dev|-V|2||unknown option -V"
  "brindor-dev|--verbose|2||unknown option --verbose"
  "brindor-dev|notes.txt|2||unexpected argument notes.txt"
  "brindor-dev|--help -V|2||unknown option -V"
  "brindor|-V|2||unknown option -V"
  "brindor-dev|--help|0|usage: brindor-dev [--help] [--version]|"
  "brindor-dev|--version|0|brindor-dev |"
)
for row in "${cases[@]}"; do
  IFS='|' read -r program args want_status want_out want_err <<<"$row"
  read -ra argv <<<"$args"
  run "$program" "${argv[@]}"
  [[ $status == "$want_status" ]] || fail "$program $args: status $status, not $want_status"
  [[ -z $want_out || $out == *"$want_out"* ]] || fail "$program $args: stdout is \"$out\""
  if [[ $want_status == 2 ]]; then
    [[ -z $out ]] || fail "$program $args: wrote \"$out\" on stdout"
    [[ $err == *"$want_err"* && $err == *"usage: $program [--help] [--version]"* ]] ||
      fail "$program $args: stderr is \"$err\""
  fi
done

# The argument WebKitWebDriver adds starts the program, which then quits as its script says.
run brindor-dev --automation
[[ $status == 0 && -f $home/report/script.log ]] || fail "--automation did not start the program (status $status): $err"

[[ $failures == 0 ]] || exit 1
echo "command_line: ${#cases[@]} argument lists answered, --automation starts the program"
