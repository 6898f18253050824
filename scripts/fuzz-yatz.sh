#!/usr/bin/env bash
# Runs yatz's mutation drivers over its file readers (YUV4MPEG2, raw,
# timecode, CQM, zones, statistics and MB-tree files) for as many cases as
# asked, at both sample widths. The drivers draw their cases from fixed
# seeds: a larger count runs CI's cases first, then new ones, and a failure
# names its case number.
#
#   scripts/fuzz-yatz.sh [CASES] [BUILD_DIR]
#
# CASES defaults to 100000 per driver; BUILD_DIR to the sanitized build
# (build-asan), which also checks memory, arithmetic and leaks. The drivers
# are built first (at most JOBS jobs, default 6).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cases="${1:-100000}"
build="${2:-$top/build-asan}"
programs=()
for prefix in yatz yatz10; do
  programs+=("${prefix}_reader_fuzz_tests" "${prefix}_ratecontrol_stats_fuzz_tests")
done
ninja -C "$build" -j"${JOBS:-6}" "${programs[@]}"
status=0
for p in "${programs[@]}"; do
  echo "== $p ($cases cases per driver)"
  if ! SUITE_FUZZ_CASES="$cases" "$build/$p"; then
    status=1
  fi
done
exit $status
