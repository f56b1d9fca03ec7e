#!/usr/bin/env bash
# Two builds' whole commands side by side: each case is run N times (default 30) by each
# build, the builds taking turns run by run, and each build's median wall time and quartiles
# are printed. This machine's speed drifts by a fifth and more within minutes; one build's
# runs after the other's compare the minutes as much as the builds, alternate runs compare
# the builds.
#
#   bash bench/compare_commands.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [N]
#
# The inputs are made once (a calibration's impulse.wav by BEFORE_BUILD_DIR, the solver's
# JSON input by the first build that has bench_call_json), so both builds read the same files.
set -euo pipefail
before=${1:?usage: compare_commands.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [N]}
after=${2:?usage: compare_commands.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [N]}
runs=${3:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$before/sondrel" calibrate --no-verify --out "$work/cal" >/dev/null 2>&1
writer="$before/bench/bench_call_json"
[[ -x "$writer" ]] || writer="$after/bench/bench_call_json"
"$writer" --write-input="$work/solve.json"

# milliseconds COMMAND...: the wall time of one run, its output thrown away.
milliseconds() {
  rm -rf "$work/out"
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 <"${input:-/dev/null}"
  local end=$EPOCHREALTIME
  echo "($end - $start) * 1000" | bc
}

# summary LABEL FILE: the median and quartiles of the times in FILE.
summary() {
  sort -n "$2" | awk -v label="$1" '{a[NR] = $1}
    END {printf "  %-8s median %7.1f ms   quartiles %7.1f to %7.1f ms\n", label, a[int((NR + 1) / 2)],
         a[int((NR + 3) / 4)], a[int((3 * NR + 3) / 4)]}'
}

# compare LABEL ARGS...: ARGS are the sondrel arguments; $input, when set, is its input.
compare() {
  local label=$1
  shift
  : >"$work/before.times"
  : >"$work/after.times"
  for ((k = 0; k < runs; k++)); do
    milliseconds "$before/sondrel" "$@" >>"$work/before.times"
    milliseconds "$after/sondrel" "$@" >>"$work/after.times"
  done
  echo "$label ($runs runs each, alternating)"
  summary before "$work/before.times"
  summary after "$work/after.times"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
seed=(--set design.method=seed)
input="" compare "design (48 kHz pair, seed)" design "$work/cal/impulse.wav" --out "$work/out" "${seed[@]}"
input="" compare "calibrate --no-verify (seed)" calibrate --no-verify --out "$work/out" "${seed[@]}"
input="$work/solve.json" compare "call solvecorrection (realistic)" call solvecorrection
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
