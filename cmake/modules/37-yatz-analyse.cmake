# yatz's macroblock analysis library: the analysis and motion-search records,
# the CABAC run-cost tables and the counting forms of the entropy writers,
# over the writers of yatz_bitstream; the run-cost tests with the concurrent
# set-up of the process-wide entropy tables, and the CAVLC tests, from the
# tables to whole macroblocks written, counted and decoded in the macroblock
# lab.
yatz_add_library(yatz_analyse
  SOURCES
    yatz/encoder/me.h
    yatz/encoder/rdo.cpp yatz/encoder/rdo.h
    yatz/encoder/analyse/analyse.cpp yatz/encoder/analyse/analyse.h
    yatz/encoder/analyse/driver.cpp
    yatz/encoder/analyse/binter.cpp yatz/encoder/analyse/binter.h
    yatz/encoder/analyse/brefine.cpp yatz/encoder/analyse/brefine.h
    yatz/encoder/analyse/cachefill.h
    yatz/encoder/analyse/cavlc_size.cpp yatz/encoder/analyse/cavlc_size.h
    yatz/encoder/analyse/cabac_size.cpp yatz/encoder/analyse/cabac_size.h
    yatz/encoder/analyse/costs.cpp yatz/encoder/analyse/costs.h
    yatz/encoder/analyse/intra.cpp yatz/encoder/analyse/intra.h
    yatz/encoder/analyse/mbcmp.cpp yatz/encoder/analyse/mbcmp.h
    yatz/encoder/analyse/pinter.cpp yatz/encoder/analyse/pinter.h
    yatz/encoder/analyse/rdcost.cpp yatz/encoder/analyse/rdcost.h
    yatz/encoder/analyse/resultcache.cpp yatz/encoder/analyse/resultcache.h
    yatz/encoder/analyse/search.cpp yatz/encoder/analyse/search.h
    yatz/encoder/analyse/subpel.cpp yatz/encoder/analyse/subpel.h
    yatz/encoder/analyse/weightplanes.cpp yatz/encoder/analyse/weightplanes.h
    yatz/encoder/dctweight.cpp yatz/encoder/dctweight.h
    yatz/encoder/macroblock.cpp yatz/encoder/macroblock.h
    yatz/encoder/trellis.cpp yatz/encoder/trellis.h
  LIBS yatz_dsp yatz_bitstream yatz_common)

yatz_add_test(yatz_analyse_tests
  SOURCES
    tests/yatz/rdo_test.cpp
  LIBS yatz_analyse yatz_bitstream yatz_common)

yatz_add_test(yatz_cavlc_tests
  SOURCES
    tests/yatz/cavlc_table_test.cpp
    tests/yatz/cavlc_lab_test.cpp
    tests/yatz/mbdecider.h
    tests/yatz/support/clipframe.h
    tests/yatz/testlog.h
    tests/yatz/h264model.h tests/yatz/pixelmodel.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

suite_add_per_width(benchmark yatz_bench_cavlc
  SOURCES bench/yatz_cavlc.cpp bench/yatz_mbsetup.h tests/support/benchtime.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common)

yatz_add_test(yatz_cabac_mb_tests
  SOURCES
    tests/yatz/cabac_lab_test.cpp
    tests/yatz/cabac_size_test.cpp
    tests/yatz/mbdecider.h
    tests/yatz/support/clipframe.h
    tests/yatz/testlog.h
    tests/yatz/h264model.h tests/yatz/pixelmodel.h
    tests/yatz/support/cabacmodel.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

suite_add_per_width(benchmark yatz_bench_mbwrite
  SOURCES bench/yatz_mbwrite.cpp bench/yatz_mbsetup.h tests/support/benchtime.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common)

# Macroblock encoding of hand-decided macroblocks in the macroblock lab:
# decoded pictures, reconstruction and the H.264 oracle agree.
yatz_add_test(yatz_mbencode_tests
  SOURCES
    tests/yatz/mbencode_lab_test.cpp
    tests/yatz/hpel_stream_test.cpp
    tests/yatz/support/clipframe.h
    tests/yatz/testlog.h
    tests/yatz/h264model.h tests/yatz/pixelmodel.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common)

# yatz_macroblock_encode per type and each trellis entry, timed in the lab.
suite_add_per_width(benchmark yatz_bench_mbencode
  SOURCES
    bench/yatz_mbencode.cpp
    tests/yatz/support/clipframe.h
    tests/support/benchtime.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common GTest::gtest Threads::Threads)
# The lab's decoder check needs the shared tools' folder (never called here).
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_bench_mbencode PRIVATE
    SUITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SUITE_SHARED_DIR="${SUITE_SHARED_DIR}")
endforeach()

# The lambda and cost tables with the per-macroblock QP set-up, and the
# noise-reduction update; the allocation tests wrap the library's allocator.
yatz_add_test(yatz_costs_tests
  SOURCES
    tests/yatz/costs_test.cpp
    tests/yatz/noise_test.cpp
    tests/yatz/support/allocwrap.cpp tests/yatz/support/allocwrap.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_costs_tests PRIVATE
    -Wl,--wrap=_Z11yatz_malloci -Wl,--wrap=_Z9yatz_freePv)
endforeach()

# Trellis quantisation against an exhaustive search priced by the counting
# forms, and its edge cases.
yatz_add_test(yatz_trellis_tests
  SOURCES
    tests/yatz/trellis_test.cpp
    tests/yatz/support/clipframe.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)
