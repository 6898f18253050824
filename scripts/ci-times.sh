#!/usr/bin/env bash
# Prints what the last scripts/test.sh run cost: the wall time of each phase
# (setup, each build, each ctest run) and, per build folder, the 20 slowest
# tests with their times.
#
#   ci-times.sh [PLAIN_BUILD_DIR [SANITIZED_BUILD_DIR [THREAD_BUILD_DIR]]]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD_DIR:-$top/build}}"
sanitize_build="${2:-${SANITIZE_BUILD_DIR:-$build-sanitize}}"
thread_build="${3:-${THREAD_BUILD_DIR:-$build-thread}}"
exec python3 - "$build" "$sanitize_build" "$thread_build" <<'PY'
import os
import sys
import xml.etree.ElementTree as ET

build, sanitized, thread = sys.argv[1], sys.argv[2], sys.argv[3]
phases = os.path.join(build, "ci-phases.txt")
if os.path.exists(phases):
    print("phase times (wall):")
    total = 0
    for line in open(phases):
        name, _, seconds = line.rstrip("\n").rpartition(" ")
        total += int(seconds)
        print(f"  {name:<20} {int(seconds) // 60:3d} m {int(seconds) % 60:02d} s")
    print(f"  {'total':<20} {total // 60:3d} m {total % 60:02d} s")
for folder in (build, sanitized, thread):
    junit = os.path.join(folder, "ctest-junit.xml")
    if not os.path.exists(junit):
        continue
    cases = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        cases.append((float(case.get("time", "0")), case.get("name", "?"), case.get("status", "")))
    cases.sort(reverse=True)
    busy = sum(c[0] for c in cases)
    print(f"{folder}: {len(cases)} tests, {busy / 60:.1f} test-minutes; the 20 slowest:")
    for seconds, name, status in cases[:20]:
        print(f"  {seconds:8.1f} s  {name}{'' if status in ('run', '') else '  (' + status + ')'}")
PY
