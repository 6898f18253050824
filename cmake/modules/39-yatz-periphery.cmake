# Tests of the front end's periphery run through the double programs: FLV
# output (checked with flvmeta) beside its byte writers, and the AviSynth
# reader over the tests' own scripting library.
yatz_add_test(yatz_cli_flv_tests
  SOURCES
    tests/yatz/cli_flv_test.cpp
  LIBS yatz_test_cli yatz_cli
  PROGRAM yatz-double)

# avxsynth (tests only): the tests' stand-in for the AviSynth-compatible
# scripting library, one libavxsynth.so per folder of tests/avxsynth in the
# build tree: "full" with all twelve entries, "partial" without the two
# optional ones, "broken" without avs_take_clip. The AviSynth tests find
# "full" through their library path and name the others to the programs
# they run.
set(AVXSYNTH_ROOT ${CMAKE_BINARY_DIR}/tests/avxsynth)
function(yatz_add_avxsynth variant)
  add_library(avxsynth_${variant} SHARED
    tests/yatz/avxsynth/avxsynth.cpp tests/yatz/avxsynth/avxsynth.h)
  set_target_properties(avxsynth_${variant} PROPERTIES OUTPUT_NAME avxsynth
    LIBRARY_OUTPUT_DIRECTORY ${AVXSYNTH_ROOT}/${variant})
  target_include_directories(avxsynth_${variant} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(avxsynth_${variant} PRIVATE ${ARGN})
endfunction()
yatz_add_avxsynth(full)
yatz_add_avxsynth(partial AVXSYNTH_WITHOUT_OPTIONAL)
yatz_add_avxsynth(broken AVXSYNTH_WITHOUT_TAKE_CLIP)

yatz_add_test(yatz_cli_avs_tests
  SOURCES
    tests/yatz/cli_avs_test.cpp
  LIBS yatz_test_cli yatz_cli
  PROGRAM yatz-double
  ENVIRONMENT LD_LIBRARY_PATH=${AVXSYNTH_ROOT}/full)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_cli_avs_tests PRIVATE AVXSYNTH_ROOT="${AVXSYNTH_ROOT}")
  add_dependencies(${prefix}_cli_avs_tests avxsynth_full avxsynth_partial avxsynth_broken)
endforeach()
