/*
 * Fills the buffers that the kernel calls read, drawing each random value from one generator
 * seeded by the caller. The draws happen in a fixed order, so a given seed reproduces the same
 * contents with the same standard library. Adding, removing or resizing a fill changes what the
 * later buffers receive.
 */
#include "tests/zorv/support/kernelcalls.h"

#include <algorithm>
#include <random>

namespace testsupport {

// The reference line gets 64 elements beyond its 4N + 1 samples, and angs has room for 33 modes of
// 32x32. The SAO sums and counts are not drawn below and start at zero.
KernelBuffers::KernelBuffers(uint32_t seed)
    : fenc(64 * 64), line(4 * 64 + 1 + 64), coef(64 * 64), coef2(64 * 64), i32a(64 * 64), i32b(64 * 64),
      i32c(64 * 64), intraCost(64 * 64), invQscale(64 * 64), saoStats(32), saoCount(32), u32(64 * 64),
      u16a(64 * 64), u16b(64 * 64), scan(64 * 64), u8(64 * 64), i8a(S * 2), i8b(S * 2), i8c(S * 2), dbl(64 * 64),
      angs(33 * 32 * 32)
{
    std::mt19937 gen(seed);
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    for (auto* p : { &src, &ref[0], &ref[1], &ref[2], &ref[3], &dst })
        for (auto& v : p->data)
            v = (pixel)r(0, 255);
    for (auto* p : { &mid[0], &mid[1] })
        for (auto& v : p->data)
            v = (int16_t)r(-8192, 8128);
    for (auto* p : { &res, &dst16 })
        for (auto& v : p->data)
            v = (int16_t)r(-255, 255);
    for (auto& v : sums.data)
        v = (uint32_t)r(0, 100000);
    for (auto& v : fenc)
        v = (pixel)r(0, 255);
    for (auto& v : line)
        v = (pixel)r(0, 255);
    for (auto* p : { &coef, &coef2 })
        for (auto& v : *p)
            v = (int16_t)r(-255, 255);
    // Starts at 1, so these buffers hold no zero.
    for (auto* p : { &i32a, &i32b, &i32c, &intraCost })
        for (auto& v : *p)
            v = r(1, 1 << 14);
    for (auto& v : invQscale)
        v = r(64, 1024);
    for (auto& v : u32)
        v = (uint32_t)r(0, 1 << 16);
    for (auto* p : { &u16a, &u16b })
        for (auto& v : *p)
            v = (uint16_t)r(0, 1 << 14);
    // Identity order, repeated every 1024 entries, so a scan entry never points outside the first
    // 1024 coefficients.
    for (size_t i = 0; i < scan.size(); i++)
        scan[i] = (uint16_t)(i % 1024);
    for (auto& v : u8)
        v = (uint8_t)r(0, 63);
    for (auto* p : { &i8a, &i8b, &i8c })
        for (auto& v : *p)
            v = (int8_t)r(-1, 1);
    for (auto& v : dbl)
        v = r(-2000, 2000) / 256.0;
    for (auto& z : ssimSums)
        for (auto& rec : z)
            for (auto& v : rec)
                v = r(0, 4000);
    // Has to follow the fill of coef, since it counts the values drawn there.
    coefNonZero = (int)std::count_if(coef.begin(), coef.begin() + 1024, [](int16_t v) { return v != 0; });
}

} // namespace testsupport
