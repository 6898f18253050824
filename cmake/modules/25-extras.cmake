# The CSV statistics log and input dithering, which both the flat interface
# and the front end use.
zorv_add_library(zorv_extras
  SOURCES
    zorv/zorv-extras.cpp zorv/zorv-extras.h
  LIBS zorv_level zorv_param zorv_base)

zorv_add_test(zorv_extras_tests
  SOURCES
    tests/zorv/extras_csv_test.cpp
    tests/zorv/extras_dither_test.cpp
  LIBS zorv_extras)
