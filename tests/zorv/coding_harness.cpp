/*
 * Rebuilds pictures from the CU records and coefficients held in a CTU lab, optionally filters
 * them, and writes them as coded slices followed by a picture hash. Each CU is predicted from
 * samples already rebuilt, or from reference pictures, and its residual is added on top, so blocks
 * must be handled in coding order. A sequence keeps the slices, labs and pictures alive together
 * and expects a picture to be added, reconstructed and then written before the next one is added.
 * Writing leaves the final samples in the picture's own planes with extended borders, ready for
 * later pictures to predict from. The closing functions prepare source pictures for such tests.
 */
#include "tests/zorv/coding_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zorv/common/framedata.h"
#include "zorv/common/partitiontables.h"
#include "zorv/common/primitives.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/sei.h"

using namespace zorv;
using streamcheck::Picture;

namespace harness {

void ensurePrimitives()
{
    // The initialiser of a function-local static runs once, even with concurrent callers, so later
    // calls cost only a check.
    static const bool done = [] {
        filtertest::ensurePrimitives();
        return true;
    }();
    (void)done;
}

// Allocates the planes and one CU record per depth, then links lab, slice and frame to them. A
// failed allocation returns early, before those links are made and before created is set to true.
CodedPicture::CodedPicture(syntaxtest::CtuPicture& p) : lab(p)
{
    ensurePrimitives();
    const SPS& sps = lab.cfg.sps;
    filtertest::labParam(lab, param);
    param.logLevel = ZORV_LOG_NONE;
    if (!recon.create(&param) || !recon.createOffsets(sps) || !predict.allocBuffers(param.inputCsp))
    {
        ADD_FAILURE() << "picture allocation failed";
        return;
    }
    // CU sizes run from the CTU down to 8x8: a 64x64 CTU has log2Ctu 6 and gives depths 0 to 3,
    // which fits the four entries the destructor walks.
    const uint32_t depths = lab.log2Ctu - 2;
    for (uint32_t d = 0; d < depths; d++)
    {
        if (!pools[d].create(d, param.inputCsp, param.ctu, 1) ||
            !predYuv[d].create(1u << (lab.log2Ctu - d), param.inputCsp))
        {
            ADD_FAILURE() << "CU record allocation failed";
            return;
        }
        records[d].initialize(pools[d], d, param, 0);
    }
    // The lab outlives this object and only borrows these pointers; the destructor clears them
    // again.
    lab.fd.reconPic = &recon;
    lab.fd.param = &param;
    lab.slice.param = &param;
    frame.encData = &lab.fd;
    frame.reconPic = &recon;
    frame.param = &param;
    frame.poc = lab.slice.poc;
    created = true;
}

CodedPicture::~CodedPicture()
{
    lab.fd.reconPic = nullptr;
    lab.fd.param = nullptr;
    lab.slice.param = nullptr;
    frame.encData = nullptr;
    frame.reconPic = nullptr;
    frame.fencPic = nullptr;
    // The source picture uses the offset tables of recon, so its pointers are dropped before it is
    // destroyed. The tables are then freed once, through recon.
    if (hasSource)
    {
        source.ctuOffsetY = nullptr;
        source.ctuOffsetC = nullptr;
        source.unitOffsetY = nullptr;
        source.unitOffsetC = nullptr;
        source.destroy();
    }
    zorv_free(recon.ctuOffsetY);
    zorv_free(recon.ctuOffsetC);
    zorv_free(recon.unitOffsetY);
    zorv_free(recon.unitOffsetC);
    recon.destroy();
    for (int d = 0; d < 4; d++)
    {
        pools[d].destroy();
        predYuv[d].destroy();
    }
}

// Creates the source picture on the first call and only refills its samples on later ones. It has
// the same parameters as recon, so it can share the offset tables instead of building its own.
bool CodedPicture::setSource(const Picture& src)
{
    if (!hasSource)
    {
        if (!source.create(&param))
            return false;
        hasSource = true;
        source.ctuOffsetY = recon.ctuOffsetY;
        source.ctuOffsetC = recon.ctuOffsetC;
        source.unitOffsetY = recon.unitOffsetY;
        source.unitOffsetC = recon.unitOffsetC;
    }
    filtertest::toPicYuv(src, source);
    frame.fencPic = &source;
    return true;
}

// Copies one CU out of the CTU-wide arrays, so that prediction code can index it from partition 0.
// The result is the single record kept for that depth: the next call for a CU of the same depth
// overwrites it.
CUData& CodedPicture::cuRecord(uint32_t a, uint32_t abs, CUGeom& geom)
{
    const CUData& ctu = lab.ctus[a];
    const uint32_t d = ctu.depth[abs];
    geom = CUGeom{};
    geom.log2Size = lab.log2Ctu - d;
    geom.firstPartIdx = abs;
    // Partitions are 4x4 units, so a 16x16 CU (log2Size 4) has 1 << (2 * 2) = 16 of them.
    geom.numPartitions = 1u << (2 * (geom.log2Size - 2));
    geom.depth = d;
    CUData& cu = records[d];
    // This comes before the copies so that the values set by the test have the last word in the
    // arrays below.
    cu.initSubCU(ctu, geom, ctu.qp[abs]);
    const uint32_t n = geom.numPartitions;
    memcpy(cu.predMode, ctu.predMode + abs, n);
    memcpy(cu.partMode, ctu.partMode + abs, n);
    memcpy(cu.lumaIntraMode, ctu.lumaIntraMode + abs, n);
    memcpy(cu.tuDepth, ctu.tuDepth + abs, n);
    memcpy(cu.losslessFlag, ctu.losslessFlag + abs, n);
    memcpy(cu.mergeFlag, ctu.mergeFlag + abs, n);
    memcpy(cu.interDir, ctu.interDir + abs, n);
    memcpy(cu.qp, ctu.qp + abs, n);
    if (ctu.chromaFormat)
        memcpy(cu.chromaIntraMode, ctu.chromaIntraMode + abs, n);
    for (int l = 0; l < 2; l++)
    {
        memcpy(cu.mvpIndex[l], ctu.mvpIndex[l] + abs, n);
        memcpy(cu.refIndex[l], ctu.refIndex[l] + abs, n);
        memcpy(cu.mv[l], ctu.mv[l] + abs, n * sizeof(MV));
        memcpy(cu.mvd[l], ctu.mvd[l] + abs, n * sizeof(MV));
    }
    return cu;
}

// Adds one n x n residual block to the prediction already in dst. Lossless CUs use the
// coefficients directly as sample differences; other CUs need the lab's transformedResidual hook
// to fill res.
void CodedPicture::addResidual(const CUData& cu, uint32_t absInCu, int plane, int n, pixel* dst, intptr_t stride,
                               const int16_t* coeff)
{
    bool any = false;
    for (int i = 0; i < n * n; i++)
        any |= coeff[i] != 0;
    // An all-zero block leaves the prediction unchanged. Returning here also means that a lossy CU
    // without residual needs no hook.
    if (!any)
        return;
    std::vector<int> res((size_t)(n * n));
    const CUData& ctu = lab.ctus[cu.ctuAddr];
    const uint32_t abs = cu.ctuPartIdx + absInCu;
    if (ctu.losslessFlag[abs])
        for (int i = 0; i < n * n; i++)
            res[(size_t)i] = coeff[i];
    else if (lab.transformedResidual)
        lab.transformedResidual(ctu, abs, plane, coeff, n, res);
    else
    {
        ADD_FAILURE() << "the harness adds lossless residual, or what the test's residual hook gives";
        return;
    }
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
        {
            // The sum is clipped to the 8-bit range: 250 + 10 is stored as 255, and 3 - 8 as 0.
            int v = dst[y * stride + x] + res[(size_t)(y * n + x)];
            dst[y * stride + x] = (pixel)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

// The chroma blocks of one transform unit (two stacked ones in 4:2:2):
// predicted when the CU is intra, each before the next, then the residual.
void CodedPicture::chromaBlocks(CUData& cu, const CUGeom& geom, uint32_t i, uint32_t tuDepth, uint32_t log2C)
{
    const int csp = (int)cu.chromaFormat;
    const bool intra = cu.isIntra(0);
    uint32_t mode = cu.chromaIntraMode[i];
    // Derived mode takes the luma mode: that of the same partition in 4:4:4, where chroma can
    // split as luma does, and otherwise that of the CU's first partition.
    if (mode == DM_CHROMA_IDX)
        mode = cu.lumaIntraMode[csp == Chroma444 ? i : 0];
    // The 4:2:2 mapping must follow the derived-mode step, since the table is indexed by a real
    // intra mode.
    if (csp == Chroma422)
        mode = g_chroma422IntraAngleMappingTable[mode];
    const int nC = 1 << log2C;
    // Counts the 4x4 luma partitions the chroma covers. In 4:2:2 with log2C 3 and a horizontal
    // shift of 1 that is 1 << (2 * 2) = 16, so the lower block starts 8 partitions after the upper
    // one.
    const uint32_t regionParts = 1u << (2 * (log2C + cu.chromaShiftH - 2));
    for (uint32_t b = 0; b < (csp == Chroma422 ? 2u : 1u); b++)
    {
        const uint32_t at = i + b * regionParts / 2;
        Predict::IntraNeighbors nb;
        if (intra)
            Predict::initIntraNeighbors(cu, at, tuDepth, false, &nb);
        for (uint32_t plane = 1; plane < 3; plane++)
        {
            pixel* dst = recon.getChromaAddr(plane, cu.ctuAddr, geom.firstPartIdx + at);
            if (intra)
            {
                predict.initAdiPatternChroma(cu, geom, at, nb, plane);
                predict.predIntraChromaAng(mode, dst, recon.strideC, log2C);
            }
            // The residual goes in before the loop moves on, because the lower 4:2:2 block is
            // predicted from the finished samples of the upper one. Both blocks' coefficients
            // start at partition i, the lower block's nC * nC values after the upper's.
            if (!cu.isSkipped(0))
                addResidual(cu, i, (int)plane, nC, dst, recon.strideC,
                            lab.coeff(cu.ctuAddr, (int)plane, geom.firstPartIdx + i) + b * (uint32_t)(nC * nC));
        }
    }
}

// One transform unit: luma (predicted first when intra), then its chroma;
// the chroma of four 4x4 luma blocks follows the fourth.
void CodedPicture::transformUnit(CUData& cu, const CUGeom& geom, uint32_t i, uint32_t tuDepth)
{
    const uint32_t log2Tr = geom.log2Size - tuDepth;
    pixel* dst = recon.getLumaAddr(cu.ctuAddr, geom.firstPartIdx + i);
    if (cu.isIntra(0))
    {
        Predict::IntraNeighbors nb;
        Predict::initIntraNeighbors(cu, i, tuDepth, true, &nb);
        const uint32_t mode = cu.lumaIntraMode[i];
        predict.initAdiPattern(cu, geom, i, nb, (int)mode);
        predict.predIntraLumaAng(mode, dst, recon.stride, log2Tr);
    }
    if (!cu.isSkipped(0))
        addResidual(cu, i, 0, 1 << log2Tr, dst, recon.stride, lab.coeff(cu.ctuAddr, 0, geom.firstPartIdx + i));
    if (!cu.chromaFormat)
        return;
    // In 4:2:0 an 8x8 luma block gives log2 size 3 - 1 = 2, a 4x4 chroma block of its own. A 4x4
    // luma block would give 1, below the smallest transform, so partitions 0 to 2 add no chroma
    // and partition 3 handles one 4x4 block for all four, starting at partition 0 and one
    // transform depth up.
    if (log2Tr - cu.chromaShiftH >= 2)
        chromaBlocks(cu, geom, i, tuDepth, log2Tr - cu.chromaShiftH);
    else if ((i & 3) == 3)
        chromaBlocks(cu, geom, i & ~3u, tuDepth - 1, 2);
}

// Inter CUs are predicted whole, all prediction units first, and the residual is added per
// transform unit. Intra prediction instead happens inside each transform unit, because a unit may
// need the rebuilt samples of the one before it.
void CodedPicture::reconstructCU(uint32_t a, uint32_t abs)
{
    CUGeom geom;
    CUData& cu = cuRecord(a, abs, geom);
    if (!cu.isIntra(0))
    {
        Yuv& pred = predYuv[geom.depth];
        for (uint32_t puIdx = 0; puIdx < nbPartsTable[cu.partMode[0]]; puIdx++)
        {
            PredictionUnit pu(cu, geom, (int)puIdx);
            predict.motionCompensation(cu, pu, pred, true, cu.chromaFormat != Chroma400);
        }
        pred.copyToPicYuv(recon, cu.ctuAddr, abs);
    }
    for (uint32_t i = 0; i < geom.numPartitions;)
    {
        const uint32_t tuDepth = cu.tuDepth[i];
        transformUnit(cu, geom, i, tuDepth);
        // Steps over the unit just handled: in a 16x16 CU at tuDepth 1 each unit is 8x8 and covers
        // 1 << (2 * 1) = 4 partitions.
        i += 1u << (2 * (geom.log2Size - tuDepth - 2));
    }
}

// Visits CTUs in raster order and CUs in z-order, so neighbours are rebuilt first. Partitions with
// MODE_NONE hold no CU and are passed one at a time; a coded CU advances by its full partition
// count.
void CodedPicture::reconstructAll()
{
    lab.finalize();
    for (uint32_t a = 0; a < lab.numCtus; a++)
        for (uint32_t abs = 0; abs < lab.partsPerCtu;)
        {
            if (lab.ctus[a].predMode[abs] == MODE_NONE)
            {
                abs++;
                continue;
            }
            reconstructCU(a, abs);
            abs += 1u << (2 * (lab.ctus[a].log2Size[abs] - 2));
        }
}

// Fills in the coefficients that make a lossless picture equal to source. Coefficients must be
// zero on entry, since reconstructCU is used to leave the bare prediction in recon and would add
// any residual it found.
void CodedPicture::codeLosslessFrom(const Picture& source)
{
    lab.finalize();
    const int csp = (int)param.inputCsp;
    for (uint32_t a = 0; a < lab.numCtus; a++)
        for (uint32_t abs = 0; abs < lab.partsPerCtu;)
        {
            const CUData& ctu = lab.ctus[a];
            if (ctu.predMode[abs] == MODE_NONE)
            {
                abs++;
                continue;
            }
            // With one transform unit per CU, the whole prediction is known before any residual is
            // chosen. A 64x64 CU is refused too, as the largest transform is 32x32.
            if (!ctu.losslessFlag[abs] || ctu.tuDepth[abs] || csp == Chroma422 || ctu.log2Size[abs] > 5)
            {
                ADD_FAILURE() << "a lossless copy needs lossless CUs of one transform unit (4:2:2 has two)";
                return;
            }
            reconstructCU(a, abs);
            const uint32_t size = 1u << ctu.log2Size[abs];
            for (int p = 0; p < (csp ? 3 : 1); p++)
            {
                const uint32_t sh = p ? recon.chromaShiftH : 0, sv = p ? recon.chromaShiftV : 0;
                const int n = (int)(size >> sh);
                const int x0 = (int)((ctu.pelX + g_zscanToPelX[abs]) >> sh);
                const int y0 = (int)((ctu.pelY + g_zscanToPelY[abs]) >> sv);
                const intptr_t stride = p ? recon.strideC : recon.stride;
                pixel* dst = recon.getPlaneAddr((uint32_t)p, a, abs);
                int16_t* coeff = lab.coeff(a, p, abs);
                for (int y = 0; y < n; y++)
                    for (int x = 0; x < n; x++)
                    {
                        const int v = source.at(p, x0 + x, y0 + y);
                        coeff[y * n + x] = (int16_t)(v - dst[y * stride + x]);
                        // Storing the source sample gives the next CU the same neighbours it will
                        // have once this residual is decoded.
                        dst[y * stride + x] = (pixel)v;
                    }
            }
            abs += 1u << (2 * (ctu.log2Size[abs] - 2));
        }
}

Picture CodedPicture::picture() const
{
    return filtertest::fromPicYuv(recon, param.inputWidth, param.inputHeight, param.inputCsp);
}

// Repeats the edge samples into the margins, so motion vectors may point outside the picture when
// it is used as a reference.
void CodedPicture::extendBorders()
{
    extendPicBorder(recon.planeOrigin[0], recon.stride, (int)recon.width, (int)recon.height, (int)recon.lumaMarginX,
                    (int)recon.lumaMarginY);
    if (param.inputCsp)
        for (int p = 1; p < 3; p++)
            extendPicBorder(recon.planeOrigin[p], recon.strideC, (int)(recon.width >> recon.chromaShiftH),
                            (int)(recon.height >> recon.chromaShiftV), (int)recon.chromaMarginX,
                            (int)recon.chromaMarginY);
}

// Writes all slices of a picture and then its hash message, and returns the final samples. With a
// filter the hash and the result describe the filtered picture, which also replaces pic.recon;
// without one they describe the reconstruction as it stands.
Picture writeCoded(syntaxtest::StreamWriter& w, CodedPicture& pic, const filtertest::FilterOptions* filter,
                   const Picture* source)
{
    syntaxtest::CtuPicture& lab = pic.lab;
    lab.finalize();
    Picture rec = pic.picture();
    SEIDecodedPictureHash hash;
    std::unique_ptr<filtertest::FrameFilterDriver> driver;
    if (filter)
    {
        // The output of this pass is dropped. The slices are coded again below, when the SAO
        // parameters are known.
        for (uint32_t s = 0; s < lab.numSlices(); s++)
            lab.code(s);   // the writers' QP correction settles the records' QPs
        filtertest::FilterOptions opt = *filter;
        opt.lowresType = lab.slice.isInterB() ? LOWRES_TYPE_B : 0;
        driver.reset(new filtertest::FrameFilterDriver(lab, rec, source ? *source : rec, opt));
        driver->runColumnSchedule();
        rec = driver->picture();
        driver->hashMessage(hash);
        // This memory belongs to the driver, so the pointer is cleared again before the driver is
        // released.
        lab.sao = driver->saoParam();
        filtertest::toPicYuv(rec, pic.recon);
    }
    else
    {
        uint8_t digests[3][16];
        rec.md5(digests);
        syntaxtest::hashSEI(hash, digests, lab.cfg.sps.chromaFormatIdc);
    }
    // Finds the smallest bit count that can address every CTU: 6 CTUs need 3 bits, and a single
    // CTU needs 0.
    uint32_t bits = 0;
    while ((1u << bits) < lab.numCtus)
        bits++;
    for (uint32_t s = 0; s < lab.numSlices(); s++)
        w.slice(lab.slice, lab.fd, lab.slice.sliceQp, lab.code(s), lab.sliceFirstRow(s) * lab.cols, bits);
    w.sei(hash, lab.cfg.sps);
    lab.sao = nullptr;
    driver.reset();
    // The driver lends the frame data its own planes and parameters.
    lab.fd.reconPic = &pic.recon;
    lab.fd.param = &pic.param;
    return rec;
}

Sequence::Sequence(const syntaxtest::StreamConfig& c) : cfg(c)
{
    writer.headers(cfg);
}

// The setup callback runs before the lab is built, so the lab is constructed from the finished
// slice. Elements are held by pointer, which keeps the returned reference valid as more pictures
// are added.
CodedPicture& Sequence::add(const std::function<void(Slice&)>& setup)
{
    slices.emplace_back(new Slice);
    Slice& slice = *slices.back();
    syntaxtest::initSlice(slice, cfg);
    if (setup)
        setup(slice);
    labs.emplace_back(new syntaxtest::CtuPicture(cfg, slice));
    pictures.emplace_back(new CodedPicture(*labs.back()));
    return *pictures.back();
}

// Points a reference entry at the n-th added picture, counting from 0. Only addresses and the POC
// are stored, so that picture must be written before anything is predicted from it.
void Sequence::setReference(Slice& slice, int list, int refIdx, size_t n)
{
    CodedPicture& ref = *pictures[n];
    slice.refFrames[list][refIdx] = &ref.frame;
    slice.refRecons[list][refIdx] = &ref.recon;
    slice.refPocs[list][refIdx] = ref.lab.slice.poc;
}

// Acts on the most recently added picture only. Borders are extended last, once filtering has
// settled the samples.
const Picture& Sequence::write(const filtertest::FilterOptions* filter, const Picture* source)
{
    decoded.push_back(writeCoded(writer, *pictures.back(), filter, source));
    pictures.back()->extendBorders();
    return decoded.back();
}

// Chroma is upsampled by repeating samples. The 4:4:4 sample (5, 3) comes from (2, 1) of the 4:2:0
// plane, and the 4:2:2 one from (5, 1), as only its height is doubled.
Picture inFormat(const Picture& p420, int csp)
{
    Picture out(p420.width, p420.height, csp);
    for (int x = 0; x < p420.width; x++)
        for (int y = 0; y < p420.height; y++)
            out.at(0, x, y) = p420.at(0, x, y);
    for (int c = 1; c < out.numPlanes(); c++)
        for (int y = 0; y < out.planeHeight(c); y++)
            for (int x = 0; x < out.planeWidth(c); x++)
            {
                const int sx = csp == 3 ? x / 2 : x, sy = csp == 1 ? y : y / 2;
                out.at(c, x, y) = p420.at(c, std::min(sx, p420.planeWidth(c) - 1), std::min(sy, p420.planeHeight(c) - 1));
            }
    return out;
}

// Appends a w x h crop of each listed frame to out, in list order; frames read before a failure
// stay there. Chroma uses half of x0 and y0, so even offsets keep the planes aligned.
bool readCrop(const std::string& name, int x0, int y0, int w, int h, const std::vector<int>& frames,
              std::vector<Picture>& out)
{
    const std::string path = std::string(SUITE_CLIPS_DIR) + "/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
    {
        ADD_FAILURE() << "clip " << path << " is missing: run scripts/setup.sh to write the test clips";
        return false;
    }
    char header[256] = {};
    int width = 0, height = 0;
    if (!fgets(header, sizeof(header), f) || strncmp(header, "YUV4MPEG2", 9))
    {
        fclose(f);
        ADD_FAILURE() << "clip " << path << " is not a y4m file";
        return false;
    }
    for (char* t = strtok(header, " \n"); t; t = strtok(nullptr, " \n"))
    {
        if (*t == 'W')
            width = atoi(t + 1);
        if (*t == 'H')
            height = atoi(t + 1);
    }
    const long frameBytes = (long)width * height * 3 / 2;
    std::vector<uint8_t> buf((size_t)frameBytes);
    const long start = ftell(f);
    // Every frame has the same size, so any order of frames works by seeking. At 352x288 a frame
    // is 152064 bytes plus 6 for its header, which puts frame 2 at 304140 bytes after the stream
    // header.
    for (int n : frames)
    {
        // Frame headers are "FRAME\n" here.
        fseek(f, start + (long)n * (frameBytes + 6), SEEK_SET);
        char tag[6];
        if (fread(tag, 1, 6, f) != 6 || memcmp(tag, "FRAME\n", 6) || fread(buf.data(), 1, buf.size(), f) != buf.size())
        {
            fclose(f);
            ADD_FAILURE() << "clip " << path << " has no picture " << n;
            return false;
        }
        Picture p(w, h, 1);
        for (int c = 0; c < 3; c++)
        {
            const int s = c ? 1 : 0, pw = width >> s;
            // The planes lie one after another: at 352x288 the first chroma plane starts at 101376
            // and the second 176 * 144 = 25344 bytes later.
            const uint8_t* plane = buf.data() + (c ? (size_t)width * height + (size_t)(c - 1) * (pw * (height >> 1)) : 0);
            for (int y = 0; y < p.planeHeight(c); y++)
                for (int x = 0; x < p.planeWidth(c); x++)
                    p.at(c, x, y) = plane[(size_t)((y0 >> s) + y) * pw + (size_t)((x0 >> s) + x)];
        }
        out.push_back(p);
    }
    fclose(f);
    return true;
}

} // namespace harness
