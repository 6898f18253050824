# RD costs of the analysis: the comparison choice, the distortion with its
# psycho-visual term, and whole-macroblock and partition costs in the
# macroblock lab against a fresh encode and the writers' own bits (the CABAC
# writer's bins priced through link-time wraps of the bin coders).
yatz_add_test(yatz_rdcost_tests
  SOURCES
    tests/yatz/rdcost_test.cpp
    tests/yatz/rdcost_lab_test.cpp
    tests/yatz/support/bincost.cpp tests/yatz/support/bincost.h
    tests/yatz/support/clipframe.h
    tests/yatz/testlog.h
    tests/yatz/h264model.h tests/yatz/pixelmodel.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_rdcost_tests PRIVATE
    -Wl,--wrap=_Z30yatz_cabac_encode_decision_asmP10yatz_cabacii
    -Wl,--wrap=_Z28yatz_cabac_encode_bypass_asmP10yatz_cabaci
    -Wl,--wrap=_Z30yatz_cabac_encode_terminal_asmP10yatz_cabac
    -Wl,--wrap=_Z27yatz_cabac_encode_ue_bypassP10yatz_cabacii)
endforeach()

# Weighted reference planes against the weighted copy of the whole reference.
yatz_add_test(yatz_weightplanes_tests
  SOURCES tests/yatz/weightplanes_test.cpp
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# Sub-sample refinement on references shifted by known vectors.
yatz_add_test(yatz_subpel_tests
  SOURCES tests/yatz/subpel_test.cpp tests/yatz/support/shiftedref.h tests/yatz/support/clipframe.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# Integer-sample motion search with every method on shifted references.
yatz_add_test(yatz_search_tests
  SOURCES tests/yatz/search_test.cpp tests/yatz/support/shiftedref.h tests/yatz/support/clipframe.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# Motion search per block and method, and the refinement alone.
suite_add_per_width(benchmark yatz_bench_search
  SOURCES bench/yatz_search.cpp tests/yatz/support/shiftedref.h tests/yatz/support/clipframe.h tests/support/benchtime.h
  LIBS yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# P pictures of searched vectors over clip content in the macroblock lab.
yatz_add_test(yatz_search_lab_tests
  SOURCES
    tests/yatz/search_lab_test.cpp
    tests/yatz/support/clipframe.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# The P partition searches and their commit in the macroblock lab: vectors
# of shifted halves found, the cache equal to the kept records, and P
# pictures of the searches' decisions decoded by the reference decoder.
yatz_add_test(yatz_pinter_lab_tests
  SOURCES
    tests/yatz/pinter_lab_test.cpp
    tests/yatz/support/clipframe.h
    tests/yatz/testlog.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# Intra mode analysis: I pictures of analysed modes in the macroblock lab,
# costs against the prediction models, bounds and shortcuts.
yatz_add_test(yatz_intra_tests
  SOURCES
    tests/yatz/intra_lab_test.cpp
    tests/yatz/support/clipframe.h
    tests/yatz/pixelmodel.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)

# The B searches, their RD re-evaluation and the joint refinement in the
# macroblock lab: B pictures of the searches' decisions decoded by the
# reference decoder, and the bounds of each stage.
yatz_add_test(yatz_binter_lab_tests
  SOURCES
    tests/yatz/binter_lab_test.cpp
    tests/yatz/support/clipframe.h
  LIBS yatz_test_mblab yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_dsp)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_binter_lab_tests PRIVATE -Wl,--wrap=_Z17yatz_rd_cost_partP12yatz_encoderiii
    -Wl,--wrap=_Z18yatz_me_search_refP12yatz_encoderP13yatz_me_blockPA2_siPi)
endforeach()
