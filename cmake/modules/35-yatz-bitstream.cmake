# yatz's parameter sets, SEI messages, filler data and level limits, the
# CABAC coder with its tables and the CAVLC tables and macroblock writer, over
# the bit writer and NAL packing of yatz_common; the CABAC coder's tests
# against the standard's engine; the stream lab that writes the first H.264
# streams with them, and the escaping benchmark.
yatz_add_library(yatz_bitstream
  SOURCES
    yatz/encoder/set.cpp yatz/encoder/set.h
    yatz/common/cabac.cpp yatz/common/cabac.h
    yatz/common/vlc.cpp yatz/common/vlc.h
    yatz/encoder/cavlc.cpp yatz/encoder/cavlc.h
    yatz/encoder/cavlcsyntax.h
    yatz/encoder/cabac.cpp yatz/encoder/cabac.h yatz/encoder/cabacmb.h yatz/encoder/cabactables.h
  LIBS yatz_common)

yatz_add_test(yatz_cabac_tests
  SOURCES
    tests/yatz/cabac_test.cpp
    tests/yatz/support/cabacmodel.h
  LIBS yatz_bitstream yatz_common)

yatz_add_test(yatz_bitstream_tests
  SOURCES
    tests/yatz/bitstream_writer_test.cpp
    tests/yatz/bitstream_nal_test.cpp
    tests/yatz/bitstream_level_test.cpp
    tests/yatz/bitstream_sei_test.cpp
    tests/yatz/testlog.h
  LIBS yatz_bitstream yatz_common)

yatz_add_test(yatz_stream_lab_tests
  SOURCES
    tests/yatz/streamlab_sets_test.cpp
    tests/yatz/testlog.h
  LIBS yatz_test_streamlab yatz_bitstream yatz_common)

suite_add_per_width(benchmark yatz_bench_bitstream
  SOURCES bench/yatz_bitstream.cpp
  LIBS yatz_bitstream yatz_common)

suite_add_per_width(benchmark yatz_bench_cabac
  SOURCES bench/yatz_cabac.cpp tests/support/benchtime.h
  LIBS yatz_bitstream yatz_common)
