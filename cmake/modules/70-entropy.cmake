# Bit writers, the CABAC engine with its context tables and rate estimates,
# NAL unit serialisation, and the syntax writers: parameter sets, slice
# headers, SEI messages, SAO and the coding-tree syntax (which reads the CU
# neighbour services of the CU record).
zorv_add_library(zorv_entropy
  SOURCES
    zorv/encoder/bitstream.cpp zorv/encoder/bitstream.h
    zorv/encoder/contexts.cpp zorv/encoder/contexts.h
    zorv/encoder/entropy.cpp zorv/encoder/entropy.h
    zorv/encoder/nal.cpp zorv/encoder/nal.h
    zorv/encoder/entropyheaders.cpp
    zorv/encoder/entropysao.cpp
    zorv/encoder/entropycu.cpp
    zorv/encoder/entropyresidual.cpp
    zorv/encoder/sei.cpp zorv/encoder/sei.h
  LIBS zorv_picture zorv_kernels zorv_level zorv_param zorv_base)

zorv_add_test(zorv_entropy_tests
  SOURCES
    tests/zorv/entropy_bitstream_test.cpp
    tests/zorv/entropy_cabac_test.cpp
    tests/zorv/entropy_estbits_test.cpp
    tests/zorv/entropy_nal_test.cpp
  LIBS zorv_entropy)

# Allocation failures: this binary replaces the allocator and the logger of
# the common services with a controllable double, so it links nothing else
# that needs them.
zorv_add_test(zorv_entropy_alloc_tests
  SOURCES
    tests/zorv/entropy_alloc_test.cpp
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
  LIBS zorv_entropy)

# The stream tests decode every stream with the reference decoder.
zorv_add_test(zorv_syntax_tests
  SOURCES
    tests/zorv/syntax_headers_test.cpp
    tests/zorv/syntax_sei_test.cpp
    tests/zorv/syntax_sao_test.cpp
  LIBS zorv_test_syntax zorv_entropy)

zorv_add_test(zorv_syntax_ctu_tests
  SOURCES
    tests/zorv/syntax_ctu_gen.h
    tests/zorv/syntax_ctu_test.cpp
    tests/zorv/syntax_cu_bins_test.cpp
  LIBS zorv_test_syntax zorv_entropy)
