# Whole encodes under the rate-controlled modes through the test program,
# their access units replayed through the VBV buffer and the HRD messages
# through the decoder's buffer model, repeated encodes that must give the
# same bytes; the bitrate accuracy table's rows on long clips carry the long
# label.
foreach(kind ratecontrol_encode ratecontrol_stream ratecontrol_matrix ratecontrol_determinism ratecontrol_accuracy
             ratecontrol_accuracy_long)
  set(labels)
  set(source tests/yatz/${kind}_test.cpp)
  set(sanitized)
  if(kind STREQUAL "ratecontrol_accuracy_long")
    set(labels LABELS long)
    set(source tests/yatz/ratecontrol_accuracy_test.cpp)
  elseif(kind STREQUAL "ratecontrol_determinism")
    # Whether the bytes depend on the threads' timing is the plain and the
    # thread runs' question; the sanitized run encodes one row's repeats.
    set(sanitized SANITIZED_FILTER Rows/RateControlDeterminism.SameCommandGivesTheSameStream/cbr_frame_threads_auto)
  elseif(kind STREQUAL "ratecontrol_accuracy")
    # Whole encodes for their bitrate, whose paths the encode and stream
    # tests take too; the sanitized run keeps the shorter row.
    set(sanitized SANITIZED_FILTER Rows/RateControlAccuracy.LandsOnTheTarget/cbr_filler_cif_250)
  endif()
  yatz_add_test(yatz_${kind}_tests
    SOURCES ${source}
    LIBS yatz_test_cli yatz_common
    PROGRAM yatz
    ${labels} ${sanitized})
endforeach()
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_ratecontrol_accuracy_long_tests PRIVATE YATZ_RC_ACCURACY_LONG)
endforeach()
