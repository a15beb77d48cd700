#!/usr/bin/env bash
# Everything CI runs, in this order:
#   1. the sources' format (scripts/lint.sh format);
#   2. the whole test suite (CTest) in the AddressSanitizer + UndefinedBehaviorSanitizer build
#      build-asan/, with the 10 s fuzz runs and the corpora replayed (scripts/sanitize.sh address);
#   3. clang-tidy on the sources changed, with that build's compile commands (scripts/lint.sh tidy);
#   4. the ThreadSanitizer job on the real-thread tests (scripts/sanitize.sh thread);
#   5. the packages, built and checked in the Release build build-release/ (scripts/package.sh),
#      Ardour's session test on both formats among the checks.
# With CTest options, only the tests they select run, in the normal (uninstrumented) build build/:
#   scripts/test.sh                     everything (what CI runs)
#   scripts/test.sh -R GestureTracker   the tests whose name matches
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
  bash scripts/build.sh build
  (cd build && ctest --output-on-failure -j"$(nproc)" "$@")
  exit
fi

bash scripts/bootstrap.sh
bash scripts/lint.sh format
bash scripts/sanitize.sh address
THORNVALE_LINT_BUILD=build-asan bash scripts/lint.sh tidy
bash scripts/sanitize.sh thread
bash scripts/package.sh
