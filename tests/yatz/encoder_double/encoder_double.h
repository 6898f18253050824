// A double of the H.264 encoder's flat interface for front-end tests. Its
// streams are not H.264: every picture becomes one NAL unit whose payload
// is readable text describing what the encoder was given.
//
// Headers: SPS (7) with profile, constraints and level at bytes 5-7 of the
// packed unit, PPS (8), SEI (6) holding "options: " and the options text.
// Pictures: one unit each (5 keyframe, else 1) with the payload
//   "n=%d pts=%lld type=%d qp=%d crc=%08x,%08x,..."
// (picture number, pts, forced type, QP + 1, CRC-32 of each plane's visible
// samples row by row). Without B-frames pictures come out at once; with
// them 1 + (b-pyramid != 0) pictures are held back; output is in input
// order and the dts runs the held-back count behind the pts. With
// repeat-headers SPS and PPS lead every keyframe, the SEI only the first.
//
// YATZ_ENCODER_DOUBLE_FAIL makes a call fail: "open", "headers" or
// "encode:N" (the N-th call of encode with a picture, from 1).
#ifndef TESTS_YATZ_ENCODER_DOUBLE_ENCODER_DOUBLE_H
#define TESTS_YATZ_ENCODER_DOUBLE_ENCODER_DOUBLE_H

#include "yatz/yatz.h"

#include <cstddef>
#include <cstdint>

#define YATZ_ENCODER_DOUBLE_FAIL "YATZ_ENCODER_DOUBLE_FAIL"

// CRC-32 as zlib computes it (reflected, polynomial 0xEDB88320).
uint32_t yatz_double_crc32(uint32_t crc, const uint8_t* data, size_t size);

#endif
