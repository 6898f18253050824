#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice, both builds i386 with
# warnings as errors: plainly in ${BUILD_DIR:-build}, then with AddressSanitizer
# and UndefinedBehaviorSanitizer in ${SANITIZE_BUILD_DIR:-<that>-sanitize}
# (tests labelled "long" are left out of the sanitized run). Fails when a
# build or a test of either run fails; both runs go ahead either way.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
sanitize_build="${SANITIZE_BUILD_DIR:-$build-sanitize}"
bash "$top/scripts/setup.sh"

# run NAME FOLDER CTEST_ARGS CMAKE_ARGS...: builds into FOLDER and runs ctest.
failed=()
run() {
  local name="$1" folder="$2" ctest_args="$3"
  shift 3
  echo "== $name build ($folder)"
  if ! BUILD_DIR="$folder" bash "$top/scripts/build.sh" -DZORV_HOST_BUILD=OFF -DSUITE_WERROR=ON "$@"; then
    failed+=("$name build")
    return
  fi
  echo "== $name tests"
  # shellcheck disable=SC2086 # ctest_args holds separate words
  if ! (cd "$folder" && ctest --output-on-failure -j"$(nproc)" --timeout 600 $ctest_args); then
    failed+=("$name tests")
  fi
}

run plain "$build" "" -DSUITE_SANITIZE=
# Any report ends its test (the build makes every report fatal); the stack
# trace says how undefined behaviour was reached.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
run sanitized "$sanitize_build" "-LE long" -DSUITE_SANITIZE=address,undefined

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}" >&2
  exit 1
fi
echo "test: plain and sanitized runs passed"
