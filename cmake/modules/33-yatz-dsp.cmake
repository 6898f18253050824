# yatz's DSP kernels: the portable kernels and the set-ups that fill the
# kernel tables by CPU capability, and the frame-level planes (half-sample,
# lowres, integral, macroblock tree). Further kernel families append their
# files to YATZ_DSP_SOURCES before the library is made.
list(APPEND YATZ_DSP_SOURCES
  # Motion compensation and the frame-level planes.
  yatz/common/mc.cpp
  yatz/common/mcframe.cpp
  # Intra predictors, block metrics, multi-candidate and intra cost kernels,
  # plane-level statistics and the pixel table.
  yatz/common/predict.cpp
  yatz/common/pixel.cpp
  yatz/common/x86/predict.h
  yatz/common/x86/pixel.h
)
yatz_add_library(yatz_dsp
  SOURCES ${YATZ_DSP_SOURCES}
  LIBS yatz_common)

# Kernels against models from the H.264 equations, frames, pools, lists and
# the thread pool.
yatz_add_test(yatz_mc_tests
  SOURCES
    tests/yatz/mc_kernels_test.cpp
    tests/yatz/mc_planes_test.cpp
    tests/yatz/frame_test.cpp
    tests/yatz/framelist_test.cpp
    tests/yatz/threadpool_test.cpp
    tests/yatz/support/mcfixture.h
    tests/yatz/support/mcmodel.h
  LIBS yatz_dsp yatz_test_doubles
  # Also taken by the ThreadSanitizer run (the 8-bit build).
  LABELS tsan)

yatz_add_test(yatz_pixel_tests
  SOURCES
    tests/yatz/predict_test.cpp
    tests/yatz/pixel_metric_test.cpp
    tests/yatz/pixel_multi_test.cpp
    tests/yatz/pixel_table_test.cpp
    tests/yatz/field_vsad_test.cpp
    tests/yatz/pixelmodel.h
  LIBS yatz_dsp yatz_test_doubles)

suite_add_per_width(benchmark yatz_bench_mc
  SOURCES bench/yatz_mc.cpp
  LIBS yatz_dsp yatz_test_doubles)

suite_add_per_width(benchmark yatz_bench_pixel
  SOURCES bench/yatz_pixel.cpp tests/zorv/support/benchtime.h
  LIBS yatz_dsp yatz_test_doubles)
