# yatz's encoder control over the analysis and bitstream libraries: parameter
# validation and the settings this encoder refuses until they can be coded,
# the flat interface's encoder entries; its tests read every rule back
# through the interface.
yatz_add_library(yatz_encoder
  SOURCES
    yatz/encoder/encoder.cpp
    yatz/encoder/validate.cpp yatz/encoder/validate.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common)

yatz_add_test(yatz_encoder_tests
  SOURCES
    tests/yatz/encoder_validate_test.cpp
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles)
