# yatz's kernel tables: the portable kernels, their tables and the set-ups
# that fill them by CPU capability.

# Intra predictors, block metrics, multi-candidate and intra cost kernels,
# plane-level statistics and the pixel table.
set(YATZ_DSP_PIXEL_SOURCES
  yatz/common/predict.cpp yatz/common/predict.h
  yatz/common/pixel.cpp yatz/common/pixel.h
  yatz/common/x86/predict.h
  yatz/common/x86/pixel.h
)

yatz_add_library(yatz_dsp SOURCES ${YATZ_DSP_PIXEL_SOURCES} LIBS yatz_common)

# The SIMD kernels and installers come from the SIMD part of the library;
# until it is linked the tests run against the logging stand-ins.
yatz_add_test(yatz_pixel_tests
  SOURCES
    tests/yatz/predict_test.cpp
    tests/yatz/pixel_metric_test.cpp
    tests/yatz/pixel_multi_test.cpp
    tests/yatz/pixel_table_test.cpp
    tests/yatz/pixelmodel.h
  LIBS yatz_dsp yatz_test_doubles)

suite_add_per_width(benchmark yatz_bench_pixel
  SOURCES bench/yatz_pixel.cpp tests/zorv/support/benchtime.h
  LIBS yatz_dsp yatz_test_doubles)
