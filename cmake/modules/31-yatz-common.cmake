# yatz's common services: the flat interface's records, CPU detection and the
# processor wrappers, memory, logging, pictures, parameters, frames with their
# pools and lists, the thread pool, and the kernel tables' records.
yatz_add_library(yatz_common
  SOURCES
    yatz/yatz.h
    yatz/common/bitdepth.h
    yatz/common/bitstream.cpp yatz/common/bitstream.h
    yatz/common/common.cpp yatz/common/common.h
    yatz/common/dct.h
    yatz/common/cpu.cpp yatz/common/cpu.h
    yatz/common/deblock.cpp yatz/common/deblock.h
    yatz/common/x86/cpu.cpp yatz/common/x86/cpu.h
    yatz/common/frame.cpp yatz/common/frame.h
    yatz/common/macroblock.cpp yatz/common/macroblock.h
    yatz/common/mbcache.cpp yatz/common/mbcache.h
    yatz/common/mbmc.cpp
    yatz/common/mc.h
    yatz/common/mvpred.cpp
    yatz/common/osdep.cpp yatz/common/osdep.h
    yatz/common/param.cpp yatz/common/param.h
    yatz/common/paramparse.cpp
    yatz/common/paramstring.cpp
    yatz/common/picture.cpp
    yatz/common/pixel.h
    yatz/common/predict.h
    yatz/common/quant.h
    yatz/common/rectangle.cpp yatz/common/rectangle.h
    yatz/common/set.cpp yatz/common/set.h
    yatz/common/threadpool.cpp yatz/common/threadpool.h
)

yatz_add_test(yatz_common_tests
  SOURCES
    tests/yatz/common_cpu_test.cpp tests/support/flagsprobe.h
    tests/yatz/common_services_test.cpp
    tests/yatz/common_param_test.cpp
    tests/yatz/common_parse_test.cpp
    tests/yatz/common_string_test.cpp
  LIBS yatz_common)
