#!/usr/bin/env bash
# The main job for now: the kernel timing run over the portable kernel table
# (ns per call for every kernel family). The encoder program joins it once the
# encode pipeline exists.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
"$build/zorv_bench_kernels" "$@"
