#!/usr/bin/env bash
# Makes the README's picture of the AR space from a real run: a private Xorg with the dummy driver
# whose first and third outputs are desktops with a picture each and whose second is the glasses'
# monitor, the renderer of this build launched on it as the hub would launch it, and the glasses'
# monitor read back from the X server.
#
#   bash scripts/ar_space_picture.sh [picture.jpg]      (default: docs/ar_space.jpg)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/docs/ar_space.jpg}")"
bash "$root/scripts/setup.sh" --test
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$root/build" --target zelo_ar_space

work="$(mktemp -d)"
trap 'kill "$xorg" 2> /dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/conf.d" "$work/socket"
exec 3> "$work/display"
/usr/lib/xorg/Xorg -config "$root/tests/x11/xorg-dummy.conf" -configdir "$work/conf.d" -logfile "$work/Xorg.log" \
  -noreset -nolisten tcp -displayfd 3 > /dev/null 2>&1 &
xorg=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"

# Three monitors side by side: a desktop, the glasses, a desktop.
xrandr --newmode zo-picture 130.0 1920 1968 2000 2080 1080 1083 1088 1110
for output in DUMMY1 DUMMY2; do xrandr --addmode "$output" zo-picture; done
xrandr --output DUMMY1 --mode zo-picture --pos 1920x0 --output DUMMY2 --mode zo-picture --pos 3840x0

# Each desktop's picture: a window of text on a coloured background, as a desktop with an editor
# open might look.
desktop() {
  convert -size 1920x1080 "gradient:$1" \
    \( -size 1400x760 xc:'#1e1e2e' -fill '#cdd6f4' -font DejaVu-Sans-Mono -pointsize 28 \
       -annotate +40+60 "$2" \) -geometry +260+160 -composite "$3"
}
desktop '#3b4261-#7aa2f7' "$(sed -n 1,20p "$root/README.md")" "$work/left.png"
desktop '#45475a-#a6e3a1' "$(sed -n 1,20p "$root/ARCHITECTURE.md")" "$work/right.png"
convert "$work/left.png" -size 1920x1080 xc:black "$work/right.png" +append "$work/root.png"
display -window root "$work/root.png" || true

python3 - "$root/build/renderer/zelo_ar_space" "$work/socket" "$out" <<'PY'
import json, os, socket, subprocess, sys, time
renderer, folder, out = sys.argv[1:]
listener = socket.socket(socket.AF_UNIX)
listener.bind(os.path.join(folder, "zeloorbyx.sock"))
listener.listen(1)
def monitor(connector, x, primary):
    return {"id": 0, "name": connector, "monitor_handle_name": "Monitor #0", "friendly_name": connector, "x": x, "y": 0,
            "width": 1920, "height": 1080, "rotation": 0, "scale_factor": 1, "frequency": 60, "is_primary": primary,
            "properties": {"enabled": True, "is_virtual": False, "capture_resolution": "R1080p", "capture_fps": "F60"}}
record = {"monitor": monitor("DUMMY1", 1920, False), "ar_device": "13080",
          "initial_rendering_monitors": [monitor("DUMMY0", 0, True), monitor("DUMMY2", 3840, False)]}
for number, window in enumerate(record["initial_rendering_monitors"] + [record["monitor"]], start=1):
    window["id"] = number
environment = dict(os.environ, ZELO_ORBYX_SOCKET_DIR=folder)
child = subprocess.Popen([renderer, "--", "--json", json.dumps(record)], env=environment)
link, _ = listener.accept()
time.sleep(3)
subprocess.run(["import", "-window", "root", "-crop", "1920x1080+1920+0", "+repage", "-resize", "50%", "-quality", "85", out], check=True)
child.kill()
print(f"wrote {out}")
PY
