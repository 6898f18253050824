# Tests of the build itself: the layer check (small trees with one fault each,
# and this build's graph with a planted cycle) and the per-width helper.
add_test(NAME BuildChecks.LayerCheck
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/build/check_layers_test.py)
set_tests_properties(BuildChecks.LayerCheck PROPERTIES
  ENVIRONMENT "LAYERS_MANIFEST=${CMAKE_BINARY_DIR}/layers.manifest")

add_test(NAME BuildChecks.PerWidthHelperBuildsEachWidthFromOneSource
  COMMAND ${CMAKE_COMMAND} -DSUITE_CMAKE_DIR=${CMAKE_SOURCE_DIR}/cmake
    -DFIXTURE=${CMAKE_SOURCE_DIR}/tests/build/perwidth -DWORK=${CMAKE_BINARY_DIR}/perwidth-fixture "-DGENERATOR=${CMAKE_GENERATOR}"
    -P ${CMAKE_SOURCE_DIR}/tests/build/perwidth_test.cmake)
