#!/usr/bin/env bash
# cmake --install into a fresh prefix gives the whole bundle, a launcher in bin and the desktop
# files, and the hub started through that launcher finds its page in the installed bundle.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
source "$(dirname "$0")/checks.sh"
build=$1 version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zo_install_XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A prefix outside /usr: the hub must not depend on where it is installed.
prefix=$scratch/opt/zelo
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" || fail "cmake --install failed: $(cat "$scratch/install.log")"
check_bundle "$prefix"

# Installing again over the same prefix (the link already there) works and changes nothing.
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log" || fail "a second cmake --install failed: $(cat "$scratch/install.log")"
check_bundle "$prefix"

check_hub_runs "$prefix/bin/zelo_orbyx" "$version" "$scratch"
echo "installed hub runs"
