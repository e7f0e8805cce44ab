#!/usr/bin/env bash
# Configures and builds Vornetta into ./build (Release with debug information): the targets given (the run
# command asks for the program alone, `vornetta`), everything when none is given.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j "$(nproc)" "${targets[@]}"
