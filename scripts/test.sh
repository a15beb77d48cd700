#!/usr/bin/env bash
# Builds everything and runs the whole test suite (CTest), then the sanitizer jobs
# (scripts/sanitize.sh: AddressSanitizer + UndefinedBehaviorSanitizer on the whole suite,
# ThreadSanitizer on the real-thread tests), then builds and checks the packages (scripts/package.sh,
# in the Release build build-release/). With CTest options, only the tests they select run,
# in the normal build:
#   scripts/test.sh                     everything (what CI runs)
#   scripts/test.sh -R GestureTracker   the tests whose name matches
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")

if [ $# -eq 0 ]; then
  bash scripts/sanitize.sh
  bash scripts/package.sh
fi
