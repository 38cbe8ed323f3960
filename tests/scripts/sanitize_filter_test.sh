#!/usr/bin/env bash
# scripts/sanitize leaves out every end-to-end test of the build and keeps the others.
# usage: sanitize_filter_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
all=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
listed=$("$source_dir/scripts/sanitize" --list "$build")
fail() { echo "sanitize_filter: $*" >&2; exit 1; }
grep -q '^e2e_1$' <<<"$all" || fail "the build registers no e2e_1, so the filter is not tried"
if leaked=$(grep '^e2e' <<<"$listed"); then fail "the sanitizer run would start: $leaked"; fi
while read -r name; do
  [[ $name == e2e* ]] && continue
  grep -qx -- "$name" <<<"$listed" || fail "the sanitizer run leaves out $name"
done <<<"$all"
echo "sanitize_filter: $(wc -l <<<"$listed") tests run, every e2e test left out"
