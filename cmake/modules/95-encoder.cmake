# The encoder's life cycle, its stream headers and the flat interface.
execute_process(COMMAND git rev-parse --short HEAD
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE ZORV_SOURCE_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT ZORV_SOURCE_REVISION)
  set(ZORV_SOURCE_REVISION unknown)
endif()

zorv_add_library(zorv_encoder
  SOURCES
    zorv/encoder/encoder.cpp zorv/encoder/encoder.h
    zorv/encoder/encoderheaders.cpp
    zorv/encoder/encodercreate.cpp
    zorv/encoder/frameencoder.h
    zorv/encoder/api.cpp
    zorv/encoder/version.cpp
  LIBS zorv_extras zorv_ratecontrol zorv_lookahead zorv_motion zorv_quant zorv_entropy zorv_picture zorv_kernels
       zorv_threading zorv_level zorv_param zorv_base)
target_compile_definitions(zorv_encoder PRIVATE ZORV_VERSION_TEXT="0.1+0-${ZORV_SOURCE_REVISION}")

zorv_add_test(zorv_encoder_tests
  SOURCES
    tests/zorv/encoder_configure_test.cpp
    tests/zorv/encoder_headers_test.cpp
    tests/zorv/level_testutil.h
    tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
    tests/zorv/syntax_stream.cpp tests/zorv/syntax_stream.h
  LIBS zorv_encoder)

# The life cycle with the frame encoder double; this binary also replaces
# thread creation to make it fail on request.
zorv_add_test(zorv_encoder_create_tests
  SOURCES
    tests/zorv/encoder_create_test.cpp
    tests/zorv/level_testutil.h
    tests/zorv/support/frameencoder_double.cpp tests/zorv/support/frameencoder_double.h
    tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
  LIBS zorv_encoder)
target_link_libraries(zorv_encoder_create_tests PRIVATE ${CMAKE_DL_LIBS})

# The flat interface on a real Encoder whose frame encoders and per-picture
# operations are doubles.
zorv_add_test(zorv_api_tests
  SOURCES
    tests/zorv/api_test.cpp
    tests/zorv/level_testutil.h
    tests/zorv/support/encoder_double.cpp tests/zorv/support/encoder_double.h
    tests/zorv/support/frameencoder_double.cpp tests/zorv/support/frameencoder_double.h
    tests/zorv/streamcheck.cpp tests/zorv/streamcheck.h
  LIBS zorv_encoder)
