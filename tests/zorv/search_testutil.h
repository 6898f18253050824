// Test support of prediction and search: the H.265 prediction samples
// written from the standard's equations, and a small picture whose CTU 3
// holds the CU under test with a reconstructed reference for both lists;
// each CTU row is a slice of its own.
#ifndef TESTS_ZORV_SEARCH_TESTUTIL_H
#define TESTS_ZORV_SEARCH_TESTUTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/zorv/motion_testutil.h"
#include "tests/zorv/picture_cutestutil.h"
#include "tests/zorv/support/h265taps.h"
#include "tests/zorv/support/hadamard.h"
#include "zorv/common/scalinglist.h"
#include "zorv/common/cudata.h"
#include "zorv/common/yuv.h"
#include "zorv/common/threadpool.h"
#include "zorv/encoder/analysis.h"
#include "zorv/encoder/reference.h"
#include "zorv/encoder/search.h"

namespace searchtest {

using namespace zorv;
using testsupport::kChromaTaps;
using testsupport::kLumaTaps;

inline int clip8(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// predSampleLX of 8.5.3.3.3 for 8-bit samples (shift1 0, shift2 6, shift3 6):
// the 14-bit prediction sample at integer position (x, y) with fractions.
template<int T>
inline int predSample14(const pixel* plane, int stride, int x, int y, int xFrac, int yFrac, const int (*taps)[T])
{
    const int half = T / 2 - 1;
    auto at = [&](int xx, int yy) { return (int)plane[yy * stride + xx]; };
    if (!xFrac && !yFrac)
        return at(x, y) << 6;
    if (!yFrac)
    {
        int v = 0;
        for (int i = 0; i < T; i++)
            v += taps[xFrac][i] * at(x + i - half, y);
        return v;
    }
    if (!xFrac)
    {
        int v = 0;
        for (int i = 0; i < T; i++)
            v += taps[yFrac][i] * at(x, y + i - half);
        return v;
    }
    int v = 0;
    for (int j = 0; j < T; j++)
    {
        int h = 0;
        for (int i = 0; i < T; i++)
            h += taps[xFrac][i] * at(x + i - half, y + j - half);
        v += taps[yFrac][j] * h;
    }
    return v >> 6;
}

// The 14-bit prediction of plane c of the block at luma (x0, y0), w x h luma
// samples, displaced by the quarter-sample vector mv.
inline std::vector<int> predBlock14(motiontest::ReconPicture& ref, int c, int x0, int y0, int w, int h, MV mv)
{
    int subW = c ? 1 << ref.pic.chromaShiftH : 1, subH = c ? 1 << ref.pic.chromaShiftV : 1;
    int bw = w / subW, bh = h / subH;
    std::vector<int> out((size_t)(bw * bh));
    const pixel* plane = ref.pic.planeOrigin[c];
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++)
        {
            if (!c)
                out[(size_t)(y * bw + x)] = predSample14<8>(plane, ref.stride(0), x0 + x + (mv.x >> 2),
                                                            y0 + y + (mv.y >> 2), mv.x & 3, mv.y & 3, kLumaTaps);
            else
            {
                // Chroma vectors in units of 1 / (4 SubWidthC) sample, 8.5.3.2.10.
                int xIntC = x0 / subW + x + (mv.x >> (1 + subW)), xFracC = (mv.x & (4 * subW - 1)) * 2 / subW;
                int yIntC = y0 / subH + y + (mv.y >> (1 + subH)), yFracC = (mv.y & (4 * subH - 1)) * 2 / subH;
                out[(size_t)(y * bw + x)] =
                    predSample14<4>(plane, ref.stride(c), xIntC, yIntC, xFracC, yFracC, kChromaTaps);
            }
        }
    return out;
}

// Smooth content with a little noise: searches descend towards the true
// vector, and no two positions predict alike.
inline int texture(int plane, int x, int y)
{
    return clip8(motiontest::smoothTexture(x + 17 * plane, y - 9 * plane) +
                 (motiontest::randomTexture(7 + (uint32_t)plane, x, y) & 7) - 4);
}

// A 128x128 picture of 64x64 CTUs with a reconstructed reference; the CU
// under test is CTU 3 (at 64, 64) or a CU inside it.
struct InterPicture
{
    cutest::CtuPicture pic;
    cutest::CURecords records;
    motiontest::ReconPicture ref;
    zorv::Yuv dst;
    zorv::CUGeom geom{};
    int csp;

    explicit InterPicture(int chromaFormat)
        : pic(128, 128, 64, chromaFormat, { 0, 1 }), records(pic.param), ref(128, 128, chromaFormat, 64, texture),
          csp(chromaFormat)
    {
        motiontest::setupKernels();
        pic.data.slice->refRecons[0][0] = &ref.pic;
        pic.data.slice->refRecons[1][0] = &ref.pic;
        pic.data.slice->numRefIdx[0] = pic.data.slice->numRefIdx[1] = 1;
    }
    ~InterPicture() { dst.destroy(); }

    uint32_t depth = 0;
    CUData& cu() { return records.cu[depth]; }

    // The CU record of depth 6 - log2Size at firstPart of CTU 3, one part mode.
    void setCU(uint32_t log2Size, uint32_t firstPart, int partMode)
    {
        depth = 6 - log2Size;
        geom.log2Size = log2Size;
        geom.firstPartIdx = firstPart;
        geom.numPartitions = 1u << (2 * (log2Size - 2));
        geom.depth = depth;
        CUData& c = cu();
        c.initSubCU(pic.ctu(3), geom, 30);
        memset(c.partMode, partMode, c.numPartitions);
        dst.destroy();
        EXPECT_TRUE(dst.create(1u << log2Size, csp));
    }

    // The luma position of partition part of the CTU.
    static void position(uint32_t part, int& x, int& y)
    {
        uint32_t xu, yu;
        cutest::unmorton(part, xu, yu);
        x = 64 + (int)xu * 4;
        y = 64 + (int)yu * 4;
    }
};

// The source: the reference texture displaced by (3, -2) samples.
inline int sourceTexture(int plane, int x, int y) { return texture(plane, x + 3, y - 2); }

// The same picture with a set-up Search and the CU's source.
struct SearchPicture : InterPicture
{
    ScalingList scalingList;
    Search search;
    Yuv fenc;

    explicit SearchPicture(int csp = Chroma420) : InterPicture(csp)
    {
        EXPECT_TRUE(scalingList.init());
        EXPECT_TRUE(search.initSearch(pic.param, scalingList));
        Slice& s = *pic.data.slice;
        s.maxNumMergeCand = 5;
        search.slice = &s;
        search.frame = &pic.frame;
        search.setLambdaFromQP(pic.ctu(3), 30);
    }
    ~SearchPicture() { fenc.destroy(); }

    // The CU (16x16 at partition 0 of CTU 3 by default) with its source.
    void setSource(uint32_t log2Size, uint32_t firstPart, int partMode)
    {
        setCU(log2Size, firstPart, partMode);
        fenc.destroy();
        ASSERT_TRUE(fenc.create(1u << log2Size, csp));
        int x0, y0;
        position(firstPart, x0, y0);
        for (int c = 0; c < (csp == Chroma400 ? 1 : 3); c++)
        {
            uint32_t sh = c ? fenc.chromaShiftH : 0, sv = c ? fenc.chromaShiftV : 0;
            uint32_t stride = c ? fenc.csize : fenc.size;
            for (uint32_t y = 0; y < (fenc.size >> sv); y++)
                for (uint32_t x = 0; x < (fenc.size >> sh); x++)
                    fenc.buf[c][y * stride + x] = (pixel)sourceTexture(c, (x0 >> sh) + (int)x, (y0 >> sv) + (int)y);
        }
    }

    // Neighbouring CTU a coded as one inter CU of list-0 vector mv.
    void interNeighbour(uint32_t a, MV mv)
    {
        CUData& n = pic.ctu(a);
        memset(n.predMode, MODE_INTER, n.numPartitions);
        memset(n.interDir, 1, n.numPartitions);
        memset(n.refIndex[0], 0, n.numPartitions);
        memset(n.refIndex[1], -1, n.numPartitions);
        for (uint32_t i = 0; i < n.numPartitions; i++)
            n.mv[0][i] = mv;
    }

    // SATD of the source PU against the prediction at the candidate's motion
    // (list 0 only here), by the Hadamard model, luma plus chroma when asked.
    uint32_t modelCost(const PredictionUnit& pu, MV mv, bool chroma)
    {
        int x0, y0;
        position(geom.firstPartIdx + pu.puAbsPartIdx, x0, y0);
        MV clipped = mv;
        cu().clipMv(clipped);
        uint32_t cost = 0;
        for (int c = 0; c < (chroma ? 3 : 1); c++)
        {
            int sw = c ? (int)fenc.chromaShiftH : 0, sh = c ? (int)fenc.chromaShiftV : 0;
            int bw = pu.width >> sw, bh = pu.height >> sh;
            std::vector<int> v = predBlock14(ref, c, x0, y0, pu.width, pu.height, clipped);
            std::vector<pixel> pred(v.size());
            for (size_t i = 0; i < v.size(); i++)
                pred[i] = (pixel)clip8((v[i] + 32) >> 6);
            const pixel* src = c ? fenc.getChromaAddr((uint32_t)c, pu.puAbsPartIdx) : fenc.getLumaAddr(pu.puAbsPartIdx);
            cost += (uint32_t)testsupport::modelSatd(src, (int)(c ? fenc.csize : fenc.size), pred.data(), bw, bw, bh);
        }
        return cost;
    }
};

// The source predicts exactly from the reference at this quarter-sample
// vector.
const MV kShift(5, -3);


// With motion references for the search and the candidate's record.
struct InterSearchPicture : SearchPicture
{
    MotionReference refs[2][MAX_NUM_REF + 1];
    CUDataMemPool modePool;
    Mode mode;

    explicit InterSearchPicture(int numRefs = 1, int sliceType = P_SLICE) : SearchPicture(Chroma420)
    {
        Slice& s = *pic.data.slice;
        s.sliceType = sliceType;
        s.numRefIdx[0] = s.numRefIdx[1] = numRefs;
        for (int l = 0; l < 2; l++)
            for (int r = 0; r < numRefs; r++)
            {
                s.refRecons[l][r] = &ref.pic;
                EXPECT_EQ(refs[l][r].init(&ref.pic, nullptr, pic.param), 0);
            }
        s.motionRefs = refs;
        pic.param.merange = 16;
    }
    ~InterSearchPicture()
    {
        mode.predYuv.destroy();
        modePool.destroy();
    }

    // Successive elimination reads box sums of each reference's luma, at
    // the CU's position, through the source buffer.
    std::vector<std::pair<const PicYuv*, std::unique_ptr<motiontest::IntegralPlanes>>> integrals;
    void setIntegralPlanes()
    {
        int x0, y0;
        position(geom.firstPartIdx, x0, y0);
        const Slice& s = *pic.data.slice;
        for (int l = 0; l < 2; l++)
            for (int r = 0; r < s.numRefIdx[l]; r++)
            {
                const PicYuv* p = s.refRecons[l][r];
                size_t i = 0;
                while (i < integrals.size() && integrals[i].first != p)
                    i++;
                if (i == integrals.size())
                    integrals.emplace_back(p, std::unique_ptr<motiontest::IntegralPlanes>(new motiontest::IntegralPlanes(
                                                  p->planeOrigin[0], p->stride, (int)p->width, (int)p->height,
                                                  (int)p->lumaMarginX, (int)p->lumaMarginY)));
                for (int k = 0; k < YUV_INTEGRAL_PLANES; k++)
                    fenc.integral[l][r][k] = integrals[i].second->at(k, x0, y0);
            }
    }

    // The CU with a source equal to the prediction at kShift.
    void setShiftedSource(uint32_t log2Size, uint32_t firstPart, int partMode)
    {
        setSource(log2Size, firstPart, partMode);
        int x0, y0;
        position(firstPart, x0, y0);
        int size = 1 << log2Size;
        for (int c = 0; c < 3; c++)
        {
            std::vector<int> v = predBlock14(ref, c, x0, y0, size, size, kShift);
            int n = c ? size / 2 : size;
            uint32_t stride = c ? fenc.csize : fenc.size;
            for (int i = 0; i < n * n; i++)
                fenc.buf[c][(uint32_t)(i / n) * stride + (uint32_t)(i % n)] = (pixel)clip8((v[(size_t)i] + 32) >> 6);
        }
        modePool.destroy();
        ASSERT_TRUE(modePool.create(depth, csp, pic.param.ctu, 1));
        mode.cu.initialize(modePool, depth, pic.param, 0);
        mode.cu.initSubCU(pic.ctu(3), geom, 30);
        memset(mode.cu.partMode, partMode, mode.cu.numPartitions);
        mode.fencYuv = &fenc;
        mode.predYuv.destroy();
        ASSERT_TRUE(mode.predYuv.create((uint32_t)size, csp));
        mode.sa8dBits = 0;
    }
};

// A job provider that offers nothing: the pool's workers only bond.
class IdleProvider : public JobProvider
{
public:
    void findJob(int) override {}
};

// A pool of workers, each with its own Analysis (the worker's Search) in
// the per-worker data, next to a master picture. A worker's search is set to
// the master's slice only once it has searched one of the master's jobs.
struct BondedSearch
{
    ThreadPool pool;
    IdleProvider provider;
    std::unique_ptr<ThreadLocalData[]> tld;
    int count;
    ScalingList scalingList;

    // lists: the quantiser lists of the master's search (own default lists
    // when null).
    BondedSearch(int workerCount, const zorv_param& param, ScalingList* lists = nullptr)
        : tld(new ThreadLocalData[workerCount]), count(workerCount)
    {
        EXPECT_TRUE(scalingList.init());
        EXPECT_TRUE(pool.create(count, 1, 0));
        provider.pool = &pool;
        provider.providerIndex = pool.providerCount;
        pool.providers[pool.providerCount++] = &provider;
        for (int i = 0; i < count; i++)
            EXPECT_TRUE(tld[i].analysis.initSearch(param, lists ? *lists : scalingList));
        EXPECT_TRUE(pool.start());
        // Only sleeping workers can be bonded.
        uint32_t all = (1u << count) - 1;
        while ((pool.sleepingWorkers.load() & all) != all)
            std::this_thread::yield();
    }
    ~BondedSearch() { pool.stopWorkers(); }

    Analysis& worker(int i) { return tld[i].analysis; }

    // Workers that searched a job of the master's slice.
    int searchedFor(const Slice* slice)
    {
        int n = 0;
        for (int i = 0; i < count; i++)
            n += worker(i).slice == slice;
        return n;
    }
};

} // namespace searchtest

#endif
