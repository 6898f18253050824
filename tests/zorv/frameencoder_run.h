// Pictures coded through the real frame encoders of a created Encoder,
// prepared as the per-picture step prepares them (encode data, slice set-up,
// reference lists from the decoded picture buffer), started and collected in
// encode order over the encoder's frame threads.
#ifndef TESTS_ZORV_FRAMEENCODER_RUN_H
#define TESTS_ZORV_FRAMEENCODER_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/streamcheck.h"
#include "zorv/zorv.h"

namespace zorv {
class Encoder;
class Frame;
}

namespace fetest {

// One collected access unit.
struct AccessUnit
{
    int poc = 0;
    std::vector<uint32_t> nalTypes;
    std::vector<std::vector<uint8_t>> nals;   // each unit's bytes as written
    uint64_t accessUnitBits = 0;              // as the frame encoder counted them
    bool allocFailed = false;
    streamcheck::Picture recon;
};

class FrameEncoderRun
{
public:
    zorv_param* param = nullptr;   // owned by the encoder once created
    zorv::Encoder* enc = nullptr;
    bool ready = false;
    std::string log;               // what create wrote to stderr
    std::vector<uint8_t> stream;   // parameter sets, then every access unit
    std::vector<AccessUnit> units; // in encode order

    // An encoder for width x height pictures with constant QP, no B-frames,
    // no lookahead decisions, the case's settings applied last.
    FrameEncoderRun(int width, int height, const std::function<void(zorv_param&)>& setup);
    ~FrameEncoderRun();

    // Codes the pictures in order: types[i] is the lowres slice type of
    // picture i (LOWRES_TYPE_IDR, _I or _P), which refers to the picture
    // before it. Each picture goes to the next frame encoder in turn, which
    // first hands back the picture it holds. Called once.
    bool encode(const std::vector<streamcheck::Picture>& pictures, const std::vector<int>& types);

    // Runs on each frame after its slice is prepared, before it is started.
    std::function<void(zorv::Frame&)> beforeStart;

    // The reconstructions in output order (= encode order here).
    std::vector<streamcheck::Picture> recons() const;

    std::string save(const std::string& name) const;

    FrameEncoderRun(const FrameEncoderRun&) = delete;
    FrameEncoderRun& operator=(const FrameEncoderRun&) = delete;

private:
    void collect(int feIndex);
    std::vector<zorv::Frame*> held;   // per frame encoder, the picture it codes
    bool failed = false;
};

// The NAL unit's payload after its start code (or length) and 2-byte header.
std::vector<uint8_t> payloadOf(const std::vector<uint8_t>& nal, bool annexB);

} // namespace fetest

#endif
