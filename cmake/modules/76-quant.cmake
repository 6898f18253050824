# The quantiser: transform and quantisation of transform blocks with sign
# hiding and noise reduction, rate-distortion optimised quantisation, the
# inverse path and the SSIM distortion of a block.
zorv_add_library(zorv_quant
  SOURCES
    zorv/encoder/quant.cpp zorv/encoder/quant.h
    zorv/encoder/rdoq.cpp
  LIBS zorv_entropy zorv_picture zorv_kernels zorv_param zorv_base)

zorv_add_test(zorv_quant_tests
  SOURCES
    tests/zorv/quant_scalinglist_test.cpp
    tests/zorv/quant_test.cpp
    tests/zorv/quant_rdoq_test.cpp
    tests/zorv/quant_testutil.h
  LIBS zorv_quant)

# Allocation failures and the allocation count after set-up: this binary
# supplies its own allocator and logger for the common services.
zorv_add_test(zorv_quant_alloc_tests
  SOURCES
    tests/zorv/quant_alloc_test.cpp
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
  LIBS zorv_quant)

# The quantiser's levels coded into streams that the reference decoder must
# reconstruct as the quantiser's own inverse path does.
zorv_add_test(zorv_quant_stream_tests
  SOURCES
    tests/zorv/quant_stream_test.cpp
    tests/zorv/quant_testutil.h
  LIBS zorv_test_syntax zorv_quant)

zorv_add_benchmark(zorv_bench_quant
  SOURCES
    bench/quant.cpp
    tests/zorv/quant_testutil.h
  LIBS zorv_quant)
