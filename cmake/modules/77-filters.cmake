# In-loop filters and picture hashes: deblocking with its boundary strengths,
# sample adaptive offset (statistics, rate-distortion choice and application
# with line buffers), and the MD5, CRC and checksum digests of the decoded
# picture hash.
zorv_add_library(zorv_filters
  SOURCES
    zorv/encoder/deblock.cpp zorv/encoder/deblock.h
    zorv/encoder/sao.cpp zorv/encoder/sao.h
    zorv/encoder/md5.cpp zorv/encoder/md5.h
    zorv/encoder/picturehash.cpp zorv/encoder/picturehash.h
  LIBS zorv_entropy zorv_picture zorv_kernels zorv_param zorv_base)

# The filters against the decoders, through the CTU lab and a test-only
# frame filter that follows the product's column schedule.
zorv_add_test(zorv_filters_stream_tests
  SOURCES
    tests/zorv/syntax_ctu_gen.h
    tests/zorv/filters_stream_test.cpp
  LIBS zorv_test_filterdriver zorv_filters)

zorv_add_test(zorv_filters_tests
  SOURCES
    tests/zorv/filters_deblock_test.cpp
    tests/zorv/filters_hash_test.cpp
    tests/zorv/filters_sao_test.cpp
  LIBS zorv_test_filterdriver zorv_filters)

# Allocation failures: this binary replaces the allocator and the logger of
# the common services with a controllable double, so it links nothing else
# that needs them.
zorv_add_test(zorv_filters_alloc_tests
  SOURCES
    tests/zorv/filters_sao_alloc_test.cpp
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
  LIBS zorv_filters)

# Per-CTU and per-picture times; the lab builds the picture, whose test
# support reports through GoogleTest.
zorv_add_benchmark(zorv_bench_filters
  SOURCES
    bench/filters.cpp
  DEFINITIONS SUITE_SHARED_DIR="${SUITE_SHARED_DIR}"
  LIBS zorv_test_filterdriver zorv_filters GTest::gtest)
