# yatz's DSP kernels: the portable kernels and set-up of the kernel tables,
# and the frame-level planes (half-sample, lowres, integral, macroblock tree).
# Further kernel families append their files to YATZ_DSP_SOURCES before the
# library is made.
list(APPEND YATZ_DSP_SOURCES
  yatz/common/mc.cpp
  yatz/common/mcframe.cpp
)
yatz_add_library(yatz_dsp
  SOURCES ${YATZ_DSP_SOURCES}
  LIBS yatz_common)

# Kernels against models from the H.264 equations, frames, pools, lists and
# the thread pool (the x86 installer is a recording stand-in here).
yatz_add_test(yatz_mc_tests
  SOURCES
    tests/yatz/mc_kernels_test.cpp
    tests/yatz/mc_planes_test.cpp
    tests/yatz/frame_test.cpp
    tests/yatz/framelist_test.cpp
    tests/yatz/threadpool_test.cpp
    tests/yatz/support/mcfixture.h
  LIBS yatz_dsp yatz_test_doubles)

suite_add_per_width(benchmark yatz_bench_mc
  SOURCES bench/yatz_mc.cpp
  LIBS yatz_dsp yatz_test_doubles)
