// NAL unit types this encoder writes. The decoded picture buffer gives each
// picture one of them and the NAL writer puts them in unit headers.
#ifndef ZORV_COMMON_NALUNITTYPE_H
#define ZORV_COMMON_NALUNITTYPE_H

namespace zorv {

enum NalUnitType
{
    NAL_UNIT_CODED_SLICE_TRAIL_N    = 0,
    NAL_UNIT_CODED_SLICE_TRAIL_R    = 1,
    NAL_UNIT_CODED_SLICE_TSA_N      = 2,
    NAL_UNIT_CODED_SLICE_RADL_N     = 6,
    NAL_UNIT_CODED_SLICE_RADL_R     = 7,
    NAL_UNIT_CODED_SLICE_RASL_N     = 8,
    NAL_UNIT_CODED_SLICE_RASL_R     = 9,
    NAL_UNIT_CODED_SLICE_IDR_W_RADL = 19,
    NAL_UNIT_CODED_SLICE_CRA        = 21,
    NAL_UNIT_VPS                    = 32,
    NAL_UNIT_SPS                    = 33,
    NAL_UNIT_PPS                    = 34,
    NAL_UNIT_ACCESS_UNIT_DELIMITER  = 35,
    NAL_UNIT_FILLER_DATA            = 38,
    NAL_UNIT_PREFIX_SEI             = 39,
    NAL_UNIT_SUFFIX_SEI             = 40
};

} // namespace zorv

#endif
