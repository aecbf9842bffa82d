#!/usr/bin/env bash
# The launcher entry and the AppStream data pass their validators, agree with each other, with the
# hub's program name and with the project's version, and every icon size is rendered at its size.
#   metadata_test.sh SOURCE_DIR BUILD_ICON_THEME HUB_EXECUTABLE VERSION
set -euo pipefail
source "$(dirname "$0")/checks.sh"
source_dir=$1 icon_theme=$2 hub=$3 version=$4
id=org.zeloorbyx.Hub
desktop=$source_dir/$id.desktop
metainfo=$source_dir/$id.metainfo.xml

desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $metainfo"

entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Icon)" = "$id" ] || fail "the entry's icon is \"$(entry Icon)\", not $id"
expect_file "$source_dir/$id.svg"
xml() { python3 -c 'import sys, xml.etree.ElementTree as t; print(t.parse(sys.argv[1]).getroot().findtext(sys.argv[2]) or "")' "$metainfo" "$1"; }
[ "$(xml id)" = "$id" ] || fail "the metainfo's id is \"$(xml id)\", not $id"
[ "$(xml launchable)" = "$id.desktop" ] || fail "the metainfo launches \"$(xml launchable)\", not $id.desktop"

# GTK names the window's class after GLib's program name, the one the usage line shows; a launcher
# whose StartupWMClass differs never finds its window.
program=$("$hub" --help | sed -n '2s/^ *\([^ ]*\).*/\1/p')
[ "$(entry StartupWMClass)" = "$program" ] || fail "StartupWMClass is \"$(entry StartupWMClass)\", the window's WM_CLASS name is \"$program\""

newest_release=$(python3 -c 'import sys, xml.etree.ElementTree as t; print(t.parse(sys.argv[1]).getroot().find("releases/release").get("version"))' "$metainfo")
[ "$newest_release" = "$version" ] || fail "the metainfo's newest release is $newest_release, the project is $version"
changelog_version=$(dpkg-parsechangelog -l "$source_dir/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is $changelog_version, the project is $version"

for size in 16 24 32 48 64 128 256 512; do
  png=$icon_theme/${size}x${size}/apps/$id.png
  expect_file "$png"
  # Width and height are the big-endian words at bytes 16 and 20 of the PNG header.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$width x $height" = "$size x $size" ] || fail "$png is $width x $height"
done
echo "metadata agrees"
