# The kernel table, the portable kernels that fill it and their constant
# tables (transform matrices, intra filter flags, the CABAC state and cost
# tables the rate-estimation kernels read), and the x86 SIMD kernels with
# their installation and constant tables.
zorv_add_library(zorv_kernels
  SOURCES
    zorv/common/primitives.cpp zorv/common/primitives.h
    zorv/common/primitiveslots.h
    zorv/common/pixel.cpp
    zorv/common/ipfilter.cpp zorv/common/ipfilter.h
    zorv/common/seaintegral.cpp
    zorv/common/saostats.cpp
    zorv/common/dct.cpp
    zorv/common/intrapred.cpp
    zorv/common/loopfilter.cpp
    zorv/common/constants.cpp zorv/common/constants.h
    zorv/common/cabactables.cpp zorv/common/cabactables.h
    zorv/common/x86/vec-primitives.cpp
    zorv/common/x86/simdconst.cpp zorv/common/x86/simdconst.h
    zorv/common/x86/simdhelpers.h zorv/common/x86/simdhelpers-ssse3.h
    zorv/common/x86/pixel.h zorv/common/x86/pixel-hadamard.h zorv/common/x86/pixel-hadamard-sse4.h
    zorv/common/x86/pixel-var.h zorv/common/x86/pixel-ssd16.h zorv/common/x86/pixel-ssd8.h
    zorv/common/x86/pixel-ssim.h
    zorv/common/x86/dct.h zorv/common/x86/sad-kernels.h
    zorv/common/x86/ipfilter.h
    zorv/common/x86/xopops.h
    zorv/common/x86/intrapred.h zorv/common/x86/intrapred-kernels.h zorv/common/x86/intrapred-angular.h
    zorv/common/x86/blockcopy.h zorv/common/x86/residual.h
    zorv/common/x86/quant.h zorv/common/x86/pixelavg.h zorv/common/x86/pixelavg-entry.h
    zorv/common/x86/cutree.h zorv/common/x86/cutree-steps.h zorv/common/x86/coeffscan.h
    zorv/common/x86/loopfilter.h zorv/common/x86/ipfilter-chroma.h zorv/common/x86/ipfilter-chroma-kernels.h
    zorv/common/x86/transform.h zorv/common/x86/transform-steps.h
    zorv/common/x86/lowres.h zorv/common/x86/lowres-steps.h
    zorv/common/lambdafile.cpp zorv/common/lambdafile.h
  LIBS zorv_param zorv_base)

# The SIMD kernels, one object library per instruction set: the baseline
# (-msse2, which enables MMX too) for the mmx, mmx2 and sse2 units, then one
# flag each. -msse4 would be SSE4.2; -mxop implies FMA4 and SSE4a.
zorv_add_simd_objects(zorv_kernels zorv_kernels_sse2
  SOURCES zorv/common/x86/asm-primitives.cpp zorv/common/x86/pixel-mmx.cpp zorv/common/x86/pixel-sse2.cpp
    zorv/common/x86/ipfilter-sse2.cpp zorv/common/x86/sad-sse2.cpp zorv/common/x86/intrapred-sse2.cpp
    zorv/common/x86/blockcopy-sse2.cpp zorv/common/x86/residual-sse2.cpp
    zorv/common/x86/pixel-ssd-sse2.cpp zorv/common/x86/pixel-ssim-sse2.cpp
    zorv/common/x86/transpose-sse2.cpp zorv/common/x86/coefcopy-sse2.cpp zorv/common/x86/planecopy-sse2.cpp
    zorv/common/x86/quant-sse2.cpp zorv/common/x86/pixelavg-sse2.cpp zorv/common/x86/cutree-sse2.cpp
    zorv/common/x86/ipfilter-chroma-sse2.cpp
    zorv/common/x86/transform-sse2.cpp zorv/common/x86/lowres-sse2.cpp)
zorv_add_simd_objects(zorv_kernels zorv_kernels_sse3 FLAGS -msse3
  SOURCES zorv/common/x86/dct-sse3.cpp
    zorv/common/x86/ipfilter-chroma-sse3.cpp)
zorv_add_simd_objects(zorv_kernels zorv_kernels_ssse3 FLAGS -mssse3
  SOURCES zorv/common/x86/pixel-ssse3.cpp zorv/common/x86/dct-ssse3.cpp zorv/common/x86/sad-ssse3.cpp
    zorv/common/x86/ipfilter-ssse3.cpp zorv/common/x86/intrapred-ssse3.cpp
    zorv/common/x86/pixel-ssd-ssse3.cpp
    zorv/common/x86/pixelavg-ssse3.cpp zorv/common/x86/cutree-ssse3.cpp zorv/common/x86/coeffscan-ssse3.cpp
    zorv/common/x86/transform-ssse3.cpp zorv/common/x86/lowres-ssse3.cpp)
zorv_add_simd_objects(zorv_kernels zorv_kernels_sse4 FLAGS -msse4.1
  SOURCES zorv/common/x86/ipfilter-sse4.cpp zorv/common/x86/pixel-sse4.cpp zorv/common/x86/intrapred-sse4.cpp
    zorv/common/x86/intrapred-ang-sse4.cpp zorv/common/x86/residual-sse4.cpp zorv/common/x86/addavg-sse4.cpp
    zorv/common/x86/pixel-ssd-sse4.cpp
    zorv/common/x86/coefcopy-sse4.cpp zorv/common/x86/quant-sse4.cpp zorv/common/x86/weight-sse4.cpp
    zorv/common/x86/coeffscan-sse4.cpp
    zorv/common/x86/loopfilter-sse4.cpp zorv/common/x86/ipfilter-chroma-sse4.cpp
    zorv/common/x86/transform-sse4.cpp)
zorv_add_simd_objects(zorv_kernels zorv_kernels_avx FLAGS -mavx
  SOURCES zorv/common/x86/pixel-avx.cpp zorv/common/x86/blockcopy-avx.cpp
    zorv/common/x86/pixel-ssd-avx.cpp zorv/common/x86/sad-avx.cpp zorv/common/x86/pixel-ssim-avx.cpp
    zorv/common/x86/cutree-avx.cpp zorv/common/x86/lowres-avx.cpp)
# The AVX2 units: kernels no block of the set-up installs, run by name in the
# checker only. -mavx2 alone: no FMA, no AVX-512.
zorv_add_simd_objects(zorv_kernels zorv_kernels_avx2 FLAGS -mavx2
  SOURCES zorv/common/x86/loopfilter-avx2.cpp zorv/common/x86/ipfilter-chroma-avx2.cpp
    zorv/common/x86/ipfilter-chroma-vert-avx2.cpp)
# The XOP units: the product's objects with -mxop, and their SIMDe builds
# for the kernel checker (cmake/SimdeMembers.cmake, through
# zorv_add_xop_objects).
include(${CMAKE_SOURCE_DIR}/cmake/SimdeMembers.cmake)
zorv_add_xop_objects(zorv_kernels_xop LIBRARY zorv_kernels
  SOURCES zorv/common/x86/pixel-xop.cpp zorv/common/x86/lowres-xop.cpp)

# The lambda file that replaces the per-QP multiplier tables.
zorv_add_test(zorv_lambdafile_tests
  SOURCES tests/zorv/lambdafile_test.cpp
  LIBS zorv_kernels)

zorv_add_test(zorv_primitives_tests
  SOURCES
    tests/zorv/primitives_table_test.cpp
    tests/zorv/primitives_pixel_test.cpp
    tests/zorv/support/hadamard.h
    tests/zorv/primitives_ipfilter_test.cpp
    tests/zorv/support/h265taps.h
    tests/zorv/primitives_misc_test.cpp
    tests/zorv/support/slotname.h
  LIBS zorv_kernels)

# The first fill of the table needs a process whose table is still empty.
zorv_add_test(zorv_primitives_setup_tests
  SOURCES tests/zorv/primitives_setup_test.cpp
  LIBS zorv_kernels)

# Transform, quantisation, coefficient-scan, rate-estimation, intra-prediction
# and loop-filter kernels.
zorv_add_test(zorv_coding_kernel_tests
  SOURCES
    tests/zorv/coding_transform_test.cpp
    tests/zorv/coding_quant_test.cpp
    tests/zorv/coding_coeff_test.cpp
    tests/zorv/coding_intra_test.cpp
    tests/zorv/support/intramodel.h
    tests/zorv/coding_loopfilter_test.cpp
    tests/zorv/coding_table_test.cpp
    tests/zorv/support/slotname.h
  LIBS zorv_kernels)

zorv_add_benchmark(zorv_bench_kernels
  SOURCES
    bench/kernels.cpp
    tests/support/benchtime.h
    tests/zorv/support/kernelcalls.cpp tests/zorv/support/kernelcalls.h
    tests/zorv/support/slotname.h
  LIBS zorv_kernels)

# A test-only XOP unit, built as XOP units are: the XOP layer's operations
# and two SATD kernels written through it.
zorv_add_xop_objects(zorv_xopprobe SOURCES tests/zorv/support/xopprobe.cpp)

# The SIMD kernel checker: every member against its portable kernel at each
# capability level (the XOP members' SIMDe builds where the processor lacks
# XOP),
# its self-test, the installation's snapshot and counts, the XOP layer.
# `zorv_simd_checker --bench` times the members.
zorv_add_test(zorv_simd_checker
  SOURCES
    tests/zorv/simd_checker.cpp tests/zorv/simd_checker.h
    tests/zorv/simd_checker_intra.cpp tests/zorv/simd_intra_test.cpp
    tests/zorv/simd_checker_lines.h
    tests/zorv/simd_checker_coef.cpp tests/zorv/simd_coefcopy_test.cpp
    tests/zorv/simd_checker_quant.cpp tests/zorv/simd_quant_test.cpp
    tests/zorv/simd_checker_weight.cpp tests/zorv/simd_checker_cutree.cpp
    tests/zorv/simd_checker_sao.cpp tests/zorv/simd_sao_test.cpp tests/zorv/simd_chroma_test.cpp
    tests/zorv/simd_checker_lowres.cpp
    tests/zorv/simd_checker_named.cpp tests/zorv/simd_named_test.cpp
    tests/zorv/simd_chroma_sse3_test.cpp
    tests/zorv/simd_checker_test.cpp
    tests/zorv/simd_xop_test.cpp
    tests/zorv/simd_residual_test.cpp
    tests/zorv/simd_transform_test.cpp tests/zorv/simd_lowres_test.cpp
    tests/zorv/support/checkedcall.cpp tests/zorv/support/checkedcall.h
    tests/zorv/support/symbolnames.cpp tests/zorv/support/symbolnames.h
    tests/zorv/support/slotname.h tests/support/benchtime.h
    tests/zorv/support/xopprobe.h
    tests/support/simde_members.h
    $<TARGET_OBJECTS:zorv_xopprobe>
  LIBS zorv_kernels)
suite_link_simde_members(zorv_simd_checker PREFIX zorvsimde_ PROPERTY ZORV_SIMDE_OBJECTS)

# No SIMD object holds an instruction above its set or a weak symbol (the
# SIMDe builds of the XOP units none above AVX); the SSSE3 objects scanned
# as SSE2 ones must fail.
add_test(NAME ZorvSimd.ObjectScan
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/zorv/scan_simd_objects.py
    --set sse2 $<TARGET_OBJECTS:zorv_kernels_sse2>
    --set sse3 $<TARGET_OBJECTS:zorv_kernels_sse3>
    --set ssse3 $<TARGET_OBJECTS:zorv_kernels_ssse3>
    --set sse4 $<TARGET_OBJECTS:zorv_kernels_sse4>
    --set avx $<TARGET_OBJECTS:zorv_kernels_avx>
    --set avx2 $<TARGET_OBJECTS:zorv_kernels_avx2>
    --set xop $<TARGET_OBJECTS:zorv_xopprobe>
    --set xop $<TARGET_OBJECTS:zorv_kernels_xop>
    --set avx $<TARGET_OBJECTS:zorv_xopprobe_simde>
    --set avx $<TARGET_OBJECTS:zorv_kernels_xop_simde>
  COMMAND_EXPAND_LISTS)
add_test(NAME ZorvSimd.ObjectScanFindsAPlantedFault
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/zorv/scan_simd_objects.py --expect-fail
    --set sse2 $<TARGET_OBJECTS:zorv_kernels_ssse3>
  COMMAND_EXPAND_LISTS)
# The AVX2 objects scanned as AVX ones must fail; no library of zorv refers
# to an AVX2 kernel (the set-up installs none).
add_test(NAME ZorvSimd.ObjectScanFindsAvx2Instructions
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/zorv/scan_simd_objects.py --expect-fail
    --set avx $<TARGET_OBJECTS:zorv_kernels_avx2>
  COMMAND_EXPAND_LISTS)
# The AVX2 unit built without the compiler's vzeroupper: the scan must find
# its returns with the upper halves set.
add_library(zorv_avx2_dirty_upper OBJECT zorv/common/x86/loopfilter-avx2.cpp)
add_dependencies(check zorv_avx2_dirty_upper)
target_include_directories(zorv_avx2_dirty_upper PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(zorv_avx2_dirty_upper PRIVATE -mavx2 -mno-vzeroupper ${ZORV_SIMD_STACK_FLAGS})
add_test(NAME ZorvSimd.ObjectScanFindsReturnsWithUpperHalvesSet
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/zorv/scan_simd_objects.py --expect-fail
    --set avx2 $<TARGET_OBJECTS:zorv_avx2_dirty_upper>
  COMMAND_EXPAND_LISTS)
set(zorv_layer_archives)
foreach(layer ${ZORV_LAYERS})
  list(APPEND zorv_layer_archives "$<$<TARGET_EXISTS:${layer}>:$<TARGET_FILE:${layer}>>")
endforeach()
add_test(NAME ZorvSimd.NoLibraryRefersToAnAvx2Kernel
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/zorv/scan_simd_objects.py --no-reference-to _avx2
    ${zorv_layer_archives}
  COMMAND_EXPAND_LISTS)
# No library of zorv and not the program holds a SIMDe build; the checker,
# which does, shows that the scan finds them.
add_test(NAME ZorvSimd.NoProductHoldsASimdeBuild
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/support/simde_members.py --nm ${CMAKE_NM} --absent
    ${zorv_layer_archives} $<TARGET_FILE:zorv>
  COMMAND_EXPAND_LISTS)
add_test(NAME ZorvSimd.SimdeScanFindsTheCheckersBuilds
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/support/simde_members.py --nm ${CMAKE_NM} --present
    $<TARGET_FILE:zorv_simd_checker>)
# The XOP build scanned as an AVX one must fail.
add_test(NAME ZorvSimd.ObjectScanFindsXopInstructions
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/zorv/scan_simd_objects.py --expect-fail
    --set avx $<TARGET_OBJECTS:zorv_xopprobe>
  COMMAND_EXPAND_LISTS)

# Under qemu-user: the checker on emulated processors of each level (SSE2,
# SSE3, SSSE3, SSE4.1, AVX); each model also refuses an instruction of the
# first set it lacks. The emulator executes an instruction alike whatever the
# model, so each model checks only the members its level adds (the AVX model
# also the XOP level, through its SIMDe builds), and each model runs the
# checks of its own detection and installation. A level its model lacks
# fails its piece rather than skip.
set(levels SSE2 SSE3 SSSE3 SSE41 "AVX,XOP")
foreach(model "qemu32,-sse3" coreduo core2duo Penryn SandyBridge)
  list(POP_FRONT levels own)
  string(REPLACE "," ";" own "${own}")
  set(split)
  foreach(level IN LISTS own)
    list(APPEND split Levels/SimdLevel.NewMembersMatchTheirPortableKernels/${level})
  endforeach()
  string(REPLACE "," "" name "${model}")
  suite_add_qemu_run(ZorvSimd.Qemu.${name} ${model} zorv_simd_checker
    FILTER SimdValues*:SimdChecker*:ProcessorHelpers*:ProcessorModel*:SimdSnapshot*:Xop*:NamedKernels*
    SPLIT ${split})
endforeach()
