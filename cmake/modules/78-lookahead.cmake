# The lookahead: its input and output queues with the decision workers, the
# per-picture pre-analysis (adaptive quantisation, half-resolution intra
# estimate), the weighted list-0 references, the half-resolution frame cost
# estimates, the slice-type decision with its analysis (scene cuts, B-frame
# placement, CU-tree, VBV plans), and the explicit weighted-prediction
# analysis of a slice.
zorv_add_library(zorv_lookahead
  SOURCES
    zorv/encoder/slicetype.cpp zorv/encoder/slicetype.h
    zorv/encoder/slicetypeanalysis.cpp
    zorv/encoder/slicetypecost.cpp
    zorv/encoder/slicetypeplace.cpp
    zorv/encoder/slicetypecutree.cpp
    zorv/encoder/weightprediction.cpp zorv/encoder/weightprediction.h
  LIBS zorv_entropy zorv_motion zorv_picture zorv_kernels zorv_threading zorv_param zorv_base)

# The decision and the analyses through the test driver.
zorv_add_test(zorv_lookahead_tests
  SOURCES
    tests/zorv/picture_testutil.h
    tests/zorv/lookahead_decide_test.cpp
    tests/zorv/lookahead_analysis_test.cpp
    tests/zorv/lookahead_cost_test.cpp
    tests/zorv/lookahead_schedule_test.cpp
    tests/zorv/lookahead_placement_test.cpp
    tests/zorv/lookahead_cutree_test.cpp
  LIBS zorv_test_lookahead zorv_lookahead zorv_frontend)

# The slice weight analysis, its tables written into streams the reference
# decoder checks.
zorv_add_test(zorv_weightanalysis_tests
  SOURCES
    tests/zorv/weightanalysis_test.cpp
    tests/zorv/picture_testutil.h
  LIBS zorv_test_lookahead zorv_test_syntax zorv_lookahead zorv_frontend)

zorv_add_benchmark(zorv_bench_lookahead
  SOURCES
    bench/zorv/lookahead.cpp
    tests/zorv/picture_testutil.h
  LIBS zorv_test_lookahead zorv_lookahead zorv_frontend GTest::gtest)
