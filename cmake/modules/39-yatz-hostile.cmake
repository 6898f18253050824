# Hostile input: mutation drivers over every file reader of a run (a few
# hundred cases each in CI, any number with SUITE_FUZZ_CASES through
# scripts/fuzz-yatz.sh), and tables of damaged inputs, bad option values and
# failing writes through the test program.
yatz_add_test(yatz_reader_fuzz_tests
  SOURCES
    tests/yatz/reader_fuzz_test.cpp tests/support/mutate.h
    tests/yatz/support/fuzzcases.h
    tests/yatz/support/statsfixture.h tests/yatz/support/encodercontext.h
  LIBS yatz_cli yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles)

yatz_add_test(yatz_hostile_cli_tests
  SOURCES
    tests/yatz/hostile_cli_test.cpp
    tests/yatz/cli_run.cpp tests/yatz/cli_run.h
    tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
  LIBS yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_hostile_cli_tests PRIVATE
    YATZ_PROGRAM_UNDER_TEST="$<TARGET_FILE:${prefix}-test>")
  add_dependencies(${prefix}_hostile_cli_tests ${prefix}-test)
endforeach()
