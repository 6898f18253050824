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
    zorv/encoder/encstats.cpp zorv/encoder/encstats.h
    zorv/encoder/reconfigure.cpp
    zorv/encoder/ctuinfo.cpp
    zorv/encoder/vbvplan.cpp
    zorv/encoder/analysisfile.cpp
    zorv/encoder/encoderrefresh.cpp
    zorv/encoder/rcsnapshot.cpp
    zorv/encoder/frameencoder.cpp
    zorv/encoder/frameencoderrows.cpp
    zorv/encoder/encoderencode.cpp
    zorv/encoder/frameencodergeoms.cpp
    zorv/encoder/framefilter.cpp zorv/encoder/framefilter.h
  LIBS zorv_extras zorv_analysis zorv_ratecontrol zorv_lookahead zorv_filters zorv_motion zorv_quant zorv_entropy zorv_picture zorv_kernels
       zorv_threading zorv_level zorv_param zorv_base)
target_compile_definitions(zorv_encoder PRIVATE ZORV_VERSION_TEXT="0.1+0-${ZORV_SOURCE_REVISION}")

zorv_add_test(zorv_encoder_tests
  SOURCES
    tests/zorv/encoder_configure_test.cpp
    tests/zorv/encoder_headers_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_test_syntax zorv_encoder)

# The life cycle with a scripted frame encoder (its init fails on request,
# its threads count themselves); this binary also replaces thread creation
# to make it fail on request. The rows of the real one come along unused.
zorv_add_test(zorv_encoder_create_tests
  SOURCES
    tests/zorv/encoder_create_test.cpp
    tests/zorv/level_testutil.h
    tests/zorv/support/frameencoder_double.cpp tests/zorv/support/frameencoder_double.h
  LIBS suite_test_support zorv_encoder)
target_link_libraries(zorv_encoder_create_tests PRIVATE ${CMAKE_DL_LIBS})

# The flat interface on a real Encoder whose frame encoders and per-picture
# operations are doubles.
zorv_add_test(zorv_api_tests
  SOURCES
    tests/zorv/api_test.cpp
    tests/zorv/level_testutil.h
    tests/zorv/support/encoder_double.cpp tests/zorv/support/encoder_double.h
    tests/zorv/support/frameencoder_double.cpp tests/zorv/support/frameencoder_double.h
  LIBS suite_test_support zorv_encoder)

# Builds of "another depth" for the table look-ups: each is copied under
# the name the look-up loads into the folder the test program's run path
# names, in a child process of the test.
foreach(fake main10:10:1 wrongdepth:12:1 noquery:10:0)
  string(REPLACE ":" ";" fake "${fake}")
  list(GET fake 0 fake_name)
  list(GET fake 1 fake_depth)
  list(GET fake 2 fake_query)
  add_library(zorv_fake_${fake_name} SHARED tests/zorv/support/fakebuild.cpp)
  target_include_directories(zorv_fake_${fake_name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(zorv_fake_${fake_name} PRIVATE ZORV_FAKE_DEPTH=${fake_depth} ZORV_FAKE_QUERY=${fake_query})
  add_dependencies(zorv_api_tests zorv_fake_${fake_name})
endforeach()
# The folder exists before the program starts: the loader stops looking in
# run-path folders it found missing at start-up.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fakebuilds)
set_target_properties(zorv_api_tests PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/fakebuilds")
target_compile_definitions(zorv_api_tests PRIVATE
  ZORV_FAKE_BUILDS_DIR="${CMAKE_BINARY_DIR}" ZORV_FAKE_LOAD_DIR="${CMAKE_BINARY_DIR}/fakebuilds")
# An old-style run path: the loader also searches the program's for loads
# made from other objects (the sanitizer runtime intercepts dlopen).
target_link_options(zorv_api_tests PRIVATE -Wl,--disable-new-dtags)
target_link_libraries(zorv_api_tests PRIVATE ${CMAKE_DL_LIBS})

# Statistics and summaries on totals set by the tests, read from frame
# encoders that were never started.
zorv_add_test(zorv_encoder_stats_tests
  SOURCES
    tests/zorv/encoder_stats_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)

# Reconfiguration on records set by the tests.
zorv_add_test(zorv_encoder_reconfigure_tests
  SOURCES
    tests/zorv/encoder_reconfigure_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)

# CTU information handed to pictures in the lookahead's queues or held by a
# frame encoder that was never started.
zorv_add_test(zorv_encoder_ctuinfo_tests
  SOURCES
    tests/zorv/encoder_ctuinfo_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)

# The buffer plan and the per-picture figures with unstarted frame encoders
# holding their rate-control entries, sums and times.
zorv_add_test(zorv_encoder_frame_tests
  SOURCES
    tests/zorv/encoder_vbvplan_test.cpp
    tests/zorv/encoder_framestats_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)

# Both analysis file formats on CTU records set by the tests: sizes, round
# trips, the scale factor, crafted and random files.
zorv_add_test(zorv_encoder_analysisfile_tests
  SOURCES
    tests/zorv/encoder_analysisfile_test.cpp
    tests/zorv/picture_cutestutil.h
    tests/zorv/picture_testutil.h
  LIBS zorv_encoder)

# Both analysis records with each allocation refused in turn (the program
# replaces the C library's aligned allocation).
zorv_add_test(zorv_encoder_analysisalloc_tests
  SOURCES
    tests/zorv/encoder_analysisalloc_test.cpp
    tests/zorv/level_testutil.h
    tests/zorv/picture_testutil.h
  LIBS zorv_encoder ${CMAKE_DL_LIBS})

# Small operations of the per-picture step (intra-refresh window,
# reference-count histograms, rate-control snapshot) on records set by the
# tests.
zorv_add_test(zorv_encoder_step_tests
  SOURCES
    tests/zorv/encoder_refresh_test.cpp
    tests/zorv/encoder_rcsnapshot_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)

# The frame encoder's coding-tree shapes and code lengths.
zorv_add_test(zorv_frameencoder_geoms_tests
  SOURCES
    tests/zorv/frameencoder_geoms_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)

# The frame filter's measurements against sums written in the test.
zorv_add_test(zorv_framefilter_tests
  SOURCES
    tests/zorv/framefilter_test.cpp
    tests/zorv/framefilter_testutil.h
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)

# The frame filter object over coded lab pictures, row by row and with pool
# workers, against the whole-picture filters, the test's sums and the decoders.
zorv_add_test(zorv_framefilter_object_tests
  SOURCES
    tests/zorv/framefilter_object_test.cpp
    tests/zorv/framefilter_testutil.h
    tests/zorv/syntax_ctu_gen.h
  LIBS zorv_test_filterdriver zorv_encoder)

# Pictures coded by the real frame encoders of a created encoder; the
# streams decode to their reconstructions.
zorv_add_test(zorv_frameencoder_stream_tests
  SOURCES
    tests/zorv/frameencoder_stream_test.cpp
    tests/zorv/frameencoder_filler_test.cpp
    tests/zorv/frameencoder_run.cpp tests/zorv/frameencoder_run.h
    tests/zorv/level_testutil.h
  LIBS zorv_test_coding zorv_encoder)

# Failures inside a real encoder reach the caller: allocations refused by a
# stand-in for the C library's aligned allocation, lost bytes.
zorv_add_test(zorv_encoder_failure_tests
  SOURCES
    tests/zorv/encoder_failure_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder)
target_link_libraries(zorv_encoder_failure_tests PRIVATE ${CMAKE_DL_LIBS})

# The per-picture step on a real encoder whose frame encoders are doubles
# that hand each started picture to the test.
zorv_add_test(zorv_encoder_encode_tests
  SOURCES
    tests/zorv/encoder_encode_test.cpp
    tests/zorv/level_testutil.h
    tests/zorv/support/frameencoder_double.cpp tests/zorv/support/frameencoder_double.h
  LIBS zorv_encoder)

# Whole encodes of the 720p clips at several presets: pictures per second,
# PSNR and bit rate (run by hand, not part of ctest).
zorv_add_benchmark(zorv_bench_encode
  SOURCES
    bench/zorv/encode.cpp
  LIBS suite_test_support zorv_encoder)

# The flat interface when memory runs out, under a stand-in for the C
# library's allocator that refuses one request of the caller's thread. The
# thread library keeps no stacks of ended threads, whose blocks would count
# as left behind.
zorv_add_test(zorv_api_nomemory_tests
  SOURCES
    tests/zorv/api_nomemory_test.cpp
    tests/zorv/level_testutil.h
  LIBS zorv_encoder
  ENVIRONMENT GLIBC_TUNABLES=glibc.pthread.stack_cache_size=0)

# The search window of a frame coded beside its references against the
# frame encoder's reference row lag.
zorv_add_test(zorv_search_rowlag_tests
  SOURCES
    tests/zorv/search_rowlag_test.cpp
    tests/zorv/picture_cutestutil.h
    tests/zorv/picture_testutil.h
  LIBS zorv_test_motion zorv_encoder)
