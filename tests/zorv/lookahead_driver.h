// Stands in for the encoder around the lookahead: the configuration rules the
// lookahead relies on, Frames built from Y4M clips or synthetic sequences and
// recycled as the encoder recycles them, a pool with the lookahead registered
// as provider, and a record of what every decided picture carries.
#ifndef TESTS_ZORV_LOOKAHEAD_DRIVER_H
#define TESTS_ZORV_LOOKAHEAD_DRIVER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorv/common/frame.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/threadpool.h"
#include "zorv/encoder/slicetype.h"
#include "zorv/zorv.h"

namespace latest {

// Defaults for a w x h 4:2:0 source with the derived CTU fields (CTU 64).
zorv_param lookaheadParam(int w, int h, int csp = 1);

// The encoder's configuration rules the lookahead depends on: keyint -1 to
// the largest int, scenecut-bias as a fraction, bframe-bias clamped, aq-mode
// 1 at strength 0 under cutree, cutree off without a lookahead, qg-size 8
// only with AQ.
void configureForLookahead(zorv_param& p);

// Fills picture `index` of a sequence into a frame's input picture.
class PictureSource
{
public:
    virtual ~PictureSource() {}
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int count() const = 0;
    // Writes the picture's visible samples (luma and chroma of pic's colour
    // space) at pic's plane origins; false when it cannot.
    virtual bool fill(int index, zorv::PicYuv& pic) = 0;
};

enum SyntheticKind { SYN_FLAT, SYN_TEXTURE, SYN_PAN, SYN_FADE, SYN_CUT, SYN_FLASH, SYN_FLASH2, SYN_PATCH };

// flat: one value; texture: the same detailed picture every time; pan: the
// texture moving by (dx, 0) full samples per picture; fade: the texture
// darkening; cut: a second, finely detailed texture from the middle on;
// flash: one bright picture in the middle; flash2: two bright pictures in
// the middle; patch: the still texture under a quarter-size patch of the
// second texture moving by dx along the upper half.
std::unique_ptr<PictureSource> syntheticSource(SyntheticKind kind, int w, int h, int count, int dx = 8,
                                               int flatValue = 128);

// A clip of SUITE_CLIPS_DIR, at most maxFrames pictures; null after a
// failed assertion when the clip cannot be read.
std::unique_ptr<PictureSource> clipSource(const std::string& name, int maxFrames);

struct OutputRecord
{
    int     poc;
    int     sliceType;
    int64_t pts;
    int64_t reorderedPts;
    bool    keyframe;
    bool    lastMiniGopB;
    bool    scenecut;
    double  costRatio;
    int     bframesBefore;
    std::vector<int64_t> costs;   // costEst and costEstAq, every entry
};

class LookaheadDriver
{
public:
    // workers 0: no pool. The lookahead is created (its failure asserted).
    LookaheadDriver(const zorv_param& param, int workers);
    ~LookaheadDriver();

    zorv_param   param;
    zorv::ThreadPool* pool;
    zorv::Lookahead*  lookahead;
    bool         created;

    // A Frame for a new input picture: a recycled one (with the encoder's
    // reset) or a new one.
    zorv::Frame* newFrame();
    // Gives a Frame back once the encoder would be done with it.
    void recycle(zorv::Frame* frame);

    // Adds `count` pictures of src (forced types by index, default auto),
    // takes one decided picture per call, flushes and drains. onOutput runs
    // on each decided Frame before it is recorded.
    std::vector<OutputRecord> run(PictureSource& src, int count, const std::vector<int>& forced = {},
                                  const std::function<void(zorv::Frame&)>& onOutput = nullptr);

    // Number of getDecidedPicture calls that returned null during run.
    int nullOutputs;

    // Builds a Frame holding picture index of src (prepared for the
    // lookahead, not added).
    zorv::Frame* makePicture(PictureSource& src, int index);

private:
    std::vector<zorv::Frame*> freeList;
    std::deque<zorv::Frame*>  held;   // decided frames still visible to later decisions
    void record(zorv::Frame& f, std::vector<OutputRecord>& out);
};

// Pictures of a source prepared as the pre-analysis prepares them, in a
// window whose position k holds picture k.
struct PreparedWindow
{
    LookaheadDriver driver;
    std::vector<zorv::Frame*> frames;
    zorv::Lowres* window[zorv::LOOKAHEAD_WINDOW] = {};

    PreparedWindow(const zorv_param& p, PictureSource& src, int count, int workers = 0);
    ~PreparedWindow();
    void addPicture(PictureSource& src, int k);
    zorv::LookaheadTLD& tld() { return driver.lookahead->decidingTld(); }
    zorv::Lowres& at(int k) { return *window[k]; }
    int W() const { return driver.lookahead->widthInBlocks; }
    int H() const { return driver.lookahead->heightInBlocks; }
};

// Every decided picture of one run, checked for the properties every run
// must have: each input out once, output k carrying input k's time stamp, no
// B before its anchor, no run of B pictures above bframes.
void expectDecisionProperties(const std::vector<OutputRecord>& out, int count, int bframes);

// Time stamp the driver gives input picture k.
inline int64_t inputPts(int k) { return 1000 + 7 * (int64_t)k; }

} // namespace latest

#endif
