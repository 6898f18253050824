# yatz's x86 SIMD kernels: one object library per (family group,
# instruction set) and width, linked into the library whose set-ups install
# them, and the kernel checker that holds every member to its slot's
# portable kernel.
#
#   yatz_add_simd_objects(LIBRARY GROUP SET SOURCES src...)
#
# makes yatz_x86_GROUP_SET and yatz10_x86_GROUP_SET from the sources,
# compiled with the set's flags (YATZ_X86_FLAGS_SET below) and linked into
# yatz_LIBRARY and yatz10_LIBRARY, which own the sources in the layer check.
# -msse4 would be SSE4.2 and -mxop also enables FMA4, which the object scan
# forbids.
# Every unit realigns its stack where it spills vectors (i386 callers keep
# 4 bytes) and rounds every multiply-add separately; only units of the
# avx2fma set fuse, and only where an intrinsic asks for it.

# The SSE2 units add nothing to the baseline (-msse2). The MMX and MMX2
# units, whose members are installed on processors without SSE2 (MMX2 and
# SSE1 only), take the SSE2 (and for MMX the SSE) code generation away again:
# with -msse2 the compiler moves MMX values through XMM registers.
set(YATZ_X86_SETS mmx mmx2 sse sse2 sse3 ssse3 sse4 avx avx2 avx2fma xop fma4 lzcnt avx512)
set(YATZ_X86_FLAGS_mmx -mmmx -mno-sse -mfpmath=387)
set(YATZ_X86_FLAGS_mmx2 -mmmx -msse -mno-sse2)
set(YATZ_X86_FLAGS_sse -mmmx -msse -mno-sse2)
set(YATZ_X86_FLAGS_sse3 -msse3)
set(YATZ_X86_FLAGS_ssse3 -mssse3)
set(YATZ_X86_FLAGS_sse4 -msse4.1)
set(YATZ_X86_FLAGS_avx -mavx)
set(YATZ_X86_FLAGS_avx2 -mavx2)
# The one set whose units may fuse multiply-adds (explicitly, by intrinsic).
set(YATZ_X86_FLAGS_avx2fma -mavx2 -mfma)
set(YATZ_X86_FLAGS_xop -mxop)
# FMA4 on AVX; its units fuse only through FMA4 intrinsics (yatz/common/x86/fma4ops.h).
set(YATZ_X86_FLAGS_fma4 -mavx -mfma4)
set(YATZ_X86_FLAGS_lzcnt -mlzcnt)
set(YATZ_X86_FLAGS_avx512 -mavx512f -mavx512cd -mavx512bw -mavx512dq -mavx512vl)
set(YATZ_X86_COMMON_FLAGS -mstackrealign -ffp-contract=off)
# -mstackrealign alone realigns only where the compiler's early estimate of a
# function's stack alignment is exactly 16 bytes; spills the vectoriser adds
# later (the MMX2 weighted motion compensation at -O3) would still assume an
# aligned caller. On i386 every unit therefore assumes a 4-byte incoming
# stack outright; the host ABI guarantees 16 bytes and needs neither.
if(NOT ZORV_HOST_BUILD)
  set(YATZ_X86_COMMON_FLAGS -mincoming-stack-boundary=2 -ffp-contract=off)
endif()
# The host ABI (x86-64) passes MMX and floating-point values in SSE
# registers, so a host build (it serves the thread checks only) keeps SSE2
# code generation in the units below SSE2 and only hides the sets' macros
# from them, which choose their MMX code.
if(ZORV_HOST_BUILD)
  set(YATZ_X86_FLAGS_mmx -mmmx -U__SSE__ -U__SSE2__)
  set(YATZ_X86_FLAGS_mmx2 -mmmx -U__SSE2__)
  set(YATZ_X86_FLAGS_sse -mmmx -U__SSE2__)
endif()

# The sets whose units the kernel checker also builds against SIMDe
# (cmake/SimdeMembers.cmake), into yatz{,10}_x86_GROUP_SET_simde, with the
# native flags of the sets below them: AVX2 under AVX-512, AVX under XOP
# and FMA4 (whose operations, which SIMDe lacks, tests/support/simde_missing.h
# defines). The checker runs these builds where the processor lacks the set.
include(${CMAKE_SOURCE_DIR}/cmake/SimdeMembers.cmake)
set(YATZ_X86_SIMDE_SETS avx512 xop fma4)
set(YATZ_X86_SIMDE_FLAGS_avx512 -mavx2)
set(YATZ_X86_SIMDE_FLAGS_xop -mavx)
set(YATZ_X86_SIMDE_FLAGS_fma4 -mavx)
set(YATZ_X86_SIMDE_SCAN_avx512 avx2)
set(YATZ_X86_SIMDE_SCAN_xop avx)
set(YATZ_X86_SIMDE_SCAN_fma4 avx)

function(yatz_add_simd_objects library group set)
  cmake_parse_arguments(S "" "" "SOURCES" ${ARGN})
  if(NOT set IN_LIST YATZ_X86_SETS)
    message(FATAL_ERROR "yatz_add_simd_objects: unknown instruction set ${set}")
  endif()
  foreach(prefix depth IN ZIP_LISTS SUITE_WIDTH_PREFIXES SUITE_WIDTH_DEPTHS)
    set(name ${prefix}_x86_${group}_${set})
    add_library(${name} OBJECT ${S_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE YATZ_BIT_DEPTH=${depth})
    target_compile_options(${name} PRIVATE ${YATZ_X86_FLAGS_${set}} ${YATZ_X86_COMMON_FLAGS})
    target_sources(${prefix}_${library} PRIVATE $<TARGET_OBJECTS:${name}>)
    set_property(GLOBAL APPEND PROPERTY SUITE_SOURCES_OF_${prefix}_${library} ${S_SOURCES})
    set_property(GLOBAL APPEND PROPERTY YATZ_SIMD_SCAN_ARGS --set ${set} $<TARGET_OBJECTS:${name}>)
    if(set IN_LIST YATZ_X86_SIMDE_SETS)
      suite_add_simde_objects(${name}_simde SET ${set} PROPERTY YATZ_SIMDE_${prefix}
        FLAGS ${YATZ_X86_SIMDE_FLAGS_${set}} ${YATZ_X86_COMMON_FLAGS}
        DEFINITIONS YATZ_BIT_DEPTH=${depth} SOURCES ${S_SOURCES})
      # The SIMDe build holds no instruction of the set it stands in for.
      set_property(GLOBAL APPEND PROPERTY YATZ_SIMD_SCAN_ARGS
        --set ${YATZ_X86_SIMDE_SCAN_${set}} $<TARGET_OBJECTS:${name}_simde>)
    endif()
  endforeach()
endfunction()

# Block comparisons: SATD and the three- and four-candidate SAD.
yatz_add_simd_objects(dsp cmp mmx2 SOURCES yatz/common/x86/pixel-cmp-mmx2.cpp yatz/common/x86/pixel-cmp.h)
yatz_add_simd_objects(dsp cmp sse2 SOURCES yatz/common/x86/pixel-cmp-sse2.cpp yatz/common/x86/pixel-satd-sse.h yatz/common/x86/pixel-sad-sse.h
                      yatz/common/x86/pixel-lanes.h)
yatz_add_simd_objects(dsp cmp ssse3 SOURCES yatz/common/x86/pixel-satd-ssse3.cpp)
yatz_add_simd_objects(dsp cmp sse4 SOURCES yatz/common/x86/pixel-satd-sse4.cpp)
yatz_add_simd_objects(dsp cmp avx SOURCES yatz/common/x86/pixel-satd-avx.cpp)
yatz_add_simd_objects(dsp cmp avx2 SOURCES yatz/common/x86/pixel-satd-avx2.cpp yatz/common/x86/pixel-satd-wide.h)
yatz_add_simd_objects(dsp cmp avx512 SOURCES yatz/common/x86/pixel-satd-avx512.cpp)
yatz_add_simd_objects(dsp cmp xop SOURCES yatz/common/x86/pixel-cmp-xop.cpp yatz/common/x86/xopops.h)
# Block SAD above SSE2 (SSE3 and AVX-512 8-bit; SSSE3 and AVX2 high-depth),
# the three- and four-candidate SAD at SSE3 and SSSE3 and (8-bit) AVX-512.
yatz_add_simd_objects(dsp sad sse3 SOURCES yatz/common/x86/pixel-sad-sse3.cpp)
yatz_add_simd_objects(dsp sad ssse3 SOURCES yatz/common/x86/pixel-sad-ssse3.cpp)
yatz_add_simd_objects(dsp sad avx2 SOURCES yatz/common/x86/pixel-sad-avx2.cpp)
yatz_add_simd_objects(dsp sad avx512 SOURCES yatz/common/x86/pixel-sad-avx512.cpp)
yatz_add_simd_objects(dsp sadx avx512 SOURCES yatz/common/x86/pixel-sadx-avx512.cpp)
# Cache-line-split block SAD, one, three and four candidates (8-bit).
yatz_add_simd_objects(dsp sadcache mmx2 SOURCES yatz/common/x86/pixel-sad-cache-mmx2.cpp yatz/common/x86/pixel-sad-cache.h)
yatz_add_simd_objects(dsp sadcache sse2 SOURCES yatz/common/x86/pixel-sad-cache-sse2.cpp yatz/common/x86/pixel-sad-cache-sse.h)
yatz_add_simd_objects(dsp sadcache ssse3 SOURCES yatz/common/x86/pixel-sad-cache-ssse3.cpp)
# SA8D.
yatz_add_simd_objects(dsp sa8d mmx2 SOURCES yatz/common/x86/pixel-sa8d-mmx2.cpp yatz/common/x86/pixel-mmx.h)
yatz_add_simd_objects(dsp sa8d sse2 SOURCES yatz/common/x86/pixel-sa8d-sse2.cpp yatz/common/x86/pixel-sa8d-sse.h)
yatz_add_simd_objects(dsp sa8d ssse3 SOURCES yatz/common/x86/pixel-sa8d-ssse3.cpp)
yatz_add_simd_objects(dsp sa8d sse4 SOURCES yatz/common/x86/pixel-sa8d-sse4.cpp)
yatz_add_simd_objects(dsp sa8d avx SOURCES yatz/common/x86/pixel-sa8d-avx.cpp)
yatz_add_simd_objects(dsp sa8d avx2 SOURCES yatz/common/x86/pixel-sa8d-avx2.cpp)
yatz_add_simd_objects(dsp sa8d avx512 SOURCES yatz/common/x86/pixel-sa8d-avx512.cpp)
yatz_add_simd_objects(dsp sa8d xop SOURCES yatz/common/x86/pixel-sa8d-xop.cpp)
# Hadamard AC.
yatz_add_simd_objects(dsp hadamard mmx2 SOURCES yatz/common/x86/pixel-hadamard-mmx2.cpp)
yatz_add_simd_objects(dsp hadamard sse2 SOURCES yatz/common/x86/pixel-hadamard-sse2.cpp yatz/common/x86/pixel-hadamard-sse.h)
yatz_add_simd_objects(dsp hadamard ssse3 SOURCES yatz/common/x86/pixel-hadamard-ssse3.cpp)
yatz_add_simd_objects(dsp hadamard sse4 SOURCES yatz/common/x86/pixel-hadamard-sse4.cpp)
yatz_add_simd_objects(dsp hadamard avx SOURCES yatz/common/x86/pixel-hadamard-avx.cpp)
yatz_add_simd_objects(dsp hadamard avx2 SOURCES yatz/common/x86/pixel-hadamard-avx2.cpp)
yatz_add_simd_objects(dsp hadamard xop SOURCES yatz/common/x86/pixel-hadamard-xop.cpp)
# SSD.
yatz_add_simd_objects(dsp ssd mmx SOURCES yatz/common/x86/pixel-ssd-mmx.cpp yatz/common/x86/pixel-ssd-mmx.h)
yatz_add_simd_objects(dsp ssd mmx2 SOURCES yatz/common/x86/pixel-ssd-mmx2.cpp)
yatz_add_simd_objects(dsp ssd sse2 SOURCES yatz/common/x86/pixel-ssd-sse2.cpp yatz/common/x86/pixel-ssd-sse.h)
yatz_add_simd_objects(dsp ssd ssse3 SOURCES yatz/common/x86/pixel-ssd-ssse3.cpp)
yatz_add_simd_objects(dsp ssd avx SOURCES yatz/common/x86/pixel-ssd-avx.cpp)
yatz_add_simd_objects(dsp ssd avx2 SOURCES yatz/common/x86/pixel-ssd-avx2.cpp)
yatz_add_simd_objects(dsp ssd xop SOURCES yatz/common/x86/pixel-ssd-xop.cpp)
# Block variance and the chroma residual variance.
yatz_add_simd_objects(dsp var sse2 SOURCES yatz/common/x86/pixel-var-sse2.cpp yatz/common/x86/pixel-var-sse.h)
yatz_add_simd_objects(dsp var ssse3 SOURCES yatz/common/x86/pixel-var-ssse3.cpp)
yatz_add_simd_objects(dsp var avx SOURCES yatz/common/x86/pixel-var-avx.cpp)
yatz_add_simd_objects(dsp var avx2 SOURCES yatz/common/x86/pixel-var-avx2.cpp)
yatz_add_simd_objects(dsp var avx512 SOURCES yatz/common/x86/pixel-var-avx512.cpp)
# Three-mode intra costs.
yatz_add_simd_objects(dsp intra mmx2 SOURCES yatz/common/x86/pixel-intra-mmx2.cpp yatz/common/x86/pixel-intra.h)
yatz_add_simd_objects(dsp intra sse2 SOURCES yatz/common/x86/pixel-intra-sse2.cpp yatz/common/x86/pixel-intra-sse.h)
yatz_add_simd_objects(dsp intra ssse3 SOURCES yatz/common/x86/pixel-intra-ssse3.cpp)
yatz_add_simd_objects(dsp intra avx SOURCES yatz/common/x86/pixel-intra-avx.cpp)
yatz_add_simd_objects(dsp intra avx2 SOURCES yatz/common/x86/pixel-intra-avx2.cpp)
# Nine-mode 4x4 intra costs.
yatz_add_simd_objects(dsp intrax9 ssse3 SOURCES yatz/common/x86/pixel-intra-x9-ssse3.cpp yatz/common/x86/pixel-intra-x9.h)
yatz_add_simd_objects(dsp intrax9 sse4 SOURCES yatz/common/x86/pixel-intra-x9-sse4.cpp)
yatz_add_simd_objects(dsp intrax9 avx SOURCES yatz/common/x86/pixel-intra-x9-avx.cpp)
yatz_add_simd_objects(dsp intrax9 xop SOURCES yatz/common/x86/pixel-intra-x9-xop.cpp)
# Nine-mode 8x8 intra SAD.
yatz_add_simd_objects(dsp intrax9_8x8 ssse3 SOURCES yatz/common/x86/pixel-intra-x9-8x8-ssse3.cpp yatz/common/x86/pixel-intra-x9-8x8.h)
yatz_add_simd_objects(dsp intrax9_8x8 sse4 SOURCES yatz/common/x86/pixel-intra-x9-8x8-sse4.cpp)
yatz_add_simd_objects(dsp intrax9_8x8 avx SOURCES yatz/common/x86/pixel-intra-x9-8x8-avx.cpp)
yatz_add_simd_objects(dsp intrax9_8x8 avx2 SOURCES yatz/common/x86/pixel-intra-x9-8x8-avx2.cpp)
# SSIM sums and windows.
yatz_add_simd_objects(dsp ssim mmx2 SOURCES yatz/common/x86/pixel-ssim-mmx2.cpp)
yatz_add_simd_objects(dsp ssim sse2 SOURCES yatz/common/x86/pixel-ssim-sse2.cpp yatz/common/x86/pixel-ssim-sse.h)
yatz_add_simd_objects(dsp ssim avx SOURCES yatz/common/x86/pixel-ssim-avx.cpp)
# Interleaved chroma SSD.
yatz_add_simd_objects(dsp nv12 sse2 SOURCES yatz/common/x86/pixel-nv12-sse2.cpp yatz/common/x86/pixel-nv12-sse.h)
yatz_add_simd_objects(dsp nv12 avx SOURCES yatz/common/x86/pixel-nv12-avx.cpp)
yatz_add_simd_objects(dsp nv12 avx2 SOURCES yatz/common/x86/pixel-nv12-avx2.cpp)
yatz_add_simd_objects(dsp nv12 xop SOURCES yatz/common/x86/pixel-nv12-xop.cpp)

# Emulation prevention (the bitstream functions of yatz_common).
yatz_add_simd_objects(common bitstream mmx2 SOURCES yatz/common/x86/bitstream-mmx2.cpp yatz/common/x86/bitstream-escape.h
  yatz/common/x86/bits.h)
yatz_add_simd_objects(common bitstream sse2 SOURCES yatz/common/x86/bitstream-sse2.cpp)

# Deblocking edge filters.
yatz_add_simd_objects(dsp deblock mmx2 SOURCES yatz/common/x86/deblock-mmx2.cpp yatz/common/x86/deblock-filter.h)
yatz_add_simd_objects(dsp deblock sse2 SOURCES yatz/common/x86/deblock-sse2.cpp)
yatz_add_simd_objects(dsp deblock avx SOURCES yatz/common/x86/deblock-avx.cpp)
yatz_add_simd_objects(dsp strength sse2 SOURCES yatz/common/x86/deblock-strength-sse2.cpp yatz/common/x86/deblock-strength.h)
yatz_add_simd_objects(dsp strength ssse3 SOURCES yatz/common/x86/deblock-strength-ssse3.cpp)
yatz_add_simd_objects(dsp strength avx SOURCES yatz/common/x86/deblock-strength-avx.cpp)
yatz_add_simd_objects(dsp strength avx2 SOURCES yatz/common/x86/deblock-strength-avx2.cpp)
yatz_add_simd_objects(dsp strength avx512 SOURCES yatz/common/x86/deblock-strength-avx512.cpp)

# Motion compensation: the table's installer (plain code, with the SSE2
# set), the quarter-sample luma wrappers, their averages, copies and
# prefetch hints.
yatz_add_simd_objects(dsp mc mmx SOURCES yatz/common/x86/mc-luma-mmx.cpp)
yatz_add_simd_objects(dsp mc mmx2 SOURCES yatz/common/x86/mc-luma-mmx2.cpp yatz/common/x86/mc-luma.h yatz/common/x86/mc-mmx.h)
yatz_add_simd_objects(dsp mc sse SOURCES yatz/common/x86/mc-luma-sse.cpp)
yatz_add_simd_objects(dsp mc sse2 SOURCES yatz/common/x86/mc.cpp yatz/common/x86/mc.h yatz/common/x86/mc-luma-sse2.cpp)
yatz_add_simd_objects(dsp mc ssse3 SOURCES yatz/common/x86/mc-luma-ssse3.cpp)
yatz_add_simd_objects(dsp mc avx SOURCES yatz/common/x86/mc-luma-avx.cpp)
yatz_add_simd_objects(dsp mc avx2 SOURCES yatz/common/x86/mc-luma-avx2.cpp)
# Bi-prediction averages by partition.
yatz_add_simd_objects(dsp avg mmx2 SOURCES yatz/common/x86/mc-avg-mmx2.cpp yatz/common/x86/mc-avg.h)
yatz_add_simd_objects(dsp avg sse2 SOURCES yatz/common/x86/mc-avg-sse2.cpp)
yatz_add_simd_objects(dsp avg ssse3 SOURCES yatz/common/x86/mc-avg-ssse3.cpp)
yatz_add_simd_objects(dsp avg avx2 SOURCES yatz/common/x86/mc-avg-avx2.cpp)
yatz_add_simd_objects(dsp avg avx512 SOURCES yatz/common/x86/mc-avg-avx512.cpp)
# Explicit weighting and the weight caches.
yatz_add_simd_objects(dsp weight mmx2 SOURCES yatz/common/x86/mc-weight-mmx2.cpp)
yatz_add_simd_objects(dsp weight sse2 SOURCES yatz/common/x86/mc-weight-sse2.cpp)
yatz_add_simd_objects(dsp weight ssse3 SOURCES yatz/common/x86/mc-weight-ssse3.cpp)
yatz_add_simd_objects(dsp weight avx2 SOURCES yatz/common/x86/mc-weight-avx2.cpp)
# Chroma motion compensation.
yatz_add_simd_objects(dsp chroma mmx2 SOURCES yatz/common/x86/mc-chroma-mmx2.cpp yatz/common/x86/mc-chroma.h)
yatz_add_simd_objects(dsp chroma sse2 SOURCES yatz/common/x86/mc-chroma-sse2.cpp)
yatz_add_simd_objects(dsp chroma ssse3 SOURCES yatz/common/x86/mc-chroma-ssse3.cpp)
yatz_add_simd_objects(dsp chroma avx SOURCES yatz/common/x86/mc-chroma-avx.cpp)
yatz_add_simd_objects(dsp chroma avx2 SOURCES yatz/common/x86/mc-chroma-avx2.cpp)
# The half-sample filter.
yatz_add_simd_objects(dsp hpel mmx2 SOURCES yatz/common/x86/mc-hpel-mmx2.cpp)
yatz_add_simd_objects(dsp hpel sse2 SOURCES yatz/common/x86/mc-hpel-sse2.cpp yatz/common/x86/mc-hpel.h)
yatz_add_simd_objects(dsp hpel ssse3 SOURCES yatz/common/x86/mc-hpel-ssse3.cpp)
yatz_add_simd_objects(dsp hpel avx SOURCES yatz/common/x86/mc-hpel-avx.cpp)
yatz_add_simd_objects(dsp hpel avx2 SOURCES yatz/common/x86/mc-hpel-avx2.cpp)
# Sample-sum difference of 8-wide blocks.
yatz_add_simd_objects(dsp asd8 sse2 SOURCES yatz/common/x86/pixel-asd8-sse2.cpp yatz/common/x86/pixel-asd8.h)
yatz_add_simd_objects(dsp asd8 ssse3 SOURCES yatz/common/x86/pixel-asd8-ssse3.cpp)
yatz_add_simd_objects(dsp asd8 xop SOURCES yatz/common/x86/pixel-asd8-xop.cpp)
# Successive elimination.
yatz_add_simd_objects(dsp ads mmx2 SOURCES yatz/common/x86/pixel-ads-mmx2.cpp yatz/common/x86/pixel-ads.h)
yatz_add_simd_objects(dsp ads sse2 SOURCES yatz/common/x86/pixel-ads-sse2.cpp)
yatz_add_simd_objects(dsp ads ssse3 SOURCES yatz/common/x86/pixel-ads-ssse3.cpp)
yatz_add_simd_objects(dsp ads avx SOURCES yatz/common/x86/pixel-ads-avx.cpp)
yatz_add_simd_objects(dsp ads avx2 SOURCES yatz/common/x86/pixel-ads-avx2.cpp)
# Integral-image rows.
yatz_add_simd_objects(dsp integral mmx SOURCES yatz/common/x86/mc-integral-mmx.cpp yatz/common/x86/mc-integral.h)
yatz_add_simd_objects(dsp integral sse2 SOURCES yatz/common/x86/mc-integral-sse2.cpp)
yatz_add_simd_objects(dsp integral ssse3 SOURCES yatz/common/x86/mc-integral-ssse3.cpp)
yatz_add_simd_objects(dsp integral sse4 SOURCES yatz/common/x86/mc-integral-sse4.cpp)
yatz_add_simd_objects(dsp integral avx SOURCES yatz/common/x86/mc-integral-avx.cpp)
yatz_add_simd_objects(dsp integral avx2 SOURCES yatz/common/x86/mc-integral-avx2.cpp)
# Plane copies, (de)interleaving, v210 and aligned memcpy/memzero.
yatz_add_simd_objects(dsp plane mmx2 SOURCES yatz/common/x86/mc-plane-mmx2.cpp yatz/common/x86/mc-plane.h)
yatz_add_simd_objects(dsp plane sse SOURCES yatz/common/x86/mc-plane-sse.cpp)
yatz_add_simd_objects(dsp plane sse2 SOURCES yatz/common/x86/mc-plane-sse2.cpp)
yatz_add_simd_objects(dsp plane ssse3 SOURCES yatz/common/x86/mc-plane-ssse3.cpp)
yatz_add_simd_objects(dsp plane avx SOURCES yatz/common/x86/mc-plane-avx.cpp)
yatz_add_simd_objects(dsp plane avx2 SOURCES yatz/common/x86/mc-plane-avx2.cpp)
yatz_add_simd_objects(dsp plane avx512 SOURCES yatz/common/x86/mc-plane-avx512.cpp)
# Lowres planes.
yatz_add_simd_objects(dsp lowres mmx2 SOURCES yatz/common/x86/mc-lowres-mmx2.cpp yatz/common/x86/mc-lowres.h)
yatz_add_simd_objects(dsp lowres sse2 SOURCES yatz/common/x86/mc-lowres-sse2.cpp)
yatz_add_simd_objects(dsp lowres ssse3 SOURCES yatz/common/x86/mc-lowres-ssse3.cpp)
yatz_add_simd_objects(dsp lowres avx SOURCES yatz/common/x86/mc-lowres-avx.cpp)
yatz_add_simd_objects(dsp lowres avx2 SOURCES yatz/common/x86/mc-lowres-avx2.cpp)
yatz_add_simd_objects(dsp lowres xop SOURCES yatz/common/x86/mc-lowres-xop.cpp)
# Macroblock-tree propagate amounts and lists, the 8.8 conversions.
yatz_add_simd_objects(dsp mbtree sse2 SOURCES yatz/common/x86/mc-mbtree-sse2.cpp yatz/common/x86/mc-mbtree-cost4.h)
yatz_add_simd_objects(dsp mbtree ssse3 SOURCES yatz/common/x86/mc-mbtree-ssse3.cpp yatz/common/x86/mc-mbtree.h)
yatz_add_simd_objects(dsp mbtree avx SOURCES yatz/common/x86/mc-mbtree-avx.cpp)
yatz_add_simd_objects(dsp mbtree avx2 SOURCES yatz/common/x86/mc-mbtree-list-avx2.cpp)
yatz_add_simd_objects(dsp mbtree avx2fma SOURCES yatz/common/x86/mc-mbtree-avx2.cpp)
yatz_add_simd_objects(dsp mbtree avx512 SOURCES yatz/common/x86/mc-mbtree-avx512.cpp)
yatz_add_simd_objects(dsp mbtree fma4 SOURCES yatz/common/x86/mc-mbtree-fma4.cpp yatz/common/x86/fma4ops.h)

# The 4x4 and DC transforms.
yatz_add_simd_objects(dsp dct mmx SOURCES yatz/common/x86/dct-mmx.cpp yatz/common/x86/dct-mmx.h
  yatz/common/x86/dct-butterfly.h)
yatz_add_simd_objects(dsp dct mmx2 SOURCES yatz/common/x86/dct-mmx2.cpp)
yatz_add_simd_objects(dsp dct sse2 SOURCES yatz/common/x86/dct-sse2.cpp yatz/common/x86/dct-sse.h)
yatz_add_simd_objects(dsp dct ssse3 SOURCES yatz/common/x86/dct-ssse3.cpp)
yatz_add_simd_objects(dsp dct sse4 SOURCES yatz/common/x86/dct-sse4.cpp)
yatz_add_simd_objects(dsp dct avx SOURCES yatz/common/x86/dct-avx.cpp)
yatz_add_simd_objects(dsp dct avx2 SOURCES yatz/common/x86/dct-avx2.cpp yatz/common/x86/dct-avx2.h)
yatz_add_simd_objects(dsp dct avx512 SOURCES yatz/common/x86/dct-avx512.cpp)
yatz_add_simd_objects(dsp dct xop SOURCES yatz/common/x86/dct-xop.cpp)
# Zigzag and field scans, subtract-and-scan, the CAVLC interleave.
yatz_add_simd_objects(dsp zigzag mmx SOURCES yatz/common/x86/zigzag-mmx.cpp yatz/common/x86/zigzag.h)
yatz_add_simd_objects(dsp zigzag mmx2 SOURCES yatz/common/x86/zigzag-mmx2.cpp)
yatz_add_simd_objects(dsp zigzag sse2 SOURCES yatz/common/x86/zigzag-sse2.cpp)
yatz_add_simd_objects(dsp zigzag ssse3 SOURCES yatz/common/x86/zigzag-ssse3.cpp)
yatz_add_simd_objects(dsp zigzag sse4 SOURCES yatz/common/x86/zigzag-sse4.cpp)
yatz_add_simd_objects(dsp zigzag avx SOURCES yatz/common/x86/zigzag-avx.cpp)
yatz_add_simd_objects(dsp zigzag avx2 SOURCES yatz/common/x86/zigzag-avx2.cpp)
yatz_add_simd_objects(dsp zigzag avx512 SOURCES yatz/common/x86/zigzag-avx512.cpp)
yatz_add_simd_objects(dsp zigzag xop SOURCES yatz/common/x86/zigzag-xop.cpp)

# Quantisation.
yatz_add_simd_objects(dsp quant mmx2 SOURCES yatz/common/x86/quant-mmx2.cpp yatz/common/x86/quant-define.h)
yatz_add_simd_objects(dsp quant sse2 SOURCES yatz/common/x86/quant-sse2.cpp yatz/common/x86/quant-sse.h)
yatz_add_simd_objects(dsp quant ssse3 SOURCES yatz/common/x86/quant-ssse3.cpp)
yatz_add_simd_objects(dsp quant sse4 SOURCES yatz/common/x86/quant-sse4.cpp)
yatz_add_simd_objects(dsp quant avx2 SOURCES yatz/common/x86/quant-avx2.cpp)
# Chroma DC optimisation, noise reduction and decimation scores.
yatz_add_simd_objects(dsp noise mmx SOURCES yatz/common/x86/quant-noise-mmx.cpp yatz/common/x86/quant-noise.h)
yatz_add_simd_objects(dsp noise sse2 SOURCES yatz/common/x86/quant-noise-sse2.cpp)
yatz_add_simd_objects(dsp noise ssse3 SOURCES yatz/common/x86/quant-noise-ssse3.cpp)
yatz_add_simd_objects(dsp noise sse4 SOURCES yatz/common/x86/quant-noise-sse4.cpp)
yatz_add_simd_objects(dsp noise avx SOURCES yatz/common/x86/quant-noise-avx.cpp)
yatz_add_simd_objects(dsp noise avx2 SOURCES yatz/common/x86/quant-noise-avx2.cpp)
yatz_add_simd_objects(dsp noise avx512 SOURCES yatz/common/x86/quant-noise-avx512.cpp)
# Dequantisation.
yatz_add_simd_objects(dsp dequant mmx SOURCES yatz/common/x86/dequant-mmx.cpp yatz/common/x86/dequant.h)
yatz_add_simd_objects(dsp dequant sse2 SOURCES yatz/common/x86/dequant-sse2.cpp yatz/common/x86/dequant-sse.h)
yatz_add_simd_objects(dsp dequant avx SOURCES yatz/common/x86/dequant-avx.cpp)
yatz_add_simd_objects(dsp dequant avx2 SOURCES yatz/common/x86/dequant-avx2.cpp)
yatz_add_simd_objects(dsp dequant avx512 SOURCES yatz/common/x86/dequant-avx512.cpp)
yatz_add_simd_objects(dsp dequant xop SOURCES yatz/common/x86/dequant-xop.cpp)
# Last-position and level/run scans.
yatz_add_simd_objects(dsp coeff mmx2 SOURCES yatz/common/x86/coeff-mmx2.cpp yatz/common/x86/coeff.h)
yatz_add_simd_objects(dsp coeff sse2 SOURCES yatz/common/x86/coeff-sse2.cpp)
yatz_add_simd_objects(dsp coeff lzcnt SOURCES yatz/common/x86/coeff-lzcnt.cpp)
yatz_add_simd_objects(dsp coeff ssse3 SOURCES yatz/common/x86/coeff-ssse3.cpp)
yatz_add_simd_objects(dsp coeff avx2 SOURCES yatz/common/x86/coeff-avx2.cpp)
yatz_add_simd_objects(dsp coeff avx512 SOURCES yatz/common/x86/coeff-avx512.cpp)

# Intra prediction: the installers of the five predictor arrays (plain
# code, with the SSE2 set) and the predictors.
yatz_add_simd_objects(dsp predict mmx SOURCES yatz/common/x86/predict-mmx.cpp yatz/common/x86/predict-block.h)
yatz_add_simd_objects(dsp predict mmx2 SOURCES yatz/common/x86/predict-mmx2.cpp yatz/common/x86/predict-plane.h
  yatz/common/x86/predict-4x4.h
  yatz/common/x86/predict-line.h)
yatz_add_simd_objects(dsp predict sse SOURCES yatz/common/x86/predict-sse.cpp)
yatz_add_simd_objects(dsp predict sse2 SOURCES yatz/common/x86/predict.cpp yatz/common/x86/predict-sse2.cpp
  yatz/common/x86/predict-plane-sse.h)
yatz_add_simd_objects(dsp predict ssse3 SOURCES yatz/common/x86/predict-ssse3.cpp)
yatz_add_simd_objects(dsp predict avx SOURCES yatz/common/x86/predict-avx.cpp)
yatz_add_simd_objects(dsp predict avx2 SOURCES yatz/common/x86/predict-avx2.cpp)

# The kernel checker, one program per width: masks from
# tests/yatz/simd_masks.txt, fresh tables from the set-ups, every member
# against its slot's portable kernel inside guard pages through the i386
# register and stack trampoline; its self-test plants faulty kernels.
# `yatz_simd_checker --bench` times the members.
yatz_add_test(yatz_simd_checker
  SOURCES
    tests/yatz/simd_checker.cpp tests/yatz/simd_checker.h
    tests/yatz/simd_checker_test.cpp
    tests/yatz/simd_checker_mc.cpp
    tests/yatz/simd_checker_integral.cpp tests/yatz/simd_checker_integral_test.cpp
    tests/yatz/simd_checker_plane.cpp tests/yatz/simd_checker_plane_test.cpp
    tests/yatz/simd_checker_mbtree.cpp tests/yatz/simd_checker_mbtree_test.cpp
    tests/yatz/simd_checker_asd8.cpp tests/yatz/simd_checker_asd8_test.cpp
    tests/yatz/simd_checker_sadcache.cpp
    tests/yatz/simd_checker_ads.cpp tests/yatz/simd_checker_ads_test.cpp
    tests/yatz/simd_checker_dct.cpp
    tests/yatz/simd_checker_zigzag.cpp
    tests/yatz/simd_checker_deblock.cpp
    tests/yatz/simd_checker_predict.cpp
    tests/yatz/simd_checker_stat.cpp
    tests/yatz/simd_checker_intra.cpp
    tests/yatz/simd_checker_bitstream.cpp
    tests/yatz/simd_checker_x9_test.cpp
    tests/yatz/support/guardbuffer.cpp tests/yatz/support/guardbuffer.h
    tests/yatz/support/checkedcall.cpp tests/yatz/support/checkedcall.h
  LIBS yatz_dsp
  # The timing runs of --bench stay in the plain run.
  SANITIZED_FILTER -*Bench*)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  suite_link_simde_members(${prefix}_simd_checker PREFIX ${prefix}simde_ PROPERTY YATZ_SIMDE_${prefix})
endforeach()

# The intrinsics SIMDe lacks, as tests/support/simde_missing.h writes them,
# against SIMDe's neighbours and, where the processor has them, the
# instructions.
suite_add_test(simde_missing_tests SOURCES tests/support/simde_missing_test.cpp tests/support/simde_missing.h)
target_compile_options(simde_missing_tests PRIVATE -Wno-psabi)

# The SIMDe builds alone, on every machine: with YATZ_SIMD_CHECKER_SIMDE the
# checker runs the AVX-512, XOP and FMA4 members through them even where the
# processor has the sets, and leaves the native members to the plain run.
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  add_test(NAME ${prefix}.SimdCheckerThroughSimde
    COMMAND ${prefix}_simd_checker
      --gtest_filter=SimdChecker.EveryMember*:SimdCheckerMc.EveryMember*:SimdCheckerDct.EveryMember*:SimdCheckerQuant.EveryMember*:SimdCheckerZigzag.EveryMember*:SimdDeblockChecker.EveryMember*)
  set_tests_properties(${prefix}.SimdCheckerThroughSimde PROPERTIES ENVIRONMENT YATZ_SIMD_CHECKER_SIMDE=avx512,xop,fma4)
endforeach()

# Under qemu-user: the checker of each width on emulated processors (SSE2,
# Core Duo, SSSE3, SSE4.1, AVX); each model also refuses an instruction of
# the first set it lacks, and checks the set-up of the sets it reports. The
# emulator executes an instruction alike whatever the model, so the member
# walks of each model visit only the masks of the list that it runs and the
# model below it does not (YATZ_SIMD_CHECKER_MASKS, by the highest set of a
# mask): the emulated Core Duo is one of the Intel models whose SSE2 and SSE3
# the detection drops as slow, so it adds nothing over the SSE2 model, and
# the SSSE3 model takes the SSE3 masks as well. The AVX model walks every mask
# from SSE4.2 up; members above a model's sets are left to the native run,
# which walks the whole list. The four walks that take longest under the
# emulator run as tests of their own.
set(yatz_qemu_masks_qemu32-sse3 ":SSE3")
set(yatz_qemu_masks_coreduo "")
set(yatz_qemu_masks_core2duo "SSE3:SSE4.1")
set(yatz_qemu_masks_Penryn "SSE4.1:SSE4.2")
set(yatz_qemu_masks_SandyBridge "SSE4.2:")
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  foreach(model "qemu32,-sse3" coreduo core2duo Penryn SandyBridge)
    string(REPLACE "," "" name "${model}")
    if(yatz_qemu_masks_${name})
      suite_add_qemu_run(${prefix}.SimdQemu.${name} ${model} ${prefix}_simd_checker
        FILTER SimdMasks*:*EveryMember*:*Every8x8*:SimdSnapshot*:ProcessorModel*:-*Bench*
        SPLIT SimdChecker.EveryMemberOfEveryMaskAgreesWithThePortableKernel
              SimdCheckerQuant.EveryMemberOfEveryMaskAgreesWithThePortableKernel
              SimdCheckerMc.EveryMemberOfEveryMaskAgreesWithThePortableKernel
              SimdCheckerPredict.EveryMemberOfEveryMaskAgreesWithThePortablePredictor
        ENVIRONMENT YATZ_SIMD_CHECKER_MASKS=${yatz_qemu_masks_${name}})
    else()
      suite_add_qemu_run(${prefix}.SimdQemu.${name} ${model} ${prefix}_simd_checker
        FILTER SimdMasks*:SimdSnapshot*:ProcessorModel*)
    endif()
  endforeach()
endforeach()

# No SIMD object holds an instruction above its set, a fused multiply-add
# (outside the avx2fma set) or a weak symbol (the SIMDe builds none of the
# set they stand in for); SSE2 objects scanned as MMX2 ones must fail.
get_property(YATZ_SIMD_SCAN_ARGS GLOBAL PROPERTY YATZ_SIMD_SCAN_ARGS)
add_test(NAME YatzSimd.ObjectScan
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/yatz/scan_x86_objects.py ${YATZ_SIMD_SCAN_ARGS}
  COMMAND_EXPAND_LISTS)
add_test(NAME YatzSimd.ObjectScanFindsAPlantedFault
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/yatz/scan_x86_objects.py --expect-fail
    --set mmx2 $<TARGET_OBJECTS:yatz_x86_cmp_sse2> $<TARGET_OBJECTS:yatz10_x86_cmp_sse2>
  COMMAND_EXPAND_LISTS)
# The XOP units scanned as AVX ones must fail.
add_test(NAME YatzSimd.ObjectScanFindsXopInstructions
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/yatz/scan_x86_objects.py --expect-fail
    --set avx $<TARGET_OBJECTS:yatz_x86_cmp_xop> $<TARGET_OBJECTS:yatz10_x86_cmp_xop>
    $<TARGET_OBJECTS:yatz_x86_dequant_xop> $<TARGET_OBJECTS:yatz10_x86_dequant_xop>
    $<TARGET_OBJECTS:yatz_x86_zigzag_xop>
    $<TARGET_OBJECTS:yatz_x86_dct_xop> $<TARGET_OBJECTS:yatz_x86_ssd_xop> $<TARGET_OBJECTS:yatz_x86_sa8d_xop>
    $<TARGET_OBJECTS:yatz_x86_hadamard_xop>
    $<TARGET_OBJECTS:yatz_x86_nv12_xop> $<TARGET_OBJECTS:yatz10_x86_nv12_xop>
    $<TARGET_OBJECTS:yatz10_x86_asd8_xop> $<TARGET_OBJECTS:yatz_x86_intrax9_xop>
  COMMAND_EXPAND_LISTS)
# The FMA4 propagate-cost unit scanned as an AVX one with FMA3 must fail:
# its fused operations are the FMA4 forms.
add_test(NAME YatzSimd.ObjectScanFindsFma4Instructions
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/yatz/scan_x86_objects.py --expect-fail
    --set avxfma $<TARGET_OBJECTS:yatz_x86_mbtree_fma4> $<TARGET_OBJECTS:yatz10_x86_mbtree_fma4>
  COMMAND_EXPAND_LISTS)
# The fused propagate-cost unit scanned as a plain AVX2 one must fail.
add_test(NAME YatzSimd.ObjectScanFindsFusedMultiplyAddOutsideItsSet
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/yatz/scan_x86_objects.py --expect-fail
    --set avx2 $<TARGET_OBJECTS:yatz_x86_mbtree_avx2fma> $<TARGET_OBJECTS:yatz10_x86_mbtree_avx2fma>
  COMMAND_EXPAND_LISTS)
# No library of yatz or yatz10 and neither program holds a SIMDe build; the
# checkers, which do, show that the scan finds them.
set(yatz_layer_archives)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  foreach(layer IN LISTS YATZ_LAYERS)
    string(REGEX REPLACE "^yatz_" "${prefix}_" lib "${layer}")
    list(APPEND yatz_layer_archives "$<$<TARGET_EXISTS:${lib}>:$<TARGET_FILE:${lib}>>")
  endforeach()
endforeach()
add_test(NAME YatzSimd.NoProductHoldsASimdeBuild
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/support/simde_members.py --nm ${CMAKE_NM} --absent
    ${yatz_layer_archives} $<TARGET_FILE:yatz> $<TARGET_FILE:yatz10>
  COMMAND_EXPAND_LISTS)
add_test(NAME YatzSimd.SimdeScanFindsTheCheckersBuilds
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/support/simde_members.py --nm ${CMAKE_NM} --present
    $<TARGET_FILE:yatz_simd_checker> $<TARGET_FILE:yatz10_simd_checker>)
