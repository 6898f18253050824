# Whole encodes under the rate-controlled modes through the test program,
# their access units replayed through the VBV buffer; the bitrate accuracy
# on long clips carries the long label.
foreach(kind ratecontrol_encode ratecontrol_encode_long)
  if(kind STREQUAL "ratecontrol_encode_long")
    set(labels LABELS long)
  else()
    set(labels)
  endif()
  yatz_add_test(yatz_${kind}_tests
    SOURCES
      tests/yatz/ratecontrol_encode_test.cpp
      tests/yatz/support/leakybucket.cpp tests/yatz/support/leakybucket.h
      tests/yatz/support/cliencode.cpp tests/yatz/support/cliencode.h
      tests/yatz/cli_run.cpp tests/yatz/cli_run.h
      tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
    LIBS yatz_common
    ${labels})
  foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
    target_compile_definitions(${prefix}_${kind}_tests PRIVATE
      YATZ_PROGRAM_UNDER_TEST="$<TARGET_FILE:${prefix}-test>")
    add_dependencies(${prefix}_${kind}_tests ${prefix}-test)
  endforeach()
endforeach()
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_ratecontrol_encode_long_tests PRIVATE YATZ_RC_LONG)
endforeach()
