# The OpenCL lookahead's runtime side (8-bit build only; yatz10 has no
# OpenCL): runtime loading, device search, kernel cache and set-up, part of
# yatz_common. The kernel source is every yatz/common/opencl/*.cl file in
# name order, embedded with the MD5 digest of its text when the build is
# configured; a changed or new file configures again.
file(GLOB YATZ_OPENCL_KERNEL_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/yatz/common/opencl/*.cl)
list(SORT YATZ_OPENCL_KERNEL_FILES)
set(yatz_opencl_text "")
set(yatz_opencl_hex "")
foreach(file IN LISTS YATZ_OPENCL_KERNEL_FILES)
  file(READ ${file} text)
  file(READ ${file} hex HEX)
  string(APPEND yatz_opencl_text "${text}")
  string(APPEND yatz_opencl_hex "${hex}")
endforeach()
string(MD5 YATZ_OPENCL_SOURCE_HASH "${yatz_opencl_text}")
string(LENGTH "${yatz_opencl_hex}" hex_length)
math(EXPR YATZ_OPENCL_SOURCE_SIZE "${hex_length} / 2 + 1")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," yatz_opencl_bytes "${yatz_opencl_hex}")
string(REPEAT "'[^']*'," 16 sixteen_bytes)
string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n" yatz_opencl_bytes "${yatz_opencl_bytes}")
set(YATZ_OPENCL_SOURCE_FILE ${CMAKE_BINARY_DIR}/generated/yatz/common/opencl_source.cpp)
set(yatz_opencl_generated "// Made when the build is configured from yatz/common/opencl/*.cl.
#include \"yatz/common/opencl.h\"

const char yatz_opencl_source[${YATZ_OPENCL_SOURCE_SIZE}] = {
${yatz_opencl_bytes}0 };
const size_t yatz_opencl_source_size = ${YATZ_OPENCL_SOURCE_SIZE};
const char yatz_opencl_source_hash[33] = \"${YATZ_OPENCL_SOURCE_HASH}\";
")
# Rewritten only when it changes, so a configure run rebuilds nothing else.
file(CONFIGURE OUTPUT ${YATZ_OPENCL_SOURCE_FILE} CONTENT "${yatz_opencl_generated}" @ONLY)

target_sources(yatz_common PRIVATE yatz/common/opencl.cpp yatz/common/opencl.h ${YATZ_OPENCL_SOURCE_FILE})
set_property(GLOBAL APPEND PROPERTY SUITE_SOURCES_OF_yatz_common yatz/common/opencl.cpp yatz/common/opencl.h)
target_link_libraries(yatz_common PUBLIC ${CMAKE_DL_LIBS})

# The stand-in OpenCL runtime and AMD display library (tests only), one
# libOpenCL.so per folder of tests/opencl in the build tree: "full" with the
# 28 entries, "lacking-first" and "lacking-last" without clBuildProgram or
# clSetKernelArg; the display library in "adl".
set(YATZ_OPENCL_STANDIN_ROOT ${CMAKE_BINARY_DIR}/tests/opencl)
function(yatz_add_opencl_standin variant)
  add_library(opencl_standin_${variant} SHARED tests/yatz/opencl/standin.cpp tests/yatz/opencl/standin.h
    tests/yatz/opencl/model.cpp tests/yatz/opencl/model.h)
  set_target_properties(opencl_standin_${variant} PROPERTIES OUTPUT_NAME OpenCL NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${YATZ_OPENCL_STANDIN_ROOT}/${variant})
  target_include_directories(opencl_standin_${variant} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(opencl_standin_${variant} PRIVATE YATZ_BIT_DEPTH=8 ${ARGN})
  target_link_libraries(opencl_standin_${variant} PRIVATE Threads::Threads)
endfunction()
yatz_add_opencl_standin(full)
yatz_add_opencl_standin(lacking-first STANDIN_WITHOUT_clBuildProgram)
yatz_add_opencl_standin(lacking-last STANDIN_WITHOUT_clSetKernelArg)
add_library(adl_standin SHARED tests/yatz/opencl/adl.cpp)
set_target_properties(adl_standin PROPERTIES OUTPUT_NAME atiadlxx NO_SONAME ON
  LIBRARY_OUTPUT_DIRECTORY ${YATZ_OPENCL_STANDIN_ROOT}/adl)
file(MAKE_DIRECTORY ${YATZ_OPENCL_STANDIN_ROOT}/none)

# One program, run under four library paths: each suite names the runtime
# it expects to find. Its whole encodes run the installed program, each
# compared with another run of that program.
add_executable(yatz_opencl_tests
  tests/yatz/opencl/opencl_test.cpp
  tests/yatz/opencl/model.cpp tests/yatz/opencl/model.h
  tests/yatz/opencl/standin.h
  tests/yatz/support/encodercontext.h
  tests/yatz/support/mcfixture.h)
target_link_libraries(yatz_opencl_tests PRIVATE yatz_test_cli yatz_encoder yatz_analyse yatz_bitstream yatz_dsp yatz_common
  GTest::gmock GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
suite_test_code_settings(yatz_opencl_tests PRIVATE)
suite_test_program(yatz_opencl_tests yatz)
add_dependencies(yatz_opencl_tests opencl_standin_full opencl_standin_lacking-first opencl_standin_lacking-last
  adl_standin)
add_dependencies(check yatz_opencl_tests)
set(root ${YATZ_OPENCL_STANDIN_ROOT})
foreach(run
    "OpenClRuntime.*|${root}/full:${root}/adl"
    "OpenClWithoutDisplayLibrary.*|${root}/full"
    "OpenClLackingFirstEntry.*|${root}/lacking-first"
    "OpenClLackingLastEntry.*|${root}/lacking-last"
    "OpenClWithoutRuntime.*|${root}/none")
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 filter)
  list(GET run 1 path)
  gtest_discover_tests(yatz_opencl_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX yatz. TEST_FILTER ${filter}
    PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${path}")
endforeach()
