// Times the in-loop filters and the picture hashes on a 1080p 4:2:0 picture
// of 64x64 CTUs holding 16x16 and 8x8 intra CUs at mixed QPs: per CTU the
// vertical and the horizontal deblocking pass, the SAO statistics of all
// planes, the SAO decision (statistics included) and the SAO application;
// per picture each hash over the three planes. Medians of repeated runs.
//
//   zorv_bench_filters [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "zorv/common/primitives.h"
#include "zorv/encoder/deblock.h"
#include "zorv/encoder/picturehash.h"
#include "zorv/encoder/sao.h"
#include "tests/zorv/filterdriver.h"
#include "tests/zorv/syntax_ctu.h"

using namespace zorv;
using namespace syntaxtest;
using streamcheck::Picture;

namespace {

// Builds one synthetic picture and runs each filter stage over it in turn through medianNs, which
// times whole passes and returns the middle of the sorted times, the upper one when the count is
// even. It needs at least one run, or it would index an empty vector. The stages share
// driver.recon and the SAO parameters, so their order matters: deblocking changes the samples,
// restore copies the unfiltered ones back, and the SAO decision runs before its parameters are
// overwritten for the application. The hashes come last and read the restored planes. Pass times
// are divided by the CTU count, hash times stay per picture.
double medianNs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int r = 0; r < runs; r++)
    {
        auto t0 = std::chrono::steady_clock::now();
        work();
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, so the clamp to 1 covers that and negative counts.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    filtertest::ensurePrimitives();

    StreamConfig cfg(1920, 1080, 1, 6);
    cfg.setCodingTree(6, 3, 5, 3, 3);
    cfg.pps.deblockingFilterControlPresent = true;
    Slice slice;
    initSlice(slice, cfg);
    CtuPicture pic(cfg, slice);
    Rng rng(7);
    for (uint32_t a = 0; a < pic.numCtus; a++)
    {
        const CUData& ctu = pic.ctus[a];
        // Sixteen 4x4 units in z-order make one 16x16 block, so the step visits each 16x16 block
        // of the CTU once. The split case below puts four 8x8 CUs at offsets 0, 4, 8 and 12 from
        // it.
        for (uint32_t abs = 0; abs < pic.partsPerCtu; abs += 16)
        {
            const uint32_t x = ctu.pelX + g_zscanToPelX[abs], y = ctu.pelY + g_zscanToPelY[abs];
            if (x >= 1920 || y >= 1080)
                continue;
            if (rng.chance(30))
                for (uint32_t q = 0; q < 4; q++)
                {
                    pic.intraCU(a, abs + 4 * q, 3, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
                    pic.setQp(a, abs + 4 * q, rng.range(22, 37));
                }
            else
            {
                pic.intraCU(a, abs, 2, PART_2Nx2N, { 1 }, { DM_CHROMA_IDX });
                pic.setQp(a, abs, rng.range(22, 37));
            }
        }
    }
    pic.finalize();

    // Smooth content with blocking steps and noise; the source a little off.
    Picture rec(1920, 1080, 1), src(1920, 1080, 1);
    for (int p = 0; p < 3; p++)
        for (int y = 0; y < rec.planeHeight(p); y++)
            for (int x = 0; x < rec.planeWidth(p); x++)
            {
                // An offset of 0 to 8 that is constant over 8x8 luma or 4x4 chroma samples, which
                // cover the same picture area in 4:2:0. It makes the steps on the block edges:
                // luma block column 0 gets 0 and column 1 gets 13 % 9 = 4.
                const int block = ((x >> (p ? 2 : 3)) * 13 + (y >> (p ? 2 : 3)) * 7) % 9;
                // The sum stays between 38 and 209, so the cast to a byte below cannot wrap.
                const int v = 40 + (x + y) % 160 + block + rng.range(-2, 2);
                rec.at(p, x, y) = (uint8_t)v;
                src.at(p, x, y) = (uint8_t)std::max(0, std::min(255, v + rng.range(-3, 3)));
            }

    filtertest::FilterOptions opt;
    opt.hash = 0;
    filtertest::FrameFilterDriver driver(pic, rec, src, opt);
    Entropy initial;
    initial.resetEntropy(slice);
    // Each CTU row has its own SAO object, and all of them start from the same freshly reset
    // entropy state before any statistics or decision call.
    for (auto& s : driver.rowSao)
        s->startSlice(&driver.frame, initial);
    SAOParam& saoParam = *pic.fd.saoParam;
    const double ctus = pic.numCtus;

    // Copies the unfiltered reconstruction over the driver's picture, undoing what a filter wrote
    // there.
    auto restore = [&] { filtertest::toPicYuv(rec, driver.recon); };
    printf("1080p 4:2:0, %u CTUs of 64x64, median of %d runs\n", pic.numCtus, runs);

    // The vertical edges of the whole picture go first and the horizontal ones follow on their
    // output, as HEVC orders the two passes. The picture is not restored between runs, so later
    // runs filter samples that are already filtered.
    for (int dir = 0; dir < 2; dir++)
    {
        const double ns = medianNs(runs, [&] {
            for (uint32_t a = 0; a < pic.numCtus; a++)
                Deblock::deblockCTU(&pic.ctus[a], pic.geoms[a][0], dir);
        });
        printf("deblockCTU %-10s %10.0f ns per CTU\n", dir ? "horizontal" : "vertical", ns / ctus);
    }
    // SAO is measured on the unfiltered samples, free of the repeated deblocking above.
    restore();

    const double stats = medianNs(runs, [&] {
        SAO& sao = *driver.rowSao[0];
        for (uint32_t a = 0; a < pic.numCtus; a++)
        {
            // One SAO object serves all CTUs here, so its statistics are cleared for each CTU and
            // do not pile up over the picture.
            sao.resetStats();
            for (int p = 0; p < 3; p++)
                sao.calcSaoStatsCTU((int)a, p);
        }
    });
    printf("SAO statistics        %10.0f ns per CTU (3 planes)\n", stats / ctus);

    const double decide = medianNs(runs, [&] {
        for (uint32_t a = 0; a < pic.numCtus; a++)
        {
            // The row picks the SAO object, and its first CTU address goes along with the column.
            // With 30 CTUs in a row, CTU 65 lies in row 2 at column 5, and the row starts at 60.
            const uint32_t row = a / pic.cols;
            driver.rowSao[row]->rdoSaoUnitCu(&saoParam, row ? (int)(row * pic.cols) : 0, (int)(a % pic.cols), (int)a);
        }
    });
    printf("SAO decision          %10.0f ns per CTU (statistics included)\n", decide / ctus);

    // Application with every type in turn, whatever the decision chose.
    for (int p = 0; p < 3; p++)
        for (uint32_t a = 0; a < pic.numCtus; a++)
        {
            SaoCtuParam& q = saoParam.ctuParam[p][a];
            q.mergeMode = 0;
            // A row holds 30 CTUs, a multiple of 5, so the type depends on the column alone and
            // each type covers a fifth of the picture.
            q.typeIdx = (int)(a % 5);
            q.bandPos = 10;
            q.offset[0] = 2, q.offset[1] = 1, q.offset[2] = -1, q.offset[3] = -2;
        }
    saoParam.saoFlag[0] = saoParam.saoFlag[1] = true;
    const double apply = medianNs(runs, [&] {
        // The application changes the picture, so each run starts from a fresh copy. That copy
        // falls inside the measured time.
        restore();
        for (uint32_t a = 0; a < pic.numCtus; a++)
        {
            const int row = (int)(a / pic.cols), col = (int)(a % pic.cols);
            driver.rowSao[(uint32_t)row]->generateLumaOffsets(saoParam.ctuParam[0], row, col);
            driver.rowSao[(uint32_t)row]->generateChromaOffsets(saoParam.ctuParam, row, col);
        }
    });
    // The copy is timed alone and its median subtracted from the one above. These runs also leave
    // the unfiltered picture in place for the hashes.
    const double copy = medianNs(runs, restore);
    printf("SAO application       %10.0f ns per CTU (types 0 to 4 in turn)\n", (apply - copy) / ctus);

    PicYuv& recon = driver.recon;
    const double md5 = medianNs(runs, [&] {
        for (int p = 0; p < 3; p++)
        {
            MD5Context ctx;
            MD5Init(&ctx);
            // Width comes before height here, while the CRC and checksum calls below take height
            // first.
            updateMD5Plane(ctx, recon.planeOrigin[p], p ? 960 : 1920, p ? 540 : 1080, p ? recon.strideC : recon.stride);
            uint8_t d[16];
            MD5Final(&ctx, d);
        }
    });
    const double crc = medianNs(runs, [&] {
        for (int p = 0; p < 3; p++)
        {
            // The CRC register starts at all ones for each plane, as the HEVC picture hash defines
            // it; the checksum below starts at 0.
            uint32_t c = 0xFFFF;
            updateCRC(recon.planeOrigin[p], c, p ? 540 : 1080, p ? 960 : 1920, p ? recon.strideC : recon.stride);
            uint8_t d[2];
            crcFinish(c, d);
        }
    });
    const double sum = medianNs(runs, [&] {
        for (int p = 0; p < 3; p++)
        {
            uint32_t c = 0;
            updateChecksum(recon.planeOrigin[p], c, p ? 540 : 1080, p ? 960 : 1920, p ? recon.strideC : recon.stride,
                           0, p ? 32 : 64);
            uint8_t d[4];
            checksumFinish(c, d);
        }
    });
    printf("MD5                   %10.3f ms per picture\n", md5 / 1e6);
    printf("CRC                   %10.3f ms per picture\n", crc / 1e6);
    printf("checksum              %10.3f ms per picture\n", sum / 1e6);
    return 0;
}
