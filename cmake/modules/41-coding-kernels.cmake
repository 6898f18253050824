# Tests of the transform, quantisation, coefficient-scan, rate-estimation,
# intra-prediction and loop-filter kernels of the kernel table.
zorv_add_test(zorv_coding_kernel_tests
  SOURCES
    tests/zorv/coding_transform_test.cpp
    tests/zorv/coding_quant_test.cpp
    tests/zorv/coding_coeff_test.cpp
    tests/zorv/coding_intra_test.cpp
    tests/zorv/coding_loopfilter_test.cpp
    tests/zorv/coding_table_test.cpp
  LIBS zorv_primitives)
