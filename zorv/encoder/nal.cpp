#include "zorv/encoder/nal.h"

#include "zorv/encoder/bitstream.h"
#include "zorv/common/common.h"

#include <cstring>
#include <utility>

namespace zorv {

namespace {

const uint32_t INITIAL_NAL_RECORDS = 16;

// Copies n bytes to out from position pos on, inserting an
// emulation_prevention_three_byte wherever two zero bytes already written
// would be followed by 00, 01, 02 or 03. The test looks at the output, so an
// inserted 03 ends the zero run. Returns the new position.
inline uint32_t writeEscaped(uint8_t* out, uint32_t pos, const uint8_t* src, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
    {
        uint8_t b = src[i];
        if (b <= 3 && pos >= 2 && !out[pos - 1] && !out[pos - 2])
            out[pos++] = 0x03;
        out[pos++] = b;
    }
    return pos;
}

// The most n payload bytes can become: an escape before every second byte
// after the first two zeros.
inline uint64_t maxEscapedSize(uint64_t n)
{
    return n ? n + (n - 1) / 2 : 0;
}

} // namespace

NALList::NALList()
    : nalUnits(nullptr)
    , numNal(0)
    , nalCapacity(0)
    , auBuffer(nullptr)
    , auOccupancy(0)
    , auCapacity(0)
    , substreamBuffer(nullptr)
    , substreamOccupancy(0)
    , substreamCapacity(0)
    , annexB(true)
    , allocFailed(false)
{
}

NALList::~NALList()
{
    zorv_free(nalUnits);
    zorv_free(auBuffer);
    zorv_free(substreamBuffer);
}

bool NALList::reserveRecord()
{
    if (numNal < nalCapacity)
        return true;

    uint32_t grownCapacity = nalCapacity ? nalCapacity * 2 : INITIAL_NAL_RECORDS;
    uint64_t bytes = (uint64_t)grownCapacity * sizeof(zorv_nal);
    zorv_nal* grown = bytes <= UINT32_MAX ? (zorv_nal*)zorv_malloc((uint32_t)bytes) : nullptr;
    if (!grown)
    {
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "Unable to realloc NAL unit list\n");
        allocFailed = true;
        return false;
    }
    if (numNal)
        memcpy(grown, nalUnits, numNal * sizeof(zorv_nal));
    zorv_free(nalUnits);
    nalUnits = grown;
    nalCapacity = grownCapacity;
    return true;
}

void NALList::serialize(NalUnitType nalUnitType, const Bitstream& bs)
{
    if (!bs.buffer)
    {
        allocFailed = true;
        return;
    }
    // A payload that lost bytes still goes out, but the access unit is bad.
    if (bs.allocFailed)
        allocFailed = true;

    if (!reserveRecord())
        return;

    uint32_t payloadSize = bs.byteCount;

    // Start code or length (4), header (2), the escaped payload, the pending
    // substreams and a possible trailing 03.
    uint64_t needed = (uint64_t)auOccupancy + 6 + maxEscapedSize(payloadSize) + substreamOccupancy + 1;
    if (auCapacity < needed)
    {
        uint8_t* grown = needed <= UINT32_MAX ? (uint8_t*)zorv_malloc((uint32_t)needed) : nullptr;
        if (!grown)
        {
            general_log(nullptr, "zorv", ZORV_LOG_ERROR, "Unable to realloc access unit buffer\n");
            allocFailed = true;
            return;
        }
        if (auOccupancy)
            memcpy(grown, auBuffer, auOccupancy);
        for (uint32_t i = 0; i < numNal; i++)
            nalUnits[i].payload = grown + (nalUnits[i].payload - auBuffer);
        zorv_free(auBuffer);
        auBuffer = grown;
        auCapacity = (uint32_t)needed;
    }

    uint8_t* out = auBuffer + auOccupancy;
    uint32_t bytes = 0;

    if (annexB)
    {
        // The first unit of an access unit and the parameter sets carry the
        // zero_byte of the long start code.
        if (!numNal || nalUnitType == NAL_UNIT_VPS || nalUnitType == NAL_UNIT_SPS || nalUnitType == NAL_UNIT_PPS)
            out[bytes++] = 0x00;
        out[bytes++] = 0x00;
        out[bytes++] = 0x00;
        out[bytes++] = 0x01;
    }
    else
        bytes = 4;

    // forbidden_zero_bit 0, nuh_layer_id 0; TSA_N units sit in temporal
    // sub-layer 1. The non-zero second byte keeps the escape test from
    // firing on the first two payload bytes.
    out[bytes++] = (uint8_t)(nalUnitType << 1);
    out[bytes++] = nalUnitType == NAL_UNIT_CODED_SLICE_TSA_N ? 0x02 : 0x01;

    bytes = writeEscaped(out, bytes, bs.buffer, payloadSize);

    if (substreamOccupancy)
    {
        memcpy(out + bytes, substreamBuffer, substreamOccupancy);
        bytes += substreamOccupancy;
        substreamOccupancy = 0;
    }

    // A unit may not end in a zero byte.
    if (!out[bytes - 1])
        out[bytes++] = 0x03;

    if (!annexB)
    {
        uint32_t dataSize = bytes - 4;
        out[0] = (uint8_t)(dataSize >> 24);
        out[1] = (uint8_t)(dataSize >> 16);
        out[2] = (uint8_t)(dataSize >> 8);
        out[3] = (uint8_t)dataSize;
    }

    nalUnits[numNal].type = nalUnitType;
    nalUnits[numNal].size = bytes;
    nalUnits[numNal].payload = out;
    numNal++;
    auOccupancy += bytes;
}

uint32_t NALList::serializeSubstreams(uint32_t* sizes, uint32_t count, const Bitstream* streams)
{
    if (!count)
    {
        substreamOccupancy = 0;
        return 0;
    }

    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++)
        if (streams[i].buffer)
            total += streams[i].byteCount;

    uint64_t needed = maxEscapedSize(total);
    if (substreamCapacity < needed)
    {
        // Nothing pending is kept: the previous concatenation was consumed or
        // is being replaced.
        uint8_t* grown = needed <= UINT32_MAX ? (uint8_t*)zorv_malloc((uint32_t)needed) : nullptr;
        if (!grown)
        {
            general_log(nullptr, "zorv", ZORV_LOG_ERROR, "Unable to realloc WPP substream concatenation buffer\n");
            allocFailed = true;
            return 0;
        }
        zorv_free(substreamBuffer);
        substreamBuffer = grown;
        substreamCapacity = (uint32_t)needed;
    }

    uint32_t pos = 0;
    uint32_t maxStreamSize = 0;
    for (uint32_t i = 0; i < count; i++)
    {
        uint32_t begin = pos;
        if (streams[i].buffer)
        {
            if (streams[i].allocFailed)
                allocFailed = true;
            pos = writeEscaped(substreamBuffer, pos, streams[i].buffer, streams[i].byteCount);
        }
        else
            allocFailed = true;

        // Entry points name the starts of streams 1 .. count - 1 only.
        if (i + 1 < count)
        {
            sizes[i] = pos - begin;
            if (sizes[i] > maxStreamSize)
                maxStreamSize = sizes[i];
        }
    }

    substreamOccupancy = pos;
    return maxStreamSize;
}

void NALList::takeContents(NALList& other)
{
    zorv_free(auBuffer);
    auBuffer = other.auBuffer;
    auCapacity = other.auCapacity;
    auOccupancy = other.auOccupancy;
    numNal = other.numNal;
    std::swap(nalUnits, other.nalUnits);
    std::swap(nalCapacity, other.nalCapacity);
    allocFailed = other.allocFailed;

    other.numNal = 0;
    other.auOccupancy = 0;
    other.allocFailed = false;
    other.auBuffer = other.auCapacity ? (uint8_t*)zorv_malloc(other.auCapacity) : nullptr;
    // Without a buffer the capacity must not claim one, or the next serialize
    // would write through a null pointer.
    if (!other.auBuffer)
        other.auCapacity = 0;
}

} // namespace zorv
