# The yatz program's main: option table, help, module selection and the
# encode loop. It calls the encoder through the flat interface of
# yatz/yatz.h and is linked into a program together with an encoder.
yatz_add_library(yatz_main
  SOURCES
    yatz/yatz.cpp
  LIBS yatz_cli yatz_bitstream yatz_common)

# yatz-double and yatz10-double (tests only): main over the encoder double,
# so the whole command line can be run and inspected from outside. Like the
# installed programs it takes the main unit's objects and links the rest.
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  add_executable(${prefix}-double $<TARGET_OBJECTS:${prefix}_main>)
  add_dependencies(${prefix}-double ${prefix}_main)
  target_link_libraries(${prefix}-double PRIVATE ${prefix}_encoder_double
    ${prefix}_cli ${prefix}_bitstream ${prefix}_common)
endforeach()

yatz_add_test(yatz_cli_main_tests
  SOURCES
    tests/yatz/cli_main_test.cpp
  LIBS yatz_test_cli yatz_encoder_double yatz_cli
  PROGRAM yatz-double)
