# yatz's encoder library, the per-picture path: the lookahead lists and
# thread, the slice-type decision of a group; their tests drive the lists
# the way the encode call does and check the groups against a model of the
# frame-type rules written in the test.
yatz_add_library(yatz_encoder
  SOURCES
    yatz/encoder/lookahead.cpp yatz/encoder/lookahead.h
    yatz/encoder/slicetype.cpp yatz/encoder/slicetype.h
    yatz/encoder/slicetype-cl.cpp yatz/encoder/slicetype-cl.h
    yatz/encoder/reference.cpp yatz/encoder/reference.h
    yatz/encoder/frameend.cpp yatz/encoder/frameend.h
    yatz/encoder/rowfilter.cpp yatz/encoder/rowfilter.h
    yatz/encoder/slices.cpp yatz/encoder/slices.h
    yatz/encoder/timestamps.cpp yatz/encoder/timestamps.h
    yatz/encoder/encoder.cpp yatz/encoder/encoder.h
    yatz/encoder/reconfig.cpp yatz/encoder/reconfig.h
    yatz/encoder/validate.cpp yatz/encoder/validate.h
    yatz/encoder/ratecontrol.cpp yatz/encoder/ratecontrol.h
    yatz/encoder/ratecontrol_pass2.cpp yatz/encoder/ratecontrol_pass2.h
    yatz/encoder/ratecontrol_qscale.cpp yatz/encoder/ratecontrol_qscale.h
    yatz/encoder/ratecontrol_stats.cpp yatz/encoder/ratecontrol_stats.h
    yatz/encoder/lowrescost.cpp yatz/encoder/lowrescost.h
    yatz/encoder/adaptivequant.cpp yatz/encoder/adaptivequant.h
    yatz/encoder/mbtree.cpp yatz/encoder/mbtree.h
    yatz/encoder/weights.cpp yatz/encoder/weights.h
    yatz/encoder/sliceheader.cpp yatz/encoder/sliceheader.h
    yatz/encoder/slicewrite.cpp yatz/encoder/slicewrite.h
    yatz/encoder/prefix.cpp yatz/encoder/prefix.h
    yatz/encoder/encode.cpp yatz/encoder/encode.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common)

yatz_add_test(yatz_lookahead_tests
  SOURCES
    tests/yatz/lookahead_test.cpp
    tests/yatz/support/allocwrap.cpp tests/yatz/support/allocwrap.h
  LIBS yatz_encoder yatz_dsp yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_lookahead_tests PRIVATE
    -Wl,--wrap=_Z11yatz_malloci -Wl,--wrap=_Z9yatz_freePv)
endforeach()

yatz_add_test(yatz_reference_tests
  SOURCES
    tests/yatz/reference_test.cpp
  LIBS yatz_encoder yatz_dsp yatz_common)

# Encoder control: parameter validation read back through the interface.
yatz_add_test(yatz_encoder_tests
  SOURCES
    tests/yatz/encoder_validate_test.cpp
    tests/yatz/ratecontrol_test.cpp
    tests/yatz/encoder_open_test.cpp
    tests/yatz/encoder_report_test.cpp
    tests/yatz/encoder_headers_test.cpp
    tests/yatz/support/encodercontext.h
  LIBS yatz_test_streamlab yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)

# NAL records, packing and the dump; the allocation failures come from the
# wrapped allocator.
yatz_add_test(yatz_frameend_tests
  SOURCES
    tests/yatz/frameend_test.cpp
    tests/yatz/support/allocwrap.cpp tests/yatz/support/allocwrap.h
  LIBS yatz_encoder yatz_bitstream yatz_dsp yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_frameend_tests PRIVATE
    -Wl,--wrap=_Z11yatz_malloci -Wl,--wrap=_Z9yatz_freePv)
endforeach()

yatz_add_test(yatz_rowfilter_tests
  SOURCES
    tests/yatz/rowfilter_test.cpp
  LIBS yatz_encoder yatz_dsp yatz_common)

yatz_add_test(yatz_slices_tests
  SOURCES
    tests/yatz/slices_test.cpp
  LIBS yatz_encoder yatz_dsp yatz_common)

yatz_add_test(yatz_timestamps_tests
  SOURCES
    tests/yatz/timestamps_test.cpp
  LIBS yatz_encoder yatz_dsp yatz_common)

# Lookahead analysis: lowres costs, adaptive quantisation and the macroblock
# tree and the weighted-prediction analysis on small synthetic frames.
yatz_add_test(yatz_lookahead_analysis_tests
  SOURCES
    tests/yatz/lookahead_analysis_test.cpp
    tests/yatz/weights_test.cpp
    tests/yatz/slicetype_analysis_test.cpp
    tests/yatz/support/analysisfixture.h
    tests/yatz/support/shiftedref.h
    tests/yatz/support/clipframe.h
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_common)

# Whole encoders opened and closed through the flat interface, with the
# allocator wrapped to refuse each allocation of the open in turn.
yatz_add_test(yatz_encoder_lifecycle_tests
  SOURCES
    tests/yatz/encoder_lifecycle_test.cpp
    tests/yatz/support/allocwrap.cpp tests/yatz/support/allocwrap.h
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_encoder_lifecycle_tests PRIVATE
    -Wl,--wrap=_Z11yatz_malloci -Wl,--wrap=_Z9yatz_freePv)
endforeach()
