# yatz's encoder library, the per-picture path: the lookahead lists and
# thread, the slice-type decision of a group; their tests drive the lists
# the way the encode call does and check the groups against a model of the
# frame-type rules written in the test.
yatz_add_library(yatz_encoder
  SOURCES
    yatz/encoder/lookahead.cpp yatz/encoder/lookahead.h
    yatz/encoder/slicetype.cpp yatz/encoder/slicetype.h
    yatz/encoder/encoder.cpp yatz/encoder/encoder.h
    yatz/encoder/validate.cpp yatz/encoder/validate.h
    yatz/encoder/ratecontrol.cpp yatz/encoder/ratecontrol.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common)

yatz_add_test(yatz_lookahead_tests
  SOURCES
    tests/yatz/lookahead_test.cpp
  LIBS yatz_encoder yatz_dsp yatz_common yatz_test_doubles)

# Encoder control: parameter validation read back through the interface.
yatz_add_test(yatz_encoder_tests
  SOURCES
    tests/yatz/encoder_validate_test.cpp
    tests/yatz/ratecontrol_test.cpp
    tests/yatz/encoder_open_test.cpp
    tests/yatz/encoder_report_test.cpp
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles)
