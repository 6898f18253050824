zorv_add_library(zorv_io
  SOURCES
    zorv/input/input.cpp
    zorv/input/inputstream.cpp
    zorv/input/ringinput.cpp
    zorv/input/yuv.cpp
    zorv/input/y4m.cpp
    zorv/output/output.cpp
    zorv/output/raw.cpp
    zorv/output/reconformat.cpp
    zorv/output/reconwriter.cpp
    zorv/output/yuv.cpp
    zorv/output/y4m.cpp
    zorv/output/reconplay.cpp
    zorv/zorv-extras.cpp
  LIBS zorv_threading zorv_level zorv_param zorv_base)

zorv_add_test(zorv_io_tests
  SOURCES
    tests/zorv/io_input_test.cpp
    tests/zorv/io_output_test.cpp
    tests/zorv/io_reconplay_test.cpp
    tests/zorv/io_csv_test.cpp
    tests/zorv/io_dither_test.cpp
  LIBS zorv_io)
