# Multi-pass files: the statistics and MB-tree readers and writers in one
# rate-control context, a mutation driver over the readers (bounded, for
# the sanitized build), and first and later passes through the test program.
yatz_add_test(yatz_ratecontrol_stats_tests
  SOURCES
    tests/yatz/ratecontrol_stats_test.cpp
    tests/yatz/support/statsfixture.h tests/yatz/support/encodercontext.h
  LIBS yatz_test_cli yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles
  PROGRAM yatz-test)

yatz_add_test(yatz_ratecontrol_stats_fuzz_tests
  SOURCES
    tests/yatz/ratecontrol_stats_fuzz.cpp tests/support/mutate.h
    tests/yatz/support/statsfixture.h tests/yatz/support/encodercontext.h
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles)

yatz_add_test(yatz_multipass_cli_tests
  SOURCES
    tests/yatz/multipass_cli_test.cpp
    tests/yatz/support/statsfixture.h
  LIBS yatz_test_cli yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles
  PROGRAM yatz-test)

# A later average-bitrate pass: the plan from an earlier pass's statistics,
# the frame qscales that follow it and the reuse of reference use counts and
# weights, tested on statistics entries built in the test.
yatz_add_test(yatz_pass2_tests
  SOURCES
    tests/yatz/ratecontrol_pass2_test.cpp
    tests/yatz/support/encodercontext.h
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_bitstream yatz_common yatz_test_doubles)

# Whole encodes through the test program: rate control over frame and slice
# threads (multipass_encode, its 250-frame run with the long label) and later
# passes planning from an earlier pass's files (twopass_encode; their
# accuracy on long clips is in the rate-control accuracy table).
foreach(base multipass_encode twopass_encode)
  set(kinds ${base})
  if(base STREQUAL "multipass_encode")
    list(APPEND kinds ${base}_long)
  endif()
  foreach(kind ${kinds})
    set(labels)
    if(kind MATCHES "_long$")
      set(labels LABELS long)
    endif()
    yatz_add_test(yatz_${kind}_tests
      SOURCES
        tests/yatz/${base}_test.cpp
        tests/yatz/support/statsfixture.h
      LIBS yatz_test_cli yatz_common
      PROGRAM yatz-test
      ${labels})
    if(kind MATCHES "_long$")
      foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
        target_compile_definitions(${prefix}_${kind}_tests PRIVATE YATZ_LONG_ROWS)
      endforeach()
    endif()
  endforeach()
endforeach()
