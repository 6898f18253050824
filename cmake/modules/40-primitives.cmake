# The kernel table and the portable kernels that fill it.
zorv_add_library(zorv_primitives
  SOURCES
    zorv/common/primitives.cpp
    zorv/common/pixel.cpp
    zorv/common/ipfilter.cpp
    zorv/common/seaintegral.cpp
    zorv/common/saostats.cpp
    zorv/common/dct.cpp
    zorv/common/intrapred.cpp
    zorv/common/loopfilter.cpp
    zorv/common/constants.cpp
  # The rate-estimation kernels read the CABAC cost and state tables.
  LIBS zorv_entropy zorv_param zorv_base)

zorv_add_test(zorv_primitives_tests
  SOURCES
    tests/zorv/primitives_table_test.cpp
    tests/zorv/primitives_pixel_test.cpp
    tests/zorv/primitives_ipfilter_test.cpp
    tests/zorv/primitives_misc_test.cpp
  LIBS zorv_primitives)

# The first fill of the table needs a process whose table is still empty.
zorv_add_test(zorv_primitives_setup_tests
  SOURCES tests/zorv/primitives_setup_test.cpp
  LIBS zorv_primitives)

zorv_add_benchmark(zorv_bench_kernels
  SOURCES bench/kernels.cpp
  LIBS zorv_primitives)
