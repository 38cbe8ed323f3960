#!/usr/bin/env bash
# Longer process-death soak of the take mirror: the kill tests with many more
# trials, several rounds. Not part of CI.
#
#   tests/mirror/soak.sh [build-dir] [rounds] [trials-per-round]
#
# Each round runs 'trials' SIGKILLs of a recording child and half as many of
# an adopting child, then reports the counts the tests print.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-${BRINDOR_BUILD_DIR:-build}}
rounds=${2:-5}
trials=${3:-2000}

cmake --build "$build" --target test_mirror mirror_kill_child
for round in $(seq 1 "$rounds"); do
  echo "soak round $round of $rounds: $trials trials"
  BRINDOR_MIRROR_KILL_TRIALS="$trials" BRINDOR_MIRROR_KILL_MOVE_TRIALS="$((trials / 2))" \
    "$build/tests/mirror/test_mirror" --gtest_filter='KillTest.*' --gtest_brief=1
done
echo "soak: $rounds rounds passed"
