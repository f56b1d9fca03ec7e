#!/usr/bin/env bash
# Whole-process figures of the command: the median wall time (from the shell's clock, with
# the time program's own start-up in it) and the largest peak RSS of
# N runs (default 15) of each case, with the machine's load beside them.
#   Goals: `sondrel design` of a 48 kHz pair (all exports and the report) under 50 ms wall
#   and 30 MB peak; `sondrel calibrate --no-verify` on the built-in room under 150 ms;
#   `sondrel call solvecorrection` on the realistic pair under 25 ms.
#
#   bash bench/time_commands.sh [BUILD_DIR] [N] [SOLVE_INPUT]
# SOLVE_INPUT is the solver's JSON input (default: written by BUILD_DIR's bench_call_json).
set -euo pipefail
build=${1:-build}
runs=${2:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/sondrel" calibrate --no-verify --out "$work/cal" >/dev/null 2>&1
if [[ -n "${3:-}" ]]; then
  cp "$3" "$work/solve.json"
else
  "$build/bench/bench_call_json" --write-input="$work/solve.json"
fi

# median_and_peak LABEL COMMAND...: runs COMMAND `runs` times, its standard input from
# $input (so that no shell's start is timed with it), else from /dev/null (only `call`
# reads its standard input).
median_and_peak() {
  local label=$1
  shift
  local times=() peak=0
  for ((k = 0; k < runs; k++)); do
    rm -rf "$work/out"
    local start=$EPOCHREALTIME
    /usr/bin/time -o "$work/time" -f "%M" "$@" >/dev/null 2>&1 <"${input:-/dev/null}"
    local end=$EPOCHREALTIME
    times+=("$(echo "($end - $start) * 1000" | bc)")
    local rss
    rss=$(tail -1 "$work/time")
    ((rss > peak)) && peak=$rss
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  printf '%-34s median %6.0f ms  peak %5.1f MB  (%d runs)\n' "$label" "$median" \
    "$(echo "scale=1; $peak/1024" | bc)" "$runs"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The goals are for the seed design; the default (refined) design is timed beside it.
seed=(--set design.method=seed)
median_and_peak "design (48 kHz pair, seed)" "$build/sondrel" design "$work/cal/impulse.wav" --out "$work/out" "${seed[@]}"
median_and_peak "calibrate --no-verify (seed)" "$build/sondrel" calibrate --no-verify --out "$work/out" "${seed[@]}"
median_and_peak "calibrate (seed, verification)" "$build/sondrel" calibrate --out "$work/out" "${seed[@]}"
median_and_peak "design (refined)" "$build/sondrel" design "$work/cal/impulse.wav" --out "$work/out"
median_and_peak "calibrate (refined, verification)" "$build/sondrel" calibrate --out "$work/out"
input="$work/solve.json" median_and_peak "call solvecorrection (realistic)" "$build/sondrel" call solvecorrection
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
