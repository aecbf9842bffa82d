#!/usr/bin/env bash
# Builds the benchmarks with optimisation and runs them. Each prints its figures beside the baseline
# it measured in the same run, and exits non-zero when a goal is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
# The hub's own figures are taken with the stand-in renderer, which draws nothing and does what its
# environment asks, so that they measure the hub and not the AR space.
cmake --build build-bench --target zelo_ar_space_stand_in
export ZELO_ORBYX_RENDERER="$PWD/build-bench/tests/stand_in_renderer/zelo_ar_space_stand_in"
cmake --build build-bench --target zo_ar_space_bench

status=0
echo "== AR space link (bench/ar_space_bench.cpp)"
build-bench/bench/zo_ar_space_bench || status=1

echo "== Desktop shell against a bare WebKitGTK window (bench/shell_bench.mjs)"
bash scripts/setup.sh --test
cmake --build build-bench --target zelo_orbyx shell_bare_window shell_click_bench
node bench/shell_bench.mjs build-bench || status=1

echo "== Glasses plugged to the AR space ready, and a monitor change to the page (bench/plug_to_ready.mjs)"
cmake --build build-bench --target zelo_orbyx zo_plug_parts zo_randr_events zo_usb_plugger
node bench/plug_to_ready.mjs build-bench || status=1

echo "== A monitor change on the Wayland back ends, to the hub's watcher (bench/display_change_bench.cpp)"
cmake --build build-bench --target zo_display_change_bench
build-bench/bench/zo_display_change_bench || status=1

echo "== Idle CPU of the window against a bare WebKitGTK window (bench/idle_cpu.mjs)"
cmake --build build-bench --target zelo_orbyx shell_bare_window
# Three runs of 20 seconds, medians: a single stretch can catch the virtual machine's own noise.
node bench/idle_cpu.mjs build-bench 20 3 || status=1

echo "== One idle virtual desktop of the GNOME back end (bench/gnome_idle_desktop.cpp)"
cmake --build build-bench --target zo_gnome_idle_desktop
build-bench/bench/zo_gnome_idle_desktop || status=1

echo "== The AR-space renderer at rest and after a small change, on a private Xorg (bench/renderer_rest_bench.cpp)"
cmake --build build-bench --target zelo_ar_space zo_renderer_rest_bench
build-bench/bench/zo_renderer_rest_bench || status=1

echo "== The AR-space renderer against a bare grab-upload-draw program, on a private Xorg (bench/renderer_bare_bench.cpp)"
cmake --build build-bench --target zelo_ar_space bare_ar_space zo_renderer_bare_bench
build-bench/bench/zo_renderer_bare_bench || status=1

echo "== The AR-space renderer following a replayed head turn, on a private Xorg (bench/head_turn_bench.cpp)"
cmake --build build-bench --target zelo_ar_space zo_head_turn_bench
build-bench/bench/zo_head_turn_bench || status=1

echo "== The AR-space renderer's capture on GNOME against a bare ScreenCast-upload-draw program, in a headless Mutter (bench/renderer_gnome_bench.cpp)"
cmake --build build-bench --target zelo_ar_space bare_gnome_space zo_renderer_gnome_bench
build-bench/bench/zo_renderer_gnome_bench || status=1

echo "== The glasses' sensor reading and fusion at 1 kHz (bench/sensor_fusion_bench.cpp)"
cmake --build build-bench --target zo_sensor_fusion_bench
build-bench/bench/zo_sensor_fusion_bench || status=1

exit $status
