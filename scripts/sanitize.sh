#!/usr/bin/env bash
# The sanitizer jobs, each in a build folder of its own (each compiles JUCE once more, instrumented):
#   address  AddressSanitizer + UndefinedBehaviorSanitizer (build-asan): the whole suite (the
#            benchmarks are built for their command-line tests), with the fuzz targets run for
#            10 s each and their corpora replayed; any UndefinedBehaviorSanitizer finding fails
#            its test. This is the suite CI runs.
#   thread   ThreadSanitizer (build-tsan): the tests of the audio stream's real threads and the
#            other lock-free hand-overs, and the pedal's ALSA device on the ALSA bench
#   scripts/sanitize.sh [address] [thread]      (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(address thread)

for job in "${jobs[@]}"; do
  case "$job" in
    address)
      bash scripts/build.sh build-asan -DTHORNVALE_SANITIZE=address,undefined -DTHORNVALE_BUILD_BENCH=ON
      (cd build-asan && ctest --output-on-failure -j"$(nproc)")
      ;;
    thread)
      bash scripts/build.sh build-tsan -DTHORNVALE_SANITIZE=thread -DTHORNVALE_BUILD_BENCH=OFF -- thornvale_thread_tests thornvale_alsa_tests
      ./build-tsan/tests/thornvale_thread_tests --gtest_filter="$(cat build-tsan/tests/thread-tests.filter)"
      # The pedal's ALSA device thread against the stream, on the ALSA bench.
      ALSA_CONFIG_PATH="$PWD/build-tsan/tests/AlsaBench/alsa-bench.conf" ./build-tsan/tests/thornvale_alsa_tests
      ;;
    *)
      echo "unknown job: $job (address or thread)" >&2
      exit 2
      ;;
  esac
done
