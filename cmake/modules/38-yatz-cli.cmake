# yatz's command-line front end: pictures and colour spaces, the raw,
# YUV4MPEG2 and AviSynth readers, the raw and Matroska writers, the video
# filter chain and the front end's logging.
yatz_add_library(yatz_cli
  SOURCES
    yatz/cli.cpp yatz/cli.h
    yatz/input/input.cpp yatz/input/input.h
    yatz/input/raw.cpp
    yatz/input/y4m.cpp
    yatz/input/timecode.cpp
    yatz/input/thread.cpp
    yatz/input/avs.cpp yatz/input/avs.h
    yatz/output/output.h
    yatz/output/raw.cpp
    yatz/output/matroska.cpp
    yatz/output/matroska_ebml.cpp yatz/output/matroska_ebml.h
    yatz/output/avc_config.cpp
    yatz/output/flv_bytestream.cpp yatz/output/flv_bytestream.h
    yatz/output/flv.cpp
    yatz/filters/filters.cpp yatz/filters/filters.h
    yatz/filters/video.cpp yatz/filters/video.h
    yatz/filters/internal.cpp yatz/filters/internal.h
    yatz/filters/source.cpp
    yatz/filters/resize.cpp
    yatz/filters/cache.cpp
    yatz/filters/fix_vfr_pts.cpp
    yatz/filters/select_every.cpp
    yatz/filters/crop.cpp
    yatz/filters/depth.cpp
  LIBS yatz_common)

# The revision the version text names (the Matroska WritingApp).
execute_process(COMMAND git rev-parse --short=8 HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE YATZ_SOURCE_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT YATZ_SOURCE_REVISION)
  set(YATZ_SOURCE_REVISION unknown)
endif()
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_compile_definitions(${prefix}_cli PUBLIC YATZ_SOURCE_REVISION="${YATZ_SOURCE_REVISION}")
  # The AviSynth reader loads its scripting library at run time.
  target_link_libraries(${prefix}_cli PUBLIC ${CMAKE_DL_LIBS})
endforeach()

yatz_add_test(yatz_cli_input_tests
  SOURCES
    tests/yatz/cli_input_test.cpp
  LIBS yatz_cli)

yatz_add_test(yatz_cli_wrapper_tests
  SOURCES
    tests/yatz/cli_wrappers_test.cpp
  LIBS yatz_cli)

yatz_add_test(yatz_cli_output_tests
  SOURCES
    tests/yatz/cli_output_test.cpp
  LIBS yatz_cli)

yatz_add_test(yatz_cli_filter_tests
  SOURCES
    tests/yatz/cli_filter_test.cpp
  LIBS yatz_cli)

# yatz_encoder_double (tests only, once per width): the encoder's flat
# interface as a double whose NAL units describe their input in text, for
# checking the front end from outside before the encoder exists.
foreach(prefix depth IN ZIP_LISTS SUITE_WIDTH_PREFIXES SUITE_WIDTH_DEPTHS)
  add_library(${prefix}_encoder_double STATIC
    ${CMAKE_SOURCE_DIR}/tests/yatz/encoder_double/encoder_double.cpp
    ${CMAKE_SOURCE_DIR}/tests/yatz/encoder_double/encoder_double.h)
  target_include_directories(${prefix}_encoder_double PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${prefix}_encoder_double PUBLIC YATZ_BIT_DEPTH=${depth})
  target_link_libraries(${prefix}_encoder_double PUBLIC ${prefix}_cli ${prefix}_common)
endforeach()

yatz_add_test(yatz_encoder_double_tests
  SOURCES
    tests/yatz/encoder_double_test.cpp
  LIBS yatz_encoder_double yatz_cli)
