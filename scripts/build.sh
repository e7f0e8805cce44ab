#!/usr/bin/env bash
# Configures and builds Vornetta into ./build (Release with debug information): the targets given (the run
# command asks for the program alone, `vornetta`), everything when none is given. VN_WERROR=ON or OFF in the
# environment (the test command sets ON) makes compiler warnings errors or not; without it the build folder
# keeps its setting (off in a new one), so that a run after the tests builds nothing anew.
set -euo pipefail
cd "$(dirname "$0")/.."
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${VN_WERROR:-}" ]; then options+=(-DVN_WERROR="$VN_WERROR"); fi
cmake -S . -B build "${options[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j "$(nproc)" "${targets[@]}"
