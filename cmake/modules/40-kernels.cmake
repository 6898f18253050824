# The kernel table, the portable kernels that fill it and their constant
# tables (transform matrices, intra filter flags, the CABAC state and cost
# tables the rate-estimation kernels read).
zorv_add_library(zorv_kernels
  SOURCES
    zorv/common/primitives.cpp zorv/common/primitives.h
    zorv/common/primitiveslots.h
    zorv/common/pixel.cpp
    zorv/common/ipfilter.cpp zorv/common/ipfilter.h
    zorv/common/seaintegral.cpp
    zorv/common/saostats.cpp
    zorv/common/dct.cpp
    zorv/common/intrapred.cpp
    zorv/common/loopfilter.cpp
    zorv/common/constants.cpp zorv/common/constants.h
    zorv/common/cabactables.cpp zorv/common/cabactables.h
    zorv/common/lambdafile.cpp zorv/common/lambdafile.h
  LIBS zorv_param zorv_base)

# The lambda file that replaces the per-QP multiplier tables.
zorv_add_test(zorv_lambdafile_tests
  SOURCES tests/zorv/lambdafile_test.cpp
  LIBS zorv_kernels)

zorv_add_test(zorv_primitives_tests
  SOURCES
    tests/zorv/primitives_table_test.cpp
    tests/zorv/primitives_pixel_test.cpp
    tests/zorv/support/hadamard.h
    tests/zorv/primitives_ipfilter_test.cpp
    tests/zorv/support/h265taps.h
    tests/zorv/primitives_misc_test.cpp
    tests/zorv/support/slotname.h
  LIBS zorv_kernels)

# The first fill of the table needs a process whose table is still empty.
zorv_add_test(zorv_primitives_setup_tests
  SOURCES tests/zorv/primitives_setup_test.cpp
  LIBS zorv_kernels)

# Transform, quantisation, coefficient-scan, rate-estimation, intra-prediction
# and loop-filter kernels.
zorv_add_test(zorv_coding_kernel_tests
  SOURCES
    tests/zorv/coding_transform_test.cpp
    tests/zorv/coding_quant_test.cpp
    tests/zorv/coding_coeff_test.cpp
    tests/zorv/coding_intra_test.cpp
    tests/zorv/coding_loopfilter_test.cpp
    tests/zorv/coding_table_test.cpp
    tests/zorv/support/slotname.h
  LIBS zorv_kernels)

zorv_add_benchmark(zorv_bench_kernels
  SOURCES
    bench/kernels.cpp
    tests/zorv/support/benchtime.h
    tests/zorv/support/kernelcalls.cpp tests/zorv/support/kernelcalls.h
    tests/zorv/support/slotname.h
  LIBS zorv_kernels)
