# A later average-bitrate pass: the plan from an earlier pass's statistics,
# the frame qscales that follow it and the reuse of reference use counts and
# weights, tested on statistics entries built in the test.
yatz_add_test(yatz_pass2_tests
  SOURCES
    tests/yatz/ratecontrol_pass2_test.cpp
    tests/yatz/support/encodercontext.h
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles)

# Whole encodes through the test program with rate control over threads;
# the bitrate accuracy on long clips carries the long label.
foreach(kind multipass_encode multipass_encode_long)
  if(kind STREQUAL "multipass_encode_long")
    set(labels LABELS long)
  else()
    set(labels)
  endif()
  yatz_add_test(yatz_${kind}_tests
    SOURCES
      tests/yatz/multipass_encode_test.cpp
      tests/yatz/support/rcencode.cpp tests/yatz/support/rcencode.h
      tests/yatz/support/leakybucket.cpp tests/yatz/support/leakybucket.h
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
  target_compile_definitions(${prefix}_multipass_encode_long_tests PRIVATE YATZ_MULTIPASS_LONG)
endforeach()
