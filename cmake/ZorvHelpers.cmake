# zorv's targets: the suite helpers, and the per-instruction-set objects of
# the SIMD kernels.
function(zorv_add_library name)
  suite_add_library(${name} ${ARGN})
endfunction()

function(zorv_add_test name)
  suite_add_test(${name} ${ARGN})
endfunction()

function(zorv_add_benchmark name)
  suite_add_benchmark(${name} ${ARGN})
endfunction()

# zorv_add_simd_objects(LIBRARY NAME FLAGS flag... SOURCES src...): the SIMD
# units of one instruction set as the object library NAME, compiled once with
# that set's flags on top of the baseline (-msse2), linked into LIBRARY and
# owned by it in the layer check. Kernels may assume only the platform's
# 4-byte stack alignment, so the compiler realigns where it spills vectors.
set(ZORV_SIMD_STACK_FLAGS)
if(NOT ZORV_HOST_BUILD)
  set(ZORV_SIMD_STACK_FLAGS -mincoming-stack-boundary=2)
endif()
function(zorv_add_simd_objects library name)
  cmake_parse_arguments(S "" "" "FLAGS;SOURCES" ${ARGN})
  add_library(${name} OBJECT ${S_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${S_FLAGS} ${ZORV_SIMD_STACK_FLAGS})
  target_sources(${library} PRIVATE $<TARGET_OBJECTS:${name}>)
  set_property(GLOBAL APPEND PROPERTY SUITE_SOURCES_OF_${library} ${S_SOURCES})
  set_property(GLOBAL APPEND PROPERTY ZORV_SIMD_OBJECT_LIBRARIES ${name})
endfunction()

# zorv_add_xop_objects(NAME [LIBRARY library] SOURCES src...): XOP units.
# NAME with -mxop (which also enables FMA4 and SSE4a; the object scan
# forbids both), linked into LIBRARY when given as zorv_add_simd_objects
# does; and NAME_simde, for the kernel checker only, the same sources built
# against SIMDe on AVX (cmake/SimdeMembers.cmake), which the checker runs
# where the processor lacks XOP.
function(zorv_add_xop_objects name)
  cmake_parse_arguments(X "" "LIBRARY" "SOURCES" ${ARGN})
  if(X_LIBRARY)
    zorv_add_simd_objects(${X_LIBRARY} ${name} FLAGS -mxop SOURCES ${X_SOURCES})
  else()
    add_library(${name} OBJECT ${X_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -mxop ${ZORV_SIMD_STACK_FLAGS})
  endif()
  suite_add_simde_objects(${name}_simde SET xop PROPERTY ZORV_SIMDE_OBJECTS
    FLAGS -mavx ${ZORV_SIMD_STACK_FLAGS} SOURCES ${X_SOURCES})
endfunction()
