#include "zorv/encoder/sei.h"

#include <cstdio>

#include "zorv/common/common.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/entropy.h"

namespace zorv {

// The encoder's own identifier, the same in every message and every run.
const uint8_t SEIuserDataUnregistered::m_uuid_iso_iec_11578[16] = {
    0x5A, 0x4F, 0x52, 0x56, 0x2D, 0x48, 0x45, 0x56,
    0x43, 0xB1, 0x6E, 0x3C, 0x92, 0x07, 0xD4, 0x58
};

bool SEI::write(BitInterface& bs, const SPS& sps)
{
    // A buffering period needs the HRD parameters of the VUI; a picture
    // timing message needs them or the frame-field information, and without
    // either the stream may carry none at all.
    if (payloadType == BUFFERING_PERIOD && !vuiHrdAnnounced(sps))
        return false;
    if (payloadType == PICTURE_TIMING && !vuiHrdAnnounced(sps) && !sps.vui.frameFieldInfoPresentFlag)
        return false;

    // The size must count exactly the bytes the payload writer emits.
    uint32_t size = payloadSize;
    if (payloadType == USER_DATA_REGISTERED_ITU_T_T35)
    {
        // Registered user data starts with its country code: an empty
        // payload cannot be a message.
        const SEICreativeIntentMeta* registered = dynamic_cast<const SEICreativeIntentMeta*>(this);
        if (!registered || !registered->payloadData || !size)
            return false;
    }
    else if (payloadType == USER_DATA_UNREGISTERED)
    {
        const SEIuserDataUnregistered* unregistered = dynamic_cast<const SEIuserDataUnregistered*>(this);
        if (!unregistered || !unregistered->userData)
            size = 0;   // the UUID alone
    }
    bool measured = payloadType == BUFFERING_PERIOD || payloadType == PICTURE_TIMING ||
                    payloadType == ACTIVE_PARAMETER_SETS;
    if (measured)
    {
        BitCounter counter;
        bitTarget = &counter;
        writeSEI(sps);
        size = counter.getNumberOfWrittenBits() / 8;
    }
    bitTarget = &bs;

    writeCode((uint32_t)payloadType, 8);

    bool extended = measured || payloadType == USER_DATA_REGISTERED_ITU_T_T35 ||
                    payloadType == USER_DATA_UNREGISTERED;
    if (extended)
    {
        if (payloadType == USER_DATA_UNREGISTERED)
            size += 16;
        for (; size > 254; size -= 255)
            writeCode(0xFF, 8);
    }
    writeCode(size, 8);

    writeSEI(sps);
    return true;
}

void SEI::writeByteAlign()
{
    if (bitTarget->getNumberOfWrittenBits() % 8)
    {
        writeFlag(true);
        while (bitTarget->getNumberOfWrittenBits() % 8)
            writeFlag(false);
    }
}

void SEIBufferingPeriod::writeSEI(const SPS& sps)
{
    const HRDInfo& hrd = sps.vui.hrdParameters;

    writeUvlc(0);                               // bp_seq_parameter_set_id
    writeFlag(false);                           // irap_cpb_params_present_flag
    writeFlag(false);                           // concatenation_flag
    writeCode(auCpbRemovalDelayDelta - 1, hrd.cpbRemovalDelayLength);
    writeCode(initialCpbRemovalDelay, hrd.initialCpbRemovalDelayLength);
    writeCode(initialCpbRemovalDelayOffset, hrd.initialCpbRemovalDelayLength);
    writeByteAlign();
}

void SEIPictureTiming::writeSEI(const SPS& sps)
{
    const VUI& vui = sps.vui;

    if (vui.frameFieldInfoPresentFlag)
    {
        writeCode((uint32_t)picStruct, 4);
        writeCode((uint32_t)sourceScanType, 2);
        writeFlag(duplicateFlag);
    }
    if (vuiHrdAnnounced(sps))
    {
        writeCode(auCpbRemovalDelay - 1, vui.hrdParameters.cpbRemovalDelayLength);
        writeCode(picDpbOutputDelay, vui.hrdParameters.dpbOutputDelayLength);
    }
    writeByteAlign();
}

void SEICreativeIntentMeta::writeSEI(const SPS&)
{
    if (!payloadData)
        return;
    for (uint32_t i = 0; i < payloadSize; i++)
        writeCode(payloadData[i], 8);
}

void SEIuserDataUnregistered::writeSEI(const SPS&)
{
    for (int i = 0; i < 16; i++)
        writeCode(m_uuid_iso_iec_11578[i], 8);
    if (!userData)
        return;
    for (uint32_t i = 0; i < payloadSize; i++)
        writeCode(userData[i], 8);
}

void SEIActiveParameterSets::writeSEI(const SPS&)
{
    writeCode(0, 4);                            // active_video_parameter_set_id
    writeFlag(selfContainedCvsFlag);
    writeFlag(noParamSetUpdateFlag);
    writeUvlc(0);                               // num_sps_ids_minus1
    writeUvlc(0);                               // active_seq_parameter_set_id
    writeByteAlign();
}

void SEIDecodedPictureHash::writeSEI(const SPS& sps)
{
    writeCode((uint32_t)method, 8);             // hash_type
    int planes = sps.chromaFormatIdc == 0 ? 1 : 3;
    for (int p = 0; p < planes; p++)
    {
        const uint8_t* d = digest[p];
        if (method == MD5)
            for (int i = 0; i < 16; i++)
                writeCode(d[i], 8);
        else if (method == CRC)
            writeCode(((uint32_t)d[0] << 8) | d[1], 16);
        else if (method == CHECKSUM)
            writeCode(((uint32_t)d[0] << 24) | ((uint32_t)d[1] << 16) | ((uint32_t)d[2] << 8) | d[3], 32);
    }
}

bool SEIMasteringDisplayColorVolume::parse(const char* value, const zorv_param* param)
{
    if (value && sscanf(value, "G(%hu,%hu)B(%hu,%hu)R(%hu,%hu)WP(%hu,%hu)L(%u,%u)",
                        &displayPrimaryX[0], &displayPrimaryY[0], &displayPrimaryX[1], &displayPrimaryY[1],
                        &displayPrimaryX[2], &displayPrimaryY[2], &whitePointX, &whitePointY,
                        &maxDisplayMasteringLuminance, &minDisplayMasteringLuminance) == 10)
        return true;
    general_log(param, "zorv", ZORV_LOG_WARNING, "unable to parse mastering display color volume info\n");
    return false;
}

void SEIMasteringDisplayColorVolume::writeSEI(const SPS&)
{
    for (int c = 0; c < 3; c++)
    {
        writeCode(displayPrimaryX[c], 16);
        writeCode(displayPrimaryY[c], 16);
    }
    writeCode(whitePointX, 16);
    writeCode(whitePointY, 16);
    writeCode(maxDisplayMasteringLuminance, 32);
    writeCode(minDisplayMasteringLuminance, 32);
}

void SEIContentLightLevel::writeSEI(const SPS&)
{
    writeCode(maxContentLightLevel, 16);
    writeCode(maxPicAverageLightLevel, 16);
}

} // namespace zorv
