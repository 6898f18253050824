# The macroblock analysis driver in the macroblock lab: a sweep of settings
# over I and P pictures of clip content decided by the driver and decoded by
# the reference decoder, and the intra-refresh band.
yatz_add_test(yatz_driver_lab_tests
  SOURCES
    tests/yatz/analyse_lab_test.cpp
    tests/yatz/support/clipframe.h
  LIBS yatz_test_driverlab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# The driver's time per macroblock for preset-like setting rows.
suite_add_per_width(benchmark yatz_bench_analyse
  SOURCES
    bench/yatz_analyse.cpp
    tests/yatz/support/clipframe.h
  LIBS yatz_test_driverlab yatz_analyse yatz_dsp yatz_bitstream yatz_common GTest::gtest Threads::Threads)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_bench_analyse PRIVATE
    SUITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SUITE_SHARED_DIR="${SUITE_SHARED_DIR}")
endforeach()

# The intra RD refinement on driver-lab macroblocks; its RD costs are seen
# (and forced equal where a case says) through link-time wraps.
yatz_add_test(yatz_intrarefine_lab_tests
  SOURCES
    tests/yatz/intrarefine_lab_test.cpp
    tests/yatz/support/clipframe.h
  LIBS yatz_test_driverlab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)
target_link_options(yatz_intrarefine_lab_tests PRIVATE
  -Wl,--wrap=_Z15yatz_rd_cost_mbP12yatz_encoderi -Wl,--wrap=_Z23yatz_rd_cost_intra_lumaP12yatz_encoderi
  -Wl,--wrap=_Z19yatz_rd_cost_chromaP12yatz_encoderiii
  -Wl,--wrap=_Z17yatz_rd_cost_i4x4P12yatz_encoderiii -Wl,--wrap=_Z17yatz_rd_cost_i8x8P12yatz_encoderiiiPKPh)
target_link_options(yatz10_intrarefine_lab_tests PRIVATE
  -Wl,--wrap=_Z15yatz_rd_cost_mbP12yatz_encoderi -Wl,--wrap=_Z23yatz_rd_cost_intra_lumaP12yatz_encoderi
  -Wl,--wrap=_Z19yatz_rd_cost_chromaP12yatz_encoderiii
  -Wl,--wrap=_Z17yatz_rd_cost_i4x4P12yatz_encoderiii -Wl,--wrap=_Z17yatz_rd_cost_i8x8P12yatz_encoderiiiPKPt)
