# The SIMD kernels through the zorv program: the same stream with the
# portable kernels and at every instruction set level, each decoded equal to
# its recon; the coding modes with and without SIMD; the emulated levels
# under qemu-user. The CIF encodes always; the 720p ones with the label
# "long". The sanitized run takes the levels of the first rows and four of
# the modes.
foreach(form "zorv_simd_stream_tests;0;" "zorv_simd_stream_long_tests;1;long")
  list(GET form 0 name)
  list(GET form 1 long)
  list(GET form 2 label)
  set(labels)
  if(label)
    set(labels LABELS ${label})
  endif()
  zorv_add_test(${name}
    SOURCES tests/zorv/simd_stream_test.cpp
    LIBS suite_test_support zorv_base
    SANITIZED_FILTER
      Cif/SimdStreams.*:Cif/SimdModeStreams.*/preset_fast:Cif/SimdModeStreams.*/rd6:Cif/SimdModeStreams.*/i444:Cif/SimdModeStreams.*/lossless
    ${labels})
  target_compile_definitions(${name} PRIVATE
    ZORV_PROGRAM="$<TARGET_FILE:zorv>" ZORV_SIMD_STREAMS_LONG=${long})
  add_dependencies(${name} zorv)
endforeach()
