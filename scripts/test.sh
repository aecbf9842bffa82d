#!/usr/bin/env bash
# Builds and runs every test: a plain build, then AddressSanitizer with UndefinedBehaviorSanitizer,
# then ThreadSanitizer for the tests that start threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

jobs=$(nproc)
# The compiler cache serves every clone of the project on this machine, wherever it lies: paths are
# hashed relative to the clone, and the build folder's own path is left out (it only names the
# sources in debug information).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
configure() { cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$2" -DZO_SANITIZE="$3" > /dev/null; }

status=0
# run_suite FOLDER BUILD-TYPE SANITIZER TARGET [ctest arguments]: builds TARGET and runs the tests.
# A test that fails runs once more: the tests drive real compositors, X servers and web views, which
# on a busy machine of two cores can miss a deadline now and then. Every first failure is repeated
# at the end, so that a test that needed the second run is seen and mended.
run_suite() {
  local dir=$1 type=$2 sanitize=$3 target=$4; shift 4
  echo "== $dir (${sanitize:-no sanitizer})"
  configure "$dir" "$type" "$sanitize"
  cmake --build "$dir" -j "$jobs" --target "$target"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --repeat until-pass:2 "$@" 2>&1 | tee "$dir/ctest.log" || status=1
}

run_suite build RelWithDebInfo "" all
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan Debug address all
# Only the threaded tests run under ThreadSanitizer, so only they are built there.
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan Debug thread zo_thread_tests -L threads

echo "== Tests that failed on a first run"
grep -h -E '\*\*\*(Failed|Timeout|Exception)' build/ctest.log build-asan/ctest.log build-tsan/ctest.log || echo "none"
exit $status
