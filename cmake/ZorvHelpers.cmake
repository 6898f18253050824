# zorv's targets: the suite helpers, with every zorv test program and the
# kernel benchmark linking the test double of the SIMD kernel installation
# (it installs no kernel and records its calls) until SIMD kernels exist.
add_library(zorv_simd_double OBJECT tests/zorv/support/simdhooks_double.cpp tests/zorv/support/simdhooks_double.h)
target_include_directories(zorv_simd_double PRIVATE ${CMAKE_SOURCE_DIR})

function(zorv_add_library name)
  suite_add_library(${name} ${ARGN})
endfunction()

function(zorv_add_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  suite_add_test(${name} ${T_UNPARSED_ARGUMENTS} LIBS ${T_LIBS} zorv_simd_double)
endfunction()

function(zorv_add_benchmark name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  suite_add_benchmark(${name} ${B_UNPARSED_ARGUMENTS} LIBS ${B_LIBS} zorv_simd_double)
endfunction()
