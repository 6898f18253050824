# Profile, tier and level; parameter validation; the summary and options string.
zorv_add_library(zorv_level
  SOURCES
    zorv/common/level.cpp zorv/common/level.h
    zorv/common/paramcheck.cpp zorv/common/paramcheck.h
    zorv/common/paramsummary.cpp zorv/common/paramsummary.h
  LIBS zorv_param)

zorv_add_test(zorv_level_tests
  SOURCES
    tests/zorv/level_profile_test.cpp
    tests/zorv/level_paramcheck_test.cpp
    tests/zorv/level_paramsummary_test.cpp
  LIBS zorv_level)
