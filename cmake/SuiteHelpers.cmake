# Target helpers shared by every program of the suite.
#
#   suite_add_library(NAME SOURCES src... LIBS lib... [DEFINITIONS def...] [LAYER name])
#   suite_add_test(NAME SOURCES src... LIBS lib... [DEFINITIONS def...] [LABELS label...] [TEST_PREFIX text]
#                  [ENVIRONMENT NAME=value...] [PROGRAM target] [SANITIZED_FILTER filter])
#   suite_add_test_library(NAME SOURCES src... LIBS lib... [DEFINITIONS def...])
#   suite_add_benchmark(NAME SOURCES src... LIBS lib... [DEFINITIONS def...])
#   suite_add_per_width(KIND NAME ...)
#
# Sources, headers included, are named from the repository root, which is the
# one include directory: every include names its path from there
# ("zorv/common/yuv.h"). Libraries list their headers too, so every file has
# one owning library and the layer check (cmake/layers.cmake) can follow each
# include to the library it reaches into.
#
# LAYER is the library's name in the layer order; it defaults to NAME (the
# per-width builds of one library share one place in the order).

set(SUITE_HELPERS_DIR ${CMAKE_CURRENT_LIST_DIR})

# The shared tools (refdec, testclips) sit beside the source tree.
get_filename_component(SUITE_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" ABSOLUTE)
set(SUITE_SHARED_DIR "${SUITE_SHARED_DIR}" CACHE PATH "Folder holding the shared tools")
# The natural-content clips scripts/setup.sh writes with testclips.
set(SUITE_CLIPS_DIR "${CMAKE_SOURCE_DIR}/.clips" CACHE PATH "Folder holding the test clips")

# Test code (test programs and the support libraries they share) is
# compiled with lighter optimisation in release builds: it is compiled far
# more often than it runs hot. The libraries under test keep the build
# type's flags, so tests run the code users run.
# Under AddressSanitizer and UndefinedBehaviorSanitizer the test code itself
# is not instrumented (the programs still link the sanitizers' run-time, so
# every heap block the tests hand the libraries keeps its red zones), and it
# is compiled exactly as in the plain build, so that a compiler cache hands
# the sanitized build the plain build's objects: instrumented test code took
# two thirds of that build, to check the tests rather than the libraries.
# The price: an inline function of a library header that the compiler leaves
# out of line may be linked as the tests' uninstrumented copy. The few test
# sources that must know whether the program runs under AddressSanitizer
# (allocator stand-ins, poisoned buffers, the checker's trampoline) are
# listed in SUITE_ADDRESS_SANITIZER_AWARE and see SUITE_ADDRESS_SANITIZER;
# the compiler's __SANITIZE_ADDRESS__ no longer tells them. ThreadSanitizer
# needs every access seen, test code's too, or it reports races the tests'
# own locks rule out.
if(SUITE_SANITIZE STREQUAL "thread")
  set(SUITE_TEST_COMPILE_OPTIONS "$<$<CONFIG:Release>:-Og>")
else()
  set(SUITE_TEST_COMPILE_OPTIONS "$<$<CONFIG:Release>:-O1>")
endif()
set(SUITE_ADDRESS_SANITIZER_AWARE
  tests/zorv/param_heap_test.cpp tests/zorv/motion_testutil.cpp tests/zorv/api_nomemory_test.cpp
  tests/yatz/cqm_test.cpp tests/yatz/simd_checker_test.cpp tests/yatz/support/checkedcall.cpp)
if(SUITE_SANITIZE MATCHES "address")
  set_source_files_properties(${SUITE_ADDRESS_SANITIZER_AWARE} DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES COMPILE_DEFINITIONS SUITE_ADDRESS_SANITIZER)
endif()

if(NOT TARGET check)
  add_custom_target(check)
endif()
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()

# Sample widths of the programs built once per width: target prefix and the
# value of YATZ_BIT_DEPTH each build is compiled with (8-bit samples, and
# 16-bit samples carrying 10-bit video).
set(SUITE_WIDTH_PREFIXES yatz yatz10)
set(SUITE_WIDTH_DEPTHS 8 10)

function(suite_add_library name)
  cmake_parse_arguments(L "" "LAYER" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  if(NOT L_LAYER)
    set(L_LAYER ${name})
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(L_DEFINITIONS)
    target_compile_definitions(${name} PUBLIC ${L_DEFINITIONS})
  endif()
  target_link_libraries(${name} PUBLIC ${L_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY SUITE_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY SUITE_LAYER_OF_${name} ${L_LAYER})
  set_property(GLOBAL PROPERTY SUITE_SOURCES_OF_${name} ${L_SOURCES})
  set_property(GLOBAL PROPERTY SUITE_LINKS_OF_${name} ${L_LIBS})
endfunction()

# A GoogleTest program under ctest. Its sources know the source tree, the
# shared tools' folder (refdec, testclips) and the clips' folder as
# SUITE_SOURCE_DIR, SUITE_SHARED_DIR and SUITE_CLIPS_DIR, so fixtures and
# tools are found wherever the tree is. TEST_PREFIX starts every test name
# (the per-width builds of one program have the same test cases). PROGRAM
# names the program target the test runs from outside: the test depends on
# it, and its path is the array suite_program_under_test. SANITIZED_FILTER,
# a gtest filter, picks the cases a sanitized build runs: whole encodes that
# other cases already take through the same code, timing runs and the like
# stay in the plain run, where they cost a tenth.
function(suite_add_test name)
  cmake_parse_arguments(T "" "TEST_PREFIX;PROGRAM;SANITIZED_FILTER" "SOURCES;LIBS;DEFINITIONS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The sanitized run leaves out the tests labelled long, so a sanitized
  # build does not build a program that holds only such tests.
  if(SUITE_SANITIZE AND "long" IN_LIST T_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  suite_test_code_settings(${name} PRIVATE ${T_DEFINITIONS})
  if(T_PROGRAM)
    suite_test_program(${name} ${T_PROGRAM})
  endif()
  set(properties)
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(properties)
    list(PREPEND properties PROPERTIES)
  endif()
  set(prefix)
  if(T_TEST_PREFIX)
    set(prefix TEST_PREFIX ${T_TEST_PREFIX})
  endif()
  set(filter)
  if(SUITE_SANITIZE AND T_SANITIZED_FILTER)
    set(filter TEST_FILTER ${T_SANITIZED_FILTER})
  endif()
  # Cases keep gtest's own names (the parameter's name or index): a printed
  # parameter value holds pointer bytes, and a name that changes with every
  # build cannot be followed from one run to the next.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${prefix} ${filter} ${properties})
  add_dependencies(check ${name})
endfunction()

# The include root, the folders' definitions and the test optimisation of
# test code, for a test program or a test support library.
function(suite_test_code_settings target scope)
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} ${scope} ${ARGN}
    SUITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" SUITE_SHARED_DIR="${SUITE_SHARED_DIR}"
    SUITE_CLIPS_DIR="${SUITE_CLIPS_DIR}")
  target_compile_options(${target} PRIVATE ${SUITE_TEST_COMPILE_OPTIONS})
  set_target_properties(${target} PROPERTIES SUITE_TEST_CODE ON)
endfunction()

# suite_test_program(TARGET PROGRAM): TARGET runs PROGRAM from outside. The
# path is compiled into a small generated unit of TARGET's own, so the
# support code that starts the program is compiled once for every test.
function(suite_test_program target program)
  set(unit ${CMAKE_BINARY_DIR}/generated/program_under_test/${target}.cpp)
  file(GENERATE OUTPUT ${unit} CONTENT
"// The program this test runs (written by the build).
extern const char suite_program_under_test[];
const char suite_program_under_test[] = \"$<TARGET_FILE:${program}>\";
")
  target_sources(${target} PRIVATE ${unit})
  add_dependencies(${target} ${program})
endfunction()

# Code shared by several test programs, compiled once (per sample width for
# the yatz ones) as a static library. It is test code: no program links it
# and the layer check does not see it.
function(suite_add_test_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  suite_test_code_settings(${name} PUBLIC ${L_DEFINITIONS})
endfunction()

# Timing programs, never tests; they find the clips as SUITE_CLIPS_DIR.
function(suite_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ${B_DEFINITIONS} SUITE_CLIPS_DIR="${SUITE_CLIPS_DIR}")
  add_dependencies(benchmarks ${name})
endfunction()

# suite_add_per_width(KIND NAME args...): KIND is library, test_library,
# test or benchmark.
# NAME starts with "yatz_"; one target is made per sample width, with that
# prefix replaced by the width's (yatz_common gives yatz_common and
# yatz10_common), every LIBS entry starting with "yatz_" renamed the same
# way, a PROGRAM yatz, yatz-NAME or yatz_NAME likewise, and YATZ_BIT_DEPTH
# defined for its sources (and, for a library, for whoever links it). A
# test's cases are named "<prefix>.Suite.Case".
function(suite_add_per_width kind name)
  if(NOT name MATCHES "^yatz_")
    message(FATAL_ERROR "suite_add_per_width: ${name} does not start with yatz_")
  endif()
  cmake_parse_arguments(W "" "PROGRAM" "LIBS" ${ARGN})
  foreach(prefix depth IN ZIP_LISTS SUITE_WIDTH_PREFIXES SUITE_WIDTH_DEPTHS)
    string(REGEX REPLACE "^yatz_" "${prefix}_" target "${name}")
    set(libs)
    foreach(lib IN LISTS W_LIBS)
      string(REGEX REPLACE "^yatz_" "${prefix}_" lib "${lib}")
      list(APPEND libs ${lib})
    endforeach()
    set(extra)
    if(W_PROGRAM)
      string(REGEX REPLACE "^yatz([-_]|$)" "${prefix}\\1" program "${W_PROGRAM}")
      list(APPEND extra PROGRAM ${program})
    endif()
    if(kind STREQUAL "library")
      list(APPEND extra LAYER ${name})
    elseif(kind STREQUAL "test")
      list(APPEND extra TEST_PREFIX ${prefix}.)
    endif()
    cmake_language(CALL suite_add_${kind} ${target} ${W_UNPARSED_ARGUMENTS}
      LIBS ${libs} DEFINITIONS YATZ_BIT_DEPTH=${depth} ${extra})
  endforeach()
endfunction()

# Writes the libraries, their sources and their links to a manifest in the
# build tree and runs the layer check over it; a failed check fails the
# configure step. Call once, after every module file.
function(suite_check_layers)
  get_property(libraries GLOBAL PROPERTY SUITE_LIBRARIES)
  set(text "root ${CMAKE_SOURCE_DIR}\n")
  foreach(product IN LISTS SUITE_PRODUCTS)
    string(TOUPPER ${product} upper)
    list(JOIN ${upper}_LAYERS " " order)
    string(APPEND text "layers ${product} ${order}\n")
  endforeach()
  foreach(lib IN LISTS libraries)
    get_property(layer GLOBAL PROPERTY SUITE_LAYER_OF_${lib})
    get_property(sources GLOBAL PROPERTY SUITE_SOURCES_OF_${lib})
    get_property(links GLOBAL PROPERTY SUITE_LINKS_OF_${lib})
    string(APPEND text "library ${lib} ${layer}\n")
    foreach(src IN LISTS sources)
      string(APPEND text "source ${lib} ${src}\n")
    endforeach()
    foreach(dep IN LISTS links)
      string(APPEND text "link ${lib} ${dep}\n")
    endforeach()
  endforeach()
  set(manifest ${CMAKE_BINARY_DIR}/layers.manifest)
  file(WRITE ${manifest} "${text}")
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${SUITE_HELPERS_DIR}/../scripts/check_layers.py ${manifest}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Layer check failed:\n${out}")
  endif()
endfunction()

# suite_add_qemu_run(NAME MODEL CHECKER FILTER filter [SPLIT case...]
#                    [ENVIRONMENT var=value...]): the kernel checker program
# CHECKER run under qemu-user's processor MODEL on the cases FILTER selects,
# with the ENVIRONMENT given. Each SPLIT case (a long one) is a test of its
# own, NAME.<parameter> or NAME.<suite>, and the rest one more, NAME.Rest, so
# ctest runs the pieces side by side. A SPLIT case is there to run on MODEL:
# its piece fails where the case skips (the model lacks what it checks). Without
# qemu-i386 every piece fails, naming the package that provides it. Not made
# in sanitized builds (the emulator runs the plain checker).
find_program(SUITE_QEMU_I386 qemu-i386)
function(suite_add_qemu_run name model checker)
  cmake_parse_arguments(Q "" "FILTER" "SPLIT;ENVIRONMENT" ${ARGN})
  if(ZORV_HOST_BUILD OR SUITE_SANITIZE)
    return()
  endif()
  if(SUITE_QEMU_I386)
    set(run ${SUITE_QEMU_I386} -cpu ${model} $<TARGET_FILE:${checker}>)
  else()
    set(run sh ${CMAKE_SOURCE_DIR}/tests/build/require_tool.sh qemu-i386 qemu-user)
  endif()
  set(rest ${Q_FILTER})
  set(negative)
  foreach(case IN LISTS Q_SPLIT)
    # Parameterised cases are named by their parameter, others by their suite.
    if(case MATCHES "/([^/]+)$")
      set(part ${CMAKE_MATCH_1})
    else()
      string(REGEX REPLACE "\\..*$" "" part "${case}")
    endif()
    add_test(NAME ${name}.${part} COMMAND ${run} --gtest_filter=${case})
    # Started early: the emulator makes these the longest pieces.
    set_tests_properties(${name}.${part} PROPERTIES LABELS long COST 1000 FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(Q_ENVIRONMENT)
      set_tests_properties(${name}.${part} PROPERTIES ENVIRONMENT "${Q_ENVIRONMENT}")
    endif()
    list(APPEND negative ${case})
  endforeach()
  if(negative)
    list(JOIN negative ":" negative)
    if(rest MATCHES "-")
      string(APPEND rest ":${negative}")
    else()
      string(APPEND rest ":-${negative}")
    endif()
  endif()
  add_test(NAME ${name}.Rest COMMAND ${run} --gtest_filter=${rest})
  set_tests_properties(${name}.Rest PROPERTIES LABELS long)
  if(Q_ENVIRONMENT)
    set_tests_properties(${name}.Rest PROPERTIES ENVIRONMENT "${Q_ENVIRONMENT}")
  endif()
endfunction()
