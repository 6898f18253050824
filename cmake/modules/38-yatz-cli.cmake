# yatz's command-line front end: pictures and colour spaces, the raw and
# YUV4MPEG2 readers and the front end's logging.
yatz_add_library(yatz_cli
  SOURCES
    yatz/cli.cpp yatz/cli.h
    yatz/input/input.cpp yatz/input/input.h
    yatz/input/raw.cpp
    yatz/input/y4m.cpp
  LIBS yatz_common)

yatz_add_test(yatz_cli_input_tests
  SOURCES
    tests/yatz/cli_input_test.cpp
  LIBS yatz_cli)
