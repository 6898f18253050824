# Hostile input: mutation drivers over every file reader of a run (a few
# hundred cases each in CI, any number with SUITE_FUZZ_CASES through
# scripts/fuzz-yatz.sh), and tables of damaged inputs, bad option values and
# failing writes through the test program.
yatz_add_test(yatz_reader_fuzz_tests
  SOURCES
    tests/yatz/reader_fuzz_test.cpp tests/support/mutate.h
    tests/yatz/support/fuzzcases.h
    tests/yatz/support/statsfixture.h tests/yatz/support/encodercontext.h
  LIBS yatz_cli yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)

yatz_add_test(yatz_hostile_cli_tests
  SOURCES
    tests/yatz/hostile_cli_test.cpp
  LIBS yatz_test_cli yatz_common
  PROGRAM yatz-test)
