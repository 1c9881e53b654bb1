#!/usr/bin/env bash
# Prints the host instructions of each scenario of bench_sim per repetition,
# counted by callgrind on the measured part only.
#   bench/callgrind.sh [BUILD_DIR] [SCENARIO...]     (default build/, all)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
bin="$dir/bin/bench_sim"
[ -x "$bin" ] || { echo "build $bin first (ninja -C $dir bench_sim)" >&2; exit 1; }
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || mapfile -t scenarios < <("$bin")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-18s %14s\n' scenario instructions
for s in "${scenarios[@]}"; do
  reps=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/$s" "$bin" "$s" 2>"$out/$s.log" |
         awk '{print $2}' || true)
  total=$(grep -o 'Collected : [0-9]*' "$out/$s.log" | awk '{print $3}')
  [ -n "$reps" ] && [ -n "$total" ] || { echo "$s: failed" >&2; cat "$out/$s.log" >&2; exit 1; }
  # Two decimals: the per-pixel counts of the fast fills are a few instructions.
  awk -v s="$s" -v t="$total" -v r="$reps" 'BEGIN { printf "%-18s %14.2f\n", s, t / r }'
done
