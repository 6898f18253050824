# The CU mode decision: the per-depth candidate workspace, the split and
# early-exit heuristics, the SSIM normalisation and the intra CU decision.
zorv_add_library(zorv_analysis
  SOURCES
    zorv/encoder/analysis.cpp zorv/encoder/analysis.h
    zorv/encoder/analysisheuristics.cpp
    zorv/encoder/analysisintra.cpp
    zorv/encoder/analysisinter.cpp
    zorv/encoder/analysisrd.cpp
    zorv/encoder/analysisctu.cpp
    zorv/encoder/analysispmode.cpp
    zorv/encoder/analysisrecode.cpp
  LIBS zorv_search zorv_quant zorv_motion zorv_entropy zorv_picture zorv_kernels zorv_threading zorv_param zorv_base)

# Whole I pictures decided through the harness, against the decoders.
zorv_add_test(zorv_analysis_stream_tests
  SOURCES
    tests/zorv/analysis_intra_stream_test.cpp tests/zorv/intra_cost_oracle.h
  LIBS zorv_test_analysis zorv_analysis zorv_filters)

# P and B pictures decided by the inter candidate evaluators.
zorv_add_test(zorv_analysis_inter_stream_tests
  SOURCES
    tests/zorv/analysis_inter_stream_test.cpp
    tests/zorv/search_inter_coder.h tests/zorv/search_depths.h tests/zorv/syntax_ctu_gen.h
  LIBS zorv_test_analysis zorv_analysis zorv_filters)

# I-P-B groups decided CTU by CTU through the CTU entry.
zorv_add_test(zorv_analysis_ctu_stream_tests
  SOURCES
    tests/zorv/analysis_ctu_stream_test.cpp tests/zorv/intra_cost_oracle.h
    tests/zorv/search_inter_coder.h tests/zorv/search_depths.h tests/zorv/syntax_ctu_gen.h
  LIBS zorv_test_analysis zorv_analysis zorv_filters)

zorv_add_test(zorv_analysis_tests
  SOURCES
    tests/zorv/analysis_test.cpp
    tests/zorv/picture_cutestutil.h
    tests/zorv/picture_testutil.h
  LIBS zorv_analysis)

# Allocation failures: this binary supplies its own allocator and logger.
zorv_add_test(zorv_analysis_alloc_tests
  SOURCES
    tests/zorv/analysis_alloc_test.cpp
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
    tests/zorv/picture_testutil.h
  LIBS zorv_analysis)

zorv_add_benchmark(zorv_bench_analysis
  SOURCES
    bench/zorv/analysis.cpp
    tests/support/benchtime.h
    tests/zorv/search_inter_coder.h tests/zorv/search_testutil.h
  LIBS zorv_test_analysis zorv_analysis zorv_filters GTest::gtest)
# The harness it shares with the stream tests names the shared tools.
target_compile_definitions(zorv_bench_analysis PRIVATE SUITE_SHARED_DIR="${SUITE_SHARED_DIR}")

# Mode decision without allocation: CTUs decided through the harness under
# counting allocators (operator new in the test, the aligned allocation by
# the allocation double).
zorv_add_test(zorv_analysis_noalloc_tests
  SOURCES
    tests/zorv/analysis_noalloc_test.cpp
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
  LIBS zorv_test_analysis zorv_analysis zorv_filters)
