#include "zorv/encoder/sei.h"

#include <cstdio>
#include <cstring>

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

namespace {

// One number of the mastering-display text: the text that must come before
// it and the largest value its field holds.
struct DisplayComponent
{
    const char* before;
    uint32_t    largest;
};

const DisplayComponent displayComponents[10] = {
    { "G(", UINT16_MAX },  { ",", UINT16_MAX },   // green x, y
    { ")B(", UINT16_MAX }, { ",", UINT16_MAX },   // blue
    { ")R(", UINT16_MAX }, { ",", UINT16_MAX },   // red
    { ")WP(", UINT16_MAX }, { ",", UINT16_MAX },  // white point
    { ")L(", UINT32_MAX }, { ",", UINT32_MAX },   // luminance max, min
};

bool startsWith(const char*& s, const char* prefix)
{
    size_t n = strlen(prefix);
    if (strncmp(s, prefix, n))
        return false;
    s += n;
    return true;
}

// Reads the ten numbers of the text into v. A number is decimal digits after
// optional blanks and an optional plus sign, within its field, and the
// format's next text must follow it at once (what follows the closing
// parenthesis is not read). A value is accumulated past its field's largest
// only far enough to know it does not fit, so nothing wraps into a different
// number.
bool readDisplayNumbers(const char* s, uint32_t v[10])
{
    if (!s)
        return false;
    for (int i = 0; i < 10; i++)
    {
        const DisplayComponent& c = displayComponents[i];
        if (!startsWith(s, c.before))
            return false;
        while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
            s++;
        bool negative = *s == '-';
        if (*s == '-' || *s == '+')
            s++;
        if (*s < '0' || *s > '9')
            return false;
        uint64_t n = 0;
        for (; *s >= '0' && *s <= '9'; s++)
            if (n <= c.largest)
                n = n * 10 + (uint64_t)(*s - '0');
        if (negative || n > c.largest)
            return false;
        v[i] = (uint32_t)n;
    }
    return *s == ')';
}

} // namespace

bool SEIMasteringDisplayColorVolume::parse(const char* value, const zorv_param* param)
{
    // The fields change only once all ten numbers fit.
    uint32_t v[10];
    if (!readDisplayNumbers(value, v))
    {
        general_log(param, "zorv", ZORV_LOG_WARNING, "unable to parse mastering display color volume info\n");
        return false;
    }

    for (int c = 0; c < 3; c++)
    {
        displayPrimaryX[c] = (uint16_t)v[2 * c];
        displayPrimaryY[c] = (uint16_t)v[2 * c + 1];
    }
    whitePointX = (uint16_t)v[6];
    whitePointY = (uint16_t)v[7];
    maxDisplayMasteringLuminance = v[8];
    minDisplayMasteringLuminance = v[9];
    return true;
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
