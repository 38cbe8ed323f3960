#!/usr/bin/env bash
# A long dictation of about ten minutes with the default cut timings, through
# the real program: the end-to-end long-dictation test with its sentences
# repeated. Not part of CI.
#
#   tests/dictation/long_dictation_soak.sh [build-dir] [minutes]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-${BRINDOR_BUILD_DIR:-build}}
minutes=${2:-10}

cmake --build "$build" --target test_e2e
cd "$build"
BRINDOR_LONG_DICTATION_SOAK_MINUTES="$minutes" \
  ./tests/e2e/test_e2e --gtest_filter='LongDictationEndToEnd.*' --gtest_brief=1
echo "soak: a ${minutes}-minute long dictation passed"
