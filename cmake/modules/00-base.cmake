zorv_add_library(zorv_base
  SOURCES
    zorv/common/common.cpp
    zorv/common/cpu.cpp
    zorv/common/x86/cpuhelpers.cpp
)

zorv_add_test(zorv_base_tests
  SOURCES
    tests/zorv/base_common_test.cpp
    tests/zorv/base_cpu_test.cpp
  LIBS zorv_base)
