# Syntax writers of the coder: parameter sets, slice headers, SEI messages,
# SAO and the coding-tree syntax (which reads the CU neighbour services of the
# CU record), added to the entropy library; their stream tests decode every
# stream with the reference decoder.
target_sources(zorv_entropy PRIVATE
  zorv/encoder/entropyheaders.cpp
  zorv/encoder/entropysao.cpp
  zorv/encoder/entropycu.cpp
  zorv/encoder/entropyresidual.cpp
  zorv/encoder/sei.cpp)
target_link_libraries(zorv_entropy PUBLIC zorv_picture zorv_primitives)

zorv_add_test(zorv_syntax_tests
  SOURCES
    tests/zorv/streamcheck.cpp
    tests/zorv/syntax_stream.cpp
    tests/zorv/syntax_headers_test.cpp
    tests/zorv/syntax_sei_test.cpp
    tests/zorv/syntax_sao_test.cpp
  LIBS zorv_entropy zorv_picture)

zorv_add_test(zorv_syntax_ctu_tests
  SOURCES
    tests/zorv/streamcheck.cpp
    tests/zorv/syntax_stream.cpp
    tests/zorv/syntax_ctu.cpp
    tests/zorv/syntax_ctu_test.cpp
    tests/zorv/syntax_cu_bins_test.cpp
  LIBS zorv_entropy zorv_picture zorv_primitives)
