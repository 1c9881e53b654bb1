#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan, -m32) in
# build-fuzz/, replays every regression input, then runs the targets side
# by side, each for its own time. Crashes found land in
# build-fuzz/crashes/<target>/; copy them to tests/fuzz/regressions/<target>/,
# where every later run replays them first. A crash, a hang (an input that
# runs longer than FUZZ_TIMEOUT seconds) or running out of memory fails the
# run. Each target's inputs a second (on a loaded machine: all run at once)
# end the log.
#   tests/fuzz/run.sh [SECONDS]   time of each target (default 60); a target
#                                 may ask for a multiple of it (below)
#   tests/fuzz/run.sh --build     configure and build only (FUZZ_EXTRA_TARGETS:
#                                 more targets of the clang build, built in
#                                 the same ninja run)
# fuzz_gl, fuzz_escape, fuzz_ddraw and fuzz_glintdma check for breaches
# beside a victim (tests/support/breach.h); TROVA_FUZZ_BREACH=0 turns the
# check off, =report prints each kind of breach once and goes on.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_only=0
if [ "${1:-}" = "--build" ]; then
  build_only=1
  shift
fi
secs=${1:-60}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
timeout=${FUZZ_TIMEOUT:-120}
mkdir -p "$dir"

# target, time factor, longest input, libFuzzer's length control (100 its
# default: inputs lengthen step by step; 0: up to the longest at once). The
# targets that boot a machine per input are slower: they get more of the
# time and do not wait for the inputs to lengthen.
TARGETS=(
  "fuzz_dispatch 1 512 100"
  "fuzz_glintdma 1 512 100"
  "fuzz_registry 2 2048 0"
  "fuzz_board 2 8192 0"
  "fuzz_initcode 1 4096 100"
  "fuzz_machine 1 4096 100"
  "fuzz_escape 1 512 100"
  "fuzz_draw 1 1024 100"
  "fuzz_draw_driver 2 1024 0"
  "fuzz_ddraw 1 512 100"
  "fuzz_draw_multi 2 1024 0"
  "fuzz_gl 1 1024 100"
)
names=()
for t in "${TARGETS[@]}"; do names+=("${t%% *}"); done

# The chip and memory models, the clock and the register access path are
# the bench the drivers run on, not what the targets look for faults in: they
# keep the sanitizers (the access path and the GLINT models without the
# dynamic-type check, platform/CMakeLists.txt) but carry no coverage counters
# or comparison traces (coverage_ignore.txt), which took half of each input's
# time.
args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTROVA_SANITIZE=ON
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$PWD/tests/fuzz/coverage_ignore.txt")
[ -n "${CI:-}" ] && args+=(-DTROVA_WERROR=ON)
# ccache, where it is installed, keeps the compiles of earlier runs.
command -v ccache >/dev/null && args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja "${args[@]}" > "$dir/configure.log" || { tail -n 30 "$dir/configure.log"; exit 1; }
# shellcheck disable=SC2086  # FUZZ_EXTRA_TARGETS: a list of target names
ninja -C "$dir" -j"${FUZZ_BUILD_JOBS:-6}" "${names[@]}" ${FUZZ_EXTRA_TARGETS:-} > "$dir/build.log" ||
  { grep -E "error|FAILED" "$dir/build.log" | head -n 30; exit 1; }
[ $build_only -eq 0 ] || exit 0

# ---- Seeds ------------------------------------------------------------------

# One seed per request code: code index, input length, output length, bytes.
# Then pool sessions: after a first request, a buffer held (index 79) for
# the driver or a client's context in client a, mapped (index 70) by client
# a or b, released (index 80): process, code index, lengths, bytes.
fuzz_dispatch_seeds() {
  for i in $(seq 0 80); do
    printf "$(printf '\\x%02x\\x50\\x00\\x50\\x00' "$i")" > "$1/code$i"
  done
  for what in 1 2; do
    for mapper in 1 2; do
      printf "$(printf '\\x36\\x00\\x00\\x08\\x00\\x01\\x4f\\x08\\x00\\x00\\x00\\x02\\x00\\x00\\x00\\x%02x\\x00\\x00\\x00\\x%02x\\x46\\x08\\x00\\x08\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x00\\x00\\x00\\x50\\x08\\x00\\x00\\x00\\x02\\x00\\x00\\x00\\x00\\x00\\x00\\x00' "$what" "$mapper")" > "$1/pool$what-$mapper"
    done
  done
}

# GlintDMA sessions: a request count, then code, lengths and an index.
fuzz_glintdma_seeds() {
  for i in 0 1 2 3 4 5; do
    printf "$(printf '\\x02\\x%02x\\x08\\x08\\x00\\x00\\x00\\x00\\x03\\x00\\x00\\x00\\x01\\x08\\x08\\x00\\x00\\x00\\x00\\x03' "$i")" > "$1/session$i"
  done
}

# One seed per escape code and entry: entry, code index, output words, then
# an input that starts like the escapes' own headers.
fuzz_escape_seeds() {
  for i in $(seq 0 15); do
    for e in 0 1; do
      printf "$(printf '\\x%02x\\x%02x\\x90\\x00\\x00\\xEE\\xEE\\x00\\x00\\x00\\x20\\x00\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00' "$e" "$i")" > "$1/esc$e-$i"
    done
  done
  printf 'vxrlib.sys\0' | { printf '\x01\x08\x10'; cat; } > "$1/load"
}


# One value per name the miniport reads: a DWORD of 1 and a short string,
# in the service key and in the device key.
fuzz_registry_seeds() {
  for i in $(seq 0 21); do
    printf "$(printf '\\x00\\x%02x\\x04\\x04\\x00\\x01\\x00\\x00\\x00\\x00\\x00' "$i")" > "$1/dword$i"
    printf "$(printf '\\x00\\x%02x\\x01\\x04\\x00\\x31\\x00\\x00\\x00\\x03\\x00' "$((i | 0x80))")" > "$1/string$i"
  done
}

# Each machine as described (an input of zeros changes nothing), and with
# its EEPROM checksum left as it comes.
fuzz_board_seeds() {
  for i in 0 1 2 3 4 5 6 7; do
    printf "$(printf '\\x%02x' "$i")" > "$1/machine$i"
    head -c 130 /dev/zero >> "$1/machine$i"
    printf "$(printf '\\x%02x' "$((i | 0x80))")" > "$1/raw$i"
    head -c 130 /dev/zero >> "$1/raw$i"
  done
}

# Programs in the text form that run: the header, one instruction of each
# opcode with zero operands, the end word; on both machines.
fuzz_initcode_seeds() {
  local ops="00 01 02 03 04 05 06 07 11 12 13 14 15 16 17 18 19 1A 21 22 23 24 25 26 27 28 29 2A 2B 2C 41 42 43 44 45 46 47 48 49 4A 51 80"
  for op in $ops; do
    for len in 1 3 5; do
      {
        printf '\x03'
        printf '0301000B\n%s%02X0000' "$op" "$len"
        for _ in $(seq 2 "$len"); do printf ' 0'; done
        printf '\n80010000\n'
      } > "$1/op$op-$len"
      { printf '\x07'; tail -c +2 "$1/op$op-$len"; } > "$1/p2-op$op-$len"
    done
  done
}

# The machine files themselves.
fuzz_machine_seeds() { cp machines/*.json "$1/"; }

# Each call kind on each format: format, size, orientation, two clip
# rectangles, no bank clip, an enumeration of 40 bytes, then the call kind
# and a fixed run of bytes for its fields.
fuzz_draw_seeds() {
  for f in 0 1 2 3 4 5; do
    for k in 0 1 2 3 4 5 6 7 8; do
      {
        printf "$(printf '\\x%02x\\x28\\x1e\\x01\\x02' "$f")"
        printf '\x00\x00\x00\x00\x20\x00\x18\x00\x10\x00\x04\x00\x30\x00\x1c\x00'
        printf "$(printf '\\x00\\x28\\x00\\x%02x' "$k")"
        head -c 400 /dev/zero | tr '\0' '\7'
      } > "$1/call$f-$k"
    done
  done
}

# Each call kind at each depth: mode, two clip rectangles, then the call
# kind and a fixed run of bytes for its fields (and the calls after it).
fuzz_draw_driver_seeds() {
  for d in 0 1 2; do
    for k in 0 1 2 3 4 5 6 7 8; do
      {
        printf "$(printf '\\x%02x\\x02' "$d")"
        printf '\x00\x00\x00\x00\x40\x01\xf0\x00\x60\x01\x00\x00\xa0\x02\x00\x02'
        printf "$(printf '\\x%02x' "$k")"
        head -c 200 /dev/zero | tr '\0' '\7'
      } > "$1/call$d-$k"
    done
  done
}

# Each operation kind once, after a surface: client, then a 32x32 surface,
# then the operation with a fixed run of bytes for its fields; and each
# video request type with its own size.
fuzz_ddraw_seeds() {
  for k in 1 2 3 4 5; do
    {
      printf "$(printf '\\x00\\x00\\x00\\x20\\x20\\x%02x' "$k")"
      head -c 80 /dev/zero | tr '\0' '\3'
    } > "$1/op$k"
  done
  for t in 1 2 3 4 5 6 7 9 20 22; do
    printf "$(printf '\\x00\\x02\\x%02x\\x20\\x20\\x3f\\x02\\x00\\x00\\x00' "$t")" > "$1/video$t"
  done
}
# The same seeds for the multi-board driver (the fields read the same way).
fuzz_draw_multi_seeds() { fuzz_draw_driver_seeds "$1"; }
# One seed per sub-command of the dispatcher's table and OPENGL_GETINFO (pick
# 255): the live context's handle on its window's DC, no stores into the
# command buffer, 256 bytes of output, six small payload words.
fuzz_gl_seeds() {
  for i in $(seq 0 59) 255; do
    printf "$(printf '\\x%02x\\x00\\x00\\x00\\x01\\x00\\x06\\x04\\x01\\x04\\x02\\x04\\x03\\x04\\x04\\x04\\x05\\x04\\x06' "$i")" > "$1/sub$i"
  done
}

# ---- Runs -------------------------------------------------------------------

# Regressions first: every input that once crashed a target must pass.
for t in "${names[@]}"; do
  regressions=tests/fuzz/regressions/$t
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$dir/bin/$t" -timeout="$timeout" "$regressions"/* > "$dir/$t.replay.log" 2>&1 ||
      { tail -n 40 "$dir/$t.replay.log"; echo "fuzz: $t fails a regression input" >&2; exit 1; }
  fi
done

run() {  # target, seconds, longest input, length control
  local target=$1 corpus="$dir/corpus/$1" crashes="$dir/crashes/$1"
  mkdir -p "$corpus" "$crashes"
  [ -n "$(ls -A "$corpus")" ] || "${target}_seeds" "$corpus"
  "$dir/bin/$target" "$corpus" -max_total_time="$2" -max_len="$3" -len_control="$4" -timeout="$timeout" \
    -rss_limit_mb=2048 -reload=0 \
    -print_final_stats=1 -artifact_prefix="$crashes/" > "$dir/$target.log" 2>&1
}

pids=()
for t in "${TARGETS[@]}"; do
  read -r name factor max_len len_control <<< "$t"
  run "$name" "$((secs * factor))" "$max_len" "$len_control" &
  pids+=("$!")
done

failed=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    # The inputs run and the inputs a second, from libFuzzer's final stats.
    awk -v t="${names[$i]}" '/stat::number_of_executed_units:/ { n = $2 } /stat::average_exec_per_sec:/ { r = $2 }
      /^Done [0-9]+ runs in/ { s = $5 }
      END { printf "fuzz: %s: %s inputs in %s s, %s inputs a second\n", t, n, s, r }' "$dir/${names[$i]}.log"
  else
    failed=1
    echo "fuzz: ${names[$i]} FAILED; the input is in $dir/crashes/${names[$i]}/" >&2
    tail -n 60 "$dir/${names[$i]}.log" >&2
  fi
done
exit $failed
