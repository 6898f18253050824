# yatz's macroblock analysis layer: so far the CABAC run-cost tables of the
# counting coders, with their tests and the concurrent set-up test of the
# process-wide entropy tables.
yatz_add_library(yatz_analyse
  SOURCES
    yatz/encoder/rdo.cpp yatz/encoder/rdo.h
  LIBS yatz_bitstream yatz_common)

yatz_add_test(yatz_analyse_tests
  SOURCES
    tests/yatz/rdo_test.cpp
  LIBS yatz_analyse yatz_bitstream yatz_common)
