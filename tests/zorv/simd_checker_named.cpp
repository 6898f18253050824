// The checker's registry of named kernels: the AVX2 kernels, which no block
// of the set-up installs. Each line names the kernel, the slot whose
// signature it has and its precondition; the portable kernel it must equal
// and the SSE4.1 member it is timed against are looked up in the tables by
// slot and block.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/primitives_support.h"
#include "tests/support/benchtime.h"
#include "zorv/common/cpu.h"
#include "zorv/common/x86/ipfilter-chroma.h"
#include "zorv/common/x86/loopfilter.h"

#include <cstdio>
#include <cstring>
#include <functional>

namespace simdcheck {

using namespace zorv;

namespace {

// The kernel of `slot` for a w x h chroma block in `table` (the first chroma
// format that has one), or of the single slot `slot` (entry `element` of an
// array slot).
const void* slotKernel(const EncoderPrimitives& table, const char* slot, int w, int h, int element = 0)
{
    const void* found = nullptr;
    forEachSlot(
        [&](const SlotId& id, auto, auto fn) {
            if (found || !fn || strcmp(id.member, slot) || (id.element >= 0 && id.element != element))
                return;
            const primtest::Block b = primtest::slotBlock(id);
            if ((w == 0 && id.size < 0) || (id.csp >= 0 && b.w == w && b.h == h))
                found = (const void*)fn;
        },
        table);
    return found;
}

const EncoderPrimitives& sse4Table()
{
    static const EncoderPrimitives table = tableFor(levelNamed("SSE4.1")->mask);
    return table;
}

NamedKernel sao(const char* name, const char* slot, const void* member, SaoSpans spans, int element = 0)
{
    NamedKernel k;
    k.name = name;
    k.slot = slot;
    k.member = member;
    k.reference = slotKernel(portableReference(), slot, 0, 0, element);
    k.sse4 = slotKernel(sse4Table(), slot, 0, 0, element);
    k.spans = std::move(spans);
    return k;
}

NamedKernel filter(const char* name, const char* slot, const void* member, int w, int h, int past)
{
    NamedKernel k;
    k.name = name;
    k.slot = slot;
    k.member = member;
    k.reference = slotKernel(portableReference(), slot, w, h);
    k.sse4 = slotKernel(sse4Table(), slot, w, h);
    k.w = w;
    k.h = h;
    k.past = past;
    return k;
}

// Bytes the pixel-to-pixel forms read right of column W + 1, by width.
int horizPpPast(int w)
{
    switch (w)
    {
    case 2: return 3;
    case 4: return 9;
    case 6: return 7;
    case 8: case 12: return 5;
    case 24: return 9;
    case 48: return 17;
    default: return 1; // 16, 32, 64
    }
}

// Bytes the pixel-to-intermediate forms read right of column W + 1: the
// 16-byte loads of the narrow widths, five columns of the last group's
// second load; the byte-pair 32x32 form reads none.
int horizPsPast(int w, int h)
{
    switch (w)
    {
    case 2: return 3;
    case 4: return 9;
    case 6: return 7;
    case 32: return h == 32 ? 0 : 5;
    default: return 5; // 8, 16, 24, 48, 64
    }
}

std::vector<NamedKernel> makeRegistry()
{
    // SAO: spans from CTU widths as the stage forms them; the 16-column
    // class 2 form filters one group only (a 16-wide CTU, entry [0]); the
    // band form needs two rows.
    const std::vector<int> ctus = { 16, 32, 48, 64 };
    std::vector<NamedKernel> v = {
        sao("zorv_calSign_avx2", "calSign", (const void*)zorv_calSign_avx2, { { 0, 1, 15, 16, 17, 31, 32, 33, 48, 64, 65 }, {} }),
        sao("zorv_saoCuOrgE0_avx2", "processSaoCUE0", (const void*)zorv_saoCuOrgE0_avx2, { ctus, {} }),
        sao("zorv_saoCuOrgE1_avx2", "processSaoCUE1", (const void*)zorv_saoCuOrgE1_avx2, { ctus, {} }),
        sao("zorv_saoCuOrgE1_2Rows_avx2", "processSaoCUE1_2Rows", (const void*)zorv_saoCuOrgE1_2Rows_avx2, { ctus, {} }),
        sao("zorv_saoCuOrgE2_avx2", "processSaoCUE2", (const void*)zorv_saoCuOrgE2_avx2, { { 8, 16 }, {} }),
        sao("zorv_saoCuOrgE2_32_avx2", "processSaoCUE2", (const void*)zorv_saoCuOrgE2_32_avx2,
            { { 16, 24, 32, 48, 56, 64 }, {} }, 1),
        sao("zorv_saoCuOrgE3_avx2", "processSaoCUE3", (const void*)zorv_saoCuOrgE3_avx2, { ctus, {} }),
        sao("zorv_saoCuOrgE3_32_avx2", "processSaoCUE3", (const void*)zorv_saoCuOrgE3_32_avx2,
            { { 16, 24, 32, 48, 56, 64 }, {} }, 1),
        sao("zorv_saoCuOrgB0_avx2", "processSaoCUB0", (const void*)zorv_saoCuOrgB0_avx2, { ctus, { 2, 3, 9 } }),
    };
#define ZORV_NAMED_HORIZ_PP(W, H)                                                                        \
    v.push_back(filter("zorv_interp_4tap_horiz_pp_" #W "x" #H "_avx2", "interp_horiz_pp",                   \
                       (const void*)zorv_interp_4tap_horiz_pp_##W##x##H##_avx2, W, H, horizPpPast(W)));
    ZORV_FOR_EACH_CHROMA_HPP_AVX2_SIZE(ZORV_NAMED_HORIZ_PP)
#undef ZORV_NAMED_HORIZ_PP
#define ZORV_NAMED_HORIZ_PS(W, H)                                                                        \
    v.push_back(filter("zorv_interp_4tap_horiz_ps_" #W "x" #H "_avx2", "interp_horiz_ps",                   \
                       (const void*)zorv_interp_4tap_horiz_ps_##W##x##H##_avx2, W, H, horizPsPast(W, H)));
    ZORV_FOR_EACH_CHROMA_HPS_AVX2_SIZE(ZORV_NAMED_HORIZ_PS)
#undef ZORV_NAMED_HORIZ_PS
    // The vertical forms read the block's columns, width 6 two more.
#define ZORV_NAMED_VERT(W, H)                                                                            \
    v.push_back(filter("zorv_interp_4tap_vert_sp_" #W "x" #H "_avx2", "interp_vert_sp",                     \
                       (const void*)zorv_interp_4tap_vert_sp_##W##x##H##_avx2, W, H, (W) == 6 ? 2 : 0));  \
    v.push_back(filter("zorv_interp_4tap_vert_ss_" #W "x" #H "_avx2", "interp_vert_ss",                     \
                       (const void*)zorv_interp_4tap_vert_ss_##W##x##H##_avx2, W, H, (W) == 6 ? 2 : 0));
    ZORV_FOR_EACH_CHROMA_VERT_AVX2_SIZE(ZORV_NAMED_VERT)
#undef ZORV_NAMED_VERT
    return v;
}

// Bench inputs: 80-sample rows.
alignas(32) pixel benchPixels[80 * 80];
alignas(32) int16_t benchShorts[80 * 80];
alignas(32) int16_t benchOut[80 * 80];
int8_t benchSigns[192], benchEdgeTable[16] = { -3, -1, 0, 1, 3 }, benchBandTable[32];

// The call of a kernel of the line's slot on the bench inputs (the slot
// chosen once, outside the timed calls): SAO on 64-wide rows (the band
// offset on a 64x64 block), filters on their block.
std::function<void(const void*)> benchCallOf(const NamedKernel& k)
{
    const std::string slot = k.slot;
    pixel* pix = benchPixels + 80;
    const int span = k.spans.widths.empty() ? 0 : k.spans.widths.back();
    if (slot == "calSign")
        return [=](const void* fn) { ((sign_fn*)fn)(benchSigns, pix, pix + 80, 64); };
    if (slot == "processSaoCUE0")
        return [=](const void* fn) { ((saoCuOrgE0_fn*)fn)(pix, benchEdgeTable, 64, benchSigns, 80); };
    if (slot == "processSaoCUE1" || slot == "processSaoCUE1_2Rows")
        return [=](const void* fn) { ((saoCuOrgE1_fn*)fn)(pix, benchSigns, benchEdgeTable, 80, 64); };
    if (slot == "processSaoCUE2")
        return [=](const void* fn) {
            ((saoCuOrgE2_fn*)fn)(pix, benchSigns, benchSigns + 96, benchEdgeTable, span, 80);
        };
    if (slot == "processSaoCUE3")
        return [=](const void* fn) { ((saoCuOrgE3_fn*)fn)(pix, benchSigns, benchEdgeTable, 79, 0, span); };
    if (slot == "processSaoCUB0")
        return [=](const void* fn) { ((saoCuOrgB0_fn*)fn)(pix, benchBandTable, 64, 64, 80); };
    if (slot == "interp_horiz_pp")
        return [=](const void* fn) { ((filter_pp_fn*)fn)(pix + 4, 80, (pixel*)benchOut, 80, 3); };
    if (slot == "interp_horiz_ps")
        return [=](const void* fn) { ((filter_hps_fn*)fn)(pix + 4, 80, benchOut, 80, 3, 0); };
    if (slot == "interp_vert_sp")
        return [=](const void* fn) { ((filter_sp_fn*)fn)(benchShorts + 80, 80, (pixel*)benchOut, 80, 3); };
    return [=](const void* fn) { ((filter_ss_fn*)fn)(benchShorts + 80, 80, benchOut, 80, 3); };
}

} // namespace

const std::vector<NamedKernel>& namedKernels()
{
    static const std::vector<NamedKernel> registry = makeRegistry();
    return registry;
}

bool processorRunsNamedKernels()
{
    return (cpu_detect() & ZORV_CPU_AVX2) != 0;
}

std::vector<std::string> checkNamed(const NamedKernel& k, const Options& options)
{
    if (!k.reference)
        return { k.name + ": no portable kernel of " + k.slot + " for its block" };
    if (k.w)
        return checkChromaFilter(k.slot, k.member, k.reference, k.w, k.h, k.past, k.name, options);
    return checkSao(k.slot, k.member, k.reference, k.name, options, k.spans);
}

std::vector<std::string> benchNamed()
{
    std::vector<std::string> lines;
    if (!processorRunsNamedKernels())
        return { "named kernels skipped: no AVX2" };
    for (int i = 0; i < 80 * 80; i++)
    {
        benchPixels[i] = (pixel)(i * 37 + (i >> 5));
        benchShorts[i] = (int16_t)((benchPixels[i] << 6) - 8192);
    }
    for (int i = 0; i < 192; i++)
        benchSigns[i] = (int8_t)(i % 3 - 1);
    for (int i = 0; i < 32; i++)
        benchBandTable[i] = (int8_t)(i - 16);
    for (const NamedKernel& k : namedKernels())
    {
        const std::function<void(const void*)> call = benchCallOf(k);
        const double portable = testsupport::timeCall([&] { call(k.reference); });
        const double member = testsupport::timeCall([&] { call(k.member); });
        const double sse4 = k.sse4 ? testsupport::timeCall([&] { call(k.sse4); }) : 0;
        char text[256];
        snprintf(text, sizeof(text), "%-40s portable %9.1f ns  avx2 %9.1f ns  speed-up %5.2fx  over sse4 %5.2fx",
                 k.name.c_str(), portable, member, portable / member, k.sse4 ? sse4 / member : 0.0);
        lines.push_back(text);
    }
    return lines;
}

} // namespace simdcheck
