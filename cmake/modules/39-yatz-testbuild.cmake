# yatz-test and yatz10-test (tests only): the program's main over the real
# encoder library. Every encoder they open runs on the portable kernels
# (capability mask 0); the stand-ins of SIMD kernels not built yet, which
# the set-up code names, come from yatz_test_doubles.
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  add_executable(${prefix}-test tests/yatz/testbuild/portable_open.cpp)
  target_link_libraries(${prefix}-test PRIVATE ${prefix}_main ${prefix}_encoder ${prefix}_analyse
    ${prefix}_cli ${prefix}_dsp ${prefix}_bitstream ${prefix}_common ${prefix}_test_doubles)
  target_link_options(${prefix}-test PRIVATE -Wl,--wrap=yatz_encoder_open_152)
  add_dependencies(check ${prefix}-test)
endforeach()

# A program of the real encoder and its set-ups, at the capability mask the
# processor reports or "asm" gives.
function(yatz_add_product_program name prefix)
  add_executable(${name} $<TARGET_OBJECTS:${prefix}_program_x86> ${ARGN})
  target_link_libraries(${name} PRIVATE ${prefix}_main ${prefix}_encoder ${prefix}_analyse
    ${prefix}_cli ${prefix}_dsp ${prefix}_bitstream ${prefix}_common Threads::Threads)
  add_dependencies(check ${name})
endfunction()

# yatz-simd-test and yatz10-simd-test (tests only): that program, with the
# stand-ins for reconfiguration and the OpenCL frame release for as long as
# tests/yatz/doubles holds them.
set(YATZ_SIMD_TEST_STAND_INS)
foreach(stand_in reconfig opencl)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/yatz/doubles/${stand_in}.cpp)
    list(APPEND YATZ_SIMD_TEST_STAND_INS tests/yatz/doubles/${stand_in}.cpp tests/yatz/doubles/calllog.cpp)
  endif()
endforeach()
list(REMOVE_DUPLICATES YATZ_SIMD_TEST_STAND_INS)
foreach(prefix depth IN ZIP_LISTS SUITE_WIDTH_PREFIXES SUITE_WIDTH_DEPTHS)
  yatz_add_product_program(${prefix}-simd-test ${prefix} ${YATZ_SIMD_TEST_STAND_INS})
  target_include_directories(${prefix}-simd-test PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${prefix}-simd-test PRIVATE YATZ_BIT_DEPTH=${depth})
endforeach()

# The programs yatz and yatz10, installed: they link once no stand-in is
# left (reconfiguration and the OpenCL frame release are built).
if(NOT YATZ_SIMD_TEST_STAND_INS)
  foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
    yatz_add_product_program(${prefix} ${prefix})
    install(TARGETS ${prefix} RUNTIME DESTINATION bin)
  endforeach()
endif()

# The SIMD kernels end to end through yatz-simd-test: the portable stream
# at every instruction set level the processor has, each decoded equal to
# its reconstruction.
yatz_add_test(yatz_simd_stream_tests
  SOURCES
    tests/yatz/simd_stream_test.cpp
    tests/yatz/cli_run.cpp tests/yatz/cli_run.h
    tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
  LIBS yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_simd_stream_tests PRIVATE
    YATZ_PROGRAM_UNDER_TEST="$<TARGET_FILE:${prefix}-simd-test>")
  add_dependencies(${prefix}_simd_stream_tests ${prefix}-simd-test)
endforeach()

# Whole encodes through the test program, each checked against the
# reference decoder; the long rows (every preset and the rarer settings)
# carry the long label.
yatz_add_test(yatz_encode_matrix_tests
  SOURCES
    tests/yatz/encode_matrix_test.cpp
    tests/yatz/cli_run.cpp tests/yatz/cli_run.h
    tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
    tests/zorv/support/clips.cpp tests/zorv/support/clips.h
  LIBS yatz_common)
yatz_add_test(yatz_encode_matrix_long_tests
  SOURCES
    tests/yatz/encode_matrix_test.cpp
    tests/yatz/cli_run.cpp tests/yatz/cli_run.h
    tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
    tests/zorv/support/clips.cpp tests/zorv/support/clips.h
  LIBS yatz_common
  LABELS long)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  foreach(kind encode_matrix encode_matrix_long)
    target_compile_definitions(${prefix}_${kind}_tests PRIVATE
      YATZ_PROGRAM_UNDER_TEST="$<TARGET_FILE:${prefix}-test>")
    add_dependencies(${prefix}_${kind}_tests ${prefix}-test)
  endforeach()
  target_compile_definitions(${prefix}_encode_matrix_long_tests PRIVATE YATZ_MATRIX_LONG)
endforeach()

# Speed, bit rate and PSNR of the test program on the 720p clip.
suite_add_per_width(benchmark yatz_bench_encode
  SOURCES bench/yatz_encode.cpp
  LIBS yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_bench_encode PRIVATE YATZ_BENCH_PROGRAM="$<TARGET_FILE:${prefix}-test>")
  add_dependencies(${prefix}_bench_encode ${prefix}-test)
endforeach()
