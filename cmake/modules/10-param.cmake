# The parameter record, its defaults, presets and tunes, and setting by name.
zorv_add_library(zorv_param
  SOURCES
    zorv/common/param.cpp zorv/common/param.h
  LIBS zorv_base)

zorv_add_test(zorv_param_tests
  SOURCES
    tests/zorv/param_defaults_test.cpp
    tests/zorv/param_parse_test.cpp
  LIBS zorv_param)

# The ownership tests run with AddressSanitizer where the build does not
# already use it (or ThreadSanitizer, which excludes it): leaks, double
# releases and reads of released texts then fail them even where glibc would
# not notice.
zorv_add_test(zorv_param_heap_tests
  SOURCES
    tests/zorv/param_heap_test.cpp
  LIBS zorv_param)
if(NOT SUITE_SANITIZE MATCHES "address|thread")
  target_compile_options(zorv_param_heap_tests PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(zorv_param_heap_tests PRIVATE -fsanitize=address)
endif()
