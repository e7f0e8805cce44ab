#!/usr/bin/env bash
# Sets up the machine, builds Vornetta with warnings as errors and runs every test with CTest; through sudo,
# only the set-up's package installation runs as root (scripts/caller.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/caller.sh
bash scripts/setup.sh
in_clone env VN_WERROR=ON bash scripts/build.sh
cd build
in_clone ctest --output-on-failure -j "$(nproc)"
