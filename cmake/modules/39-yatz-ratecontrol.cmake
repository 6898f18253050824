# Whole encodes under the rate-controlled modes through the test program,
# their access units replayed through the VBV buffer and the HRD messages
# through the decoder's buffer model, repeated encodes that must give the
# same bytes; the bitrate accuracy table's rows on long clips carry the long
# label.
foreach(kind ratecontrol_encode ratecontrol_stream ratecontrol_matrix ratecontrol_determinism ratecontrol_accuracy
             ratecontrol_accuracy_long)
  if(kind STREQUAL "ratecontrol_accuracy_long")
    set(labels LABELS long)
    set(source tests/yatz/ratecontrol_accuracy_test.cpp)
  else()
    set(labels)
    set(source tests/yatz/${kind}_test.cpp)
  endif()
  yatz_add_test(yatz_${kind}_tests
    SOURCES ${source}
    LIBS yatz_test_cli yatz_common
    PROGRAM yatz-test
    ${labels})
endforeach()
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_ratecontrol_accuracy_long_tests PRIVATE YATZ_RC_ACCURACY_LONG)
endforeach()
