#!/usr/bin/env bash
# Everything CI runs, in this order:
#   1. the sources' format (scripts/lint.sh format);
#   2. the whole test suite (CTest) in the AddressSanitizer + UndefinedBehaviorSanitizer build
#      build-asan/, with the 10 s fuzz runs and the corpora replayed (scripts/sanitize.sh address);
#   3. clang-tidy on the sources changed, with that build's compile commands (scripts/lint.sh tidy);
#   4. the ThreadSanitizer job on the real-thread tests (scripts/sanitize.sh thread);
#   5. the packages, built and checked in the Release build build-release/ (scripts/package.sh),
#      Ardour's session test on both formats among the checks.
# The ThreadSanitizer and Release builds compile in the background at idle priority while the
# suites of 2 to 4 run (their output: build-logs/).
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
bash scripts/sanitize.sh --build-only address

# The tests leave much of the two cores unused: they wait on clocks, servers and each other. The
# two later builds take what they leave, as SCHED_IDLE processes, which a test's thread preempts
# the moment it wants a core; a plain nice value would still take a share of it from the tests.
logs=build-logs
mkdir -p "$logs"
rm -f "$logs/build-tsan.status"
setsid bash -c '
  chrt --idle -p 0 $$ >/dev/null 2>&1 || renice -n 19 -p $$ >/dev/null
  bash scripts/sanitize.sh --build-only thread >"$1/build-tsan.log" 2>&1
  echo $? >"$1/build-tsan.status.new" && mv "$1/build-tsan.status.new" "$1/build-tsan.status"
  bash scripts/package.sh --build-only >"$1/build-release.log" 2>&1' later-builds "$logs" </dev/null >/dev/null 2>&1 &
later=$!
trap 'kill -- -"$later" 2>/dev/null || true' EXIT

finished() {   # finished NAME STATUS: prints the log of a background build that failed
  if [ "$2" -ne 0 ]; then
    cat "$logs/$1.log"
    echo "$1 failed (its log: $logs/$1.log)" >&2
    exit 1
  fi
}

bash scripts/sanitize.sh --run-only address
THORNVALE_LINT_BUILD=build-asan bash scripts/lint.sh tidy

while [ ! -f "$logs/build-tsan.status" ] && kill -0 "$later" 2>/dev/null; do sleep 1; done
finished build-tsan "$(cat "$logs/build-tsan.status" 2>/dev/null || echo 1)"
bash scripts/sanitize.sh --run-only thread

status=0
wait "$later" || status=$?
finished build-release "$status"
bash scripts/package.sh --checks-only
