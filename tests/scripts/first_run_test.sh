#!/usr/bin/env bash
# What a newcomer meets first: scripts/run.sh builds only what it runs, and the README's first section
# shows how to start, with files of the project that exist.
# Usage: first_run_test.sh SOURCE-FOLDER BUILD-FOLDER
set -euo pipefail
source_dir=$1 build_dir=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The targets run.sh builds, and what building them from nothing would produce.
targets=$(sed -n 's/^cmake --build .* --target \(.*\)$/\1/p' "$source_dir/scripts/run.sh")
[ -n "$targets" ] || fail "scripts/run.sh names no targets, so it builds everything, the tests included"
if [ -n "$targets" ]; then
  # shellcheck disable=SC2086
  outputs=$(ninja -C "$build_dir" -t commands $targets | grep -oE '(-o|-out) [^ ]+' | cut -d' ' -f2 || true)
  if grep -qE '(_tests|_bench|_fuzz)$|(^|/)(bench|fuzz)/' <<< "$outputs"; then
    fail "scripts/run.sh builds test, benchmark or fuzz programs: $(grep -E '(_tests|_bench|_fuzz)$|(^|/)(bench|fuzz)/' <<< "$outputs" | head -3 | tr '\n' ' ')"
  fi
  grep -q 'MacOS/zelo_orbyx$' <<< "$outputs" || fail "scripts/run.sh does not build the hub"
  ninja -C "$build_dir" -t query zelo_ar_space_bundle > /dev/null 2>&1 || fail "the build has no renderer bundle target"
  grep -qw zelo_ar_space_bundle <<< "$targets" || fail "scripts/run.sh does not build the renderer into the bundle"
fi

readme="$source_dir/README.md"
first_section=$(grep -m1 '^## ' "$readme")
[ "$first_section" = "## First run" ] || fail "the README's first section is \"$first_section\", not \"## First run\""
section=$(awk '/^## First run$/ { on = 1; next } /^## / { on = 0 } on' "$readme")
for needed in "bash scripts/run.sh" "bash scripts/test.sh" "ZELO_ORBYX_SIM_WORLD=" "xrandr" "tray" "What the glasses show today"; do
  grep -qF -- "$needed" <<< "$section" || fail "the README's first section does not mention $needed"
done
world=$(grep -oE 'ZELO_ORBYX_SIM_WORLD=[^ ]+' <<< "$section" | head -1 | cut -d= -f2)
[ -z "$world" ] || [ -f "$source_dir/$world" ] || fail "the world file the README names, $world, does not exist"

# Every file of the project that the README names in backticks exists.
while read -r path; do
  [ -e "$source_dir/$path" ] || fail "the README names $path, which does not exist"
done < <(grep -oE '`(scripts|tests|src|libs|tools|web|assets|packaging|bench|fuzz|cmake)/[^` <>]*`' "$readme" | tr -d '`' | sort -u)

[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
