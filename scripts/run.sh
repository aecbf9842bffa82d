#!/usr/bin/env bash
# Builds the hub and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a desktop session there is no window to open: the demo shows the hub instead.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the demo, scripts/demo.sh."
  exec bash scripts/demo.sh "$@"
fi
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
# Only what runs: the hub (with its page and assets) and the renderer it launches, not the tests.
cmake --build build -j "$(nproc)" --target zelo_orbyx zelo_ar_space_bundle
exec build/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx "$@"
