# Settings changed on a running encoder, the intra-refresh request and
# reference invalidation, through the flat interface; zones with settings
# of their own through the test program. Every stream is checked against
# the reference decoder.
yatz_add_test(yatz_encoder_reconfig_tests
  SOURCES
    tests/yatz/encoder_reconfig_test.cpp
    tests/yatz/support/clipframe.h tests/yatz/support/clippicture.h
  LIBS suite_test_support yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)

yatz_add_test(yatz_cli_zones_tests
  SOURCES
    tests/yatz/cli_zones_test.cpp
  LIBS yatz_test_cli yatz_common
  PROGRAM yatz-test)
