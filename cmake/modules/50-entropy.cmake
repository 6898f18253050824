# Bit writers, the CABAC engine with its context tables and rate estimates,
# and NAL unit serialisation.
zorv_add_library(zorv_entropy
  SOURCES
    zorv/encoder/bitstream.cpp
    zorv/encoder/contexts.cpp
    zorv/encoder/entropy.cpp
    zorv/encoder/nal.cpp
  LIBS zorv_param zorv_base)

zorv_add_test(zorv_entropy_tests
  SOURCES
    tests/zorv/entropy_bitstream_test.cpp
    tests/zorv/entropy_cabac_test.cpp
    tests/zorv/entropy_estbits_test.cpp
    tests/zorv/entropy_nal_test.cpp
  LIBS zorv_entropy zorv_picture)

# Allocation failures: this binary replaces the allocator and the logger of
# the common services with a controllable double, so it links nothing else
# that needs them.
zorv_add_test(zorv_entropy_alloc_tests
  SOURCES
    tests/zorv/entropy_alloc_test.cpp
  LIBS zorv_entropy)
