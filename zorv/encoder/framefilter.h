// The frame filter runs the in-loop filters behind the row encoder and the
// work that follows a finished row. This header holds the helpers of that
// post-row work: border extension, integral planes, squared errors, SSIM.
#ifndef ZORV_ENCODER_FRAMEFILTER_H
#define ZORV_ENCODER_FRAMEFILTER_H

#include <cstdint>

#include "zorv/common/primitives.h"

namespace zorv {

class PicYuv;

// Post-CTU border work of the CTU at (row, col) of a numRows x numCols
// picture whose CTUs are ctuSize square: for the first and the last column
// the side margins of the whole CTU row (rowHeight lines) are filled, for
// the first and the last row the CTU's first or last line is copied into
// every line of the top or bottom margin, margin columns included at the
// picture's sides. Run on every border CTU once its samples are final,
// columns in order within a row, it pads the planes as extendPicBorder does.
void extendCtuBorder(PicYuv& pic, uint32_t row, uint32_t col, uint32_t numRows, uint32_t numCols, uint32_t rowHeight,
                     uint32_t ctuSize);

enum { ME_INTEGRAL_PLANES = 12 };

// Box width and height of each integral plane, in plane order.
extern const uint8_t meIntegralBoxes[ME_INTEGRAL_PLANES][2];

// Integral planes of CTU row `row` for successive-elimination search, the
// rows of a picture built in order. Each plane shares the reconstruction's
// luma stride; its origin lies ctuSize + 16 lines and ctuSize + 32 columns
// into a buffer of padded height + 2 x (ctuSize + 16) lines, zeroed before
// row 0. Afterwards the plane's entry at (x, y) holds the sum of the box of
// its size whose top-left sample is (x, y) of the padded reconstruction, for
// every box that lies within the lines built so far.
void computeMEIntegral(uint32_t* const planes[ME_INTEGRAL_PLANES], const pixel* recon, intptr_t stride, uint32_t row,
                       uint32_t numRows, uint32_t ctuSize, int interlace);

// SSIM of CTU row `row` of a width x height picture: the 8x8 windows on
// the 4-sample grid that starts 2 samples in from the top-left corner, those
// whose last 4 lines lie in this row's lines (the row's last 4 lines are the
// next row's, except in the last row). Adds their SSIM to ssim and their
// number to count. scratch holds 8 x (width / 4 + 3) integers, 16-byte
// aligned.
void ssimRow(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height, uint32_t row,
             uint32_t numRows, uint32_t ctuSize, int32_t* scratch, double& ssim, uint32_t& count);

// Sum of squared differences of a width x height area of two planes with
// one stride. Areas of whole 4x4 blocks go through the square sse_pp
// kernels band by band (64x64 only on strides that are multiples of 32,
// 32x32 on multiples of 16), others sample by sample.
uint64_t computeSSD(const pixel* fenc, const pixel* rec, intptr_t stride, uint32_t width, uint32_t height);

} // namespace zorv

#endif
