#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite; fails on any failing test.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
build="${BUILD_DIR:-$top/build}"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
