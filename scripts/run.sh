#!/usr/bin/env bash
# Builds the hub and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$(nproc)"
exec build/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx "$@"
