#!/usr/bin/env bash
# Installs what building and testing the suite needs on a fresh Debian 12
# machine (run as root). Does nothing when everything is already there.
set -euo pipefail
need=()
dpkg -s g++-multilib >/dev/null 2>&1 || need+=(g++-multilib)
dpkg -s cmake >/dev/null 2>&1 || need+=(cmake)
dpkg -s ninja-build >/dev/null 2>&1 || need+=(ninja-build)
dpkg -s googletest >/dev/null 2>&1 || need+=(googletest)
dpkg -s python3 >/dev/null 2>&1 || need+=(python3)
# Compiler cache: the sanitized build takes its test code from the plain one.
dpkg -s ccache >/dev/null 2>&1 || need+=(ccache)
# Second HEVC decoder of the stream tests (4:0:0 and 4:2:0).
dpkg -s libde265-examples >/dev/null 2>&1 || need+=(libde265-examples)
# Emulated older processors for the SIMD kernel checker.
dpkg -s qemu-user >/dev/null 2>&1 || need+=(qemu-user)
# Portable x86 intrinsics (header-only): the kernel checkers run the members
# of the instruction sets the processor lacks (AVX-512, XOP, FMA4) through it.
dpkg -s libsimde-dev >/dev/null 2>&1 || need+=(libsimde-dev)
# Matroska inspection (mkvinfo, mkvmerge -J, mkvextract) for the yatz front end's tests.
dpkg -s mkvtoolnix >/dev/null 2>&1 || need+=(mkvtoolnix)
# FLV checking (flvmeta -C, -D -j) for the yatz front end's tests.
dpkg -s flvmeta >/dev/null 2>&1 || need+=(flvmeta)
# CPU OpenCL runtime (amd64 only) for the 64-bit lookahead-kernel harness.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  dpkg -s ocl-icd-libopencl1 >/dev/null 2>&1 || need+=(ocl-icd-libopencl1)
  dpkg -s pocl-opencl-icd >/dev/null 2>&1 || need+=(pocl-opencl-icd)
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
# The reference decoder used by the stream tests builds itself once (cached).
shared="$(cd "$(dirname "$0")/../.." && pwd)/shared"
if [ -x "$shared/tools/refdec" ]; then
  "$shared/tools/refdec" build >/dev/null
fi
# Natural-content test clips, written once into ${SUITE_CLIPS_DIR:-.clips}
# (up-to-date clips are not rebuilt; downloads are cached).
top="$(cd "$(dirname "$0")/.." && pwd)"
clips="${SUITE_CLIPS_DIR:-$top/.clips}"
if [ -x "$shared/tools/testclips" ]; then
  "$shared/tools/testclips" --no-visp --no-npm "$clips" >/dev/null
fi

# Every tool the tests run must be there now: a missing one would fail its
# tests, so say here which package provides it.
missing=()
for pair in qemu-i386:qemu-user libde265-dec265:libde265-examples mkvmerge:mkvtoolnix \
    mkvinfo:mkvtoolnix mkvextract:mkvtoolnix flvmeta:flvmeta ninja:ninja-build cmake:cmake ccache:ccache; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair%%:*} (package ${pair#*:})")
done
[ -e /usr/include/simde/x86/avx512.h ] || missing+=("SIMDe's headers (package libsimde-dev)")
if [ "$(dpkg --print-architecture)" = amd64 ] && [ ! -e /etc/OpenCL/vendors/pocl.icd ]; then
  missing+=("the pocl OpenCL device (package pocl-opencl-icd)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: missing after installation: ${missing[*]}" >&2
  exit 1
fi

