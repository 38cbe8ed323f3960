#!/usr/bin/env bash
# Builds and runs the sanitizer fuzz target with clang's libFuzzer (Debian
# packages clang-14 and libclang-rt-14-dev). Not part of the normal build.
#
#   tests/crash/fuzz/run.sh [seconds] [libFuzzer flags...]   # default 180 seconds
# Work files go to ${BRINDOR_FUZZ_DIR:-build-fuzz/crash}; a crash leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../../.."

seconds=${1:-180}
shift || true
out=${BRINDOR_FUZZ_DIR:-build-fuzz/crash}
cxx=${CXX_FUZZ:-clang++-14}
mkdir -p "$out/corpus" "$out/artifacts"

sources=(
  src/crash/sanitize.cpp src/crash/sanitize_chars.cpp src/crash/sanitize_fields.cpp
  src/crash/sanitize_tokens.cpp src/crash/shape.cpp src/util/utf8.cpp
  tests/crash/fuzz/sanitize_fuzz.cpp
)
# shellcheck disable=SC2046
"$cxx" -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -Isrc "${sources[@]}" $(pkg-config --cflags --libs icu-uc) \
  -o "$out/sanitize_fuzz"

# Seeds: the input lines of the corpus test, one file each.
n=0
while IFS= read -r line; do
  [[ $line == "in: "* ]] || continue
  n=$((n + 1))
  printf '%s' "${line#in: }" > "$out/corpus/seed-$n"
done < tests/crash/corpus/log_lines.txt

"$out/sanitize_fuzz" "$out/corpus" -dict=tests/crash/fuzz/sanitize.dict -max_total_time="$seconds" \
  -max_len=4096 -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/" -print_final_stats=1 "$@"
