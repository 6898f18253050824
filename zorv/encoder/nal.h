// NAL unit serialisation: start code or length prefix, the two-byte header
// and emulation prevention, with all units of an access unit back to back in
// one buffer; and the concatenation of wavefront substreams behind a slice
// header with their escaped sizes for the entry points.
#ifndef ZORV_ENCODER_NAL_H
#define ZORV_ENCODER_NAL_H

#include "zorv/zorv.h"
#include "zorv/common/nalunittype.h"

#include <cstdint>

namespace zorv {

class Bitstream;

// Not copyable: the records point into auBuffer, which the list owns and
// frees. Units stay valid until the list is taken over by another.
class NALList
{
public:
    zorv_nal* nalUnits;     // nalCapacity records, the first numNal valid
    uint32_t  numNal;
    uint32_t  nalCapacity;

    uint8_t*  auBuffer;
    uint32_t  auOccupancy;
    uint32_t  auCapacity;

    uint8_t*  substreamBuffer;    // escaped substreams waiting for the next serialize
    uint32_t  substreamOccupancy;
    uint32_t  substreamCapacity;

    bool      annexB;             // start codes; false: 4-byte big-endian lengths

    // Set when a unit or a substream concatenation was lost to a failed
    // allocation (or a payload stream that never got a buffer). It travels
    // with the units through takeContents so that whoever hands the units
    // out can report the access unit as failed.
    bool      allocFailed;

    NALList();
    ~NALList();
    NALList(const NALList&) = delete;
    NALList& operator=(const NALList&) = delete;

    // Appends one unit of the byte-aligned payload, followed by any pending
    // substream bytes.
    void serialize(NalUnitType nalUnitType, const Bitstream& bs);

    // Escapes and concatenates count streams into the pending substream
    // bytes; writes the escaped size of each but the last to sizes and
    // returns the largest of them (0 for fewer than two streams or on
    // failure).
    uint32_t serializeSubstreams(uint32_t* sizes, uint32_t count, const Bitstream* streams);

    // Takes over other's units and buffer; other is left empty with a fresh
    // buffer of the same capacity (or none, with capacity 0, when that
    // allocation fails).
    void takeContents(NALList& other);

private:
    bool reserveRecord();
};

} // namespace zorv

#endif
