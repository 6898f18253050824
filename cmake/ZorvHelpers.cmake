# zorv_add_test(NAME SOURCES src... LIBS lib...)
# A GoogleTest executable under ctest. Tests run from the build tree with
# ZORV_SOURCE_DIR and ZORV_SHARED_DIR in their environment, so fixtures and the
# shared tools (refdec, testclips) can be found.
get_filename_component(ZORV_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" ABSOLUTE)
set(ZORV_SHARED_DIR "${ZORV_SHARED_DIR}" CACHE PATH "Folder holding the shared tools")

#
# Every test program (and benchmark) links the test double of the SIMD kernel
# installation, which installs no kernel, until SIMD kernels exist.
function(zorv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zorv_simd_double GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZORV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZORV_SHARED_DIR=${ZORV_SHARED_DIR}")
  add_dependencies(check ${name})
endfunction()

# zorv_add_library(NAME SOURCES src... LIBS lib...)
function(zorv_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/zorv ${CMAKE_SOURCE_DIR}/zorv/common)
  target_link_libraries(${name} PUBLIC ${L_LIBS} Threads::Threads)
endfunction()

# zorv_add_benchmark(NAME SOURCES src... LIBS lib...): timing programs, never tests.
function(zorv_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} zorv_simd_double)
  add_dependencies(benchmarks ${name})
endfunction()

add_library(zorv_simd_double OBJECT ${CMAKE_SOURCE_DIR}/tests/zorv/support/simdhooks_double.cpp)
target_include_directories(zorv_simd_double PRIVATE ${CMAKE_SOURCE_DIR}/zorv ${CMAKE_SOURCE_DIR}/zorv/common)

add_custom_target(check)
add_custom_target(benchmarks)
