# The kernel checkers' SIMDe builds: the member sources of the instruction
# sets a test processor may lack (AVX-512, XOP, FMA4) compiled once more
# without their sets' -m flags, the intrinsics from SIMDe's portable code
# (tests/support/simde_prelude.h, forced in ahead of the source). They are
# built on every machine, whatever it has, and linked into the checkers
# only: no library of a product takes them (ZorvSimd.NoProductLinksSimde,
# YatzSimd.NoProductLinksSimde).
include_guard(GLOBAL)

find_path(SUITE_SIMDE_INCLUDE_DIR simde/x86/avx512.h)
if(NOT SUITE_SIMDE_INCLUDE_DIR)
  message(FATAL_ERROR "SIMDe's headers are missing (Debian package libsimde-dev; scripts/setup.sh installs it)")
endif()

# suite_add_simde_objects(NAME SET set PROPERTY prop [FLAGS flag...]
#                         [DEFINITIONS def...] SOURCES src...)
# An object library NAME of the sources built for SET (avx512, xop, fma4)
# against SIMDe; FLAGS are the -m flags of the sets below SET that the
# build still takes natively. The objects are listed under the global
# property PROP for suite_link_simde_members.
function(suite_add_simde_objects name)
  cmake_parse_arguments(S "" "SET;PROPERTY" "FLAGS;SOURCES;DEFINITIONS" ${ARGN})
  string(TOUPPER ${S_SET} upper)
  add_library(${name} OBJECT ${S_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(NOT SUITE_SIMDE_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    target_include_directories(${name} SYSTEM PRIVATE ${SUITE_SIMDE_INCLUDE_DIR})
  endif()
  target_compile_definitions(${name} PRIVATE SUITE_SIMDE_${upper} ${S_DEFINITIONS})
  # SIMDe passes 256- and 512-bit vectors by value where the build has no
  # such registers; the ABI note about it concerns no call across objects.
  target_compile_options(${name} PRIVATE ${S_FLAGS} -Wno-psabi
    "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/simde_prelude.h")
  set_property(GLOBAL APPEND PROPERTY ${S_PROPERTY} --set ${S_SET} $<TARGET_OBJECTS:${name}>)
  set_property(GLOBAL APPEND PROPERTY ${S_PROPERTY}_TARGETS ${name})
endfunction()

# suite_link_simde_members(TARGET PREFIX prefix PROPERTY prop)
# Joins the SIMDe objects listed under PROP into one object whose symbols
# all start with PREFIX (tests/support/simde_members.py), and links it and
# its table (tests/support/simde_members.h) into TARGET.
function(suite_link_simde_members target)
  cmake_parse_arguments(S "" "PREFIX;PROPERTY" "" ${ARGN})
  get_property(sets GLOBAL PROPERTY ${S_PROPERTY})
  get_property(libraries GLOBAL PROPERTY ${S_PROPERTY}_TARGETS)
  set(objects)
  foreach(library IN LISTS libraries)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/generated/simde)
  set(object ${dir}/${target}.o)
  set(table ${dir}/${target}_table.cpp)
  set(arch)
  foreach(flag IN LISTS ZORV_ARCH_FLAGS)
    list(APPEND arch --arch-flag=${flag})
  endforeach()
  add_custom_command(OUTPUT ${object} ${table}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/support/simde_members.py
      --cxx ${CMAKE_CXX_COMPILER} ${arch} --nm ${CMAKE_NM} --objcopy ${CMAKE_OBJCOPY}
      --prefix ${S_PREFIX} --object ${object} --table ${table} ${sets}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/simde_members.py ${objects} ${libraries}
    COMMENT "Joining the SIMDe members of ${target}"
    COMMAND_EXPAND_LISTS VERBATIM)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object} ${table})
endfunction()
