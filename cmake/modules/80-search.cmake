# Prediction of PUs and TUs: motion compensation with explicit weighting,
# and the intra reference samples and angular prediction.
zorv_add_library(zorv_search
  SOURCES
    zorv/encoder/predict.cpp zorv/encoder/predict.h
    zorv/encoder/search.cpp zorv/encoder/search.h
    zorv/encoder/searchinter.cpp
    zorv/encoder/searchintra.cpp
    zorv/encoder/searchintramode.cpp
    zorv/encoder/searchresidual.cpp
  LIBS zorv_quant zorv_motion zorv_entropy zorv_picture zorv_kernels zorv_threading zorv_param zorv_base)

# The search reaches a bonded worker's Search through the per-worker data
# that zorv_analysis defines: programs that use only Search list zorv_search
# first and zorv_analysis after it, so the static link resolves that access.
zorv_add_test(zorv_predict_tests
  SOURCES
    tests/zorv/predict_intra_test.cpp
    tests/zorv/predict_inter_test.cpp
    tests/zorv/support/intramodel.h
    tests/zorv/search_testutil.h
    tests/zorv/picture_cutestutil.h
    tests/zorv/picture_testutil.h
    tests/zorv/support/h265taps.h
    tests/zorv/support/hadamard.h
  LIBS zorv_test_motion zorv_search)

zorv_add_test(zorv_search_tests
  SOURCES
    tests/zorv/search_test.cpp
    tests/zorv/search_inter_test.cpp
    tests/zorv/search_merge_test.cpp
    tests/zorv/search_testutil.h
    tests/zorv/support/hadamard.h
    tests/zorv/support/h265taps.h
    tests/zorv/picture_cutestutil.h
    tests/zorv/picture_testutil.h
  LIBS zorv_test_motion zorv_analysis)

# Allocation failures: this binary supplies its own allocator and logger.
zorv_add_test(zorv_search_alloc_tests
  SOURCES
    tests/zorv/search_alloc_test.cpp
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
    tests/zorv/search_testutil.h
    tests/zorv/support/hadamard.h
    tests/zorv/support/h265taps.h
    tests/zorv/picture_cutestutil.h
    tests/zorv/picture_testutil.h
  LIBS zorv_test_motion zorv_search zorv_analysis)

zorv_add_benchmark(zorv_bench_search
  SOURCES
    bench/zorv/search.cpp
    tests/zorv/search_testutil.h
    tests/support/benchtime.h
  LIBS zorv_test_motion zorv_analysis GTest::gtest)

# The coding harness and the streams it writes through the prediction.
zorv_add_test(zorv_predict_stream_tests
  SOURCES
    tests/zorv/predict_stream_test.cpp
    tests/zorv/search_stream_test.cpp tests/zorv/search_depths.h
    tests/zorv/intra_residual_stream_test.cpp tests/zorv/intra_cost_oracle.h
    tests/zorv/inter_residual_stream_test.cpp tests/zorv/search_inter_coder.h
    tests/zorv/inter_residual_rows.cpp tests/zorv/inter_residual_rows.h
    tests/zorv/support/counteddct.h
    tests/zorv/syntax_ctu_gen.h
  LIBS zorv_test_coding zorv_search zorv_analysis zorv_filters)

# No allocation while coding and costing residual: the stream rows under the
# counting allocator.
zorv_add_test(zorv_search_noalloc_tests
  SOURCES
    tests/zorv/search_noalloc_test.cpp
    tests/zorv/inter_residual_rows.cpp tests/zorv/inter_residual_rows.h
    tests/zorv/search_inter_coder.h tests/zorv/search_depths.h
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
    tests/zorv/syntax_ctu_gen.h
  LIBS zorv_test_coding zorv_search zorv_analysis zorv_filters)

zorv_add_benchmark(zorv_bench_residual
  SOURCES
    bench/zorv/residual.cpp
    tests/zorv/search_inter_coder.h tests/zorv/search_depths.h
    tests/support/benchtime.h
    tests/zorv/syntax_ctu_gen.h
  LIBS zorv_test_coding zorv_search zorv_analysis zorv_filters GTest::gtest
  DEFINITIONS SUITE_SHARED_DIR="${SUITE_SHARED_DIR}")
