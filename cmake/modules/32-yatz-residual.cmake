# yatz's residual and loop-filter arithmetic: transforms, scans,
# quantisation kernels, the custom-matrix tables and the deblocking edge
# filters with their set-up, in the DSP library (the strength kernel of the
# deblocking table is yatz_common's); their tests against models from the
# H.264 equations, and the benchmark of every slot.
list(APPEND YATZ_DSP_SOURCES
  yatz/common/dct.cpp
  yatz/common/x86/dct.h
  yatz/common/quant.cpp
  yatz/common/cqm.cpp
  yatz/common/x86/quant.h
  yatz/common/deblockfilter.cpp
  yatz/common/x86/deblock.h
)

yatz_add_test(yatz_residual_tests
  SOURCES
    tests/yatz/dct_test.cpp
    tests/yatz/zigzag_test.cpp
    tests/yatz/quant_test.cpp
    tests/yatz/residual_table_test.cpp
    tests/yatz/deblock_test.cpp
    tests/yatz/h264model.h
  LIBS yatz_dsp yatz_test_doubles)

yatz_add_test(yatz_cqm_tests
  SOURCES
    tests/yatz/cqm_test.cpp
    tests/yatz/testlog.h
  LIBS yatz_dsp yatz_bitstream yatz_common)

suite_add_per_width(benchmark yatz_bench_residual
  SOURCES bench/yatz_residual.cpp tests/support/benchtime.h
  LIBS yatz_dsp)
