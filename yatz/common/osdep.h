// What the library needs of the operating system beyond the C library.
#ifndef YATZ_COMMON_OSDEP_H
#define YATZ_COMMON_OSDEP_H

#include <cstdint>

// Wall-clock time in microseconds.
int64_t yatz_mdate();

#endif
