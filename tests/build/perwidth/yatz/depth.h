/*
 * Makes pixel one byte wide at YATZ_BIT_DEPTH 8, otherwise two.
 */
#ifndef YATZ_DEPTH_H
#define YATZ_DEPTH_H

#include <cstdint>

#if YATZ_BIT_DEPTH == 8
typedef uint8_t pixel;
#else
typedef uint16_t pixel;
#endif

int depthOfLibrary();

#endif
