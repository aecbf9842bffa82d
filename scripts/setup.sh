#!/usr/bin/env bash
# Installs what the hub and its tests need from Debian's packages. Safe to run again: it only
# asks apt when something is missing. With --fuzz it adds clang for the fuzzers; with --test it adds
# what the end-to-end tests and the shell benchmarks need: Chromium, X servers (Xvfb, and Xorg with
# the dummy driver whose outputs stand for monitors), a window manager, the X tools, umockdev, a
# D-Bus daemon for the tray tests' own session bus, a headless GNOME session (Mutter, PipeWire,
# WirePlumber) for the GNOME back end's tests, KWin for the KDE back end's, GNOME's keyboard shortcut
# schemas, and the Debian
# packaging tools (cpack's DEB generator needs dpkg-shlibdeps and file) with the validators of the
# launcher entry and the package.
set -euo pipefail

# libgmock-dev only because GoogleTest's CMake package checks for its library; no test uses it.
packages=(
  cmake ninja-build g++ pkg-config
  libfmt-dev libspdlog-dev nlohmann-json3-dev libasio-dev zlib1g-dev
  libgtest-dev libgmock-dev ccache mold
  libglib2.0-dev
  libcurl4-openssl-dev libpng-dev python3 openssl
  # The diagnostics archive (tar.gz) is written, and read back by its tests, with libarchive.
  libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxrandr-dev libudev-dev libevdev-dev
  # The KDE back end's client code of KWin's own Wayland globals, generated from their descriptions.
  libwayland-bin plasma-wayland-protocols
  # The GNOME back end's consumer of Mutter's virtual-monitor streams.
  libpipewire-0.3-dev
  # The AR-space renderer: EGL and GLES through libepoxy, glm for its math, Xlib with MIT-SHM, DAMAGE,
  # XFixes, XTest and RandR for capture and the pointer, Present for when its frames reach the screen,
  # cairo and pango for the simulated desktops' test pictures.
  libepoxy-dev libegl-dev libgles-dev libglm-dev libxext-dev libxdamage-dev libxfixes-dev libxi-dev libxtst-dev
  libxpresent-dev libcairo2-dev libpango1.0-dev
  # Mesa's EGL and drivers, which the renderer draws through on any machine (llvmpipe where there is no
  # GPU, as on the test machines).
  libegl-mesa0 libgl1-mesa-dri
  # Its Wayland window: the client library, wayland-egl and the shell and output protocols'
  # descriptions.
  libwayland-dev wayland-protocols
  # Its capture and pointer through xdg-desktop-portal on the compositors that offer no capture of their own.
  libportal-dev
  # rsvg-convert: the build renders the application icon's PNG sizes from its SVG; the window of a
  # hub run from its build folder loads that SVG through GdkPixbuf's SVG loader.
  librsvg2-bin librsvg2-common
)

test_packages=(
  chromium xvfb xauth openbox trayer imagemagick xdotool x11-utils
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  umockdev libumockdev-dev
  dbus-daemon
  mutter pipewire pipewire-bin wireplumber
  # The screen-cast portal with GNOME's back end, whose dialogs the renderer's portal tests answer on
  # that Mutter, and the D-Bus proxy that shows the renderer only the portal, as a sandbox does.
  xdg-desktop-portal xdg-desktop-portal-gnome xdg-dbus-proxy
  # GNOME's keyboard shortcut schemas, which the GNOME shortcut tests write to in memory.
  gnome-settings-daemon-common
  # busctl, with which the GNOME and KDE loops read the compositor's monitors as JSON, never through
  # the hub.
  systemd
  # KWin for the KDE back end's tests, which run a copy of it on its virtual back end.
  kwin-wayland
  dpkg-dev file desktop-file-utils appstream lintian
)
# What bench/fuzz.sh builds the fuzzers with: clang and its fuzzing and sanitizer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  --fuzz) packages+=("${fuzz_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# The web build (npm ci, the Tailwind CLI) needs Node.js and npm; any installed ones will do.
command -v node > /dev/null || missing+=(nodejs)
command -v npm > /dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
