# yatz's targets. Every library and test is built once per sample width from
# the same sources (cmake/SuiteHelpers.cmake, suite_add_per_width): yatz_NAME
# with 8-bit samples and yatz10_NAME with 16-bit samples carrying 10-bit
# video, YATZ_BIT_DEPTH telling the sources which. LIBS name the yatz_
# libraries; each width links its own build of them and nothing of zorv.
#
#   yatz_add_library(yatz_NAME SOURCES src... LIBS yatz_lib...)
#   yatz_add_test(yatz_NAME SOURCES src... LIBS yatz_lib... [LABELS long])
#
# Test names carry the width ("yatz.Suite.Case", "yatz10.Suite.Case").

function(yatz_add_library name)
  suite_add_per_width(library ${name} ${ARGN})
endfunction()

function(yatz_add_test name)
  suite_add_per_width(test ${name} ${ARGN})
endfunction()
