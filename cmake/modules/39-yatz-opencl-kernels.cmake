# The lookahead's OpenCL kernels on pocl: a 64-bit harness (host ABI, no
# -m32) built beside the product as its own project and run as the "pocl"
# test. pocl exists for amd64 only; on other hosts the test is not made.
include(ExternalProject)
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(yatz_pocl_dir ${CMAKE_BINARY_DIR}/yatz-opencl-pocl)
  ExternalProject_Add(yatz_opencl_pocl_harness
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/yatz/opencl/pocl
    BINARY_DIR ${yatz_pocl_dir}
    CMAKE_ARGS
      -DSUITE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DSUITE_WERROR=${SUITE_WERROR}
      -DSUITE_SANITIZE=${SUITE_SANITIZE}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${yatz_pocl_dir}/yatz_opencl_pocl_harness)
  add_dependencies(check yatz_opencl_pocl_harness)
  # Fails, naming the packages, when no pocl CPU device is found.
  add_test(NAME yatz_opencl_pocl_harness COMMAND ${yatz_pocl_dir}/yatz_opencl_pocl_harness)
  set_tests_properties(yatz_opencl_pocl_harness PROPERTIES LABELS pocl)
endif()

# The host model against the CPU lowres analysis (8-bit build: the kernels
# take 8-bit samples).
suite_add_test(yatz_opencl_model_tests
  SOURCES
    tests/yatz/opencl/model_test.cpp
    tests/yatz/opencl/model.cpp tests/yatz/opencl/model.h
    tests/yatz/support/analysisfixture.h
  LIBS yatz_encoder yatz_analyse yatz_dsp yatz_common)
