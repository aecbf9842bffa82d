#!/usr/bin/env bash
# Builds and runs every test: a plain build, then AddressSanitizer with UndefinedBehaviorSanitizer,
# then ThreadSanitizer for the tests that start threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

jobs=$(nproc)
configure() { cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE="$2" -DZO_SANITIZE="$3" > /dev/null; }

status=0
run_suite() {
  local dir=$1 type=$2 sanitize=$3; shift 3
  echo "== $dir (${sanitize:-no sanitizer})"
  configure "$dir" "$type" "$sanitize"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" || status=1
}

run_suite build RelWithDebInfo ""
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_suite build-asan Debug address
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan Debug thread -L threads

exit $status
