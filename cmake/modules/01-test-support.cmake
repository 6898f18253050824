# Test support shared by many test programs, compiled once (the yatz ones
# once per sample width) instead of once per program. Each library links
# what its code calls; a test program names the most specific one it uses.

# Width-free support of both encoders' tests: the stream check (decoders,
# picture comparison), derived clips, the CPB model, the program runner,
# the PSNR log readers, zorv's encode-and-check routine over the runner,
# and the yatz buffer replays.
suite_add_test_library(suite_test_support
  SOURCES
    tests/support/streamcheck.cpp tests/support/streamcheck.h
    tests/support/clips.cpp tests/support/clips.h
    tests/support/cpbmodel.cpp tests/support/cpbmodel.h
    tests/support/cli_run.cpp tests/support/cli_run.h
    tests/support/tempfiles.cpp tests/support/tempfiles.h
    tests/support/fifo.h
    tests/zorv/support/psnrlog.cpp tests/zorv/support/psnrlog.h
    tests/zorv/support/encodecheck.cpp tests/zorv/support/encodecheck.h
    tests/yatz/support/leakybucket.cpp tests/yatz/support/leakybucket.h
    tests/yatz/support/hrdreplay.cpp tests/yatz/support/hrdreplay.h)

# zorv: the syntax writers' stream lab, the filter driver over it, the
# coding harness over both, the analysis driver over the harness; the
# motion-search and lookahead drivers.
suite_add_test_library(zorv_test_syntax
  SOURCES
    tests/zorv/syntax_stream.cpp tests/zorv/syntax_stream.h
    tests/zorv/syntax_ctu.cpp tests/zorv/syntax_ctu.h tests/zorv/syntax_ctu_gen.h
  LIBS suite_test_support zorv_entropy)
suite_add_test_library(zorv_test_filterdriver
  SOURCES tests/zorv/filterdriver.cpp tests/zorv/filterdriver.h
  LIBS zorv_test_syntax zorv_filters)
suite_add_test_library(zorv_test_coding
  SOURCES tests/zorv/coding_harness.cpp tests/zorv/coding_harness.h
  LIBS zorv_test_filterdriver zorv_search)
suite_add_test_library(zorv_test_analysis
  SOURCES tests/zorv/analysis_driver.cpp tests/zorv/analysis_driver.h
  LIBS zorv_test_coding zorv_analysis)
suite_add_test_library(zorv_test_motion
  SOURCES tests/zorv/motion_testutil.cpp tests/zorv/motion_testutil.h
  LIBS zorv_motion)
suite_add_test_library(zorv_test_lookahead
  SOURCES tests/zorv/lookahead_driver.cpp tests/zorv/lookahead_driver.h
  LIBS zorv_lookahead zorv_frontend)

# yatz, per width: the run of the program each test names with PROGRAM
# (the shared runner, and the NAL units of the output file) and the
# rate-control encodes over it; the bitstream lab, the
# macroblock lab over it and the analysis driver over that.
suite_add_per_width(test_library yatz_test_cli
  SOURCES
    tests/yatz/cli_run.cpp tests/yatz/cli_run.h
    tests/yatz/support/rcencode.cpp tests/yatz/support/rcencode.h
  LIBS suite_test_support)
suite_add_per_width(test_library yatz_test_streamlab
  SOURCES tests/yatz/streamlab.cpp tests/yatz/streamlab.h tests/yatz/testlog.h
  LIBS suite_test_support yatz_bitstream yatz_common)
suite_add_per_width(test_library yatz_test_mblab
  SOURCES tests/yatz/mblab.cpp tests/yatz/mblab.h tests/yatz/support/clipframe.h
  LIBS yatz_test_streamlab yatz_analyse yatz_dsp yatz_bitstream yatz_common)
suite_add_per_width(test_library yatz_test_driverlab
  SOURCES tests/yatz/driverlab.cpp tests/yatz/driverlab.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_common)
