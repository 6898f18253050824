// Running totals of the encoder's output, one for all pictures and one per
// slice type.
#ifndef ZORV_ENCODER_ENCSTATS_H
#define ZORV_ENCODER_ENCSTATS_H

#include <cstdint>

namespace zorv {

struct EncStats
{
    double   psnrSumY = 0;       // sums of per-picture PSNR, dB
    double   psnrSumU = 0;
    double   psnrSumV = 0;
    double   globalSsim = 0;     // sum of per-picture mean SSIM
    double   totalQp = 0;        // sum of per-picture average QP
    double   totalLumaLevel = 0; // sum of per-picture average luma level
    uint64_t accBits = 0;
    uint32_t numPics = 0;
    uint16_t maxLumaLevel = 0;

    void addPsnr(double y, double u, double v)
    {
        psnrSumY += y;
        psnrSumU += u;
        psnrSumV += v;
    }
    void addSsim(double ssim) { globalSsim += ssim; }
    void addQP(double qp) { totalQp += qp; }
    // One more picture of the given size.
    void addBits(uint64_t bits)
    {
        accBits += bits;
        numPics++;
    }
};

} // namespace zorv

#endif
