# Tests of the front end's periphery run through the double programs: FLV
# output (checked with flvmeta) beside its byte writers.
yatz_add_test(yatz_cli_flv_tests
  SOURCES
    tests/yatz/cli_flv_test.cpp
    tests/yatz/cli_run.cpp tests/yatz/cli_run.h
  LIBS yatz_cli)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_cli_flv_tests PRIVATE
    YATZ_DOUBLE_PROGRAM="$<TARGET_FILE:yatz-double>" YATZ10_DOUBLE_PROGRAM="$<TARGET_FILE:yatz10-double>")
  add_dependencies(${prefix}_cli_flv_tests yatz-double yatz10-double)
endforeach()
