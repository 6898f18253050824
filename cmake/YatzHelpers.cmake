# yatz's targets. Every library and test is built once per sample width from
# the same sources (cmake/SuiteHelpers.cmake, suite_add_per_width): yatz_NAME
# with 8-bit samples and yatz10_NAME with 16-bit samples carrying 10-bit
# video, YATZ_BIT_DEPTH telling the sources which. LIBS name the yatz_
# libraries; each width links its own build of them and nothing of zorv.
#
#   yatz_add_library(yatz_NAME SOURCES src... LIBS yatz_lib...)
#   yatz_add_test(yatz_NAME SOURCES src... LIBS yatz_lib... [LABELS long])
#
# Test names carry the width ("yatz.Suite.Case", "yatz10.Suite.Case").

function(yatz_add_library name)
  suite_add_per_width(library ${name} ${ARGN})
endfunction()

function(yatz_add_test name)
  suite_add_per_width(test ${name} ${ARGN})
endfunction()

# yatz_test_doubles (tests only, once per width): the names of the SIMD
# kernels by address, for the tests of the kernel tables. Every source file
# in tests/yatz/doubles belongs to it; only the pixel and residual test
# programs link it. Product programs never do.
file(GLOB YATZ_TEST_DOUBLE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/yatz/doubles/*.cpp ${CMAKE_SOURCE_DIR}/tests/yatz/doubles/*.h)
foreach(prefix depth IN ZIP_LISTS SUITE_WIDTH_PREFIXES SUITE_WIDTH_DEPTHS)
  add_library(${prefix}_test_doubles STATIC ${YATZ_TEST_DOUBLE_SOURCES})
  target_include_directories(${prefix}_test_doubles PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${prefix}_test_doubles PUBLIC YATZ_BIT_DEPTH=${depth})
  target_link_libraries(${prefix}_test_doubles PUBLIC Threads::Threads)
endforeach()
