# Whole encodes under the rate-controlled modes through the test program,
# their access units replayed through the VBV buffer and the HRD messages
# through the decoder's buffer model, repeated encodes that must give the
# same bytes; the bitrate accuracy table's rows on long clips carry the long
# label.
set(yatz_rc_support
  tests/yatz/support/leakybucket.cpp tests/yatz/support/leakybucket.h
  tests/yatz/support/rcencode.cpp tests/yatz/support/rcencode.h
  tests/yatz/cli_run.cpp tests/yatz/cli_run.h
  tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h)
foreach(kind ratecontrol_encode ratecontrol_stream ratecontrol_matrix ratecontrol_determinism ratecontrol_accuracy
             ratecontrol_accuracy_long)
  if(kind STREQUAL "ratecontrol_accuracy_long")
    set(labels LABELS long)
    set(source tests/yatz/ratecontrol_accuracy_test.cpp)
  else()
    set(labels)
    set(source tests/yatz/${kind}_test.cpp)
  endif()
  set(extra)
  if(kind MATCHES "^ratecontrol_(stream|accuracy)")
    set(extra
      tests/yatz/support/hrdreplay.cpp tests/yatz/support/hrdreplay.h
      tests/zorv/support/cpbmodel.cpp tests/zorv/support/cpbmodel.h
      tests/zorv/support/clips.cpp tests/zorv/support/clips.h)
  endif()
  yatz_add_test(yatz_${kind}_tests
    SOURCES ${source} ${yatz_rc_support} ${extra}
    LIBS yatz_common
    ${labels})
  foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
    target_compile_definitions(${prefix}_${kind}_tests PRIVATE
      YATZ_PROGRAM_UNDER_TEST="$<TARGET_FILE:${prefix}-test>")
    add_dependencies(${prefix}_${kind}_tests ${prefix}-test)
  endforeach()
endforeach()
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_ratecontrol_accuracy_long_tests PRIVATE YATZ_RC_ACCURACY_LONG)
endforeach()
