// The frame filter object over whole coded pictures of the CTU lab: run row
// by row in the frame thread's order, or with the row encoders' hand-off to
// bonded pool workers and the slices at once, the filtered picture equals
// deblocking and SAO applied to the whole picture at once, lossless CUs keep
// their samples, the margins are padded, and the post-row work gives the
// hashes, squared errors, SSIM, integral planes, row flags and completion
// the test computes itself. Single-slice streams carry the filter's own
// hash message, streams of several slices the whole-picture hash, and each
// decodes to the filtered picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/zorv/filterdriver.h"
#include "tests/zorv/framefilter_testutil.h"
#include "tests/zorv/syntax_ctu_gen.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/slice.h"
#include "zorv/common/threadpool.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/framefilter.h"
#include "zorv/encoder/picturehash.h"
#include "zorv/encoder/sei.h"

using namespace zorv;
using namespace syntaxtest;
using filtertest::FilterOptions;
using filtertest::FrameFilterDriver;
using streamcheck::Picture;

namespace {

enum Schedule { SERIAL, POOL };

struct Case
{
    const char* name;
    int csp;
    uint32_t log2Ctu;
    int width, height;
    std::vector<uint32_t> sliceRows;
    bool deblock, sao, saoNonDeblock;
    int hash;
    bool sea;             // successive-elimination search: integral planes
    int lowresType;       // LOWRES_TYPE_B: no integral planes
    Schedule schedule;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    { "i420ctu32", 1, 5, 136, 88, { 0 }, true, true, false, 1, true, 0, SERIAL },
    { "i420pool", 1, 5, 136, 88, { 0 }, true, true, false, 2, true, 0, POOL },
    { "i400ctu64", 0, 6, 200, 136, { 0 }, true, true, false, 3, false, 0, POOL },
    { "i422ctu16", 2, 4, 88, 56, { 0 }, true, true, true, 1, false, 0, SERIAL },
    { "i444ctu16pool", 3, 4, 88, 72, { 0 }, true, true, false, 3, true, 0, POOL },
    { "slicesPool", 1, 4, 104, 88, { 0, 2, 3 }, true, true, false, 1, true, 0, POOL },
    { "slicesDeblock", 3, 5, 120, 96, { 0, 1 }, true, false, false, 2, true, 0, SERIAL },
    // Delay 2 on two rows: the slice has no more rows than the delay.
    { "saoOnlyTwoRows", 1, 5, 104, 64, { 0 }, false, true, false, 1, false, 0, SERIAL },
    { "saoOnlyPool", 2, 5, 104, 72, { 0 }, false, true, false, 2, false, 0, POOL },
    { "oneRow", 1, 5, 136, 24, { 0 }, true, true, false, 2, true, 0, POOL },
    { "oneColumn", 1, 5, 24, 104, { 0 }, true, true, false, 3, true, 0, SERIAL },
    { "oneColumnPool", 0, 4, 16, 72, { 0 }, true, true, true, 1, false, 0, POOL },
    { "noFilters", 1, 5, 104, 72, { 0 }, false, false, false, 1, true, 0, SERIAL },
    { "nonRefB", 1, 4, 72, 56, { 0 }, true, false, false, 2, true, LOWRES_TYPE_B, POOL },
};

// The owner's side of the filter: its sums, hash states and completion.
struct Owner
{
    uint64_t ssd[3] = { 0, 0, 0 };
    double ssim = 0;
    uint32_t ssimCount = 0;
    MD5Context md5[3];
    uint32_t crc[3] = { 7, 7, 7 };        // the filter starts them at row 0
    uint32_t checksum[3] = { 7, 7, 7 };
    std::vector<CUGeom> geoms;
    CUGeom* geomPtr = nullptr;
    std::vector<uint32_t> map;
    uint32_t* mapPtr = nullptr;
    std::atomic<int32_t> completionCount{ 0 };
    CountingEvent completion;

    FrameFilter::Targets targets()
    {
        FrameFilter::Targets t;
        t.ssd[0] = &ssd[0];
        t.ssd[1] = &ssd[1];
        t.ssd[2] = &ssd[2];
        t.ssim = &ssim;
        t.ssimCount = &ssimCount;
        t.md5 = md5;
        t.crc = crc;
        t.checksum = checksum;
        t.cuGeoms = &geomPtr;
        t.ctuGeomMap = &mapPtr;
        t.completionCount = &completionCount;
        t.completion = &completion;
        return t;
    }
};

int filterDelay(const Case& c)
{
    if (c.sao && (c.saoNonDeblock || !c.deblock))
        return 2;
    return c.sao || c.deblock ? 1 : 0;
}

// The frame thread without wavefront: row i encoded, then row i - delay
// filtered.
void runSerial(FrameFilter& ff, const CtuPicture& pic, const Case& c)
{
    const int rows = (int)pic.rows, cols = (int)pic.cols, delay = filterDelay(c);
    for (int i = 0; i < rows + delay; i++)
    {
        if (i < rows)
            for (int col = 0; col < cols; col++)
            {
                if (c.sao && c.saoNonDeblock)
                    ff.parallelFilter[i].sao.calcSaoStatsCu_BeforeDblk(ff.frame, col, i);
                if (!c.deblock && !c.sao)
                    ff.parallelFilter[i].processPostCu(col);
            }
        if (i >= delay)
            ff.processRow(i - delay);
    }
}

// One slice's row encoders on this thread: after each CTU the filter of the
// row above (or of the slice's last row itself) is allowed up to the CTU and
// handed to one idle worker; a row two above that is complete lets this
// thread finish the row above; the filter jobs run in row order behind the
// encoder by the delay.
void runSlice(FrameFilter& ff, ThreadPool& pool, const CtuPicture& pic, const Case& c, uint32_t s,
              std::atomic<int>& bonded)
{
    const int first = (int)pic.sliceFirstRow(s), end = (int)pic.sliceEndRow(s), cols = (int)pic.cols;
    const int delay = filterDelay(c);
    const bool filtering = c.deblock || c.sao;
    auto handOff = [&](int row, int col, int limitRow) {
        FrameFilter::ParallelFilter& pf = ff.parallelFilter[row];
        pf.waitForExit();
        int allowed = col;
        if (limitRow >= first)
        {
            FrameFilter::ParallelFilter& lim = ff.parallelFilter[limitRow];
            allowed = std::min(col, col == cols - 1 ? lim.lastDeblockedCol.get() : lim.lastCol.get());
        }
        pf.allowedCol.set(allowed);
        // Every hand-off finds an idle worker, however loaded the machine.
        while (!pool.sleepingWorkers.load())
            std::this_thread::yield();
        const int peers = pool.tryBondPeers(1, ALL_POOL_WORKERS, pf);
        pf.bondedPeers += peers;
        bonded += peers;
    };
    int nextFilter = first;
    for (int r = first; r < end; r++)
    {
        const int inSlice = r - first;
        for (int col = 0; col < cols; col++)
        {
            if (c.sao && c.saoNonDeblock)
                ff.parallelFilter[r].sao.calcSaoStatsCu_BeforeDblk(ff.frame, col, r);
            if (!filtering)
                ff.parallelFilter[r].processPostCu(col);
            else
            {
                if (inSlice >= 1)
                    handOff(r - 1, col, r - 2);
                if (r == end - 1)
                    handOff(r, col, r - 1);
            }
        }
        if (filtering && inSlice >= 2 && ff.parallelFilter[r - 2].lastDeblockedCol.get() == cols)
        {
            FrameFilter::ParallelFilter& above = ff.parallelFilter[r - 1];
            above.waitForExit();
            above.allowedCol.set(cols);
            above.processTasks(-1);
        }
        ff.targets.completionCount->fetch_add(1);   // the row encoder's count
        for (; nextFilter <= r - delay; nextFilter++)
            ff.processRow(nextFilter);
    }
    for (; nextFilter < end; nextFilter++)
        ff.processRow(nextFilter);
    for (int r = first; r < end; r++)
        ff.parallelFilter[r].waitForExit();
}

struct Result
{
    Picture filtered;
    Picture source;
    Picture expected;                   // whole-picture deblocking and SAO
    SEIDecodedPictureHash expectedHash;
    double expectedNoSao[2 * SAO::NUM_DEPTH_CLASSES];
};

class FrameFilterObject : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override { filtertest::ensurePrimitives(); }
};

TEST_P(FrameFilterObject, FiltersAndMeasuresLikeTheWholePicture)
{
    const Case& c = GetParam();
    StreamConfig cfg = filtertest::filterStreamConfig(c.width, c.height, c.csp, c.log2Ctu, c.deblock, c.sao);
    StreamWriter w;
    w.headers(cfg);
    Slice slice;
    initSlice(slice, cfg);
    slice.sliceQp = 32;
    CtuPicture pic(cfg, slice);
    Rng rng(c.log2Ctu * 11 + (uint32_t)c.csp * 5 + (uint32_t)c.width);
    Generator gen(pic, rng);
    gen.transformSkip = true;
    gen.splitChance = 60;
    gen.density = 70;
    gen.qpOf = [](uint32_t a, uint32_t g) { return 22 + (int)((a * 131 + g * 29) % 24); };
    gen.intraPicture();
    pic.setSliceRows(c.sliceRows);
    pic.finalize();
    for (uint32_t s = 0; s < pic.numSlices(); s++)
        pic.code(s);
    const std::vector<const Picture*> noRefs[2];
    const Picture rec = pic.reconstruct(noRefs);
    const Picture src = filtertest::syntheticSource(pic, rec, 77);

    FilterOptions opt;
    opt.deblock = c.deblock;
    opt.sao = c.sao;
    opt.saoNonDeblock = c.saoNonDeblock;
    opt.hash = c.hash;
    opt.lowresType = c.lowresType;

    Result want;
    {
        FrameFilterDriver whole(pic, rec, src, opt);
        whole.runWholePicture();
        want.expected = whole.picture();
        whole.hashMessage(want.expectedHash);
        for (int k = 0; k < 2 * SAO::NUM_DEPTH_CLASSES; k++)
            want.expectedNoSao[k] = c.sao ? whole.rowSao[0]->depthNoSaoRate[k] : 0;
    }

    // The product's filter on its own copy of the pictures.
    FilterOptions plain = opt;
    plain.sao = false;      // the driver's own row SAOs are not used here
    FrameFilterDriver holder(pic, rec, src, plain);
    zorv_param& param = holder.param;
    param.sao = c.sao;
    param.psnr = 1;
    param.ssim = 1;
    param.me = c.sea ? ZORV_SEA_SEARCH : 1;
    param.slices = pic.numSlices();
    Frame& frame = holder.frame;
    frame.reconRowFlag = new ThreadSafeInteger[pic.rows];

    // Integral planes in buffers of the padded height, filled with a marker.
    const intptr_t stride = holder.recon.stride, padX = param.ctu + 32, padY = param.ctu + 16;
    const intptr_t lines = pic.rows * param.ctu + 2 * padY;
    std::vector<std::vector<uint32_t>> integral(NUM_INTEGRAL_PLANES, std::vector<uint32_t>(stride * lines, 0xdeadbeef));
    for (int i = 0; i < NUM_INTEGRAL_PLANES; i++)
        pic.fd.meIntegral[i] = integral[i].data() + padY * stride + padX;

    Owner owner;
    for (uint32_t a = 0; a < pic.numCtus; a++)
    {
        owner.map.push_back((uint32_t)owner.geoms.size());
        owner.geoms.insert(owner.geoms.end(), pic.geoms[a].begin(), pic.geoms[a].end());
    }
    owner.geomPtr = owner.geoms.data();
    owner.mapPtr = owner.map.data();

    Encoder top;
    top.param = &param;
    {
        FrameFilter ff;
        ASSERT_TRUE(ff.init(&top, nullptr, (int)pic.rows, (int)pic.cols, owner.targets()));
        ASSERT_EQ(param.sao, c.sao ? 1 : 0);
        Entropy initial;
        initial.resetEntropy(pic.slice);
        ff.start(&frame, initial);

        if (c.schedule == SERIAL)
        {
            owner.completionCount = (int32_t)pic.rows;   // the row encoders' counts
            runSerial(ff, pic, c);
        }
        else
        {
            ThreadPool pool;
            ASSERT_TRUE(pool.create(3, 0, 0));
            ASSERT_TRUE(pool.start());
            // The workers first go to sleep, claimable; on a loaded machine
            // that can take a while, and until then no hand-off finds one.
            for (int waited = 0; pool.sleepingWorkers.load() != 7u && waited < 10000; waited++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::vector<std::thread> slices;
            std::atomic<int> bonded{ 0 };
            for (uint32_t s = 0; s < pic.numSlices(); s++)
                slices.emplace_back(runSlice, std::ref(ff), std::ref(pool), std::cref(pic), std::cref(c), s,
                                    std::ref(bonded));
            for (auto& t : slices)
                t.join();
            pool.stopWorkers();
            if (c.deblock || c.sao)
            {
                EXPECT_GT(bonded.load(), 0) << "no filter task went to a worker";
            }
        }

        EXPECT_EQ(owner.completionCount.load(), 2 * (int32_t)pic.rows);
        EXPECT_FALSE(owner.completion.waitWithTimeout(0)) << "completion not triggered";
        for (uint32_t r = 0; r < pic.rows; r++)
            EXPECT_EQ(frame.reconRowFlag[r].get(), 1) << "row " << r;
        for (uint32_t r = 0; r < pic.rows; r++)
            EXPECT_EQ(ff.parallelFilter[r].lastDeblockedCol.get(), c.deblock || c.sao ? (int)pic.cols : -1);
        if (c.sao)
        {
            for (int k = 0; k < 2 * SAO::NUM_DEPTH_CLASSES; k++)
                EXPECT_DOUBLE_EQ(ff.parallelFilter[0].sao.depthNoSaoRate[k], want.expectedNoSao[k]) << "class " << k;
        }
    }
    top.param = nullptr;
    delete[] frame.reconRowFlag;
    frame.reconRowFlag = nullptr;

    // The picture and its lossless CUs.
    const Picture out = holder.picture();
    for (int p = 0; p < out.numPlanes(); p++)
        EXPECT_EQ(out.plane[p], want.expected.plane[p]) << "plane " << p;
    int losslessSamples = 0;
    const int hs = c.csp == 1 || c.csp == 2, vs = c.csp == 1;
    for (int p = 0; p < out.numPlanes(); p++)
        for (int y = 0; y < out.planeHeight(p); y++)
            for (int x = 0; x < out.planeWidth(p); x++)
            {
                const uint32_t lx = (uint32_t)x << (p ? hs : 0), ly = (uint32_t)y << (p ? vs : 0);
                const uint32_t a = (ly >> pic.log2Ctu) * pic.cols + (lx >> pic.log2Ctu);
                const uint32_t mask = (1u << pic.log2Ctu) - 1;
                const uint32_t part = g_rasterToZscan[((ly & mask) >> 2) * RASTER_SIZE + ((lx & mask) >> 2)];
                if (!pic.ctus[a].losslessFlag[part])
                    continue;
                losslessSamples++;
                ASSERT_EQ(out.at(p, x, y), src.at(p, x, y)) << "lossless sample " << x << "," << y << " plane " << p;
            }
    EXPECT_GT(losslessSamples, 0) << "no lossless CU in the picture";

    // Margins repeat the nearest picture sample.
    const PicYuv& r = holder.recon;
    for (int p = 0; p < out.numPlanes(); p++)
    {
        const int mx = (int)(p ? r.chromaMarginX : r.lumaMarginX), my = (int)(p ? r.chromaMarginY : r.lumaMarginY);
        const int pw = out.planeWidth(p), ph = out.planeHeight(p);
        const intptr_t st = p ? r.strideC : r.stride;
        for (int y = -my; y < ph + my; y++)
            for (int x = -mx; x < pw + mx; x++)
            {
                const int cx = std::min(std::max(x, 0), pw - 1), cy = std::min(std::max(y, 0), ph - 1);
                if (r.planeOrigin[p][y * st + x] != r.planeOrigin[p][cy * st + cx])
                {
                    ADD_FAILURE() << "margin sample " << x << "," << y << " of plane " << p;
                    y = ph + my;
                    break;
                }
            }
    }

    // Squared errors and SSIM from the test's own sums.
    for (int p = 0; p < 3; p++)
    {
        const uint64_t want64 = p < out.numPlanes()
                                    ? framefiltertest::plainSum(src.plane[p].data(), out.plane[p].data(),
                                                                out.planeWidth(p), (uint32_t)out.planeWidth(p),
                                                                (uint32_t)out.planeHeight(p))
                                    : 0;
        EXPECT_EQ(owner.ssd[p], want64) << "plane " << p;
    }
    double ssim = 0;
    uint32_t windows = 0;
    for (int y = 2; y + 8 <= c.height; y += 4)
        for (int x = 2; x + 8 <= c.width; x += 4)
        {
            ssim += framefiltertest::windowSsim(src.plane[0].data(), out.plane[0].data(), c.width, x, y);
            windows++;
        }
    EXPECT_EQ(owner.ssimCount, windows);
    // The kernels sum in single precision.
    EXPECT_NEAR(owner.ssim, ssim, 1e-7 * windows);

    // Integral planes: box sums of the padded reconstruction, or untouched.
    for (int i = 0; i < NUM_INTEGRAL_PLANES; i++)
        pic.fd.meIntegral[i] = nullptr;
    if (c.sea && c.lowresType != LOWRES_TYPE_B)
    {
        framefiltertest::BoxSums sums(r.planeOrigin[0] - padY * stride - padX, stride, lines);
        const intptr_t built = pic.rows * param.ctu + padY - 1;
        for (int i = 0; i < NUM_INTEGRAL_PLANES; i++)
        {
            const uint32_t* plane = integral[i].data() + padY * stride + padX;
            const int bw = meIntegralBoxes[i][0], bh = meIntegralBoxes[i][1];
            for (intptr_t y = -padY + 1; y + bh <= built; y++)
                for (intptr_t x = -padX; x < stride - padX - bw; x++)
                    ASSERT_EQ(plane[y * stride + x], sums.box(y + padY, x + padX, bw, bh))
                        << bw << "x" << bh << " at " << x << "," << y;
        }
    }
    else
        for (int i = 0; i < NUM_INTEGRAL_PLANES; i++)
            EXPECT_EQ(std::count(integral[i].begin(), integral[i].end(), 0xdeadbeef), (long)integral[i].size());

    // Per-row hashes with one slice; with several the frame encoder hashes
    // the whole picture and the states stay as they were.
    SEIDecodedPictureHash hash;
    const int planes = c.csp ? 3 : 1;
    if (pic.numSlices() == 1)
    {
        for (int p = 0; p < planes; p++)
            switch (c.hash)
            {
            case 1: hash.method = SEIDecodedPictureHash::MD5; MD5Final(&owner.md5[p], hash.digest[p]); break;
            case 2: hash.method = SEIDecodedPictureHash::CRC; crcFinish(owner.crc[p], hash.digest[p]); break;
            default: hash.method = SEIDecodedPictureHash::CHECKSUM; checksumFinish(owner.checksum[p], hash.digest[p]);
            }
        EXPECT_EQ(hash.method, want.expectedHash.method);
        for (int p = 0; p < planes; p++)
            EXPECT_EQ(0, memcmp(hash.digest[p], want.expectedHash.digest[p], c.hash == 1 ? 16 : c.hash == 2 ? 2 : 4))
                << "plane " << p;
        hash.setSize((uint32_t)(1 + planes * (c.hash == 1 ? 16 : c.hash == 2 ? 2 : 4)));
    }
    else
    {
        hash = want.expectedHash;
        for (int p = 0; p < 3; p++)
        {
            EXPECT_EQ(owner.crc[p], 7u);
            EXPECT_EQ(owner.checksum[p], 7u);
        }
    }

    // The stream with the filter's SAO choices and hash decodes to the
    // filtered picture.
    pic.sao = pic.fd.saoParam;
    for (uint32_t s = 0; s < pic.numSlices(); s++)
        w.slice(pic.slice, pic.fd, pic.slice.sliceQp, pic.code(s), pic.sliceFirstRow(s) * pic.cols,
                filtertest::sliceAddressBits(pic.numCtus));
    pic.sao = nullptr;
    w.sei(hash, cfg.sps);
    const std::string path = w.save(std::string("framefilter_") + c.name + ".hevc");
    // The reference decoder restores lossless CUs of subsampled chroma
    // planes after SAO at other places than their own; libde265 follows
    // H.265 there.
    if (c.sao && (c.csp == 1 || c.csp == 2))
        EXPECT_TRUE(streamcheck::secondDecoderDecodesTo(path, { out }));
    else
        EXPECT_TRUE(streamcheck::decodesTo(path, { out }));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameFilterObject, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
