# The zorv program: its main (zorv/zorv.cpp, owned by zorv_frontend but
# compiled into each program rather than into the library), linked with the
# library. The flat interface is exported from the program.
add_library(zorv_main_objects OBJECT zorv/zorv.cpp)
target_include_directories(zorv_main_objects PRIVATE ${CMAKE_SOURCE_DIR})
set_property(GLOBAL APPEND PROPERTY SUITE_SOURCES_OF_zorv_frontend zorv/zorv.cpp)

# The program links no double.
add_executable(zorv $<TARGET_OBJECTS:zorv_main_objects>)
target_link_libraries(zorv PRIVATE zorv_frontend)
set_target_properties(zorv PROPERTIES ENABLE_EXPORTS ON)

# zorv-double (tests only): the same main over the pass-through encoder
# double and the frame encoder double, so every message and exit status of
# the command line can be provoked from outside without encoding.
add_executable(zorv-double $<TARGET_OBJECTS:zorv_main_objects>
  tests/zorv/support/encoder_double.cpp tests/zorv/support/encoder_double.h
  tests/zorv/support/encoder_double_env.cpp
  tests/zorv/support/frameencoder_double.cpp tests/zorv/support/frameencoder_double.h)
target_include_directories(zorv-double PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(zorv-double PRIVATE zorv_frontend)

# The option tables, the status line, the QP file and dithering in the
# process; every message and exit status of the program through zorv-double.
zorv_add_test(zorv_cli_tests
  SOURCES
    tests/zorv/cli_options_test.cpp
    tests/zorv/cli_program_test.cpp
  LIBS suite_test_support zorv_frontend)
target_compile_definitions(zorv_cli_tests PRIVATE ZORV_DOUBLE_PROGRAM="$<TARGET_FILE:zorv-double>")
add_dependencies(zorv_cli_tests zorv-double)

# What the end-to-end checks are made of (clips derived for the matrix, the
# encode-and-check routine, the CPB model and the PSNR log readers) is in
# suite_test_support.

# Those pieces on hand-made inputs; the routine runs over a stand-in program
# that hands back a stream written by the test stream writer.
zorv_add_test(zorv_endtoend_support_tests
  SOURCES
    tests/zorv/endtoend_support_test.cpp
  LIBS zorv_test_syntax zorv_entropy)

# zorv_add_matrix_tests(PROGRAM): the end-to-end checks of that program. The
# reduced matrix (label "matrix") always; the full one as its own program
# (label "matrix-full") when configured with -DZORV_MATRIX_FULL=ON, to be run
# by hand: ctest -L matrix-full -j3.
option(ZORV_MATRIX_FULL "Also build the full end-to-end matrix (ctest -L matrix-full)" OFF)
function(zorv_add_matrix_tests program)
  # name, label, full form
  set(forms zorv_matrix_tests matrix 0)
  if(ZORV_MATRIX_FULL)
    list(APPEND forms zorv_matrix_full_tests matrix-full 1)
  endif()
  while(forms)
    list(POP_FRONT forms name label full)
    # The repeatability check is a property of the plain program; the
    # sanitized build decodes the matrix rows.
    zorv_add_test(${name}
      SOURCES tests/zorv/matrix_test.cpp
      LIBS suite_test_support
      LABELS ${label}
      SANITIZED_FILTER -EndToEnd.StreamsAreDeterministic)
    target_compile_definitions(${name} PRIVATE
      ZORV_PROGRAM="$<TARGET_FILE:${program}>" ZORV_MATRIX_FULL=${full})
    add_dependencies(${name} ${program})
  endwhile()
endfunction()

zorv_add_matrix_tests(zorv)

# The pipeline's periphery in real encodes: one encode reusing another's
# analysis through the program's files and through the pictures of the flat
# interface; statistics, reconfiguration and CTU information.
zorv_add_test(zorv_periphery_endtoend_tests
  SOURCES
    tests/zorv/support/apiencode.cpp tests/zorv/support/apiencode.h
    tests/zorv/analysisreuse_test.cpp
    tests/zorv/periphery_endtoend_test.cpp
  LIBS suite_test_support zorv_frontend)
target_compile_definitions(zorv_periphery_endtoend_tests PRIVATE ZORV_PROGRAM="$<TARGET_FILE:zorv>")
add_dependencies(zorv_periphery_endtoend_tests zorv)

# Streams on which the two decoders disagree, settled by models of H.265
# written in the test: which decoder is wrong, and the stream checked with
# the other one.
zorv_add_test(zorv_decoder_disagreement_tests
  SOURCES tests/zorv/decoder_disagreement_test.cpp
  LIBS suite_test_support)
target_compile_definitions(zorv_decoder_disagreement_tests PRIVATE ZORV_PROGRAM="$<TARGET_FILE:zorv>")
add_dependencies(zorv_decoder_disagreement_tests zorv)

# The rate each rate-controlled mode reaches on the natural clips, through
# the program; the rows of 250 pictures and more and the two-pass rows
# carry the long label.
foreach(form short long)
  set(labels)
  set(long 0)
  set(name zorv_ratecontrol_accuracy_tests)
  if(form STREQUAL "long")
    set(labels LABELS long)
    set(long 1)
    set(name zorv_ratecontrol_accuracy_long_tests)
  endif()
  zorv_add_test(${name}
    SOURCES tests/zorv/ratecontrol_accuracy_test.cpp
    LIBS suite_test_support
    ${labels}
    # The rates are properties of the plain program; the sanitized run keeps
    # the one-pass average-bitrate encode, which no matrix row takes.
    SANITIZED_FILTER Sixty/AverageBitrate.LandsWithinItsBound/dog_41_medium)
  target_compile_definitions(${name} PRIVATE ZORV_PROGRAM="$<TARGET_FILE:zorv>" ZORV_RC_LONG=${long})
  add_dependencies(${name} zorv)
endforeach()

# Hand-overs between frame encoders and between slices through the program:
# repeated encodes give one stream, slices restart VBV rows sparingly.
zorv_add_test(zorv_determinism_tests
  SOURCES tests/zorv/determinism_test.cpp
  LIBS suite_test_support
  # Timing-dependence is a property of the plain program.
  SANITIZED_FILTER -Determinism.IntraOnlyStreamsAreTheSameWhateverTheTiming:Determinism.VbvStreamsAreTheSameRunAfterRun)
target_compile_definitions(zorv_determinism_tests PRIVATE ZORV_PROGRAM="$<TARGET_FILE:zorv>")
add_dependencies(zorv_determinism_tests zorv)

# The same stream whatever the pool size, for each option set of the table
# (some 15 s a case, label "long").
zorv_add_test(zorv_determinism_pools_tests
  SOURCES tests/zorv/determinism_pools_test.cpp
  LIBS suite_test_support
  LABELS long)
target_compile_definitions(zorv_determinism_pools_tests PRIVATE ZORV_PROGRAM="$<TARGET_FILE:zorv>")
add_dependencies(zorv_determinism_pools_tests zorv)

# Edge cases of the coding path through the program: pictures one CTU row
# high with weighted references, the widest search range with frame threads.
zorv_add_test(zorv_edgecase_endtoend_tests
  SOURCES tests/zorv/edgecase_endtoend_test.cpp
  LIBS suite_test_support)
target_compile_definitions(zorv_edgecase_endtoend_tests PRIVATE ZORV_PROGRAM="$<TARGET_FILE:zorv>")
add_dependencies(zorv_edgecase_endtoend_tests zorv)

# Hostile inputs and options through the program, one row per fault: the
# status, the message, and no stream or a stream equal to its recon.
zorv_add_test(zorv_hostile_tests
  SOURCES tests/zorv/hostile_program_test.cpp
  LIBS suite_test_support)
target_compile_definitions(zorv_hostile_tests PRIVATE ZORV_PROGRAM="$<TARGET_FILE:zorv>")
add_dependencies(zorv_hostile_tests zorv)
