#!/usr/bin/env bash
# Prints the host instructions of each scenario of bench_sim per repetition,
# counted by callgrind on the measured part only, then for each drv_X and
# eng_X pair measured the ratio of the two.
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
declare -A count
printf '%-18s %14s\n' scenario instructions
for s in "${scenarios[@]}"; do
  reps=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/$s" "$bin" "$s" 2>"$out/$s.log" |
         awk '{print $2}' || true)
  total=$(grep -o 'Collected : [0-9]*' "$out/$s.log" | awk '{print $3}')
  [ -n "$reps" ] && [ -n "$total" ] || { echo "$s: failed" >&2; cat "$out/$s.log" >&2; exit 1; }
  # Two decimals: the per-pixel counts of the fast fills are a few instructions.
  count[$s]=$(awk -v t="$total" -v r="$reps" 'BEGIN { printf "%.2f", t / r }')
  printf '%-18s %14s\n' "$s" "${count[$s]}"
done
# Each drawing call through the chip against the engine's software drawing
# of the same call (both measured in this run): below 1 the chip is cheaper.
# A call by the multi-board driver (mdrv_X) also against trovad's (drv_X).
ratio() {  # scenario, what it is measured against
  [ -n "${count[$2]:-}" ] || return 0
  awk -v s="$1" -v e="$2" -v a="${count[$1]}" -v b="${count[$2]}" \
    'BEGIN { printf "%-18s %14.2f  (%s / %s)\n", s " ratio", (b > 0 ? a / b : 0), s, e }'
}
for s in "${scenarios[@]}"; do
  if [ "$s" != "${s#drv_}" ]; then
    ratio "$s" "eng_${s#drv_}"
  elif [ "$s" != "${s#mdrv_}" ]; then
    ratio "$s" "eng_${s#mdrv_}"
    ratio "$s" "drv_${s#mdrv_}"
  fi
done
