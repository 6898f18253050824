// SAO parameters of one plane of one CTU (the part of sao() after the merge
// flags, which the slice writer codes itself).
#include "zorv/encoder/entropy.h"

#include "zorv/common/saoparam.h"

namespace zorv {

namespace {

// cMax of sao_offset_abs for 8-bit samples: (1 << (8 - 5)) - 1.
const uint32_t SAO_OFFSET_MAX = 7;

} // namespace

void Entropy::codeSaoMaxUvlc(uint32_t value, uint32_t maxValue)
{
    encodeBinEP(value ? 1 : 0);
    if (!value)
        return;
    uint32_t isLast = value >= maxValue ? 1 : 0;
    // value - 1 ones, then the terminating 0 unless the maximum was reached.
    encodeBinsEP(((1u << (value - 1)) - 1) << (1 - isLast), (int)(value - isLast));
}

void Entropy::codeSaoOffset(const SaoCtuParam& param, int plane)
{
    if (param.typeIdx == 4)
        codeSaoOffsetBO(param.offset, param.bandPos, plane);
    else if (param.typeIdx >= 0)
        codeSaoOffsetEO(param.offset, param.typeIdx, plane);
    else if (plane != 2)
        encodeBin(0, contextState[CTX_SAO_TYPE_IDX]);   // sao_type_idx 0: off
}

void Entropy::codeSaoOffsetEO(const int offsets[4], int eoClass, int plane)
{
    if (plane != 2)
    {
        encodeBin(1, contextState[CTX_SAO_TYPE_IDX]);
        encodeBinEP(1);                                  // edge offset
    }
    // The signs of the edge categories are fixed: two positive, two negative.
    codeSaoMaxUvlc((uint32_t)offsets[0], SAO_OFFSET_MAX);
    codeSaoMaxUvlc((uint32_t)offsets[1], SAO_OFFSET_MAX);
    codeSaoMaxUvlc((uint32_t)-offsets[2], SAO_OFFSET_MAX);
    codeSaoMaxUvlc((uint32_t)-offsets[3], SAO_OFFSET_MAX);
    if (plane != 2)
        encodeBinsEP((uint32_t)eoClass, 2);              // sao_eo_class_luma / _chroma
}

void Entropy::codeSaoOffsetBO(const int offsets[4], int bandPos, int plane)
{
    if (plane != 2)
    {
        encodeBin(1, contextState[CTX_SAO_TYPE_IDX]);
        encodeBinEP(0);                                  // band offset
    }
    for (int i = 0; i < 4; i++)
        codeSaoMaxUvlc((uint32_t)(offsets[i] < 0 ? -offsets[i] : offsets[i]), SAO_OFFSET_MAX);
    for (int i = 0; i < 4; i++)
        if (offsets[i])
            encodeBinEP(offsets[i] < 0 ? 1 : 0);         // sao_offset_sign
    encodeBinsEP((uint32_t)bandPos, 5);                  // sao_band_position
}

} // namespace zorv
