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
# at the capability mask the processor reports or "asm" gives. The program's
# own objects are the main unit's, taken from yatz_main rather than linked
# from its archive, so every object enters the link once (whole-archive and
# link-time optimised builds meet no second definition).
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  add_executable(${prefix} $<TARGET_OBJECTS:${prefix}_main>)
  add_dependencies(${prefix} ${prefix}_main)
  target_link_libraries(${prefix} PRIVATE ${prefix}_encoder ${prefix}_analyse
    ${prefix}_cli ${prefix}_dsp ${prefix}_bitstream ${prefix}_common Threads::Threads)
  # The C++ runtime linked in: the program uses a few of its functions, and
  # loading the shared one (its relocations and start-up) costs some 1.5 ms
  # of every run, 1-2 % of a short fast encode. Sanitized builds keep the
  # shared runtime their sanitizers expect.
  if(NOT SUITE_SANITIZE)
    target_link_options(${prefix} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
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

# What yatz's libraries make visible to a linker: only yatz names, so a
# program linking them with another library meets no clash; and the
# encoder's source files call each other in no loop beyond the recursions
# the scan lists. Each scan must also find the fault planted in a small
# fixture (an unprefixed function and variable, two files calling each
# other).
add_library(yatz_objscan_fixture OBJECT
  tests/build/objscan/loop_a.cpp tests/build/objscan/loop_b.cpp tests/build/objscan/names.cpp)
add_dependencies(check yatz_objscan_fixture)
set(YATZ_PRODUCT_ARCHIVES)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  foreach(lib common bitstream dsp analyse encoder cli main)
    list(APPEND YATZ_PRODUCT_ARCHIVES $<TARGET_FILE:${prefix}_${lib}>)
  endforeach()
  add_test(NAME YatzObjects.EncoderFilesCallOneWay.${prefix}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/build/scan_yatz_objects.py --loops
      $<TARGET_FILE:${prefix}_encoder> $<TARGET_FILE:${prefix}_analyse>)
endforeach()
add_test(NAME YatzObjects.LibrariesExportOnlyYatzNames
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/build/scan_yatz_objects.py --names ${YATZ_PRODUCT_ARCHIVES})
add_test(NAME YatzObjects.NameScanFindsPlantedNames
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/build/scan_yatz_objects.py --expect-fail --names
    $<TARGET_OBJECTS:yatz_objscan_fixture>
  COMMAND_EXPAND_LISTS)
add_test(NAME YatzObjects.LoopScanFindsAPlantedLoop
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/build/scan_yatz_objects.py --expect-fail --loops
    $<TARGET_OBJECTS:yatz_objscan_fixture>
  COMMAND_EXPAND_LISTS)
