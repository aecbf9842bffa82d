#!/usr/bin/env bash
# The fault tables: the hub's parts under faults, each against what must hold, with its figures.
# Builds with optimisation (as bench/run.sh does) and exits non-zero when something did not hold.
#
#   zo_faults          settings saves killed with SIGKILL, a full and a read-only settings folder (in
#                      a mount namespace of its own, which needs root), log lines across a rotation,
#                      update checks against endpoints that stall or lie
#   zo_ar_space_bench  renderer launch/kill cycles and connect/close cycles on the socket
#   blocked_renderer   click -> page updated while the hub's writes to a renderer that stopped reading
#                      are blocked, against the same before its socket is full
#
# The second start and the renderer that outlives a killed hub are end-to-end cases of the
# working-loop tests (tests/e2e), which scripts/test.sh runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
# The hub's own figures are taken with the stand-in renderer, which draws nothing and does what its
# environment asks, so that they measure the hub and not the AR space.
cmake --build build-bench --target zelo_ar_space_stand_in
export ZELO_ORBYX_RENDERER="$PWD/build-bench/tests/stand_in_renderer/zelo_ar_space_stand_in"
cmake --build build-bench --target zo_faults zo_ar_space_bench

status=0
echo "== Settings, log and update checks under faults (bench/faults.cpp)"
if unshare -m true 2> /dev/null; then
  unshare -m build-bench/bench/zo_faults || status=1
else
  build-bench/bench/zo_faults || status=1
fi

echo "== The renderer link under launch/kill and connect/close cycles (bench/ar_space_bench.cpp)"
build-bench/bench/zo_ar_space_bench || status=1

echo "== A renderer that stops reading while the hub sends (bench/blocked_renderer.mjs)"
bash scripts/setup.sh --test
cmake --build build-bench --target zelo_orbyx
node bench/blocked_renderer.mjs build-bench || status=1

exit $status
