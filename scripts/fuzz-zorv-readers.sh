#!/bin/sh
# Runs the zorv readers' mutation drivers for longer than a test run does:
#   scripts/fuzz-zorv-readers.sh [BUILD_DIR] [CASES] [gtest options...]
# e.g. scripts/fuzz-zorv-readers.sh build-asan 100000 --gtest_filter='*Y4m*'
# Each driver replays the same cases for the same count; a failure names its
# iteration.
set -e
build=${1:-build}
cases=${2:-20000}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
ninja -C "$build" -j6 zorv_reader_fuzz_tests zorv_encoder_analysisfile_tests
ZORV_FUZZ_ITERATIONS=$cases "$build/zorv_reader_fuzz_tests" "$@"
ZORV_FUZZ_ITERATIONS=$cases "$build/zorv_encoder_analysisfile_tests" --gtest_filter='*RandomlyDamaged*'
