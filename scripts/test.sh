#!/usr/bin/env bash
# Checks the sources' format first (scripts/lint.sh format), builds everything and runs the whole
# test suite (CTest), runs clang-tidy on the sources changed (scripts/lint.sh tidy), then the
# sanitizer jobs (scripts/sanitize.sh: AddressSanitizer + UndefinedBehaviorSanitizer on the whole
# suite, ThreadSanitizer on the real-thread tests), then builds and checks the packages
# (scripts/package.sh, in the Release build build-release/). With CTest options, only the tests they select run,
# in the normal build:
#   scripts/test.sh                     everything (what CI runs)
#   scripts/test.sh -R GestureTracker   the tests whose name matches
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  bash scripts/bootstrap.sh
  bash scripts/lint.sh format
fi
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$(nproc)" "$@")

if [ $# -eq 0 ]; then
  bash scripts/lint.sh tidy
  bash scripts/sanitize.sh
  bash scripts/package.sh
fi
