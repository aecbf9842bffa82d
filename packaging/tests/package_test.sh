#!/usr/bin/env bash
# cpack makes a Debian package that installs under /usr, states its library dependencies, runs
# from its unpacked files, and has no lintian errors.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
source "$(dirname "$0")/checks.sh"
build=$1 version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zo_package_XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 || fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: $(ls "$scratch/out")"
deb=${debs[0]}
[ "$(basename "$deb")" = "zelo-orbyx_${version}_$(dpkg --print-architecture).deb" ] || fail "unexpected package file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zelo-orbyx ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
# Worked out by dpkg-shlibdeps from the executables, not written by hand.
for library in libwebkit2gtk-4.1-0 libgtk-3-0 libc6 libstdc++6; do
  field Depends | grep -q "\b$library\b" || fail "Depends lacks $library: $(field Depends)"
done
# apt would install it here: every dependency is a package this system has or can get.
apt-get -s install "$deb" > "$scratch/apt.log" 2>&1 || fail "apt cannot install the package: $(cat "$scratch/apt.log")"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1; print } END { exit bad }' || fail "files not owned by root"

dpkg-deb -x "$deb" "$scratch/root"
[ -z "$(ls -A "$scratch/root" | grep -v '^usr$')" ] || fail "the package installs outside /usr: $(ls "$scratch/root")"
check_bundle "$scratch/root/usr"
for binary in lib/zelo_orbyx/ZeloOrbyx.app/Contents/MacOS/zelo_orbyx lib/zelo_orbyx/ZeloOrbyx.app/Contents/Resources/assets/zelo_ar_space-*; do
  file -L "$scratch/root/usr/"$binary | grep -q ', stripped' || fail "not stripped: $binary"
done
appstreamcli validate-tree --no-net "$scratch/root" > "$scratch/tree.log" 2>&1 || fail "appstreamcli refuses the installed tree: $(cat "$scratch/tree.log")"

check_hub_runs "$scratch/root/usr/bin/zelo_orbyx" "$version" "$scratch"

# Errors fail the test; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
echo "package is sound"
