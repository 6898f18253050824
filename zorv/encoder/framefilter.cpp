// The frame filter: deblocking and SAO pipelined behind the row encoder,
// and the post-row work of finished rows (border extension, integral planes,
// reconstructed-row flags, squared errors, SSIM, per-row hashes).
#include "zorv/encoder/framefilter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zorv/common/common.h"
#include "zorv/common/cudata.h"
#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/lowres.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/saoparam.h"
#include "zorv/common/slice.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/encoder/encoder.h"
#include "zorv/encoder/picturehash.h"

namespace zorv {

// Columns of a row must come in order when the row is the first or last one: the copies into the
// top and bottom margins take whatever samples stand in the source line, side margins included.
// Interior CTUs return at once, since they touch no margin.
void extendCtuBorder(PicYuv& pic, uint32_t row, uint32_t col, uint32_t numRows, uint32_t numCols, uint32_t rowHeight,
                     uint32_t ctuSize)
{
    const bool first = col == 0, last = col == numCols - 1;
    const bool top = row == 0, bottom = row == numRows - 1;
    if (!first && !last && !top && !bottom)
        return;

    // A zero chroma stride marks a picture without chroma planes, so only luma is padded.
    const uint32_t planes = pic.strideC ? 3 : 1;
    for (uint32_t plane = 0; plane < planes; plane++)
    {
        const uint32_t shiftH = plane ? pic.chromaShiftH : 0;
        const uint32_t shiftV = plane ? pic.chromaShiftV : 0;
        const intptr_t stride = plane ? pic.strideC : pic.stride;
        const int marginX = (int)(plane ? pic.chromaMarginX : pic.lumaMarginX);
        const uint32_t marginY = plane ? pic.chromaMarginY : pic.lumaMarginY;
        const uint32_t width = pic.width >> shiftH;
        const uint32_t ctuW = ctuSize >> shiftH;
        const uint32_t ctuH = ctuSize >> shiftV;
        const uint32_t height = rowHeight >> shiftV;
        // The row origin uses the full CTU height, while the number of lines filled comes from
        // rowHeight, which can be smaller in the last row.
        pixel* rowStart = pic.planeOrigin[plane] + (intptr_t)row * ctuH * stride;

        // Each end CTU extends its own side only: the other end of the row
        // may still be coded or filtered.
        if (first || last)
            for (uint32_t y = 0; y < height; y++)
            {
                pixel* line = rowStart + (intptr_t)y * stride;
                if (first)
                    std::fill(line - marginX, line, line[0]);
                if (last)
                    std::fill(line + width, line + width + marginX, line[width - 1]);
            }

        if (!top && !bottom)
            continue;
        // The last CTU may be narrower than ctuW, so its width is what remains of the plane. With
        // a 1000-sample luma width and 64-sample CTUs, column 15 starts at 960 and copies 40
        // samples plus marginX.
        intptr_t x = (intptr_t)col * ctuW;
        intptr_t copyWidth = last ? (intptr_t)width - x : (intptr_t)ctuW;
        // Widening the copy over the side margin fills the picture's corners too. This relies on
        // the side fill above having run already; copying first would spread stale margin samples
        // into the corners.
        if (first)
        {
            x -= marginX;
            copyWidth += marginX;
        }
        if (last)
            copyWidth += marginX;
        if (top)
        {
            const pixel* src = rowStart + x;
            for (uint32_t y = 1; y <= marginY; y++)
                memcpy(rowStart + x - (intptr_t)y * stride, src, (size_t)copyWidth * sizeof(pixel));
        }
        // A picture of a single CTU row takes both this branch and the one above, just as a single
        // column extends both sides.
        if (bottom)
        {
            pixel* src = rowStart + (intptr_t)(height - 1) * stride + x;
            for (uint32_t y = 1; y <= marginY; y++)
                memcpy(src + (intptr_t)y * stride, src, (size_t)copyWidth * sizeof(pixel));
        }
    }
}

const uint8_t meIntegralBoxes[ME_INTEGRAL_PLANES][2] = {
    { 32, 32 }, { 32, 24 }, { 32, 8 }, { 24, 32 }, { 16, 16 }, { 16, 12 },
    { 16, 4 },  { 12, 16 }, { 8, 32 }, { 8, 8 },   { 4, 16 },  { 4, 4 },
};

namespace {

// Index of a box side in the integral kernel tables (4, 8, 12, 16, 24, 32).
int integralKernel(int side)
{
    // Maps 4, 8, 12, 16 to 0 to 3, then 24 to 4 and 32 to 5. Any other side above 16 would also
    // land on 5, so the box table may hold only these six sizes.
    return side <= 16 ? side / 4 - 1 : side == 24 ? 4 : 5;
}

} // namespace

// Works in two passes over each line: the horizontal kernel adds the line's box-wide sums to the
// running totals of the line before, then the vertical kernel turns the totals h lines higher into
// finished box sums. The newest h lines of a plane therefore still hold running totals, which the
// next row continues from. Building rows out of order would break that chain.
void computeMEIntegral(uint32_t* const planes[ME_INTEGRAL_PLANES], const pixel* recon, intptr_t stride, uint32_t row,
                       uint32_t numRows, uint32_t ctuSize, int interlace)
{
    const intptr_t padX = ctuSize + 32, padY = ctuSize + 16;
    const bool lastRow = row == numRows - 1;
    intptr_t startLine = (intptr_t)(row * ctuSize);
    if (interlace)
        startLine /= 2;
    // An inner row stops at its own last line, because the samples below are not final yet. The
    // last row runs on into the bottom margin, so that margin must be extended beforehand. The -1
    // is there because results go to line y + 1: the final write then hits the buffer's last line.
    const intptr_t endLine = lastRow ? (intptr_t)(ctuSize * (numRows + interlace)) + padY - 1
                                     : (intptr_t)(ctuSize * (row + interlace + 1));
    if (row == 0)
    {
        // Line -padY of each plane is the zero total that the first accumulated line, -padY + 1,
        // builds on.
        for (int i = 0; i < ME_INTEGRAL_PLANES; i++)
        {
            uint32_t* line = planes[i] - padY * stride - padX;
            for (intptr_t x = 0; x < stride; x++)
                line[x] = 0;
        }
        startLine = -padY;
    }

    for (intptr_t y = startLine; y < endLine; y++)
    {
        const pixel* pix = recon + y * stride - padX;
        for (int i = 0; i < ME_INTEGRAL_PLANES; i++)
        {
            const int w = meIntegralBoxes[i][0], h = meIntegralBoxes[i][1];
            // Totals are stored one line below the samples they include, so line y + 1 covers
            // everything through sample line y.
            uint32_t* sum = planes[i] + (y + 1) * stride - padX;
            primitives.integral_inith[integralKernel(w)](sum, pix, (int)stride);
            if (y >= h - padY)
                primitives.integral_initv[integralKernel(h)](sum - h * stride, (int)stride);
        }
    }
}

void ssimRow(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height, uint32_t row,
             uint32_t numRows, uint32_t ctuSize, int32_t* scratch, double& ssim, uint32_t& count)
{
    const bool lastRow = row == numRows - 1;
    const uint32_t y0 = row ? row * ctuSize - 4 : 0;
    const uint32_t end = lastRow ? (row + 1) * ctuSize : (row + 1) * ctuSize - 4;
    const uint32_t y1 = end < height ? end : height;
    const uint32_t start = row ? y0 - 6 : y0 + 2;
    // Tested before the unsigned subtractions below, which would wrap for a tiny picture or a very
    // short last row.
    if (width < 2 || y1 <= start)
        return;
    // Counts 4x4 blocks, and a window spans two in each direction, so w blocks give w - 1 windows.
    // A width of 1920 gives w = 479 and 478 windows per line of windows.
    const int w = (int)((width - 2) / 4);
    const int h = (int)((y1 - start) / 4);
    if (w < 2 || h < 2)
        return;

    const intptr_t origin = (intptr_t)start * stride + 2;
    const pixel* pix1 = fenc + origin;
    const pixel* pix2 = rec + origin;
    int32_t (*sum0)[4] = (int32_t(*)[4])scratch;
    // The scratch holds two lines of block sums, four integers per block. The three spare entries
    // per line absorb the extra block written when w is odd, as the kernel produces two at a time.
    int32_t (*sum1)[4] = sum0 + (width / 4 + 3);
    const int s = (int)stride;

    // Leaves MMX state before the floating-point sums, since MMX and x87 share registers.
    zorv_cpu_emms();
    double total = 0;
    int z = 0;
    for (int y = 1; y < h; y++)
    {
        for (; z <= y; z++)
        {
            int32_t (*swap)[4] = sum0;
            sum0 = sum1;
            sum1 = swap;
            for (int x = 0; x < w; x += 2)
                primitives.ssim_4x4x2_core(pix1 + 4 * (x + z * s), s, pix2 + 4 * (x + z * s), s, &sum0[x]);
        }
        // The last call takes only the windows that are left: with w = 479, x = 476 asks for 2
        // instead of 4.
        for (int x = 0; x < w - 1; x += 4)
            total += primitives.ssim_end_4(sum0 + x, sum1 + x, w - 1 - x < 4 ? w - 1 - x : 4);
    }
    ssim += total;
    count += (uint32_t)((h - 1) * (w - 1));
}

uint64_t computeSSD(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height)
{
    uint64_t ssd = 0;
    // One test covers both sizes: a low bit set in either means the area cannot be tiled with 4x4
    // blocks.
    if ((width | height) & 3)
    {
        for (uint32_t y = 0; y < height; y++, fenc += stride, rec += stride)
        {
            for (uint32_t x = 0; x < width; x++)
            {
                int diff = (int)fenc[x] - (int)rec[x];
                ssd += (uint64_t)(diff * diff);
            }
        }
        return ssd;
    }

    const int s = (int)stride;
    uint32_t y = 0;
    // y carries over between band sizes, so each size covers what the larger ones left. A height
    // of 1080 becomes sixteen bands of 64 lines, then one each of 32, 16 and 8.
    for (int bandSize = Square64x64; bandSize >= Square4x4; bandSize--)
    {
        const uint32_t bandHeight = 4u << bandSize;
        for (; y + bandHeight <= height; y += bandHeight)
        {
            uint32_t x = 0;
            // Within a band, x carries over in the same way and smaller squares are stacked to the
            // band's height. In a 64-line band of width 100, one 64x64 block is followed by two
            // 32x32 and sixteen 4x4 blocks.
            for (int size = bandSize; size >= Square4x4; size--)
            {
                // Skipping a size leaves x where it is, so the next smaller square covers those
                // columns and the sum is unchanged.
                if (size == Square64x64 && (stride & 31))
                    continue;
                if (size == Square32x32 && (stride & 15))
                    continue;
                const uint32_t side = 4u << size;
                for (; x + side <= width; x += side)
                {
                    for (uint32_t dy = 0; dy < bandHeight; dy += side)
                    {
                        const intptr_t at = (intptr_t)(y + dy) * stride + x;
                        ssd += primitives.block[size].sse_pp(fenc + at, s, rec + at, s);
                    }
                }
            }
        }
    }
    return ssd;
}

// Descends the coding tree until the geometry node is as deep as the CU coded there, then copies
// that CU as a whole. Must run after the in-loop filters have changed the block, or they would
// alter it again.
void origCUSampleRestoration(const CUData* ctu, const CUGeom& geom, Frame& frame)
{
    const uint32_t absPartIdx = geom.firstPartIdx;
    if (ctu->depth[absPartIdx] > geom.depth)
    {
        for (uint32_t i = 0; i < 4; i++)
        {
            // childOffset is relative to the current node, and children not flagged as present are
            // skipped.
            const CUGeom& child = (&geom)[geom.childOffset + i];
            if (child.flags & GEOM_PRESENT)
                origCUSampleRestoration(ctu, child, frame);
        }
        return;
    }
    if (!ctu->losslessFlag[absPartIdx])
        return;

    PicYuv& rec = *frame.reconPic;
    PicYuv& src = *frame.fencPic;
    // The block tables are indexed from 4x4 upwards: an 8x8 CU has log2Size 3 and index 1, a 64x64
    // CU index 4. Chroma uses the same luma-based index in the table of its format.
    const uint32_t size = geom.log2Size - 2;
    primitives.block[size].blockcopy_pp(rec.getLumaAddr(ctu->ctuAddr, absPartIdx), (int)rec.stride,
                                        src.getLumaAddr(ctu->ctuAddr, absPartIdx), (int)src.stride);
    if (ctu->chromaFormat == ZORV_CSP_I400)
        return;
    const copy_pp_t copy = primitives.chromaFormat[ctu->chromaFormat].block[size].blockcopy_pp;
    for (uint32_t plane = 1; plane < 3; plane++)
        copy(rec.getChromaAddr(plane, ctu->ctuAddr, absPartIdx), (int)rec.strideC,
             src.getChromaAddr(plane, ctu->ctuAddr, absPartIdx), (int)src.strideC);
}

// ---- ParallelFilter

FrameFilter::ParallelFilter::ParallelFilter()
    : rowHeight(0), row(0), rowAddr(0), frameFilter(nullptr), encData(nullptr), prevRow(nullptr)
{
    lastDeblockedCol.set(-1);
}

FrameFilter::ParallelFilter::~ParallelFilter()
{
    // A worker may still be inside processTasks, which uses the members about to be destroyed.
    waitForExit();
}

void FrameFilter::ParallelFilter::processPostCu(int col) const
{
    const FrameFilter& ff = *frameFilter;
    extendCtuBorder(*encData->reconPic, row, (uint32_t)col, (uint32_t)ff.numRows, (uint32_t)ff.numCols, rowHeight,
                    ff.param->ctu);
}

// Has to run after this CTU's horizontal edges are deblocked, which still changes the line above,
// and before SAO reaches that line in the row above. processTasks keeps the distance by saving
// column col - 1 while the row above gets SAO only up to col - 3.
void FrameFilter::ParallelFilter::copySaoAboveRef(const CUData* ctu, PicYuv* reconPic, uint32_t cuAddr, int col)
{
    const uint32_t ctuSize = frameFilter->param->ctu;
    const uint32_t planes = frameFilter->param->inputCsp == ZORV_CSP_I400 ? 1 : 3;
    for (uint32_t plane = 0; plane < planes; plane++)
    {
        const intptr_t stride = plane ? reconPic->strideC : reconPic->stride;
        const uint32_t width = plane ? ctuSize >> frameFilter->hChromaShift : ctuSize;
        const pixel* line = reconPic->getPlaneAddr(plane, cuAddr);
        if (!ctu->firstRowInSlice)
            line -= stride;
        memcpy(sao.aboveLine[plane] + (intptr_t)col * width, line, width * sizeof(pixel));
    }
}

void FrameFilter::ParallelFilter::processSaoCTU(SAOParam* saoParam, int col)
{
    if (saoParam->saoFlag[0])
        sao.generateLumaOffsets(saoParam->ctuParam[0], (int)row, col);
    if (saoParam->saoFlag[1])
        sao.generateChromaOffsets(saoParam->ctuParam, (int)row, col);

    // Restoration comes last, so that it undoes the offsets just applied as well as deblocking.
    // The slice-wide flag spares the tree walk when no CU can be lossless.
    const CUData* ctu = &encData->picCTU[rowAddr + (uint32_t)col];
    if (ctu->slice->pps->transquantBypassEnabled)
        origCUSampleRestoration(ctu, frameFilter->geomOf(rowAddr + (uint32_t)col), *frameFilter->frame);
}

// Each stage trails the one it depends on. At col = 5, vertical edges are deblocked in column 5,
// horizontal edges in 4, the SAO choice is made for 3, and the row above gets SAO and border
// extension in 2. The call may stop at any column; a later one resumes from lastCol.
void FrameFilter::ParallelFilter::processTasks(int /*workerId*/)
{
    FrameFilter& ff = *frameFilter;
    const zorv_param& p = *ff.param;
    const int numCols = ff.numCols;
    CUData* const rowCtus = &encData->picCTU[rowAddr];
    PicYuv* const reconPic = encData->reconPic;
    SAOParam* const saoParam = encData->saoParam;
    const bool firstRowInSlice = rowCtus[0].firstRowInSlice;

    int colStart = lastCol.get();
    int colEnd = allowedCol.get();
    // A lastDeblockedCol of c means columns below c are deblocked in the row above, so it serves
    // directly as an excluded bound. Its initial -1 blocks this row entirely. A slice's first row
    // does not wait for the previous slice.
    if (!firstRowInSlice)
        colEnd = std::min(colEnd, prevRow->lastDeblockedCol.get());
    // A row that is already fully processed leaves here, so its tail is not run twice.
    if (colStart >= numCols || (colStart >= colEnd && colEnd < numCols))
        return;

    // Slices hold whole CTU rows: the row's CTUs share their slice's rows.
    const bool aboveInSlice = !firstRowInSlice;
    const int rowBase = firstRowInSlice ? 0 : (int)rowAddr;
    for (int col = colStart; col < colEnd; col++)
    {
        const uint32_t addr = rowAddr + (uint32_t)col;
        if (p.deblock)
            deblockCTU(&rowCtus[col], ff.geomOf(addr), EDGE_VER);
        if (col >= 1)
        {
            if (p.deblock)
            {
                // Deblocking a vertical edge changes samples on both sides, so column col - 1 is
                // ready for its horizontal edges only once the left edge of col has been filtered.
                deblockCTU(&rowCtus[col - 1], ff.geomOf(addr - 1), EDGE_HOR);
                // Without SAO, the CTU above is final now: deblocking this row's top edge was the
                // last step to change its bottom lines.
                if (!p.sao && aboveInSlice)
                    prevRow->processPostCu(col - 1);
            }
            if (p.sao)
            {
                copySaoAboveRef(&rowCtus[col - 1], reconPic, addr - 1, col - 1);
                if (col >= 2)
                    sao.rdoSaoUnitCu(saoParam, rowBase, col - 2, (int)addr - 2);
                if (aboveInSlice && col >= 3)
                {
                    // Edge offsets compare samples with their neighbours, to the right and below
                    // too, so the CTU above gets SAO only after the CTUs around it are deblocked.
                    // Its border may be extended only from the resulting samples.
                    prevRow->processSaoCTU(saoParam, col - 3);
                    prevRow->processPostCu(col - 3);
                }
            }
            // Published after the column's work, since the row below takes it as permission to
            // proceed.
            lastDeblockedCol.set(col);
        }
        lastCol.incr();
    }

    // Stopped short of the row's end by either bound: the tail is left to the call that reaches
    // numCols.
    if (colEnd < numCols || lastDeblockedCol.get() == numCols)
        return;

    // The row is complete: its last CTU and what trails it.
    const int last = numCols - 1;
    if (p.deblock)
    {
        deblockCTU(&rowCtus[last], ff.geomOf(rowAddr + (uint32_t)last), EDGE_HOR);
        if (!p.sao && aboveInSlice)
            prevRow->processPostCu(last);
    }
    if (p.sao)
    {
        copySaoAboveRef(&rowCtus[last], reconPic, rowAddr + (uint32_t)last, last);
        if (numCols >= 2)
            sao.rdoSaoUnitCu(saoParam, rowBase, last - 1, (int)(rowAddr + (uint32_t)last) - 1);
        sao.rdoSaoUnitCu(saoParam, rowBase, last, (int)(rowAddr + (uint32_t)last));
        // The loop got as far as column numCols - 4 of the row above, so three remain: 7, 8 and 9
        // of ten columns. The max covers rows of fewer than three columns.
        if (aboveInSlice)
            for (int col = std::max(0, numCols - 3); col < numCols; col++)
            {
                prevRow->processSaoCTU(saoParam, col);
                prevRow->processPostCu(col);
            }
    }
    // Only this value lets the row below pass its last column and run its own tail.
    lastDeblockedCol.set(numCols);
}

// ---- FrameFilter

FrameFilter::FrameFilter()
    : param(nullptr), frame(nullptr), frameEncoder(nullptr), targets(), hChromaShift(0), vChromaShift(0), pad(),
      numRows(0), numCols(0), lastHeight(0), lastWidth(0), ssimBuf(nullptr), parallelFilter(nullptr),
      integralReady(nullptr), integralNext(0), postRowsDone(0)
{}

FrameFilter::~FrameFilter()
{
    destroy();
}

const CUGeom& FrameFilter::geomOf(uint32_t addr) const
{
    // Two lookups: the CTU's entry in the map is the index of its root node in the shared array.
    // CTUs of the same shape can share nodes.
    return (*targets.cuGeoms)[(*targets.ctuGeomMap)[addr]];
}

bool FrameFilter::init(Encoder* top, FrameEncoder* frameEnc, int rows, int cols, const Targets& t)
{
    param = top->param;
    frameEncoder = frameEnc;
    targets = t;
    numRows = rows;
    numCols = cols;
    hChromaShift = param->inputCsp == ZORV_CSP_I420 || param->inputCsp == ZORV_CSP_I422;
    vChromaShift = param->inputCsp == ZORV_CSP_I420;
    pad[0] = top->sps.confWinRightOffset;
    pad[1] = top->sps.confWinBottomOffset;
    const int ctu = (int)param->ctu;
    // A size that divides evenly gives a full CTU, not zero: with 64-sample CTUs, height 1080
    // leaves 56 and width 1920 leaves 64.
    lastHeight = param->inputHeight % ctu ? param->inputHeight % ctu : ctu;
    lastWidth = param->inputWidth % ctu ? param->inputWidth % ctu : ctu;
    integralCompleted.set(0);

    // A failed allocation here does not fail init; processPostRow then skips SSIM because the
    // buffer is null.
    if (param->ssim)
        ssimBuf = static_cast<int32_t*>(zorv_malloc(sizeof(int32_t) * 8 * (param->inputWidth / 4 + 3)));

    parallelFilter = new (std::nothrow) ParallelFilter[rows];
    integralReady = static_cast<uint8_t*>(zorv_malloc((size_t)rows));
    if (!parallelFilter || !integralReady)
        return false;

    if (param->sao)
    {
        // A refused instance still holds what it obtained: every instance
        // tried so far is destroyed, the root last.
        bool ok = true;
        int tried = 0;
        // tried also counts the refused instance, as the increment runs before ok is tested again:
        // a refusal at r = 3 makes it 4, and rows 3 down to 0 are destroyed.
        for (int r = 0; ok && r < rows; r++, tried++)
        {
            ok = parallelFilter[r].sao.create(param, r == 0);
            if (ok && r)
                parallelFilter[r].sao.createFromRootNode(&parallelFilter[0].sao);
        }
        if (!ok)
        {
            for (int r = tried - 1; r >= 0; r--)
                parallelFilter[r].sao.destroy(r == 0);
            param->sao = 0;
        }
    }

    for (int r = 0; r < rows; r++)
    {
        ParallelFilter& pf = parallelFilter[r];
        pf.rowHeight = r == rows - 1 ? (uint32_t)lastHeight : (uint32_t)ctu;
        pf.row = (uint32_t)r;
        pf.rowAddr = (uint32_t)(r * cols);
        pf.frameFilter = this;
        pf.prevRow = r ? &parallelFilter[r - 1] : nullptr;
    }
    return true;
}

// Resets the progress counters of every row, so no filter task of the previous picture may still
// be running.
void FrameFilter::start(Frame* f, Entropy& initState)
{
    frame = f;
    for (int r = 0; r < numRows; r++)
    {
        ParallelFilter& pf = parallelFilter[r];
        if (param->sao)
            pf.sao.startSlice(f, initState);
        pf.lastCol.set(0);
        pf.allowedCol.set(0);
        pf.lastDeblockedCol.set(-1);
        pf.encData = f->encData;
    }
    if (param->sao)
        parallelFilter[0].sao.resetStats();
    memset(integralReady, 0, (size_t)numRows);
    integralNext = 0;
    postRowsDone = 0;
}

// Filtering a row finishes the row above, whose bottom lines it still changes, so post-row work
// normally lags by one. For a slice of rows 0 to 3, job 0 releases nothing, jobs 1 and 2 release
// rows 0 and 1, and job 3 releases rows 2 and 3.
void FrameFilter::processRow(int row)
{
    if (!param->deblock && !param->sao)
    {
        processPostRow(row);
        return;
    }
    ParallelFilter& pf = parallelFilter[row];
    // A row's filter must not run on two threads, so the pooled work is waited for before the
    // remainder is done directly.
    pf.waitForExit();
    pf.allowedCol.set(numCols);
    pf.processTasks(-1);

    const CUData& first = frame->encData->picCTU[pf.rowAddr];
    if (first.lastRowInSlice)
    {
        if (!first.firstRowInSlice && parallelFilter[row - 1].lastDeblockedCol.get() != numCols)
            general_log(param, "zorv", ZORV_LOG_WARNING, "detected ParallelFilter race condition on last row\n");
        // No later row of the slice will apply SAO to this one or extend its borders, so it does
        // both itself. All SAO comes first, then the borders are taken from final samples.
        if (param->sao)
            for (int col = 0; col < numCols; col++)
                pf.processSaoCTU(frame->encData->saoParam, col);
        for (int col = 0; col < numCols; col++)
            pf.processPostCu(col);
    }
    if (!first.firstRowInSlice)
        processPostRow(row - 1);
    if (first.lastRowInSlice)
        processPostRow(row);
}

void FrameFilter::computeMEIntegral(int row)
{
    // B pictures get no integral planes, yet processPostRow still raises their row flags.
    if (frame->lowres.sliceType == LOWRES_TYPE_B)
        return;
    ::zorv::computeMEIntegral(frame->encData->meIntegral, frame->reconPic->planeOrigin[0], frame->reconPic->stride,
                              (uint32_t)row, (uint32_t)numRows, param->ctu, param->interlace ? 1 : 0);
    integralCompleted.set(1);
}

void FrameFilter::processPostRow(int row)
{
    PicYuv& rec = *frame->reconPic;
    PicYuv& src = *frame->fencPic;
    const uint32_t ctu = param->ctu;
    const uint32_t rowAddr = (uint32_t)row * (uint32_t)numCols;
    const uint32_t height = parallelFilter[row].rowHeight;
    const bool chroma = param->inputCsp != ZORV_CSP_I400;

    // What reads the rows above runs in picture row order, by whoever
    // completes the order: a slice's first row accumulates its integral
    // planes from the previous slice's last line, and its SSIM windows
    // reach into that row. Each row is released to waiting frame encoders
    // once its integral planes are built, before its SSIM.
    integralLock.acquire();
    integralReady[row] = 1;
    // A row that arrives early only sets its mark. If row 4 starts a second slice and finishes
    // before row 3, whoever completes row 3 handles 3, 4 and any marked rows directly after. The
    // lock is held throughout, which also protects the SSIM scratch and sums.
    while (integralNext < numRows && integralReady[integralNext])
    {
        const int r = integralNext++;
        if (param->me == ZORV_SEA_SEARCH)
            computeMEIntegral(r);
        frame->reconRowFlag[r].set(1);
        if (param->ssim && ssimBuf)
            ssimRow(src.planeOrigin[0], rec.planeOrigin[0], rec.stride, (uint32_t)param->inputWidth,
                    (uint32_t)param->inputHeight, (uint32_t)r, (uint32_t)numRows, ctu, ssimBuf, *targets.ssim,
                    *targets.ssimCount);
    }
    integralLock.release();

    if (param->psnr)
    {
        // Over the visible picture, as the reported PSNR divides by its area:
        // the padding columns and the last row's padding lines stay out.
        const uint32_t width = rec.width - (uint32_t)pad[0];
        const uint32_t visible = row == numRows - 1 ? height - (uint32_t)pad[1] : height;
        // Computed outside the lock, so that concurrent slices contend only for the short
        // additions. Chroma stays zero in monochrome, but all three target pointers are still
        // written through.
        uint64_t ssd[3] = { computeSSD(src.getLumaAddr(rowAddr), rec.getLumaAddr(rowAddr), rec.stride, width, visible),
                            0, 0 };
        if (chroma)
            for (uint32_t plane = 1; plane < 3; plane++)
                ssd[plane] = computeSSD(src.getChromaAddr(plane, rowAddr), rec.getChromaAddr(plane, rowAddr),
                                        rec.strideC, width >> hChromaShift, visible >> vChromaShift);
        sumLock.acquire();
        for (int plane = 0; plane < 3; plane++)
            *targets.ssd[plane] += ssd[plane];
        sumLock.release();
    }

    // The hashes accumulate across rows, starting from the state row 0 sets up, so they are
    // limited to pictures with one slice, where rows are not finished by concurrent slices. Unlike
    // PSNR, they cover the full reconstructed width, padding included.
    if (param->slices <= 1 && param->hash)
    {
        const uint32_t planes = chroma ? 3 : 1;
        for (uint32_t plane = 0; plane < planes; plane++)
        {
            const uint32_t hs = plane ? (uint32_t)hChromaShift : 0, vs = plane ? (uint32_t)vChromaShift : 0;
            const uint32_t w = rec.width >> hs, h = height >> vs;
            const intptr_t stride = plane ? rec.strideC : rec.stride;
            const pixel* rowStart = rec.getPlaneAddr(plane, rowAddr);
            switch (param->hash)
            {
            case 1:
                if (row == 0)
                    MD5Init(&targets.md5[plane]);
                updateMD5Plane(targets.md5[plane], rowStart, w, h, stride);
                break;
            case 2:
                if (row == 0)
                    targets.crc[plane] = 0xFFFF;
                updateCRC(rowStart, targets.crc[plane], h, w, stride);
                break;
            case 3:
                if (row == 0)
                    targets.checksum[plane] = 0;
                updateChecksum(rec.planeOrigin[plane], targets.checksum[plane], h, w, stride, row, ctu >> vs);
                break;
            default:
                break;
            }
        }
    }

    // The picture's SAO summary, once its last row is done and before the
    // completion count can let the next picture start.
    if (postRowsDone.fetch_add(1) + 1 == numRows && param->sao)
    {
        SAO& root = parallelFilter[0].sao;
        int noSao[2] = { 0, 0 };
        for (int r = 0; r < numRows; r++)
        {
            noSao[0] += parallelFilter[r].sao.numNoSao[0];
            noSao[1] += parallelFilter[r].sao.numNoSao[1];
        }
        // Written only after the loop, because the root's own counts are part of the sum.
        root.numNoSao[0] = noSao[0];
        root.numNoSao[1] = noSao[1];
        root.rdoSaoUnitRowEnd(frame->encData->saoParam, numRows * numCols);
    }

    // Each row adds one here, so the trigger needs numRows further increments from the owner's
    // other row jobs: 34 in total for 17 rows.
    if (targets.completionCount->fetch_add(1) + 1 == 2 * numRows)
        targets.completion->trigger();
}

// Clears each pointer after freeing it, so the destructor can call this again after an explicit
// call.
void FrameFilter::destroy()
{
    zorv_free(ssimBuf);
    ssimBuf = nullptr;
    zorv_free(integralReady);
    integralReady = nullptr;
    // Not keyed to the sao option: a refused instance of a later frame
    // encoder turns the shared option off after this one built its own.
    if (parallelFilter)
        for (int r = 0; r < numRows; r++)
            parallelFilter[r].sao.destroy(r == 0);
    delete[] parallelFilter;
    parallelFilter = nullptr;
}

} // namespace zorv
