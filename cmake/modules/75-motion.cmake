# Motion estimation: the process-wide motion-vector cost tables, the frame
# encoder's (optionally weighted) reference planes and the block motion
# search with its six integer methods and sub-sample refinement.
zorv_add_library(zorv_motion
  SOURCES
    zorv/encoder/bitcost.cpp zorv/encoder/bitcost.h
    zorv/encoder/reference.cpp zorv/encoder/reference.h
    zorv/encoder/motion.cpp zorv/encoder/motion.h
    zorv/encoder/motionwide.cpp
    zorv/encoder/motionpatterns.h
  LIBS zorv_picture zorv_kernels zorv_threading zorv_param zorv_base)

zorv_add_test(zorv_motion_tests
  SOURCES
    tests/zorv/support/h265taps.h
    tests/zorv/picture_testutil.h
    tests/zorv/motion_bitcost_test.cpp
    tests/zorv/motion_search_test.cpp
    tests/zorv/motion_rules_test.cpp
    tests/zorv/motion_subpel_test.cpp
    tests/zorv/motion_edge_test.cpp
    tests/zorv/motion_reference_test.cpp
  LIBS zorv_test_motion zorv_motion)

# Allocation failures: this binary replaces the allocator and the logger of
# the common services with a controllable double.
zorv_add_test(zorv_motion_alloc_tests
  SOURCES
    tests/zorv/motion_alloc_test.cpp
    tests/zorv/support/allocdouble.cpp tests/zorv/support/allocdouble.h
    tests/zorv/support/h265taps.h
    tests/zorv/picture_testutil.h
  LIBS zorv_test_motion zorv_motion)

zorv_add_benchmark(zorv_bench_motion
  SOURCES
    bench/zorv/motion.cpp
    tests/zorv/support/h265taps.h
    tests/zorv/picture_testutil.h
  LIBS zorv_test_motion zorv_motion GTest::gtest)
