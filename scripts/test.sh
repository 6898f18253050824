#!/usr/bin/env bash
# Sets up, builds and runs the test suite three times, with warnings as
# errors and release optimisation (the programs' own):
#   plain      in ${BUILD_DIR:-build}, i386: every test program and benchmark,
#              every test;
#   sanitized  in ${SANITIZE_BUILD_DIR:-<that>-sanitize}, i386, with
#              AddressSanitizer and UndefinedBehaviorSanitizer: every test but
#              those labelled "long" (their programs are not built there);
#   thread     in ${THREAD_BUILD_DIR:-<that>-thread}, a host build (i386 has no
#              ThreadSanitizer) with ThreadSanitizer: the programs and the test
#              programs of the tests labelled "tsan" (the thread pools, locks
#              and wavefronts, zorv's rate control across frame threads, the
#              yatz frames and lists, and encodes on every kind of thread of
#              both programs), those tests alone.
# Fails when a build or a test of any run fails; every run goes ahead either
# way. At the end it prints each phase's wall time and the slowest tests
# (scripts/ci-times.sh, which reads them back from the build folders).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
sanitize_build="${SANITIZE_BUILD_DIR:-$build-sanitize}"
thread_build="${THREAD_BUILD_DIR:-$build-thread}"
jobs="$(nproc)"
times="$build/ci-phases.txt"
mkdir -p "$build"
: >"$times"

# phase NAME COMMAND...: runs COMMAND and records its wall time under NAME.
phase() {
  local name="$1" start status=0
  shift
  echo "== $name"
  start=$(date +%s)
  "$@" || status=$?
  echo "$name $(( $(date +%s) - start ))" >>"$times"
  return $status
}

phase setup bash "$top/scripts/setup.sh"

# run NAME FOLDER CTEST_ARGS BUILD_ARGS...: builds into FOLDER and runs ctest.
failed=()
run() {
  local name="$1" folder="$2" ctest_args="$3"
  shift 3
  if ! phase "$name build" env BUILD_DIR="$folder" bash "$top/scripts/build.sh" "$@"; then
    failed+=("$name build")
    return
  fi
  # shellcheck disable=SC2086 # ctest_args holds separate words
  if ! phase "$name tests" ctest --test-dir "$folder" --output-on-failure -j"$jobs" --timeout 600 \
      --output-junit "$folder/ctest-junit.xml" $ctest_args; then
    failed+=("$name tests")
  fi
}

run plain "$build" "" -DSUITE_SANITIZE= check benchmarks
# Any report ends its test (the build makes every report fatal); the stack
# trace says how undefined behaviour was reached.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
run sanitized "$sanitize_build" "-LE long" -DSUITE_SANITIZE=address,undefined check
# A report makes the program or test it happened in exit with a failure.
run thread "$thread_build" "-L tsan" -DZORV_HOST_BUILD=ON -DSUITE_SANITIZE=thread \
  zorv yatz zorv_threading_tests zorv_ratecontrol_tests yatz_mc_tests suite_thread_encode_tests

bash "$top/scripts/ci-times.sh" "$build" "$sanitize_build" "$thread_build" || true
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}" >&2
  exit 1
fi
echo "test: plain, sanitized and thread runs passed"
