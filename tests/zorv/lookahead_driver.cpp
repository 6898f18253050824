/*
 * Feeds pictures to a Lookahead and records what it decides, so tests can run it without an
 * encoder. A PictureSource, computed or read from a clip, fills a Frame in makePicture; run adds
 * it, takes decided Frames back, copies their results into records and recycles them. The driver
 * owns the Frames it gets back, the thread pool and the parameters, to which the lookahead keeps a
 * pointer. PreparedWindow bypasses the queue and runs the per-picture analysis itself, for tests
 * that need the estimates alone. The property check at the end works purely on the records.
 */
#include "tests/zorv/lookahead_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

#include "tests/zorv/picture_testutil.h"
#include "zorv/common/common.h"
#include "zorv/common/primitives.h"
#include "zorv/input/input.h"

using namespace zorv;

namespace latest {

zorv_param lookaheadParam(int w, int h, int csp)
{
    zorv_param p = zorv_test::makeParam(w, h, csp, 64, 8);
    p.rc = 2;   // an average bitrate, so the decision computes rate-control costs
    p.bitrate = 1000;
    p.lookaheadSlices = 0;
    p.lookaheadThreads = 0;   // the driver owns its pool
    p.fpsNum = 25;
    p.fpsDenom = 1;
    return p;
}

// Apply this once per parameter set: the bias is scaled in place, so a second call would turn 5
// into 0.05 and then into 0.0005.
void configureForLookahead(zorv_param& p)
{
    if (p.keyint < 0)
        p.keyint = INT_MAX;
    p.scenecutBias *= 0.01;
    p.bframeBias = std::max(-90, std::min(100, p.bframeBias));
    // The order matters: AQ is switched on for the CU-tree before the tree may be dropped for want
    // of a lookahead. AQ then stays on at strength 0, and the last rule lets a quantisation group
    // size of 8 stand.
    if (p.cutree && !p.aqMode)
    {
        p.aqMode = 1;
        p.aqStrength = 0.0;
    }
    if (!p.rcLookahead && p.cutree && !p.statsRead)
        p.cutree = 0;
    if (p.qgSize == 8 && !p.aqMode && !p.aqMotion)
        p.qgSize = p.ctu;
}

namespace {

enum { TEX_W = 2048, TEX_H = 1088 };

// The formula stays within 120 - 80 = 40 and 120 + 80 = 200, so the clamp does not alter a value.
std::vector<uint8_t>* tabulateTexture(double a, double b)
{
    auto* t = new std::vector<uint8_t>((size_t)TEX_W * TEX_H);
    for (int j = 0; j < TEX_H; j++)
        for (int i = 0; i < TEX_W; i++)
            (*t)[(size_t)j * TEX_W + i] =
                (uint8_t)std::max(0, std::min(255, (int)lround(120 + 50 * sin(i / a) * cos(j / b) + 30 * sin((i + 2 * j) / 23.0))));
    return t;
}

// Two smooth textures, tabulated once (repeating beyond 2048 x 1088).
int texture(int x, int y, int variant)
{
    // Both tables are built on the first call and kept until the process ends; C++ makes this
    // initialisation thread-safe.
    static const std::vector<uint8_t>* tables[2] = { tabulateTexture(9.0, 11.0), tabulateTexture(13.0, 7.0) };
    // Coordinates must not be negative, because % keeps the sign and would index before the table.
    // Column 2050 wraps to column 2.
    return (*tables[variant])[(size_t)(y % TEX_H) * TEX_W + (x % TEX_W)];
}

// A sample is a pure function of picture index and position, so pictures can be filled in any
// order and repeated runs get identical input.
class SyntheticSource : public PictureSource
{
public:
    SyntheticSource(SyntheticKind k, int w, int h, int n, int dx, int flat)
        : kind_(k), w_(w), h_(h), n_(n), dx_(dx), flat_(flat)
    {}
    int width() const override { return w_; }
    int height() const override { return h_; }
    int count() const override { return n_; }

    int sample(int index, int x, int y) const
    {
        switch (kind_)
        {
        case SYN_FLAT: return flat_;
        case SYN_TEXTURE: return texture(x, y, 0);
        // Reading further right as the index grows shifts the content left: with dx 8, picture 3
        // shows at x = 0 what picture 0 had at x = 24.
        case SYN_PAN: return texture(x + index * dx_, y, 0);
        // Adds 20 per picture: a sample of 200 becomes 240 in picture 2 and stays at 255 from
        // picture 3 on.
        case SYN_FADE: return std::min(255, texture(x, y, 0) + 20 * index);
        case SYN_CUT:
            // The second scene adds fine detail nothing in the first predicts.
            return index < n_ / 2 ? texture(x, y, 0)
                                  : std::min(255, texture(x, y, 1) / 2 + (int)((x * 7u + y * 13u) ^ (x * y * 3u)) % 128);
        case SYN_FLASH: return std::min(255, texture(x, y, 0) + (index == n_ / 2 ? 90 : 0));
        case SYN_PATCH:
        {
            // The patch start wraps before the patch could leave the picture: at width 64 and dx 8
            // it is 16 wide, starts at 40 in picture 5 and is back at 0 in picture 6. The maximum
            // keeps the divisor from being zero.
            const int px = (index * dx_) % std::max(1, w_ - w_ / 4), py = h_ / 8;
            const bool inside = x >= px && x < px + w_ / 4 && y >= py && y < py + h_ / 4;
            // Texture coordinates are taken relative to the patch corner, so its content travels
            // with it and its motion is a pure translation.
            return inside ? texture(x - px + 300, y - py + 200, 1) : texture(x, y, 0);
        }
        case SYN_FLASH2: return std::min(255, texture(x, y, 0) + (index == n_ / 2 || index == n_ / 2 + 1 ? 90 : 0));
        }
        return 0;
    }

    bool fill(int index, PicYuv& pic) override
    {
        for (int y = 0; y < (int)pic.height; y++)
            for (int x = 0; x < (int)pic.width; x++)
                pic.planeOrigin[0][y * pic.stride + x] = (pixel)sample(index, x, y);
        if (pic.csp == Chroma400)
            return true;
        const int cw = (int)pic.width >> pic.chromaShiftH, ch = (int)pic.height >> pic.chromaShiftV;
        // Chroma is derived from the luma value at the matching position, differently per plane: a
        // sample of 120 gives (120 + 128) / 2 = 124 in the first and (120 + 256) / 3 = 125 in the
        // second. Flat pictures keep their value in all planes.
        for (int c = 1; c < 3; c++)
            for (int y = 0; y < ch; y++)
                for (int x = 0; x < cw; x++)
                    pic.planeOrigin[c][y * pic.strideC + x] =
                        (pixel)(kind_ == SYN_FLAT ? flat_ : (sample(index, x << pic.chromaShiftH, y << pic.chromaShiftV) + 128 * c) / (c + 1));
        return true;
    }

private:
    SyntheticKind kind_;
    int w_, h_, n_, dx_, flat_;
};

// Owns the reader and releases it on destruction. Reading only goes forwards, so fill must be
// called with strictly increasing indices.
class ClipSource : public PictureSource
{
public:
    ClipSource(InputFile* in, int w, int h, int n) : in_(in), w_(w), h_(h), n_(n), next_(0) {}
    ~ClipSource() override { in_->release(); }
    int width() const override { return w_; }
    int height() const override { return h_; }
    int count() const override { return n_; }
    bool fill(int index, PicYuv& pic) override
    {
        zorv_picture p;
        memset(&p, 0, sizeof(p));
        // Reads and drops pictures up to the requested one: after index 0, a call for 3 reads 1, 2
        // and 3 and keeps the last. If the clip ends first, fill reports failure.
        while (next_ <= index)
        {
            if (!in_->readPicture(p))
                return false;
            next_++;
        }
        pic.copyFromPicture(p, *pic.param, 0, 0);
        return true;
    }

private:
    InputFile* in_;
    int w_, h_, n_, next_;
};

} // namespace

std::unique_ptr<PictureSource> syntheticSource(SyntheticKind kind, int w, int h, int count, int dx, int flatValue)
{
    return std::unique_ptr<PictureSource>(new SyntheticSource(kind, w, h, count, dx, flatValue));
}

std::unique_ptr<PictureSource> clipSource(const std::string& name, int maxFrames)
{
    const std::string path = std::string(SUITE_CLIPS_DIR) + "/" + name;
    // Probing the path first lets a missing clip be reported apart from one that exists but cannot
    // be read.
    FILE* probe = fopen(path.c_str(), "rb");
    if (!probe)
    {
        ADD_FAILURE() << "clip " << path << " is missing: run scripts/setup.sh to write the test clips";
        return nullptr;
    }
    fclose(probe);
    InputFileInfo info;
    memset(&info, 0, sizeof(info));
    info.filename = path.c_str();
    info.csp = ZORV_CSP_I420;
    info.depth = 8;
    InputFile* in = InputFile::open(info, false);
    // The reader is started only if opening succeeded. Either failure releases the file here,
    // since no ClipSource takes ownership of it.
    if (in->isFail() || !in->startReader())
    {
        ADD_FAILURE() << "clip " << path << " cannot be read";
        in->release();
        return nullptr;
    }
    // A frame count of zero or less is taken as unknown and the caller's limit stands; if the clip
    // is shorter, fill then fails at its end.
    const int n = info.frameCount > 0 ? std::min(info.frameCount, maxFrames) : maxFrames;
    return std::unique_ptr<PictureSource>(new ClipSource(in, info.width, info.height, n));
}

LookaheadDriver::LookaheadDriver(const zorv_param& p, int workers)
    : param(p), pool(nullptr), lookahead(nullptr), created(false), nullOutputs(0)
{
    zorv_setup_primitives(&param);
    if (workers)
    {
        pool = new ThreadPool;
        EXPECT_TRUE(pool->create(workers, 1, 0));
    }
    // Gets the address of the member copy, so a test can change settings in mid-run through the
    // driver's param.
    lookahead = new Lookahead(&param, pool);
    if (pool)
    {
        // The lookahead is registered as a provider and created before the pool starts, so no
        // worker can meet one that is half set up.
        lookahead->providerIndex = pool->providerCount;
        pool->providers[pool->providerCount++] = lookahead;
        lookahead->numPools = 1;
    }
    created = lookahead->create();
    // GoogleTest's fatal assertions cannot be used in a constructor, so failure is also kept in a
    // flag that callers can assert on.
    EXPECT_TRUE(created);
    if (pool)
    {
        EXPECT_TRUE(pool->start());
    }
}

LookaheadDriver::~LookaheadDriver()
{
    // Jobs and workers are stopped before the lookahead is destroyed, and the Frames go last, so
    // no running job can touch freed memory.
    lookahead->stopJobs();
    if (pool)
        pool->stopWorkers();
    lookahead->destroy();
    delete lookahead;
    delete pool;
    for (Frame* f : held)
        freeList.push_back(f);
    for (Frame* f : freeList)
    {
        f->destroy();
        delete f;
    }
}

Frame* LookaheadDriver::newFrame()
{
    Frame* f;
    if (!freeList.empty())
    {
        f = freeList.back();
        freeList.pop_back();
    }
    else
    {
        f = new Frame;
        if (!f->create(&param, nullptr))
        {
            ADD_FAILURE() << "Frame::create failed";
            f->destroy();
            delete f;
            return nullptr;
        }
    }
    // A recycled Frame still carries the marks of its previous picture; these resets make it count
    // as not yet analysed.
    f->lowresInit = false;
    f->lowres.isScenecut = false;
    f->lowres.satdCost = -1;
    return f;
}

void LookaheadDriver::recycle(Frame* f)
{
    // The last anchor handed out stays the next decision's past reference,
    // and a keyframe re-analysis may still read its mini-GOP: keep the most
    // recent decided frames out of reuse.
    held.push_back(f);
    // With 3 B pictures this keeps 2 * 5 + 2 = 12 Frames. The oldest leaves first, once a
    // thirteenth arrives.
    const size_t keep = 2 * ((size_t)param.bframes + 2) + 2;
    while (held.size() > keep)
    {
        freeList.push_back(held.front());
        held.pop_front();
    }
}

Frame* LookaheadDriver::makePicture(PictureSource& src, int index)
{
    Frame* f = newFrame();
    if (!f)
        return nullptr;
    PicYuv& pic = *f->fencPic;
    EXPECT_TRUE(src.fill(index, pic)) << "picture " << index;
    const int planes = pic.csp == Chroma400 ? 1 : 3;
    for (int c = 0; c < planes; c++)
    {
        const int w = c ? (int)pic.width >> pic.chromaShiftH : (int)pic.width;
        const int h = c ? (int)pic.height >> pic.chromaShiftV : (int)pic.height;
        // The source writes only visible samples, so without this step the margins of a recycled
        // Frame would still show its earlier picture.
        extendPicBorder(pic.planeOrigin[c], c ? pic.strideC : pic.stride, w, h,
                        c ? (int)pic.chromaMarginX : (int)pic.lumaMarginX,
                        c ? (int)pic.chromaMarginY : (int)pic.lumaMarginY);
    }
    f->poc = index;
    f->pts = inputPts(index);
    return f;
}

// Copies everything out, because the Frame will be reused for another picture.
void LookaheadDriver::record(Frame& f, std::vector<OutputRecord>& out)
{
    OutputRecord r;
    r.poc = f.poc;
    r.sliceType = f.lowres.sliceType;
    r.pts = f.pts;
    r.reorderedPts = f.reorderedPts;
    r.keyframe = f.lowres.isKeyframe;
    r.lastMiniGopB = f.lowres.isLastMiniGopB;
    r.scenecut = f.lowres.isScenecut;
    r.costRatio = f.lowres.costRatio;
    r.bframesBefore = f.lowres.bframesBefore;
    for (int i = 0; i < LOWRES_COST_DIST; i++)
        for (int j = 0; j < LOWRES_COST_DIST; j++)
        {
            // Each entry appends the plain cost and then the AQ cost, so entry [i][j] sits at 2 *
            // (i * LOWRES_COST_DIST + j) with its AQ value right after it.
            r.costs.push_back(f.lowres.costEst[i][j]);
            r.costs.push_back(f.lowres.costEstAq[i][j]);
        }
    out.push_back(r);
}

std::vector<OutputRecord> LookaheadDriver::run(PictureSource& src, int count, const std::vector<int>& forced,
                                               const std::function<void(Frame&)>& onOutput)
{
    std::vector<OutputRecord> out;
    auto take = [&]() {
        Frame* f = lookahead->getDecidedPicture();
        if (f)
        {
            // Runs before the Frame is recorded and recycled, so the callback sees it intact and
            // must not keep the reference.
            if (onOutput)
                onOutput(*f);
            record(*f, out);
            recycle(f);
        }
        return f;
    };
    for (int k = 0; k < count; k++)
    {
        Frame* f = makePicture(src, k);
        if (!f)
            return out;
        lookahead->addPicture(*f, k < (int)forced.size() ? forced[k] : LOWRES_TYPE_AUTO);
        // Nulls are counted only while pictures are being added; the null that ends the drain
        // below is not included.
        if (!take())
            nullOutputs++;
    }
    lookahead->flush();
    // The returned pointer serves only as an end mark, since take has already handed the Frame to
    // recycle.
    while (take())
        ;
    return out;
}

PreparedWindow::PreparedWindow(const zorv_param& p, PictureSource& src, int count, int workers)
    : driver(p, workers)
{
    for (int k = 0; k < count; k++)
        addPicture(src, k);
}

PreparedWindow::~PreparedWindow()
{
    // The driver member outlives this destructor body, so the Frames return to it here and are
    // freed by its own destructor.
    for (Frame* f : frames)
        driver.recycle(f);
}

void PreparedWindow::addPicture(PictureSource& src, int k)
{
    Frame* f = driver.makePicture(src, k);
    f->lowres.init(*f->fencPic, k);
    if (driver.lookahead->runAqAnalysis)
        tld().calcAdaptiveQuantFrame(f, &driver.param);
    tld().lowresIntraEstimate(f->lowres, driver.param.qgSize);
    f->lowresInit = true;
    frames.push_back(f);
    // The window borrows a pointer into the Frame, which stays valid while the frames list holds
    // it. The index must be below LOOKAHEAD_WINDOW.
    window[k] = &f->lowres;
}

// The fatal assertions here leave only this function, so a caller goes on after a failure.
void expectDecisionProperties(const std::vector<OutputRecord>& out, int count, int bframes)
{
    ASSERT_EQ((int)out.size(), count);
    std::map<int, int> order;   // poc -> output index
    std::vector<int> types(count, -1);
    for (int k = 0; k < count; k++)
    {
        const OutputRecord& r = out[k];
        ASSERT_TRUE(r.poc >= 0 && r.poc < count) << r.poc;
        // The output count equals the input count and each POC is in range, so with no duplicates
        // no input can be missing.
        EXPECT_TRUE(order.emplace(r.poc, k).second) << "POC " << r.poc << " out twice";
        EXPECT_EQ(r.reorderedPts, inputPts(k)) << "output " << k;
        EXPECT_EQ(r.pts, inputPts(r.poc));
        types[r.poc] = r.sliceType;
        EXPECT_TRUE(r.sliceType >= LOWRES_TYPE_IDR && r.sliceType <= LOWRES_TYPE_B) << r.sliceType;
    }
    int run = 0;
    for (int p = 0; p < count; p++)
    {
        // A B-ref counts as a B picture: it lengthens the run and cannot serve as the anchor of
        // the others.
        const bool isB = types[p] == LOWRES_TYPE_B || types[p] == LOWRES_TYPE_BREF;
        // Walks in display order: types P B B P give runs of 0, 1, 2 and 0, which passes with
        // bframes 2 and fails with 1.
        run = isB ? run + 1 : 0;
        EXPECT_LE(run, bframes) << "run ending at POC " << p;
        if (!isB)
            continue;
        int anchor = p + 1;
        while (anchor < count && (types[anchor] == LOWRES_TYPE_B || types[anchor] == LOWRES_TYPE_BREF))
            anchor++;
        ASSERT_LT(anchor, count) << "B picture " << p << " without a following anchor";
        // For coding order 0, 4, 1, 2, 3, picture 1 is output 2 and its anchor, picture 4, is
        // output 1, so the reference is coded first.
        EXPECT_LT(order[anchor], order[p]) << "B picture " << p << " before its anchor " << anchor;
        EXPECT_NE(p, 0);
    }
}

} // namespace latest
