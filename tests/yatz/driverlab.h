// The macroblock lab with the analysis driver deciding: a context readied
// as encoder control would (pixel, predictor and intra-chroma slots, the
// cost tables, one frame thread), rate control's QP as a double the test
// sets, a settings row turned into parameters, and whole pictures decided
// by yatz_macroblock_analyse and encoded.
#ifndef TESTS_YATZ_DRIVERLAB_H
#define TESTS_YATZ_DRIVERLAB_H

#include "tests/yatz/mblab.h"

#include <functional>

namespace yatzlab {

const int kDriverLabWidth = 96, kDriverLabHeight = 64;

// What yatz_ratecontrol_mb_qp returns.
extern int g_mb_qp;

// A clip of the clips folder and where the lab crops it: the file of each
// build (an 8-bit clip without a 10-bit variant is scaled up in the 10-bit
// build), the origin of the crop and the clip frame the lab's source frame
// 0 is.
struct Clip
{
    const char* file8;
    const char* file10;
    int x0, y0;
    int firstFrame;
};
// The CIF dog, the 1280x720 pan and the 640x360 cartoon cut (frame 0 a few
// frames before its scene cut).
extern const Clip kDogClip, kPanClip, kCartoonClip;

struct Setting
{
    const char* name;
    int subme;
    uint32_t partitions;
    bool cabac;
    int trellis;
    bool psy;
    bool dct8x8;
    bool mixedRefs;
    int refs;
    int me;
    int qp; // in 8-bit units; 0 is lossless
    int csp = YATZ_CSP_I420;
    int direct = YATZ_DIRECT_PRED_SPATIAL;
    bool weightb = false;
    const Clip* clip = &kDogClip;
    // P pictures after the I picture.
    int pPictures = 3;
};

const uint32_t kAll = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8 | YATZ_ANALYSE_PSUB16x16 | YATZ_ANALYSE_PSUB8x8;
const uint32_t kNoSub = YATZ_ANALYSE_I4x4 | YATZ_ANALYSE_I8x8 | YATZ_ANALYSE_PSUB16x16;

// The lab's parameters for a settings row (8x8 intra only with the 8x8
// transform, as the parameter check leaves it).
yatz_param settingParam(const Setting& s);
// A QP in 8-bit units in the build's scale (0 stays lossless).
int buildQp(int qp);

class DriverLab
{
public:
    DriverLab(const yatz_param& p, int refs, const Clip& source = kDogClip);
    ~DriverLab();

    // Decides every macroblock with the driver (check runs after each
    // decision) and encodes it; the reconstruction.
    Picture picture(const SliceHeader& sh, const std::function<void(int, int)>& check = nullptr);
    // Clip frame n as the source, cropped to the parameters' size (the
    // rows of the coded picture below it keep what they hold).
    ::testing::AssertionResult loadSource(int n);
    // The IDR I slice at rate control's QP, and P picture n after it with up
    // to refs references.
    static SliceHeader intraSlice();
    static SliceHeader pSlice(int n, int refs = 1);
    // A non-reference B slice at POC poc with refs references per list.
    static SliceHeader bSlice(int n, int poc, int refs, int directSpatial);

    MacroblockLab lab;
    yatz_encoder& e;
    const Clip* clip;
    // Seconds spent inside the driver so far (for the benchmark).
    double analyseSeconds = 0;
    // When 0..255: the stack the driver is about to use is filled with
    // this byte before every macroblock, so that whatever the driver does
    // not set up holds a value of the test's choosing.
    int stackFill = -1;
    // Runs before the driver at every macroblock.
    std::function<void()> beforeAnalyse;

private:
    void sliceState();
};

} // namespace yatzlab

#endif
