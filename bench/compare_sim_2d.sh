#!/usr/bin/env bash
# Records what trovasim prints (facts as JSON, exit codes) and draws
# (screenshots) on every machine file for every example script, so that two
# builds can be compared: run it once per build, then diff the two folders.
#   bench/compare_sim_2d.sh BUILD_DIR OUT_DIR [JOBS]
#   diff -r -I fpProcess OUT_A OUT_B
# (fpProcess is a host address of the DirectDraw client's mapping: it moves
# from run to run.)
# A machine whose boards the miniport does not claim (boot fails) gets the
# library-level commands only. Each desktop mode and script runs only on the
# machines that list its mode (the multi-board scripts on the machines whose
# combined desktop has it). A run that fails for what the board lacks
# (exit 1: a flipping chain without room for it) is recorded and listed; a
# wrong command line (exit 2) or a crash fails the script, so that it cannot
# rot unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "$1")/bin/trovasim
# The build's own libraries and drivers, wherever the build was copied to.
export LD_LIBRARY_PATH=$(realpath "$1")/lib
out=$(realpath -m "$2")
jobs=${3:-4}
[ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
mkdir -p "$out"
list=$(mktemp)
trap 'rm -f "$list" "$list".*' EXIT

# The top-level mode of a script ("mode": "WxHxBPP@HZ", its first one).
script_mode() { sed -n 's/.*"mode": *"\([0-9x@]*\)".*/\1/p' "$1" | head -n 1; }

for m in machines/*.json; do
  name=$(basename "$m" .json)
  echo "$name.facts|--machine $m --json"
  echo "$name.boot|boot --machine $m --json"
  # Exit code 0 from boot: the drivers run on this machine.
  "$bin" boot --machine "$m" >/dev/null 2>&1 || continue
  echo "$name.modes|modes --machine $m --json"
  # The modes board 0 lists, as "WxHxBPP@HZ" lines.
  "$bin" modes --machine "$m" | sed -n 's/^ *\([0-9]*\)x\([0-9]*\) *\([0-9]*\) bpp *\([0-9]*\) Hz.*/\1x\2x\3@\4/p' \
    >"$list.modes"
  listed() { grep -qx "$1" "$list.modes"; }
  for mode in 640x480x8@60 1024x768x8@60 800x600x15@60 1024x768x32@60; do
    listed "$mode" || continue
    echo "$name.desktop.$mode|desktop $mode --machine $m --json --screenshot $out/$name.desktop.$mode.png"
  done
  for s in tools/scripts/*.json; do
    b=$(basename "$s" .json)
    listed "$(script_mode "$s")" || continue
    echo "$name.draw.$b|draw $s --machine $m --json --screenshot $out/$name.draw.$b.png"
  done
  for s in tools/scripts/multi/*.json; do
    b=$(basename "$s" .json)
    # The multi-board desktop in the script's mode must come up on this machine.
    "$bin" desktop "$(script_mode "$s")" --driver mtrovad --machine "$m" >/dev/null 2>&1 || continue
    if grep -q '"steps"' "$s"; then
      echo "$name.multi.$b|gl $s --machine $m --driver mtrovad --json --screenshot $out/$name.multi.$b.png"
    else
      echo "$name.multi.$b|draw $s --machine $m --driver mtrovad --json --screenshot $out/$name.multi.$b.png"
    fi
  done
  # The display buffer not shown, where the board has a second one.
  back=1
  "$bin" gl tools/scripts/gl/flat_strip.json --machine "$m" --screenshot-back "$list.back.png" >/dev/null 2>&1 || back=0
  for s in tools/scripts/gl/*.json; do
    b=$(basename "$s" .json)
    listed "$(script_mode "$s")" || continue
    if [ $back -eq 1 ]; then
      echo "$name.gl.$b|gl $s --machine $m --json --screenshot $out/$name.gl.$b.png --screenshot-back $out/$name.gl.$b.back.png"
    else
      echo "$name.gl.$b|gl $s --machine $m --json --screenshot $out/$name.gl.$b.png"
    fi
  done
  for s in tools/scripts/ddraw/*.json; do
    b=$(basename "$s" .json)
    listed "$(script_mode "$s")" || continue
    echo "$name.ddraw.$b|ddraw $s --machine $m --json --screenshot $out/$name.ddraw.$b.png"
  done
done >"$list"
export bin out
# Each run: its facts and its exit code in OUT/NAME.txt, its messages in
# OUT/NAME.err, the folder's name taken out of both.
xargs -P "$jobs" -d '\n' -I{} bash -c '
  line="$1"; key=${line%%|*}; args=${line#*|}
  # shellcheck disable=SC2086
  "$bin" $args >"$out/$key.txt" 2>"$out/$key.err"; echo "exit $?" >>"$out/$key.txt"
  sed -i "s|$out/||g" "$out/$key.txt" "$out/$key.err"' _ {} <"$list"
runs=$(wc -l <"$list")
echo "$runs runs in $out"
# Boots of the machines the miniport leaves alone fail by design.
refused=$(grep -l '^exit 1$' "$out"/*.txt | grep -v '\.boot\.txt$' || true)
if [ -n "$refused" ]; then
  echo "runs that failed (recorded):" >&2
  for f in $refused; do echo "  $(basename "$f" .txt): $(head -n 1 "${f%.txt}.err")" >&2; done
fi
broken=$(grep -L '^exit [01]$' "$out"/*.txt || true)
if [ -n "$broken" ]; then
  echo "runs with a wrong command line or a crash:" >&2
  for f in $broken; do echo "  $(basename "$f" .txt): $(tail -n 1 "$f"): $(head -n 1 "${f%.txt}.err")" >&2; done
  exit 1
fi
