# The thread checks of a ThreadSanitizer build (SUITE_SANITIZE=thread, a
# host build): the programs' encodes on every kind of thread they have. The
# label "tsan" picks what that run takes: these, the thread pool, lock and
# wavefront tests of both encoders, zorv's rate control across frame threads
# and the yatz frame and list tests (zorv_threading_tests,
# zorv_ratecontrol_tests and yatz_mc_tests carry the label too; scripts/test.sh
# builds exactly these programs).
if(SUITE_SANITIZE STREQUAL "thread")
  suite_add_test(suite_thread_encode_tests
    SOURCES tests/tsan/thread_encodes_test.cpp
    LIBS suite_test_support
    LABELS tsan)
  target_compile_definitions(suite_thread_encode_tests PRIVATE
    ZORV_PROGRAM="$<TARGET_FILE:zorv>" YATZ_PROGRAM="$<TARGET_FILE:yatz>")
  add_dependencies(suite_thread_encode_tests zorv yatz)
endif()
