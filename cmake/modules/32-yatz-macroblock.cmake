# The macroblock state of yatz_common (allocation, slice and thread set-up,
# motion-vector prediction, the cache fillers), tested against models of the
# H.264 derivations written in the tests. The allocation tests count the
# library's allocations by wrapping its allocator.
yatz_add_test(yatz_macroblock_tests
  SOURCES
    tests/yatz/macroblock_alloc_test.cpp
    tests/yatz/mvpred_test.cpp
    tests/yatz/mbcache_test.cpp
    tests/yatz/mbmc_test.cpp
    tests/yatz/support/allocwrap.cpp tests/yatz/support/allocwrap.h
    tests/yatz/support/mbfixture.h
    tests/yatz/support/mcmodel.h
  LIBS yatz_dsp)
foreach(prefix IN LISTS SUITE_WIDTH_PREFIXES)
  target_link_options(${prefix}_macroblock_tests PRIVATE
    -Wl,--wrap=_Z11yatz_malloci -Wl,--wrap=_Z9yatz_freePv)
endforeach()
