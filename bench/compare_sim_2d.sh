#!/usr/bin/env bash
# Records what trovasim prints (facts as JSON, exit codes) and draws
# (screenshots) on every machine file for every example script, so that two
# builds can be compared: run it once per build, then diff the two folders.
#   bench/compare_sim_2d.sh BUILD_DIR OUT_DIR [JOBS]
#   diff -r -I fpProcess OUT_A OUT_B
# (fpProcess is a host address of the DirectDraw client's mapping: it moves
# from run to run.)
# A machine whose boards the miniport does not claim gets the library-level
# commands only (the desktop, draw, gl and ddraw runs would all stop at boot).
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
trap 'rm -f "$list"' EXIT
for m in machines/*.json; do
  name=$(basename "$m" .json)
  echo "$name.facts|--machine $m --json"
  echo "$name.boot|boot --machine $m --json"
  # Exit code 0 from boot: the drivers run on this machine.
  "$bin" boot --machine "$m" >/dev/null 2>&1 || continue
  echo "$name.modes|modes --machine $m --json"
  for mode in 640x480x8@60 1024x768x8@60 800x600x16@60 1024x768x32@60; do
    echo "$name.desktop.$mode|desktop $mode --machine $m --json --screenshot $out/$name.desktop.$mode.png"
  done
  for s in tools/scripts/*.json; do
    b=$(basename "$s" .json)
    echo "$name.draw.$b|draw $s --machine $m --json --screenshot $out/$name.draw.$b.png"
  done
  for s in tools/scripts/multi/*.json; do
    b=$(basename "$s" .json)
    echo "$name.multi.$b|draw $s --machine $m --driver mtrovad --json --screenshot $out/$name.multi.$b.png"
  done
  for s in tools/scripts/gl/*.json; do
    b=$(basename "$s" .json)
    echo "$name.gl.$b|gl $s --machine $m --json --screenshot $out/$name.gl.$b.png --screenshot-back $out/$name.gl.$b.back.png"
  done
  for s in tools/scripts/ddraw/*.json; do
    b=$(basename "$s" .json)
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
echo "$(wc -l <"$list") runs in $out"
