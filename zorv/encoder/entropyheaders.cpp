// Parameter sets, slice segment header, weight tables, entry points and the
// access unit delimiter. All of them are plain descriptors on the bit target;
// none touches the arithmetic coder.
#include "zorv/encoder/entropy.h"

#include "zorv/common/framedata.h"
#include "zorv/common/saoparam.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/slice.h"

namespace zorv {

namespace {

// Up-right diagonal scan of an N x N block (N = 4 or 8), as raster indices.
struct DiagonalScan
{
    uint16_t pos4[16];
    uint16_t pos8[64];

    DiagonalScan()
    {
        fill(pos4, 4);
        fill(pos8, 8);
    }

    // Each anti-diagonal x + y = line is walked from its left end upwards, so y falls while x
    // grows. For n = 4 the indices begin 0, 4, 1, 8, 5, 2.
    static void fill(uint16_t* out, int n)
    {
        int i = 0;
        // An n x n block has 2n - 1 anti-diagonals: 7 for n = 4 and 15 for n = 8.
        for (int line = 0; line < 2 * n - 1; line++)
            for (int y = line; y >= 0; y--)
            {
                int x = line - y;
                // Longer diagonals start or end outside the block. Skipping those positions leaves
                // exactly n * n entries, which is what the arrays hold.
                if (x < n && y < n)
                    out[i++] = (uint16_t)(y * n + x);
            }
    }
};

// Filled during static initialisation and const from then on. The 8x8 table serves sizeId 1 to 3,
// since larger matrices are also sent as 64 values.
const DiagonalScan s_diagScan;

// These are the legal bounds of delta_chroma_offset: four times the 8-bit half range of 128 on
// either side, so -512 to 511.
const int32_t CHROMA_OFFSET_DELTA_MIN = -4 * 128;
const int32_t CHROMA_OFFSET_DELTA_MAX = 4 * 128 - 1;

// delta_chroma_offset as H.265 7.4.7.3 inverts it (8-bit samples).
int32_t chromaOffsetDelta(int32_t weight, int32_t offset, uint32_t log2Denom)
{
    // The multiplication comes before the shift so that fractional weights keep their precision.
    // With log2Denom 6, weight 80 and offset 0 this gives (10240 >> 6) - 128 = 32; the neutral
    // weight 64 gives back the offset itself.
    return offset + ((weight * 128) >> log2Denom) - 128;
}

} // namespace

// Repeats the nesting in codeVUI, where HRD parameters are written only inside the timing block.
// All three conditions must hold before the SPS carries them, so a change to either place has to
// be made in both.
bool vuiHrdAnnounced(const SPS& sps)
{
    return sps.emitVuiTimingInfo && sps.emitVuiHrdInfo && sps.vui.hrdParametersPresentFlag;
}

int32_t maxCodableChromaWeight(uint32_t log2Denom, int32_t offset)
{
    // (weight * 128) >> d <= CHROMA_OFFSET_DELTA_MAX + 128 - offset, and
    // delta_chroma_weight = weight - 2^d at most 127.
    int32_t limit = CHROMA_OFFSET_DELTA_MAX + 128 - offset;
    // Adding 1 to the limit, shifting, then subtracting 1 finds the largest product that the right
    // shift still rounds down to the limit. With log2Denom 0 and offset 0 the limit is 639 and w
    // is 639 / 128 = 4: weight 4 gives a delta of 384, while weight 5 would give 512, one too
    // many.
    int32_t w = (((limit + 1) << log2Denom) - 1) / 128;
    int32_t wByDelta = (1 << log2Denom) + 127;
    // The tighter bound depends on the denominator. With offset 0, log2Denom 6 gives 319 against
    // 64 + 127 = 191, so the weight delta decides; log2Denom 4 gives 79 against 143, so the offset
    // delta decides.
    return w < wByDelta ? w : wByDelta;
}

// Writes the fields in the fixed order of the H.265 syntax. A decoder finds each field only by
// having parsed those before it, so nothing may be moved or left out. maxSubLayers must be at
// least 1, because it is sent minus one.
void Entropy::codeVPS(const VPS& vps)
{
    writeCode(0, 4);                            // vps_video_parameter_set_id
    writeCode(3, 2);                            // vps_base_layer_internal_flag, _available_flag
    writeCode(0, 6);                            // vps_max_layers_minus1
    writeCode(vps.maxSubLayers - 1, 3);
    writeFlag(vps.maxSubLayers == 1);           // vps_temporal_id_nesting_flag
    writeCode(0xFFFF, 16);                      // vps_reserved_0xffff_16bits

    codeProfileTier(vps.ptl, vps.maxSubLayers);

    // With this flag set, a decoder expects one triple per sub-layer, hence the loop. Every
    // sub-layer gets the same values here, and codeSPS sends its triples in the same way.
    writeFlag(true);                            // vps_sub_layer_ordering_info_present_flag
    for (uint32_t i = 0; i < vps.maxSubLayers; i++)
    {
        writeUvlc(vps.maxDecPicBuffering - 1);
        writeUvlc(vps.maxNumReorderPics);
        // The syntax element is the value plus one, because a coded 0 means that no latency limit
        // is given. A stored 0 therefore goes out as 1, which is a real limit.
        writeUvlc(vps.maxLatencyIncrease + 1);
    }

    writeCode(0, 6);                            // vps_max_layer_id
    writeUvlc(0);                               // vps_num_layer_sets_minus1
    writeFlag(false);                           // vps_timing_info_present_flag
    writeFlag(false);                           // vps_extension_flag
}

// Shared by codeVPS and codeSPS, so both parameter sets describe the profile with the same bits
// when they are given the same arguments.
void Entropy::codeProfileTier(const ProfileTierLevel& ptl, uint32_t maxSubLayers)
{
    writeCode(0, 2);                            // general_profile_space
    writeFlag(ptl.tierFlag);
    writeCode((uint32_t)ptl.profileIdc, 5);
    for (int j = 0; j < 32; j++)
        writeFlag(ptl.profileCompatibilityFlag[j]);
    writeFlag(ptl.progressiveSourceFlag);
    writeFlag(ptl.interlacedSourceFlag);
    writeFlag(ptl.nonPackedConstraintFlag);
    writeFlag(ptl.frameOnlyConstraintFlag);

    // Both branches fill the same 44 bits: here nine flags and 35 zero bits, otherwise 44 zero
    // bits. The level that follows must stay at a fixed distance from the start, so a new flag has
    // to take the place of a reserved bit.
    if (ptl.profileIdc == 4 || ptl.profileIdc == 5)
    {
        // Range-extension constraint flags; a profile limited to 4:2:2 never
        // claims the 8-bit constraint.
        writeFlag(ptl.bitDepthConstraint <= 12);
        writeFlag(ptl.bitDepthConstraint <= 10);
        writeFlag(ptl.bitDepthConstraint <= 8 && ptl.chromaFormatConstraint != 2);
        writeFlag(ptl.chromaFormatConstraint <= 2);
        writeFlag(ptl.chromaFormatConstraint <= 1);
        writeFlag(ptl.chromaFormatConstraint == 0);
        writeFlag(ptl.intraConstraintFlag);
        writeFlag(ptl.onePictureOnlyConstraintFlag);
        writeFlag(ptl.lowerBitRateConstraintFlag);
        writeCode(0, 16);
        writeCode(0, 16);
        writeCode(0, 3);
    }
    else
    {
        writeCode(0, 16);
        writeCode(0, 16);
        writeCode(0, 12);
    }

    writeCode((uint32_t)ptl.levelIdc, 8);

    if (maxSubLayers > 1)
    {
        writeFlag(false);                       // sub_layer_profile_present_flag
        writeFlag(false);                       // sub_layer_level_present_flag
        for (uint32_t i = maxSubLayers - 1; i < 8; i++)
            writeCode(0, 2);                    // reserved_zero_2bits
    }
}

// Everything that codeSliceHeader makes conditional on the SPS is announced here, such as SAO,
// temporal motion vectors, the POC width and the number of reference sets. Both must be driven by
// the same SPS values or slice headers will be parsed wrongly.
void Entropy::codeSPS(const SPS& sps, const ScalingList& scalingList, const ProfileTierLevel& ptl)
{
    writeCode(0, 4);                            // sps_video_parameter_set_id
    writeCode(sps.maxSubLayers - 1, 3);
    writeFlag(sps.maxSubLayers == 1);           // sps_temporal_id_nesting_flag

    codeProfileTier(ptl, sps.maxSubLayers);

    writeUvlc(0);                               // sps_seq_parameter_set_id
    writeUvlc((uint32_t)sps.chromaFormatIdc);
    if (sps.chromaFormatIdc == 3)
        writeFlag(false);                       // separate_colour_plane_flag
    writeUvlc(sps.picWidthInLumaSamples);
    writeUvlc(sps.picHeightInLumaSamples);

    writeFlag(sps.conformanceWindowEnabled);
    if (sps.conformanceWindowEnabled)
    {
        // The window offsets are sent in chroma units, so a subsampled direction is halved. In
        // 4:2:0, cropping 8 luma rows is coded as 4. An offset must be a multiple of its unit, as
        // the shift drops any remainder.
        int shiftH = (sps.chromaFormatIdc == 1 || sps.chromaFormatIdc == 2) ? 1 : 0;
        int shiftV = sps.chromaFormatIdc == 1 ? 1 : 0;
        writeUvlc((uint32_t)(sps.confWinLeftOffset >> shiftH));
        writeUvlc((uint32_t)(sps.confWinRightOffset >> shiftH));
        writeUvlc((uint32_t)(sps.confWinTopOffset >> shiftV));
        writeUvlc((uint32_t)(sps.confWinBottomOffset >> shiftV));
    }

    writeUvlc(0);                               // bit_depth_luma_minus8
    writeUvlc(0);                               // bit_depth_chroma_minus8
    // The syntax stores this minus 4, so log2MaxPocLsb may not be below 4. codeSliceHeader later
    // writes the POC in exactly this many bits.
    writeUvlc(sps.log2MaxPocLsb - 4);

    writeFlag(true);                            // sps_sub_layer_ordering_info_present_flag
    for (uint32_t i = 0; i < sps.maxSubLayers; i++)
    {
        writeUvlc(sps.maxDecPicBuffering - 1);
        writeUvlc(sps.maxNumReorderPics);
        writeUvlc(sps.maxLatencyIncrease + 1);
    }

    // Block sizes are sent as logarithms above the smallest legal size, 8 for coding blocks and 4
    // for transform blocks; the maxima follow as differences from the minima. A minimum below its
    // floor would wrap to a huge unsigned value.
    writeUvlc(sps.log2MinCodingBlockSize - 3);
    writeUvlc(sps.log2DiffMaxMinCodingBlockSize);
    writeUvlc(sps.log2MinTransformBlockSize - 2);
    writeUvlc(sps.log2MaxTransformBlockSize - sps.log2MinTransformBlockSize);
    writeUvlc(sps.tuMaxDepthInter - 1);
    writeUvlc(sps.tuMaxDepthIntra - 1);

    writeFlag(scalingList.enabled);
    if (scalingList.enabled)
    {
        writeFlag(scalingList.dataPresent);
        if (scalingList.dataPresent)
            codeScalingList(scalingList);
    }

    writeFlag(sps.ampEnabled);
    writeFlag(sps.sampleAdaptiveOffsetEnabled);
    writeFlag(false);                           // pcm_enabled_flag

    writeUvlc((uint32_t)sps.numShortTermRps);
    // The loop index decides whether a set starts with the prediction flag, so sets must be sent
    // in index order. The slice header refers to them by that same index.
    for (int i = 0; i < sps.numShortTermRps; i++)
        codeShortTermRefPicSet(sps.shortTermRps[i], i);

    // With long-term references switched off here, codeSliceHeader writes no long-term fields.
    // Turning this on means extending the slice header as well.
    writeFlag(false);                           // long_term_ref_pics_present_flag
    writeFlag(sps.temporalMvpEnabled);
    writeFlag(sps.strongIntraSmoothingEnabled);

    writeFlag(true);                            // vui_parameters_present_flag
    codeVUI(sps.vui, sps.maxSubLayers, sps.emitVuiTimingInfo, sps.emitVuiHrdInfo, sps.chromaFormatIdc);

    writeFlag(false);                           // sps_extension_present_flag
}

// Several tools are coded as off: dependent slices, the output flag, extra header bits,
// cabac_init, list modification, deblocking override and header extensions. codeSliceHeader writes
// none of the fields these would add, so enabling one here requires the matching field there.
void Entropy::codePPS(const PPS& pps, int initQpMinus26)
{
    writeUvlc(0);                               // pps_pic_parameter_set_id
    writeUvlc(0);                               // pps_seq_parameter_set_id
    writeFlag(false);                           // dependent_slice_segments_enabled_flag
    writeFlag(false);                           // output_flag_present_flag
    writeCode(0, 3);                            // num_extra_slice_header_bits
    writeFlag(pps.signDataHidingEnabled);
    writeFlag(false);                           // cabac_init_present_flag

    // Slices whose counts equal these defaults can omit them. codeSliceHeader compares with
    // slice.defaultNumRefIdx, which must therefore hold the same numbers.
    writeUvlc((uint32_t)pps.numRefIdxDefaultActive[0] - 1);
    writeUvlc((uint32_t)pps.numRefIdxDefaultActive[1] - 1);
    // The slice QP is coded relative to this base, so slice.initQpMinus26 must equal the value
    // passed in here.
    writeSvlc(initQpMinus26);

    writeFlag(pps.constrainedIntraPred);
    writeFlag(pps.transformSkipEnabled);
    writeFlag(pps.cuQpDeltaEnabled);
    if (pps.cuQpDeltaEnabled)
        writeUvlc(pps.diffCuQpDeltaDepth);

    writeSvlc(pps.cbQpOffset);
    writeSvlc(pps.crQpOffset);
    writeFlag(pps.sliceChromaQpOffsetsPresent);
    writeFlag(pps.weightedPredFlag);
    writeFlag(pps.weightedBipredFlag);
    writeFlag(pps.transquantBypassEnabled);
    writeFlag(false);                           // tiles_enabled_flag
    writeFlag(pps.entropyCodingSyncEnabled);
    writeFlag(pps.loopFilterAcrossSlicesEnabled);

    writeFlag(pps.deblockingFilterControlPresent);
    if (pps.deblockingFilterControlPresent)
    {
        writeFlag(false);                       // deblocking_filter_override_enabled_flag
        writeFlag(pps.deblockingFilterDisabled);
        if (!pps.deblockingFilterDisabled)
        {
            writeSvlc(pps.betaOffsetDiv2);
            writeSvlc(pps.tcOffsetDiv2);
        }
    }

    writeFlag(false);                           // pps_scaling_list_data_present_flag
    writeFlag(false);                           // lists_modification_present_flag
    writeUvlc(0);                               // log2_parallel_merge_level_minus2
    writeFlag(false);                           // slice_segment_header_extension_present_flag
    writeFlag(false);                           // pps_extension_present_flag
}

void Entropy::codeVUI(const VUI& vui, uint32_t maxSubLayers, bool emitTimingInfo, bool emitHrdInfo,
                      int chromaFormatIdc)
{
    writeFlag(vui.aspectRatioInfoPresentFlag);
    if (vui.aspectRatioInfoPresentFlag)
    {
        writeCode((uint32_t)vui.aspectRatioIdc, 8);
        // The value 255 is the standard's code for an explicit ratio; with any other code the
        // decoder looks for no width and height.
        if (vui.aspectRatioIdc == 255)
        {
            writeCode((uint32_t)vui.sarWidth, 16);
            writeCode((uint32_t)vui.sarHeight, 16);
        }
    }

    writeFlag(vui.overscanInfoPresentFlag);
    if (vui.overscanInfoPresentFlag)
        writeFlag(vui.overscanAppropriateFlag);

    writeFlag(vui.videoSignalTypePresentFlag);
    if (vui.videoSignalTypePresentFlag)
    {
        writeCode((uint32_t)vui.videoFormat, 3);
        writeFlag(vui.videoFullRangeFlag);
        writeFlag(vui.colourDescriptionPresentFlag);
        if (vui.colourDescriptionPresentFlag)
        {
            writeCode((uint32_t)vui.colourPrimaries, 8);
            writeCode((uint32_t)vui.transferCharacteristics, 8);
            writeCode((uint32_t)vui.matrixCoeffs, 8);
        }
    }

    writeFlag(vui.chromaLocInfoPresentFlag);
    if (vui.chromaLocInfoPresentFlag)
    {
        writeUvlc((uint32_t)vui.chromaSampleLocTypeTopField);
        writeUvlc((uint32_t)vui.chromaSampleLocTypeBottomField);
    }

    writeFlag(false);                           // neutral_chroma_indication_flag
    writeFlag(vui.fieldSeqFlag);
    writeFlag(vui.frameFieldInfoPresentFlag);

    writeFlag(vui.defaultDisplayWindowFlag);
    if (vui.defaultDisplayWindowFlag)
    {
        // The offsets count SubWidthC x SubHeightC units (H.265 E.3.1).
        int shiftH = (chromaFormatIdc == 1 || chromaFormatIdc == 2) ? 1 : 0;
        int shiftV = chromaFormatIdc == 1 ? 1 : 0;
        writeUvlc((uint32_t)(vui.defDispWinLeftOffset >> shiftH));
        writeUvlc((uint32_t)(vui.defDispWinRightOffset >> shiftH));
        writeUvlc((uint32_t)(vui.defDispWinTopOffset >> shiftV));
        writeUvlc((uint32_t)(vui.defDispWinBottomOffset >> shiftV));
    }

    writeFlag(emitTimingInfo);                  // vui_timing_info_present_flag
    if (emitTimingInfo)
    {
        writeCode(vui.numUnitsInTick, 32);
        writeCode(vui.timeScale, 32);
        writeFlag(false);                       // vui_poc_proportional_to_timing_flag

        // The HRD flag exists in the syntax only when timing information is present, which is why
        // it sits inside this block.
        bool hrdPresent = emitHrdInfo && vui.hrdParametersPresentFlag;
        writeFlag(hrdPresent);
        if (hrdPresent)
            codeHrdParameters(vui.hrdParameters, maxSubLayers);
    }

    writeFlag(false);                           // bitstream_restriction_flag
}

// Only the NAL HRD is announced, so each sub-layer carries a single set of rate and buffer values.
// The three delay lengths are sent minus one in 5 bits and must lie between 1 and 32.
void Entropy::codeHrdParameters(const HRDInfo& hrd, uint32_t maxSubLayers)
{
    writeFlag(true);                            // nal_hrd_parameters_present_flag
    writeFlag(false);                           // vcl_hrd_parameters_present_flag
    writeFlag(false);                           // sub_pic_hrd_params_present_flag
    writeCode(hrd.bitRateScale, 4);
    writeCode(hrd.cpbSizeScale, 4);
    writeCode(hrd.initialCpbRemovalDelayLength - 1, 5);
    writeCode(hrd.cpbRemovalDelayLength - 1, 5);
    writeCode(hrd.dpbOutputDelayLength - 1, 5);

    for (uint32_t i = 0; i < maxSubLayers; i++)
    {
        // Setting this flag makes a decoder infer a fixed rate within the sequence too. That
        // further flag and the low-delay flag are therefore absent, and the duration follows
        // directly.
        writeFlag(true);                        // fixed_pic_rate_general_flag
        writeUvlc(0);                           // elemental_duration_in_tc_minus1
        writeUvlc(0);                           // cpb_cnt_minus1
        // Rate and buffer size go out minus one, so neither value may be 0. There is one pair per
        // sub-layer because the CPB count above is coded as 1.
        writeUvlc(hrd.bitRateValue - 1);
        writeUvlc(hrd.cpbSizeValue - 1);
        writeFlag(hrd.cbrFlag);
    }
}

void Entropy::codeScalingList(const ScalingList& scalingList)
{
    // The largest size has only lists 0 and 3 in the syntax, hence the step of 3.
    for (uint32_t sizeId = 0; sizeId < 4; sizeId++)
        for (uint32_t listId = 0; listId < 6; listId += (sizeId == 3) ? 3 : 1)
        {
            int ref = scalingList.checkPredMode((int)sizeId, (int)listId);
            writeFlag(ref < 0);                 // scaling_list_pred_mode_flag
            if (ref >= 0)
            {
                // The reference is sent as a distance back from the current list. For sizeId 3 the
                // distance counts in steps of 3, so list 3 referring to list 0 codes 1. A distance
                // of 0 tells the decoder to use its default list.
                uint32_t delta = listId - (uint32_t)ref;
                writeUvlc(sizeId == 3 ? delta / 3 : delta);
            }
            else
                codeScalingList(scalingList, sizeId, listId);
        }
}

// Sends one matrix as differences between neighbours in diagonal order, starting from a prediction
// of 8. Sizes 2 and 3 first send a separate DC value, which then becomes the prediction for the
// first coefficient.
void Entropy::codeScalingList(const ScalingList& scalingList, uint32_t sizeId, uint32_t listId)
{
    const int coefNum = sizeId == 0 ? 16 : 64;
    const uint16_t* scan = sizeId == 0 ? s_diagScan.pos4 : s_diagScan.pos8;
    const int32_t* src = scalingList.matrix[sizeId][listId];
    int32_t next = 8;

    if (sizeId >= 2)
    {
        writeSvlc(scalingList.dcValue[sizeId][listId] - 8);
        next = scalingList.dcValue[sizeId][listId];
    }
    for (int i = 0; i < coefNum; i++)
    {
        int32_t v = src[scan[i]];
        // Decoders add the delta modulo 256, so the difference is folded into
        // the range the syntax allows.
        int32_t delta = v - next;
        // For example, 255 after a prediction of 8 differs by 247 and is sent as -9; the decoder
        // computes (8 - 9 + 256) % 256 = 255.
        if (delta > 127)
            delta -= 256;
        else if (delta < -128)
            delta += 256;
        writeSvlc(delta);
        // The prediction has to match the decoder's wrapped value, or every later coefficient
        // would drift.
        next = (v + 256) % 256;
    }
}

// Used for the SPS list and for a set sent in the slice header. Only a set with index 0 omits the
// prediction flag, because no earlier set exists to predict from.
void Entropy::codeShortTermRefPicSet(const RPS& rps, int idx)
{
    if (idx > 0)
        writeFlag(false);                       // inter_ref_pic_set_prediction_flag

    writeUvlc((uint32_t)rps.numNegative);
    writeUvlc((uint32_t)rps.numPositive);

    // Negative deltas come first in the array, nearest picture first, and each is sent as its gap
    // to the previous one minus one. Deltas -1 and -3 are coded as 0 and 1. They must strictly
    // decrease, since a repeated value would wrap below zero.
    int prev = 0;
    for (int j = 0; j < rps.numNegative; j++)
    {
        writeUvlc((uint32_t)(prev - rps.deltaPocs[j] - 1));
        prev = rps.deltaPocs[j];
        writeFlag(rps.used[j]);
    }
    // The positive half starts again from the current picture and must strictly increase. Deltas 2
    // and 5 are coded as 1 and 2.
    prev = 0;
    for (int j = rps.numNegative; j < rps.numNegative + rps.numPositive; j++)
    {
        writeUvlc((uint32_t)(rps.deltaPocs[j] - prev - 1));
        prev = rps.deltaPocs[j];
        writeFlag(rps.used[j]);
    }
}

void Entropy::codeAUD(const Slice& slice)
{
    uint32_t picType = slice.sliceType == I_SLICE ? 0 : slice.sliceType == P_SLICE ? 1 : 2;
    writeCode(picType, 3);
}

// Writes the header up to the loop filter flag. When wavefronts are enabled in the PPS, the entry
// points from codeSliceHeaderWPPEntryPoints come next in the syntax. sliceAddrBits must be the
// width a decoder derives from the number of CTUs in the picture.
void Entropy::codeSliceHeader(const Slice& slice, const FrameData& frameData, uint32_t sliceAddr,
                              uint32_t sliceAddrBits, int sliceQp)
{
    const SPS& sps = *slice.sps;
    const PPS& pps = *slice.pps;
    const bool hasChroma = sps.chromaFormatIdc != 0;

    writeFlag(sliceAddr == 0);                  // first_slice_segment_in_pic_flag
    if (slice.isIRAP())
        writeFlag(false);                       // no_output_of_prior_pics_flag
    writeUvlc(0);                               // slice_pic_parameter_set_id
    if (sliceAddr)
        writeCode(sliceAddr, sliceAddrBits);    // slice_segment_address

    writeUvlc((uint32_t)slice.sliceType);

    // IDR pictures (IDR_W_RADL, IDR_N_LP) carry no POC and no reference set.
    if (slice.nalUnitType != 19 && slice.nalUnitType != 20)
    {
        uint32_t pocRange = 1u << sps.log2MaxPocLsb;
        // Adding pocRange and masking keeps the result in range for pictures just before the IDR
        // in output order. With 8 bits, a distance of -3 becomes 253, and 300 becomes 44.
        uint32_t lsb = (uint32_t)(slice.poc - slice.lastIdrPoc + (int32_t)pocRange) & (pocRange - 1);
        writeCode(lsb, sps.log2MaxPocLsb);

        if (slice.spsRpsIndex < 0)
        {
            writeFlag(false);                   // short_term_ref_pic_set_sps_flag
            // An index equal to the number of SPS sets marks a set sent in the slice. If the SPS
            // has none, the index is 0 and the prediction flag is left out, as the syntax demands.
            codeShortTermRefPicSet(slice.rps, sps.numShortTermRps);
        }
        else
        {
            writeFlag(true);
            if (slice.numSpsRps > 1)
            {
                uint32_t bits = 0;
                // Finds the smallest width that can hold every index, as a decoder does: 5 sets
                // need 3 bits. With a single set the index is implied. numSpsRps must match the
                // count written in the SPS.
                while ((1 << bits) < slice.numSpsRps)
                    bits++;
                writeCode((uint32_t)slice.spsRpsIndex, bits);
            }
        }

        if (sps.temporalMvpEnabled)
            writeFlag(true);                    // slice_temporal_mvp_enabled_flag
    }

    bool saoLuma = false, saoChroma = false;
    if (sps.sampleAdaptiveOffsetEnabled)
    {
        const SAOParam* sao = frameData.saoParam;
        // Without SAO parameters both flags are sent as false; they cannot be omitted, because the
        // SPS has announced SAO. The results are also needed for the loop filter condition at the
        // end.
        saoLuma = sao && sao->saoFlag[0];
        saoChroma = hasChroma && sao && sao->saoFlag[1];
        writeFlag(saoLuma);
        if (hasChroma)
            writeFlag(saoChroma);
    }

    if (!slice.isIntra())
    {
        bool isB = slice.isInterB();
        bool overrideRefs = slice.numRefIdx[0] != slice.defaultNumRefIdx[0] ||
                            (isB && slice.numRefIdx[1] != slice.defaultNumRefIdx[1]);
        writeFlag(overrideRefs);                // num_ref_idx_active_override_flag
        if (overrideRefs)
        {
            writeUvlc((uint32_t)slice.numRefIdx[0] - 1);
            if (isB)
                writeUvlc((uint32_t)slice.numRefIdx[1] - 1);
        }

        if (isB)
            writeFlag(false);                   // mvd_l1_zero_flag

        if (sps.temporalMvpEnabled)
        {
            // A P slice always takes the collocated picture from list 0.
            bool fromL0 = !isB || slice.colFromL0;
            if (isB)
                writeFlag(fromL0);              // collocated_from_l0_flag
            // The index is sent only if the chosen list has more than one entry; otherwise a
            // decoder infers 0.
            if (slice.numRefIdx[fromL0 ? 0 : 1] > 1)
                writeUvlc(slice.colRefIdx);     // collocated_ref_idx
        }

        if ((pps.weightedPredFlag && slice.isInterP()) || (pps.weightedBipredFlag && isB))
            codePredWeightTable(slice);

        writeUvlc(5 - slice.maxNumMergeCand);   // five_minus_max_num_merge_cand
    }

    // The PPS base is removed first. With a slice QP of 30 and initQpMinus26 of 2, the delta is 2.
    writeSvlc(sliceQp - 26 - slice.initQpMinus26);  // slice_qp_delta
    if (pps.sliceChromaQpOffsetsPresent)
    {
        writeSvlc(slice.chromaQpOffset[0]);
        writeSvlc(slice.chromaQpOffset[1]);
    }

    // Without an override the slice inherits the PPS's deblocking switch,
    // which is off unless the PPS sends it.
    bool deblockingDisabled = pps.deblockingFilterControlPresent && pps.deblockingFilterDisabled;
    // A decoder reads this flag only when some in-loop filter is active in the slice, so the
    // condition has to mirror its rule exactly. One bit too many or too few would shift everything
    // after it.
    if (pps.loopFilterAcrossSlicesEnabled && (saoLuma || saoChroma || !deblockingDisabled))
        writeFlag(slice.loopFilterAcrossSlices);
}

// Per list, the order is all luma flags, then all chroma flags, then the values of each reference
// whose flag is set. List 1 follows only for B slices.
void Entropy::codePredWeightTable(const Slice& slice)
{
    const PPS& pps = *slice.pps;
    if (!((slice.isInterP() && pps.weightedPredFlag) || (slice.isInterB() && pps.weightedBipredFlag)))
        return;

    const bool hasChroma = slice.sps->chromaFormatIdc != 0;
    const int numLists = slice.isInterB() ? 2 : 1;
    // The denominators appear once for the whole table, ahead of the first list that has
    // references. Every entry must therefore share them, as later lists cannot send their own.
    bool denomWritten = false;

    for (int list = 0; list < numLists; list++)
    {
        const int numRef = slice.numRefIdx[list];
        if (numRef <= 0)
            continue;
        const WeightParam (*wp)[3] = slice.weights[list];

        if (!denomWritten)
        {
            writeUvlc(wp[0][0].log2WeightDenom);    // luma_log2_weight_denom
            if (hasChroma)                          // delta_chroma_log2_weight_denom
                writeSvlc((int32_t)wp[0][1].log2WeightDenom - (int32_t)wp[0][0].log2WeightDenom);
            denomWritten = true;
        }

        for (int ref = 0; ref < numRef; ref++)
            writeFlag(wp[ref][0].present);          // luma_weight_lX_flag
        if (hasChroma)
            for (int ref = 0; ref < numRef; ref++)
                writeFlag(wp[ref][1].present);      // chroma_weight_lX_flag

        for (int ref = 0; ref < numRef; ref++)
        {
            if (wp[ref][0].present)
            {
                // Weights are sent relative to 1.0, which is 1 << log2WeightDenom. With
                // denominator 6, a weight of 70 is coded as 6.
                writeSvlc(wp[ref][0].weight - (1 << wp[ref][0].log2WeightDenom));
                writeSvlc(wp[ref][0].offset);
            }
            // One chroma flag covers both planes and is taken from plane 1. Once it is set, values
            // for planes 1 and 2 are both sent, whatever plane 2's own flag says.
            if (hasChroma && wp[ref][1].present)
                for (int plane = 1; plane < 3; plane++)
                {
                    const WeightParam& w = wp[ref][plane];
                    writeSvlc(w.weight - (1 << w.log2WeightDenom));
                    // A weight above maxCodableChromaWeight has no exact code;
                    // the nearest legal delta keeps the stream decodable.
                    int32_t delta = chromaOffsetDelta(w.weight, w.offset, w.log2WeightDenom);
                    if (delta < CHROMA_OFFSET_DELTA_MIN)
                        delta = CHROMA_OFFSET_DELTA_MIN;
                    else if (delta > CHROMA_OFFSET_DELTA_MAX)
                        delta = CHROMA_OFFSET_DELTA_MAX;
                    writeSvlc(delta);
                }
        }
    }
}

// Tells a decoder where each wavefront substream starts. substreamSizes must hold at least
// numEntryPoints sizes, none of them 0, because they are sent minus one. The count is written even
// when it is 0.
void Entropy::codeSliceHeaderWPPEntryPoints(const uint32_t* substreamSizes, uint32_t numEntryPoints,
                                            uint32_t maxOffset)
{
    uint32_t offsetLen = 1;
    // Picks the smallest length whose range exceeds maxOffset: 255 needs 8 bits and 256 needs 9.
    // The test against 32 comes first so that the shift never reaches the width of the type.
    // maxOffset must be no smaller than any value written below.
    while (offsetLen < 32 && (1u << offsetLen) <= maxOffset)
        offsetLen++;

    writeUvlc(numEntryPoints);
    if (numEntryPoints > 0)
    {
        writeUvlc(offsetLen - 1);
        for (uint32_t i = 0; i < numEntryPoints; i++)
            writeCode(substreamSizes[i] - 1, offsetLen);
    }
}

} // namespace zorv
