# Syntax writers of the coder: parameter sets, slice headers, SEI messages,
# SAO and the coding-tree syntax, added to the entropy library; their stream
# tests decode every stream with the reference decoder.
target_sources(zorv_entropy PRIVATE
  zorv/encoder/entropyheaders.cpp
  zorv/encoder/entropysao.cpp
  zorv/encoder/sei.cpp)

zorv_add_test(zorv_syntax_tests
  SOURCES
    tests/zorv/streamcheck.cpp
    tests/zorv/syntax_stream.cpp
    tests/zorv/syntax_headers_test.cpp
    tests/zorv/syntax_sei_test.cpp
    tests/zorv/syntax_sao_test.cpp
  LIBS zorv_entropy zorv_picture)

# The coding-tree writers read the CU neighbour services of the CU record;
# they join the library once the picture data defines them.
file(GLOB _zorv_cu_sources "${CMAKE_SOURCE_DIR}/zorv/common/cu*.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zorv_cu_sources})
set(_zorv_cu_services -1)
foreach(_zorv_source ${_zorv_cu_sources})
  file(READ "${_zorv_source}" _zorv_text)
  string(FIND "${_zorv_text}" "CUData::getTUEntropyCodingParameters" _zorv_found)
  if(_zorv_found GREATER -1)
    set(_zorv_cu_services ${_zorv_found})
  endif()
endforeach()
if(_zorv_cu_services GREATER -1)
  target_sources(zorv_entropy PRIVATE
    zorv/encoder/entropycu.cpp
    zorv/encoder/entropyresidual.cpp)
  target_link_libraries(zorv_entropy PUBLIC zorv_picture zorv_primitives)

  zorv_add_test(zorv_syntax_ctu_tests
    SOURCES
      tests/zorv/streamcheck.cpp
      tests/zorv/syntax_stream.cpp
      tests/zorv/syntax_ctu.cpp
      tests/zorv/syntax_ctu_test.cpp
      tests/zorv/syntax_cu_bins_test.cpp
    LIBS zorv_entropy zorv_picture zorv_primitives)
endif()
