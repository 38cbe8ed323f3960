#!/usr/bin/env bash
# Longer process-death soak of the history trash: the kill test with many
# more trials, several rounds. Not part of CI.
#
#   tests/history/trash_soak.sh [build-dir] [rounds] [trials-per-round]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-${BRINDOR_BUILD_DIR:-build}}
rounds=${2:-5}
trials=${3:-2000}

cmake --build "$build" --target test_history history_trash_kill_child
for round in $(seq 1 "$rounds"); do
  echo "soak round $round of $rounds: $trials trials"
  BRINDOR_TRASH_KILL_TRIALS="$trials" \
    "$build/tests/history/test_history" --gtest_filter='TrashKillTest.*' --gtest_brief=1
done
echo "soak: $rounds rounds passed"
