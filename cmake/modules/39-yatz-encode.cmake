# The per-picture encode: the slice header's set-up and writer (read back by
# the reference decoder's header trace), the access unit's prefix NALs and
# the intra-refresh wave.
yatz_add_test(yatz_encode_tests
  SOURCES
    tests/yatz/sliceheader_test.cpp
    tests/yatz/prefix_test.cpp
    tests/yatz/support/encodercontext.h tests/yatz/support/slicecontext.h
  LIBS suite_test_support yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)

# The slice writer over clip pictures: the analysis, encoding and entropy
# coding of every macroblock, the row filter, the slice cutting and size
# limits; the streams decode to the reconstruction.
yatz_add_test(yatz_slicewrite_tests
  SOURCES
    tests/yatz/slicewrite_test.cpp
    tests/yatz/support/clipframe.h
  LIBS yatz_test_mblab yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)

# Whole constant-QP encodes through the flat interface, decoded by the
# reference decoder and compared with the reconstruction dump.
yatz_add_test(yatz_encode_call_tests
  SOURCES
    tests/yatz/encode_call_test.cpp tests/yatz/support/clipframe.h tests/yatz/support/clippicture.h
  LIBS suite_test_support yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)

# Whole encodes whose macroblock decisions run on a poisoned stack: the
# analysis reads no record field it did not set for the macroblock.
yatz_add_test(yatz_analyse_carried_state_tests
  SOURCES
    tests/yatz/analyse_carried_state_test.cpp tests/yatz/support/clipframe.h tests/yatz/support/clippicture.h
  LIBS suite_test_support yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_analyse_carried_state_tests PRIVATE
    -Wl,--wrap=_Z23yatz_macroblock_analyseP12yatz_encoder)
endforeach()
