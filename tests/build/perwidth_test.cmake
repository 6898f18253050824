# Builds the per-width fixture with the suite's helpers and checks that each
# width's program, libraries and sources were built for that width, and that
# the layer check ranks both builds of a library as one.
#   cmake -DSUITE_CMAKE_DIR=... -DFIXTURE=... -DWORK=... -DGENERATOR=... -P perwidth_test.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK} -G ${GENERATOR} -DSUITE_CMAKE_DIR=${SUITE_CMAKE_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fixture failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target yatz_probe yatz10_probe
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fixture failed:\n${out}")
endif()
set(probes yatz_probe yatz10_probe)
set(outputs "8 8 1 8" "10 10 2 10")
foreach(probe expected IN ZIP_LISTS probes outputs)
  execute_process(COMMAND ${WORK}/${probe} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  string(STRIP "${out}" out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${probe} printed \"${out}\" (status ${rc}), expected \"${expected}\"")
  endif()
endforeach()
file(STRINGS ${WORK}/layers.manifest libraries REGEX "^library ")
set(expected "library yatz_depth yatz_depth;library yatz10_depth yatz_depth;library yatz_report yatz_report;library yatz10_report yatz_report")
if(NOT libraries STREQUAL expected)
  message(FATAL_ERROR "manifest libraries: ${libraries}")
endif()
file(REMOVE_RECURSE ${WORK})
