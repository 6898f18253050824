# The flat interface's records, logging, memory, timing and CPU detection.
zorv_add_library(zorv_base
  SOURCES
    zorv/zorv.h
    zorv/common/common.cpp zorv/common/common.h
    zorv/common/cpu.cpp zorv/common/cpu.h
    zorv/common/x86/cpuhelpers.cpp zorv/common/x86/cpuhelpers.h
)

zorv_add_test(zorv_base_tests
  SOURCES
    tests/zorv/base_common_test.cpp
    tests/zorv/base_cpu_test.cpp tests/support/flagsprobe.h
  LIBS zorv_base)
