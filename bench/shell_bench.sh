#!/usr/bin/env bash
# The desktop shell's benchmarks (bench/shell_bench.mjs) in an optimised build: the hub's window
# against a bare GTK + WebKitGTK window, on a private X server.
#
#   bash bench/shell_bench.sh [runs] [clicks]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
# The hub's own figures are taken with the stand-in renderer, which draws nothing and does what its
# environment asks, so that they measure the hub and not the AR space.
cmake --build build-bench --target zelo_ar_space_stand_in
export ZELO_ORBYX_RENDERER="$PWD/build-bench/tests/stand_in_renderer/zelo_ar_space_stand_in"
cmake --build build-bench --target zelo_orbyx shell_bare_window shell_click_bench
node bench/shell_bench.mjs build-bench "$@"
