# A later average-bitrate pass: the plan from an earlier pass's statistics,
# the frame qscales that follow it and the reuse of reference use counts and
# weights, tested on statistics entries built in the test.
yatz_add_test(yatz_pass2_tests
  SOURCES
    tests/yatz/ratecontrol_pass2_test.cpp
    tests/yatz/support/encodercontext.h
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles)
