#!/usr/bin/env bash
# Builds the pipeline's fuzz targets (fuzz_container, fuzz_exif) with the machine's clang and libFuzzer into
# ./build-fuzz, then runs each for a few seconds from the inputs kept in tests/pipeline/fuzz/regressions.
# An input that crashes, or takes more than 10 s, fails the run; libFuzzer writes it into build-fuzz/found.
# Usage: scripts/fuzz.sh [seconds per target]   (default 20; CI runs 15)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_container fuzz_exif
mkdir -p build-fuzz/found
for target in fuzz_container fuzz_exif; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds} s"
  log="build-fuzz/$target.log"
  status=0
  "build-fuzz/tests/pipeline/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix=build-fuzz/found/ -print_final_stats=1 "$corpus" tests/pipeline/fuzz/regressions >"$log" 2>&1 ||
    status=$?
  grep -E '^(stat::number_of_executed_units|==[0-9]+==|SUMMARY|ALARM|Done )' "$log" || true
  [ "$status" -eq 0 ] || { echo "fuzz: FAIL: $target ended with status $status (log: $log, inputs: build-fuzz/found)"; exit 1; }
done
echo "fuzz: both targets ran without a crash or a slow input"
