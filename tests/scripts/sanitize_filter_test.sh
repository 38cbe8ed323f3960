#!/usr/bin/env bash
# scripts/sanitize leaves out every end-to-end test of the build and keeps the
# others; under ThreadSanitizer it leaves out the window tests too.
# usage: sanitize_filter_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
fail() { echo "sanitize_filter: $*" >&2; exit 1; }
# The log of the run this test is part of: listing the tests must leave it to
# that run. A run's log ends with "End testing" only when the run ends; a
# listing would write a log of its own, with its end.
log=$build/Testing/Temporary/LastTest.log
log_state() { echo "$(head -n 1 "$log" 2>/dev/null) / $(grep -c '^End testing' "$log" 2>/dev/null)"; }
run_log=$(log_state)
# The build's tests, listed from a copy of its test files: ctest -N in the
# build folder would replace the log of the run this test is part of.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
(cd "$build" && find . -name CTestTestfile.cmake -exec cp --parents -t "$copy" {} +)
all=$(ctest --test-dir "$copy" -N | sed -n 's/^ *Test *#[0-9]*: //p')
# kind | what it leaves out (an extended regex over the test names)
for row in "asan|^e2e" "tsan|^(e2e|shell_gtk$|shell_webdriver)"; do
  IFS='|' read -r kind left_out <<<"$row"
  listed=$("$source_dir/scripts/sanitize" --list "$build" "$kind")
  [[ $(log_state) == "$run_log" ]] || fail "listing the tests replaced $log"
  grep -q '^e2e_1$' <<<"$all" || fail "the build registers no e2e_1, so the filter is not tried"
  grep -qx 'shell_gtk' <<<"$all" || fail "the build registers no shell_gtk, so the filter is not tried"
  if leaked=$(grep -E "$left_out" <<<"$listed"); then fail "the $kind run would start: $leaked"; fi
  while read -r name; do
    grep -qE -- "$left_out" <<<"$name" && continue
    grep -qx -- "$name" <<<"$listed" || fail "the $kind run leaves out $name"
  done <<<"$all"
  echo "sanitize_filter: $kind runs $(wc -l <<<"$listed") tests, without those matching $left_out"
done
