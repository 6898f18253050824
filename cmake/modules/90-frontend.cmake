# The front end's input readers (raw YUV, Y4M, on a reader thread), its
# writers (bitstream, reconstructed pictures, the player pipe) and the
# command line of the program (cmake/modules/99-zorv-program.cmake).
zorv_add_library(zorv_frontend
  SOURCES
    zorv/input/input.cpp zorv/input/input.h
    zorv/input/inputstream.cpp zorv/input/inputstream.h
    zorv/input/ringinput.cpp zorv/input/ringinput.h
    zorv/input/yuv.cpp zorv/input/yuv.h
    zorv/input/y4m.cpp zorv/input/y4m.h
    zorv/output/output.cpp zorv/output/output.h
    zorv/output/raw.cpp zorv/output/raw.h
    zorv/output/reconformat.cpp zorv/output/reconformat.h
    zorv/output/reconwriter.cpp zorv/output/reconwriter.h
    zorv/output/yuv.cpp zorv/output/yuv.h
    zorv/output/y4m.cpp zorv/output/y4m.h
    zorv/output/reconplay.cpp zorv/output/reconplay.h
    zorv/zorvcli.cpp zorv/zorvcli.h
    zorv/zorvoptions.cpp
    zorv/zorvloop.cpp
  LIBS zorv_encoder zorv_extras zorv_kernels zorv_threading zorv_level zorv_param zorv_base)

zorv_add_test(zorv_io_tests
  SOURCES
    tests/zorv/io_input_test.cpp
    tests/zorv/io_output_test.cpp
    tests/zorv/io_reconplay_test.cpp
  LIBS zorv_frontend)

# Fixed-seed mutation drivers over every reader of a user's files (input,
# QP file, zones, statistics, CU-tree, scaling list, lambda file); a few
# hundred cases each, ZORV_FUZZ_ITERATIONS for more.
zorv_add_test(zorv_reader_fuzz_tests
  SOURCES
    tests/zorv/reader_fuzz_test.cpp
    tests/support/mutate.h tests/zorv/support/fuzziterations.h
    tests/zorv/ratecontrol_support.cpp tests/zorv/ratecontrol_support.h
  LIBS zorv_frontend)
