#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan, -m32) in
# build-fuzz/ and runs each for a bounded time. Crashes found land in
# build-fuzz/crashes/; copy them to tests/fuzz/regressions/<target>/, where
# every later run replays them first.
#   tests/fuzz/run.sh [SECONDS]      (default 60 per target)
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-60}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$dir"

args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTROVA_SANITIZE=ON
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link")
cmake -S . -B "$dir" -G Ninja "${args[@]}" > "$dir/configure.log" || { tail -n 30 "$dir/configure.log"; exit 1; }
ninja -C "$dir" fuzz_dispatch fuzz_glintdma fuzz_escape > "$dir/build.log" || { grep -E "error|FAILED" "$dir/build.log" | head -n 30; exit 1; }

run() {  # target, seed generator
  local target=$1 corpus="$dir/corpus/$1" crashes="$dir/crashes/$1"
  mkdir -p "$corpus" "$crashes"
  [ -n "$(ls -A "$corpus")" ] || "$2" "$corpus"
  local regressions=tests/fuzz/regressions/$target
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$dir/bin/$target" "$regressions"/*
  fi
  "$dir/bin/$target" "$corpus" -max_total_time="$secs" -max_len=512 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" 2>&1 | tail -n 12
}

# One seed per request code: code index, input length, output length, bytes.
dispatch_seeds() {
  for i in $(seq 0 77); do
    printf "$(printf '\\x%02x\\x50\\x00\\x50\\x00' "$i")" > "$1/code$i"
  done
}

# GlintDMA sessions: a request count, then code, lengths and an index.
glintdma_seeds() {
  for i in 0 1 2 3 4 5; do
    printf "$(printf '\\x02\\x%02x\\x08\\x08\\x00\\x00\\x00\\x00\\x03\\x00\\x00\\x00\\x01\\x08\\x08\\x00\\x00\\x00\\x00\\x03' "$i")" > "$1/session$i"
  done
}

# One seed per escape code and entry: entry, code index, output words, then
# an input that starts like the escapes' own headers.
escape_seeds() {
  for i in $(seq 0 15); do
    for e in 0 1; do
      printf "$(printf '\\x%02x\\x%02x\\x90\\x00\\x00\\xEE\\xEE\\x00\\x00\\x00\\x20\\x00\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00' "$e" "$i")" > "$1/esc$e-$i"
    done
  done
  printf 'vxrlib.sys\0' | { printf '\x01\x08\x10'; cat; } > "$1/load"
}

run fuzz_dispatch dispatch_seeds
run fuzz_glintdma glintdma_seeds
run fuzz_escape escape_seeds
