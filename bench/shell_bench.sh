#!/usr/bin/env bash
# The desktop shell's benchmarks (bench/shell_bench.mjs) in an optimised build: the hub's window
# against a bare GTK + WebKitGTK window, on a private X server.
#
#   bash bench/shell_bench.sh [runs] [clicks]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-bench --target zelo_orbyx shell_bare_window shell_click_bench
node bench/shell_bench.mjs build-bench "$@"
