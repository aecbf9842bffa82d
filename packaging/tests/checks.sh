# Shared by the packaging tests: a failure names what is wrong and ends the test; every check that
# passes stays quiet.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_file() {
  [ -f "$1" ] && [ ! -L "$1" ] || fail "missing file $1"
}

expect_executable() {
  [ -f "$1" ] && [ -x "$1" ] || fail "missing or not executable: $1"
}

expect_mode() {
  local mode
  mode=$(stat -c %a "$1") || fail "missing $1"
  [ "$mode" = "$2" ] || fail "$1 has mode $mode, not $2"
}

# check_bundle ROOT: ROOT is an installation prefix (…/usr for the package). The bundle is whole, the
# launcher links to its executable, and the desktop files are in the places launchers look.
check_bundle() {
  local root=$1 bundle=$1/lib/zelo_orbyx/ZeloOrbyx.app
  expect_executable "$bundle/Contents/MacOS/zelo_orbyx"
  for asset in index.html runtime.js tailwind.css icons.js vendor/idiomorph.js styling/main.css favicon.ico icons/tray_icon.png; do
    expect_file "$bundle/Contents/Resources/assets/$asset"
    expect_mode "$bundle/Contents/Resources/assets/$asset" 644
  done

  # The renderer the hub was built to start, under the name compiled into it.
  local renderer
  renderer=$(grep -a -o '/assets/zelo_ar_space-[0-9a-f]\{16\}' "$bundle/Contents/MacOS/zelo_orbyx" | head -n 1)
  [ -n "$renderer" ] || fail "the hub names no renderer"
  expect_executable "$bundle/Contents/Resources$renderer"
  expect_mode "$bundle/Contents/Resources$renderer" 755
  [ "$(find "$bundle/Contents/Resources/assets" -name 'zelo_ar_space-*' | wc -l)" = 1 ] || fail "more than one renderer in the bundle"

  local launcher=$root/bin/zelo_orbyx
  [ -L "$launcher" ] || fail "$launcher is not a link"
  case "$(readlink "$launcher")" in
    /*) fail "$launcher links to an absolute path: $(readlink "$launcher")" ;;
  esac
  [ "$(readlink -f "$launcher")" = "$(readlink -f "$bundle/Contents/MacOS/zelo_orbyx")" ] || fail "$launcher does not lead to the bundle's executable"

  expect_file "$root/share/applications/org.zeloorbyx.Hub.desktop"
  expect_file "$root/share/metainfo/org.zeloorbyx.Hub.metainfo.xml"
  expect_file "$root/share/icons/hicolor/scalable/apps/org.zeloorbyx.Hub.svg"
  for size in 16 24 32 48 64 128 256 512; do
    expect_file "$root/share/icons/hicolor/${size}x${size}/apps/org.zeloorbyx.Hub.png"
  done
  expect_file "$root/share/man/man1/zelo_orbyx.1.gz"
  # The logged-in user may read the glasses' sensor for head tracking: every hidraw node of their
  # vendor, tagged for the seat's access list before udev's seat rules apply it.
  local rule=$root/lib/udev/rules.d/70-zelo-orbyx.rules
  expect_file "$rule"
  expect_mode "$rule" 644
  grep -Eq '^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="3318", TAG\+="uaccess"$' "$rule" || fail "$rule does not give the seat's user the glasses' hidraw nodes"
  expect_file "$root/share/doc/zelo-orbyx/copyright"
  expect_file "$root/share/doc/zelo-orbyx/changelog.gz"

  # The entry starts the launcher in bin by its absolute path (the installed one, without a package's
  # staging folder), and asks KWin for its screencast global.
  local entry=$root/share/applications/org.zeloorbyx.Hub.desktop exec
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  case "$exec" in
    /*/bin/zelo_orbyx) [[ "$root" == *"${exec%/bin/zelo_orbyx}" ]] || fail "the desktop entry starts \"$exec\", not the launcher in $root/bin" ;;
    *) fail "the desktop entry starts \"$exec\", not the launcher by its absolute path" ;;
  esac
  grep -qx 'X-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1' "$entry" || fail "the desktop entry does not ask KWin for its screencast global"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the installed $entry"

  # The renderer's entry, hidden from menus, starts the bundled renderer and asks KWin for the
  # globals it captures and moves the pointer with.
  local renderer_entry=$root/share/applications/org.zeloorbyx.ArSpace.desktop
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$renderer_entry")
  case "$exec" in
    */lib/zelo_orbyx/ZeloOrbyx.app/Contents/Resources/assets/zelo_ar_space-*) [[ -x "$root/lib/${exec#*/lib/}" ]] || fail "the renderer's entry starts \"$exec\", which is not installed" ;;
    *) fail "the renderer's entry starts \"$exec\", not the bundled renderer" ;;
  esac
  grep -qx 'NoDisplay=true' "$renderer_entry" || fail "the renderer's entry shows in menus"
  grep -qx 'X-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input' "$renderer_entry" || fail "the renderer's entry does not ask KWin for its globals"
  desktop-file-validate "$renderer_entry" || fail "desktop-file-validate refuses the installed $renderer_entry"
}

# check_hub_runs LAUNCHER VERSION SCRATCH: the hub started through LAUNCHER answers --version, in
# its pipe mode reads its page from the bundle and writes it, then ends with its input, and switches
# start at login with an entry that starts LAUNCHER.
check_hub_runs() {
  local launcher=$1 version=$2 scratch=$3
  local answer
  answer=$(env -i PATH=/usr/bin:/bin "$launcher" --version) || fail "$launcher --version exited with $?"
  [ "$(printf '%s\n' "$answer" | sed -n 1p)" = "ZeloOrbyx $version" ] || fail "$launcher --version said: $answer"
  printf '%s\n' "$answer" | sed -n 2p | grep -Eq '^WebKitGTK [0-9]+\.[0-9]+\.[0-9]+$' || fail "$launcher --version said: $answer"

  mkdir -p "$scratch/home"
  local status=0
  env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" \
    ZELO_ORBYX_HOST=pipe ZELO_ORBYX_PLATFORM=sim ZELO_ORBYX_SOCKET_DIR="$scratch/home" \
    "$launcher" < /dev/null > "$scratch/pipe.out" 2> "$scratch/pipe.err" || status=$?
  [ "$status" = 0 ] || fail "$launcher in pipe mode exited with $status: $(cat "$scratch/pipe.out" "$scratch/pipe.err")"
  grep -q '^{"type":"page"' "$scratch/pipe.out" || fail "$launcher in pipe mode wrote no page: $(cat "$scratch/pipe.out" "$scratch/pipe.err")"

  # Start at login names the launcher, not the bundle behind it, so the entry holds across upgrades.
  local config=$scratch/home/config expected exec
  local entry=$config/autostart/org.zeloorbyx.Hub.desktop
  expected=$(readlink -f "$(dirname "$launcher")")/zelo_orbyx
  env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_CONFIG_HOME="$config" "$launcher" --autostart=on > /dev/null \
    || fail "$launcher --autostart=on exited with $?"
  exec=$(sed -n 's/^Exec=//p' "$entry")
  [ "$exec" = "$expected" ] || fail "the autostart entry starts \"$exec\", not the launcher $expected"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  env -i PATH=/usr/bin:/bin HOME="$scratch/home" XDG_CONFIG_HOME="$config" "$launcher" --autostart=off > /dev/null \
    || fail "$launcher --autostart=off exited with $?"
  [ ! -e "$entry" ] || fail "$launcher --autostart=off left $entry"
}
