// Supplemental enhancement information messages. Each class knows its
// payloadType and writes its payload; SEI::write adds the sei_message framing.
// The caller closes the RBSP (writeByteAlignment) and serialises one message
// per NAL unit: a prefix SEI unit, or a suffix unit for the picture hash.
#ifndef ZORV_ENCODER_SEI_H
#define ZORV_ENCODER_SEI_H

#include <cstdint>

#include "zorv/encoder/bitstream.h"

struct zorv_param;

namespace zorv {

struct SPS;

enum SEIPayloadType
{
    BUFFERING_PERIOD                 = 0,
    PICTURE_TIMING                   = 1,
    USER_DATA_REGISTERED_ITU_T_T35   = 4,
    USER_DATA_UNREGISTERED           = 5,
    ACTIVE_PARAMETER_SETS            = 129,
    DECODED_PICTURE_HASH             = 132,
    MASTERING_DISPLAY_INFO           = 137,
    CONTENT_LIGHT_LEVEL_INFO         = 144
};

class SEI : public SyntaxElementWriter
{
public:
    int32_t  payloadType;
    uint32_t payloadSize;   // caller-set size of types 4, 5, 132, 137 and 144

    explicit SEI(int32_t type) : payloadType(type), payloadSize(0) {}
    virtual ~SEI() {}

    // Writes one complete sei_message into bs. False, with nothing written,
    // when the message cannot exist: a buffering period without HRD
    // parameters in the VUI, a picture timing message with neither those nor
    // frame-field information, registered user data without bytes. The
    // caller then emits no unit.
    bool write(BitInterface& bs, const SPS& sps);

    void setSize(uint32_t size) { payloadSize = size; }

    // The payload, through bitTarget.
    virtual void writeSEI(const SPS& sps) = 0;

protected:
    // payload_bit_equal_to_one and zeros up to the byte boundary; counted
    // when the target only counts.
    void writeByteAlign();
};

class SEIBufferingPeriod : public SEI
{
public:
    uint32_t initialCpbRemovalDelay = 0;
    uint32_t initialCpbRemovalDelayOffset = 0;
    uint32_t auCpbRemovalDelayDelta = 1;

    SEIBufferingPeriod() : SEI(BUFFERING_PERIOD) {}
    void writeSEI(const SPS& sps) override;
};

class SEIPictureTiming : public SEI
{
public:
    int32_t  picStruct = 0;
    int32_t  sourceScanType = 0;
    bool     duplicateFlag = false;
    uint32_t auCpbRemovalDelay = 1;
    uint32_t picDpbOutputDelay = 0;

    SEIPictureTiming() : SEI(PICTURE_TIMING) {}
    void writeSEI(const SPS& sps) override;
};

// Registered user data, passed through as the caller gave it.
class SEICreativeIntentMeta : public SEI
{
public:
    const uint8_t* payloadData = nullptr;

    SEICreativeIntentMeta() : SEI(USER_DATA_REGISTERED_ITU_T_T35) {}
    void writeSEI(const SPS& sps) override;
};

class SEIuserDataUnregistered : public SEI
{
public:
    static const uint8_t m_uuid_iso_iec_11578[16];

    const uint8_t* userData = nullptr;   // payloadSize bytes after the UUID; none when null

    SEIuserDataUnregistered() : SEI(USER_DATA_UNREGISTERED) {}
    void writeSEI(const SPS& sps) override;
};

class SEIActiveParameterSets : public SEI
{
public:
    bool selfContainedCvsFlag = true;
    bool noParamSetUpdateFlag = true;

    SEIActiveParameterSets() : SEI(ACTIVE_PARAMETER_SETS) {}
    void writeSEI(const SPS& sps) override;
};

class SEIDecodedPictureHash : public SEI
{
public:
    enum Method
    {
        MD5,
        CRC,
        CHECKSUM
    };

    int32_t method = MD5;
    uint8_t digest[3][16] = {};   // per plane; CRC uses 2 bytes, checksum 4

    SEIDecodedPictureHash() : SEI(DECODED_PICTURE_HASH) {}
    void writeSEI(const SPS& sps) override;
};

class SEIMasteringDisplayColorVolume : public SEI
{
public:
    uint16_t displayPrimaryX[3] = {};
    uint16_t displayPrimaryY[3] = {};
    uint16_t whitePointX = 0;
    uint16_t whitePointY = 0;
    uint32_t maxDisplayMasteringLuminance = 0;
    uint32_t minDisplayMasteringLuminance = 0;

    SEIMasteringDisplayColorVolume() : SEI(MASTERING_DISPLAY_INFO) {}

    // Reads "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" (green, blue and red
    // become primaries 0, 1 and 2): decimal numbers, each within its field
    // (0..65535 for the primaries and the white point, 0..4294967295 for the
    // luminances). False, after a warning logged through param and with the
    // fields unchanged, when a value is missing, negative, too large or
    // followed by anything but the format's next text; no message is
    // written then.
    bool parse(const char* value, const zorv_param* param);

    void writeSEI(const SPS& sps) override;
};

class SEIContentLightLevel : public SEI
{
public:
    uint16_t maxContentLightLevel = 0;
    uint16_t maxPicAverageLightLevel = 0;

    SEIContentLightLevel() : SEI(CONTENT_LIGHT_LEVEL_INFO) {}
    void writeSEI(const SPS& sps) override;
};

} // namespace zorv

#endif
