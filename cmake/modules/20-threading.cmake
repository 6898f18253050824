# Threads, locks, counting events, the worker pool and the wavefront scheduler.
zorv_add_library(zorv_threading
  SOURCES
    zorv/common/threading.cpp zorv/common/threading.h
    zorv/common/threadpool.cpp zorv/common/threadpool.h
    zorv/common/wavefront.cpp zorv/common/wavefront.h
  LIBS zorv_param zorv_base)

zorv_add_test(zorv_threading_tests
  SOURCES
    tests/zorv/threading_sync_test.cpp
    tests/zorv/threading_pool_test.cpp
    tests/zorv/threading_wavefront_test.cpp
  LIBS zorv_threading
  # Also taken by the ThreadSanitizer run.
  LABELS tsan)
