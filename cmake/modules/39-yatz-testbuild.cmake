# yatz-test and yatz10-test (tests only): the program's main over the real
# encoder library. Every encoder they open runs on the portable kernels
# (capability mask 0), so their streams are the same on every processor.
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  add_executable(${prefix}-test tests/yatz/testbuild/portable_open.cpp)
  target_link_libraries(${prefix}-test PRIVATE ${prefix}_main ${prefix}_encoder ${prefix}_analyse
    ${prefix}_cli ${prefix}_dsp ${prefix}_bitstream ${prefix}_common)
  target_link_options(${prefix}-test PRIVATE -Wl,--wrap=yatz_encoder_open_152)
  add_dependencies(check ${prefix}-test)
endforeach()

# The programs yatz and yatz10, installed: the real encoder and its set-ups,
# at the capability mask the processor reports or "asm" gives.
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  add_executable(${prefix} $<TARGET_OBJECTS:${prefix}_program_x86>)
  target_link_libraries(${prefix} PRIVATE ${prefix}_main ${prefix}_encoder ${prefix}_analyse
    ${prefix}_cli ${prefix}_dsp ${prefix}_bitstream ${prefix}_common Threads::Threads)
  add_dependencies(check ${prefix})
  install(TARGETS ${prefix} RUNTIME DESTINATION bin)
endforeach()

# The SIMD kernels end to end through the installed programs: at every
# instruction set level the processor has, each stream decoded equal to its
# reconstruction; the coding modes both ways; the emulated levels under
# qemu-user. The sanitized run leaves out the new rows at every level, the
# emulated ones and all but three of the modes.
yatz_add_test(yatz_simd_stream_tests
  SOURCES
    tests/yatz/simd_stream_test.cpp
  LIBS yatz_test_cli yatz_common
  PROGRAM yatz
  SANITIZED_FILTER
    -Modes/SimdStreams.*:SimdEmulatedStreams.*:Modes/SimdModeStreams.*/progressive_cavlc:Modes/SimdModeStreams.*/interlaced_cabac_tff:Modes/SimdModeStreams.*/i422_*:Modes/SimdModeStreams.*/i444_cavlc:Modes/SimdModeStreams.*/sliced_threads_interlaced_cavlc_i422)

# Whole encodes through the test program, each checked against the
# reference decoder; the long rows (every preset and the rarer settings)
# carry the long label.
yatz_add_test(yatz_encode_matrix_tests
  SOURCES
    tests/yatz/encode_matrix_test.cpp
  LIBS yatz_test_cli yatz_common
  PROGRAM yatz-test)
yatz_add_test(yatz_encode_matrix_long_tests
  SOURCES
    tests/yatz/encode_matrix_test.cpp
  LIBS yatz_test_cli yatz_common
  PROGRAM yatz-test
  LABELS long)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_encode_matrix_long_tests PRIVATE YATZ_MATRIX_LONG)
endforeach()

# The same matrix over every coding mode through the installed programs
# (40 pictures each, SIMD against the portable kernels): the rows that once
# crashed run in the sanitized build too; the rest carry the long label.
yatz_add_test(yatz_encode_matrix_program_tests
  SOURCES
    tests/yatz/encode_matrix_test.cpp
  LIBS yatz_test_cli yatz_common
  PROGRAM yatz)
yatz_add_test(yatz_encode_matrix_program_long_tests
  SOURCES
    tests/yatz/encode_matrix_test.cpp
  LIBS yatz_test_cli yatz_common
  PROGRAM yatz
  LABELS long)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  foreach(kind encode_matrix_program encode_matrix_program_long)
    target_compile_definitions(${prefix}_${kind}_tests PRIVATE YATZ_MATRIX_PROGRAMS)
  endforeach()
  target_compile_definitions(${prefix}_encode_matrix_program_long_tests PRIVATE YATZ_MATRIX_LONG)
endforeach()

# Speed, bit rate and PSNR of the test program on the 720p clip.
suite_add_per_width(benchmark yatz_bench_encode
  SOURCES bench/yatz_encode.cpp
  LIBS yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_bench_encode PRIVATE YATZ_BENCH_PROGRAM="$<TARGET_FILE:${prefix}-test>")
  add_dependencies(${prefix}_bench_encode ${prefix}-test)
endforeach()
