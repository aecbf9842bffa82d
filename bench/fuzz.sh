#!/usr/bin/env bash
# Fuzzes every parser of outside input (fuzz/targets) with libFuzzer for the given seconds each
# (default 60) and prints, per target, the executions, executions per second, the coverage at the end
# (cov: edges, ft: features) and any crash. Each run starts from a scratch copy of the target's corpus
# in build-fuzz/fuzz-runs/, so the seeds in the tree stay the few chosen ones.
#
# A crash is minimised next to it; add the minimised input to fuzz/corpus/<target>/ with the fix, so
# the normal test run replays it from then on. ZO_JOBS limits the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/setup.sh --fuzz

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZO_FUZZ=ON > /dev/null
cmake --build build-fuzz -j "${ZO_JOBS:-$(nproc)}" --target zo_fuzz_targets

# The longest input worth trying for each target: a little above its largest real input.
declare -A max_len=(
  [settings_text]=4096
  [client_message]=256
  [versions_answer]=4096
  [update_route]=2048
  [page_message]=2048
  [sim_script]=4096
  [stand_in_renderer]=2048
  [semantic_version]=256
  [log_filter]=512
)

# Leaks count as findings; without halting on the first UB report a finding would scroll past.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
report=()
for source in fuzz/targets/*.cpp; do
  name=$(basename "$source" .cpp)
  fuzzer=build-fuzz/fuzz/zo_fuzz_$name
  run=build-fuzz/fuzz-runs/$name
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  cp fuzz/corpus/"$name"/* "$run/corpus/"
  echo "== $name (${seconds} s)"
  "$fuzzer" -max_total_time="$seconds" -max_len="${max_len[$name]:-4096}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$run/findings/" "$run/corpus" > "$run/log" 2>&1 || true

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run/log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$run/log" | tail -1 || true)
  finding=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$run/log" | head -1)
  if [ -n "$finding" ]; then
    status=1
    minimised="$finding.min"
    "$fuzzer" -minimize_crash=1 -max_total_time=60 -exact_artifact_path="$minimised" "$finding" > "$run/minimise.log" 2>&1 || true
    [ -f "$minimised" ] || minimised="$finding"
    grep -m1 -E 'ERROR: |runtime error|broken: ' "$run/log" || true
    finding="crash: $minimised (log: $run/log)"
  else
    finding="no crash"
  fi
  report+=("$(printf '%-18s %12s execs %8s exec/s   %-20s %s' "$name" "${executions:-?}" "${per_second:-?}" "${coverage:-cov: ?}" "$finding")")
done

echo
echo "== libFuzzer, ${seconds} s per target"
printf '%s\n' "${report[@]}"
exit $status
