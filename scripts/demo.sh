#!/usr/bin/env bash
# Builds the hub and plays its working loop in the real window on a private X server (Xvfb), on the
# simulated machine with the stand-in renderer. A screenshot of each page state, the hub's log and
# the list of steps seen go into the folder given as the first argument, or into a new
# build/demo-<date>-<time> folder. Exits 0 when every step was seen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-$root/build/demo-$(date +%Y%m%d-%H%M%S)}"
bash "$root/scripts/setup.sh" --test
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" -j "$(nproc)"
export ZO_HUB="$root/build/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx"
# The demo plays the loop with the stand-in renderer, whose printed lines it reads.
export ZELO_ORBYX_RENDERER="$root/build/tests/stand_in_renderer/zelo_ar_space_stand_in"
export ZO_BUNDLE_ASSETS="$root/build/ZeloOrbyx.app/Contents/Resources/assets"
export ZO_WEB_MODULES="$root/build/web/node_modules"
exec node "$root/tests/e2e/demo.mjs" "$folder"
