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
# suite of 2 and clang-tidy run (their output: build-logs/).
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
# the moment it wants a core (a plain nice value would still take a share of it from the tests);
# they still share the caches and the memory with the tests, which take longer beside them.
# Only the AddressSanitizer suite and clang-tidy run beside them: the ThreadSanitizer tests, up
# to ten times slower, and the package checks (Ardour's session keeps time by sleeping) run with
# the machine to themselves.
logs=build-logs
mkdir -p "$logs"
rm -f "$logs/failed"
setsid bash -c '
  chrt --idle -p 0 $$ >/dev/null 2>&1 || renice -n 19 -p $$ >/dev/null
  for build in build-tsan build-release; do
    case $build in
      build-tsan) command=(bash scripts/sanitize.sh --build-only thread) ;;
      build-release) command=(bash scripts/package.sh --build-only) ;;
    esac
    "${command[@]}" >"$1/$build.log" 2>&1 || { echo "$build" >"$1/failed"; exit 1; }
  done' later-builds "$logs" </dev/null >/dev/null 2>&1 &
later=$!
trap 'kill -- -"$later" 2>/dev/null || true' EXIT

bash scripts/sanitize.sh --run-only address
THORNVALE_LINT_BUILD=build-asan bash scripts/lint.sh tidy

if ! wait "$later"; then
  failed=$(cat "$logs/failed" 2>/dev/null || echo build-tsan)
  cat "$logs/$failed.log"
  echo "$failed failed (its log: $logs/$failed.log)" >&2
  exit 1
fi
bash scripts/sanitize.sh --run-only thread
bash scripts/package.sh --checks-only
