#!/usr/bin/env bash
# Configures the suite (i386, warnings as errors) into ${BUILD_DIR:-build}
# and builds the programs zorv, yatz and yatz10, optimised as users get them
# (build type ${BUILD_TYPE:-Release}; RelWithDebInfo adds debug information).
#
#   build.sh [-DNAME=VALUE...] [TARGET...]
#
# Arguments starting with -D go to the configure step; any others name the
# targets to build instead of the programs ("check" builds every test
# program, "benchmarks" every benchmark).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
settings=()
targets=()
for arg in "$@"; do
  case "$arg" in
    -D*) settings+=("$arg") ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(zorv yatz yatz10)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DSUITE_WERROR=ON \
  "${settings[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]}"
