// The set-ups of the transform, scan, quantisation and deblocking tables:
// which kernel each slot holds for a capability mask. SIMD members are named
// by residualMemberName from the lists that declare them, the deblocking
// ones here.
#include "yatz/common/common.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/deblock.h"
#include "yatz/common/x86/quant.h"

#include "tests/yatz/doubles/kernelargs.h"
#include "tests/yatz/doubles/residual_simd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Maps the address of each portable kernel to its source name, so that failures print names
// instead of pointers. The table is built once, on first use, and shared by all dumps.
const std::map<const void*, std::string>& portableNames()
{
    static const std::map<const void*, std::string> names = [] {
        std::map<const void*, std::string> n;
// The name is the macro argument turned into text, so an expected string must match the spelling
// in this list exactly.
#define OWN(fn) n[(const void*)fn] = #fn;
        OWN(sub4x4_dct) OWN(add4x4_idct) OWN(sub8x8_dct) OWN(sub8x8_dct_dc) OWN(add8x8_idct) OWN(add8x8_idct_dc)
        OWN(sub8x16_dct_dc) OWN(sub16x16_dct) OWN(add16x16_idct) OWN(add16x16_idct_dc) OWN(sub8x8_dct8)
        OWN(add8x8_idct8) OWN(sub16x16_dct8) OWN(add16x16_idct8) OWN(dct4x4dc) OWN(idct4x4dc) OWN(dct2x4dc)
        OWN(zigzag_scan_8x8_frame) OWN(zigzag_scan_4x4_frame) OWN(zigzag_scan_8x8_field) OWN(zigzag_scan_4x4_field)
        OWN(zigzag_sub_8x8_frame) OWN(zigzag_sub_4x4_frame) OWN(zigzag_sub_8x8_field) OWN(zigzag_sub_4x4_field)
        OWN(zigzag_sub_4x4ac_frame) OWN(zigzag_sub_4x4ac_field) OWN(zigzag_interleave_8x8_cavlc)
        OWN(quant_8x8) OWN(quant_4x4) OWN(quant_4x4x4) OWN(quant_4x4_dc) OWN(quant_2x2_dc) OWN(dequant_8x8)
        OWN(dequant_4x4) OWN(dequant_4x4_dc) OWN(idct_dequant_2x4_dc) OWN(idct_dequant_2x4_dconly)
        OWN(optimize_chroma_2x2_dc) OWN(optimize_chroma_2x4_dc) OWN(yatz_denoise_dct) OWN(yatz_decimate_score15)
        OWN(yatz_decimate_score16) OWN(yatz_decimate_score64) OWN(yatz_coeff_last4) OWN(yatz_coeff_last8)
        OWN(yatz_coeff_last15) OWN(yatz_coeff_last16) OWN(yatz_coeff_last64) OWN(yatz_coeff_level_run4)
        OWN(yatz_coeff_level_run8) OWN(yatz_coeff_level_run15) OWN(yatz_coeff_level_run16)
        OWN(deblock_h_luma_c) OWN(deblock_v_luma_c) OWN(deblock_h_luma_mbaff_c) OWN(deblock_h_luma_intra_c)
        OWN(deblock_v_luma_intra_c) OWN(deblock_h_luma_intra_mbaff_c) OWN(deblock_h_chroma_c)
        OWN(deblock_h_chroma_422_c) OWN(deblock_v_chroma_c) OWN(deblock_h_chroma_mbaff_c)
        OWN(deblock_h_chroma_intra_c) OWN(deblock_h_chroma_422_intra_c) OWN(deblock_v_chroma_intra_c)
        OWN(deblock_h_chroma_intra_mbaff_c) OWN(deblock_strength_c)
#if YATZ_BIT_DEPTH == 8
        OWN(yatz_deblock_v_luma_mmx2) OWN(yatz_deblock_v_luma_intra_mmx2)
#endif
        // The deblocking members, which residualMemberName does not list.
#define OWN_DEBLOCK(type, name, sfx) OWN(yatz_##name##_##sfx)
        YATZ_X86_DEBLOCK_FILTERS(OWN_DEBLOCK) YATZ_X86_DEBLOCK_STRENGTH(OWN_DEBLOCK)
        return n;
    }();
    return names;
}

// Looks in the portable map first and then among the SIMD members. A null slot gives an empty
// string and an unknown address gives "?", so a slot holding an unlisted kernel is never mistaken
// for an unset one.
std::string nameOf(const void* fn)
{
    if (!fn)
        return "";
    auto it = portableNames().find(fn);
    if (it != portableNames().end())
        return it->second;
    std::string s = yatztest::residualMemberName(fn);
    return s.empty() ? "?" : s;
}

// Slot name to kernel name. The expectation tables look up their slots in it by text.
typedef std::map<std::string, std::string> Dump;

// A single pointer is stored under the bare slot name and an array under indexed names: coeff_last
// with 14 entries gives coeff_last[0] to coeff_last[13].
void add(Dump& d, const char* slot, const void* const* entries, int n)
{
    for (int i = 0; i < n; i++)
        d[n == 1 ? std::string(slot) : std::string(slot) + "[" + std::to_string(i) + "]"] = nameOf(entries[i]);
}
// The entry count comes from the member's size, so a plain function pointer counts as one entry
// and an array as its length. The macro writes into a local variable that has to be called d.
#define ADD(rec, slot) add(d, #slot, (const void* const*)&(rec).slot, sizeof((rec).slot) / sizeof(void*));

// The table is not cleared beforehand, so every slot listed here has to be one that the set-up
// writes for any mask.
Dump dumpDct(uint32_t cpu)
{
    yatz_dct_functions t;
    yatz_dct_init(cpu, &t);
    Dump d;
    ADD(t, sub4x4_dct) ADD(t, add4x4_idct) ADD(t, sub8x8_dct) ADD(t, sub8x8_dct_dc) ADD(t, add8x8_idct)
    ADD(t, add8x8_idct_dc) ADD(t, sub8x16_dct_dc) ADD(t, sub16x16_dct) ADD(t, add16x16_idct) ADD(t, add16x16_idct_dc)
    ADD(t, sub8x8_dct8) ADD(t, add8x8_idct8) ADD(t, sub16x16_dct8) ADD(t, add16x16_idct8) ADD(t, dct4x4dc)
    ADD(t, idct4x4dc) ADD(t, dct2x4dc)
    return d;
}

// One call fills two tables, f for frame scans and i for field scans. As their slots have the same
// names, the result adds the prefix "frame." or "field." to keep both, as in frame.scan_4x4 and
// field.scan_4x4.
Dump dumpZigzag(uint32_t cpu)
{
    yatz_zigzag_functions f, i;
    yatz_zigzag_init(cpu, &f, &i);
    Dump d, dfield;
    ADD(f, scan_8x8) ADD(f, scan_4x4) ADD(f, sub_8x8) ADD(f, sub_4x4) ADD(f, sub_4x4ac) ADD(f, interleave_8x8_cavlc)
    for (auto& e : d)
        dfield["frame." + e.first] = e.second;
    d.clear();
    ADD(i, scan_8x8) ADD(i, scan_4x4) ADD(i, sub_8x8) ADD(i, sub_4x4) ADD(i, sub_4x4ac) ADD(i, interleave_8x8_cavlc)
    for (auto& e : d)
        dfield["field." + e.first] = e.second;
    return dfield;
}

// Takes the matrix preset as well as the mask, since the choice of dequantisation kernels depends
// on both.
Dump dumpQuant(uint32_t cpu, int cqm)
{
    // The parentheses value-initialise the context. The preset is the only field set afterwards,
    // so the set-up has nothing else to go by except the mask.
    std::unique_ptr<yatz_encoder> h(new yatz_encoder());
    h->param.i_cqm = cqm;
    yatz_quant_functions t = {}; // the encoder open clears the context
    yatz_quant_init(h.get(), cpu, &t);
    Dump d;
    ADD(t, quant_8x8) ADD(t, quant_4x4) ADD(t, quant_4x4x4) ADD(t, quant_4x4_dc) ADD(t, quant_2x2_dc)
    ADD(t, dequant_8x8) ADD(t, dequant_4x4) ADD(t, dequant_4x4_dc) ADD(t, idct_dequant_2x4_dc)
    ADD(t, idct_dequant_2x4_dconly) ADD(t, optimize_chroma_2x2_dc) ADD(t, optimize_chroma_2x4_dc) ADD(t, denoise_dct)
    ADD(t, decimate_score15) ADD(t, decimate_score16) ADD(t, decimate_score64) ADD(t, coeff_last4)
    ADD(t, coeff_last8) ADD(t, coeff_level_run4) ADD(t, coeff_level_run8)
    add(d, "coeff_last", (const void* const*)t.coeff_last, 14);
    // The counts are written out by hand, 14 entries for coeff_last and 13 here, and must agree
    // with the arrays. The highest keys are therefore coeff_last[13] and coeff_level_run[12].
    add(d, "coeff_level_run", (const void* const*)t.coeff_level_run, 13);
    return d;
}

// Reads the whole table as a row of 21 pointers and uses the position as the key. The numbers in
// kDeblock follow the declaration order of the members, so moving or inserting one shifts the keys
// after it. The table is cleared first because some slots stay unset for some masks.
Dump dumpDeblock(uint32_t cpu)
{
    yatz_deblock_functions t = {};
    yatz_deblock_init(cpu, &t);
    Dump d;
    const void* const* slots = (const void* const*)&t;
    for (int i = 0; i < 21; i++)
        d[std::to_string(i)] = nameOf(slots[i]);
    return d;
}

// One row says that with this mask the slot holds this kernel. The slot text must be spelled as
// the dump spells it, with its prefix or index.
struct Expect
{
    uint32_t cpu;
    const char* slot;
    const char* kernel;
};

// Each mask contains the ones it builds on, so SSE2 here also carries MMX, MMX2 and SSE. A bare
// YATZ_CPU_SSE2 is a different case, and kDeblock tests it too.
const uint32_t MMX = YATZ_CPU_MMX, MMX2 = MMX | YATZ_CPU_MMX2, SSE = MMX2 | YATZ_CPU_SSE, SSE2 = SSE | YATZ_CPU_SSE2;
const uint32_t SSSE3 = SSE2 | YATZ_CPU_SSE3 | YATZ_CPU_SSSE3, SSE4 = SSSE3 | YATZ_CPU_SSE4 | YATZ_CPU_SSE42;
// XOP and AVX2 both extend AVX and neither contains the other. AVX512 builds on AVX2, so no XOP
// kernel is expected under it.
const uint32_t AVX = SSE4 | YATZ_CPU_AVX, XOP = AVX | YATZ_CPU_XOP, AVX2 = AVX | YATZ_CPU_AVX2;
const uint32_t AVX512 = AVX2 | YATZ_CPU_AVX512;

// Builds a new table for each row and compares a single slot. The dump function is passed in, so
// transform, scan and deblocking rows share this loop.
void check(const Expect* rows, size_t n, Dump (*dump)(uint32_t))
{
    for (size_t i = 0; i < n; i++) {
        Dump d = dump(rows[i].cpu);
        // Has to come before the lookup below, because operator[] on a map inserts an empty string
        // for a missing key, and a misspelled slot would then look like an unset one. The
        // assertion leaves this function only, so the rows after it are skipped.
        ASSERT_TRUE(d.count(rows[i].slot)) << rows[i].slot;
        EXPECT_EQ(d[rows[i].slot], rows[i].kernel) << "mask " << std::hex << rows[i].cpu << " slot " << rows[i].slot;
    }
}

TEST(YatzResidualTables, PortableKernelsWithoutCapabilities)
{
    // Portable transforms have names without the yatz_ prefix while the SIMD ones carry it, so
    // finding the prefix anywhere reveals a SIMD kernel.
    for (auto& e : dumpDct(0))
        EXPECT_EQ(e.second.find("yatz_"), std::string::npos) << e.first << " " << e.second;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: yatz_zigzag_scan_4x4_frame_mmx would fail it.
    for (auto& e : dumpZigzag(0))
        EXPECT_EQ(e.second.rfind("zigzag_", 0), 0u) << e.first;
    // Several portable quantisation kernels carry the yatz_ prefix themselves, so the prefix test
    // used above is no help here and chosen slots are checked by full name.
    Dump q = dumpQuant(0, YATZ_CQM_FLAT);
    EXPECT_EQ(q["coeff_last[3]"], "") << "chroma DC is the encoder open's";
    EXPECT_EQ(q["coeff_last[9]"], "yatz_coeff_last64");
    EXPECT_EQ(q["coeff_level_run[5]"], "");
    EXPECT_EQ(q["coeff_level_run[9]"], "");
    EXPECT_EQ(q["coeff_level_run[12]"], "yatz_coeff_level_run16");
    EXPECT_EQ(q["coeff_last[11]"], "yatz_coeff_last15");
    Dump b = dumpDeblock(0);
    // Slots 2, 8, 13 and 17 stay null without capabilities, which the dump shows as empty text.
    // The slots checked after them show that their neighbours do have portable kernels.
    EXPECT_EQ(b["2"], "");
    EXPECT_EQ(b["8"], "");
    EXPECT_EQ(b["13"], "");
    EXPECT_EQ(b["17"], "");
    EXPECT_EQ(b["15"], "deblock_h_chroma_c");
    EXPECT_EQ(b["19"], "deblock_h_chroma_intra_c");
    EXPECT_EQ(b["20"], "deblock_strength_c");
}

// Expect with the matrix preset added. The same mask and slot can need different kernels for
// different presets.
struct QuantExpect
{
    uint32_t cpu;
    int cqm;
    const char* slot;
    const char* kernel;
};

#if YATZ_BIT_DEPTH == 8

// The rows sit where the choice changes. A kernel's suffix need not equal the mask: plain MMX
// already yields an mmx2 kernel for sub8x8_dct_dc. The slow flags hold back single kernels and not
// whole levels: with SSE2_IS_SLOW, sub8x8_dct falls back to MMX while sub8x8_dct8 stays on SSE2.
// Slots without a newer kernel keep the older one, as add16x16_idct8 keeps AVX under AVX512.
const Expect kDct[] = {
    { MMX, "sub4x4_dct", "yatz_sub4x4_dct_mmx" },
    { MMX, "sub8x8_dct_dc", "yatz_sub8x8_dct_dc_mmx2" },
    { MMX, "dct4x4dc", "dct4x4dc" },
    { MMX2, "dct2x4dc", "yatz_dct2x4dc_mmx2" },
    { SSE2, "sub8x16_dct_dc", "yatz_sub8x16_dct_dc_sse2" },
    { SSE2, "sub8x8_dct", "yatz_sub8x8_dct_sse2" },
    { SSE2 | YATZ_CPU_SSE2_IS_SLOW, "sub8x8_dct", "yatz_sub8x8_dct_mmx" },
    { SSE2 | YATZ_CPU_SSE2_IS_SLOW, "sub8x8_dct8", "yatz_sub8x8_dct8_sse2" },
    { SSSE3, "sub8x16_dct_dc", "yatz_sub8x16_dct_dc_ssse3" },
    { SSSE3, "add8x8_idct_dc", "yatz_add8x8_idct_dc_ssse3" },
    { SSSE3 | YATZ_CPU_SLOW_ATOM, "sub4x4_dct", "yatz_sub4x4_dct_mmx" },
    { SSSE3 | YATZ_CPU_SLOW_ATOM, "sub8x16_dct_dc", "yatz_sub8x16_dct_dc_ssse3" },
    { SSSE3 | YATZ_CPU_SLOW_PSHUFB, "add8x8_idct_dc", "yatz_add8x8_idct_dc_mmx2" },
    { SSSE3 | YATZ_CPU_SLOW_PSHUFB, "sub4x4_dct", "yatz_sub4x4_dct_ssse3" },
    { SSSE3 | YATZ_CPU_SSE2_IS_SLOW, "sub8x16_dct_dc", "yatz_sub8x16_dct_dc_sse2" },
    { SSE4, "add4x4_idct", "yatz_add4x4_idct_sse4" },
    { AVX, "add4x4_idct", "yatz_add4x4_idct_avx" },
    { AVX, "sub16x16_dct8", "yatz_sub16x16_dct8_avx" },
    { XOP, "sub16x16_dct", "yatz_sub16x16_dct_xop" },
    { AVX2, "add16x16_idct_dc", "yatz_add16x16_idct_dc_avx2" },
    { AVX512, "add8x8_idct", "yatz_add8x8_idct_avx512" },
    { AVX512, "sub8x8_dct_dc", "yatz_sub8x8_dct_dc_avx512" },
    { AVX512, "add16x16_idct8", "yatz_add16x16_idct8_avx" },
};

// The 8x8 frame scan stays on its MMX2 kernel under SSE2 and moves up only with SSE2_IS_FAST. For
// the frame interleave, either a slow shuffle or slow SSE2 is enough to keep the MMX kernel.
// sub_8x8 of the frame table is still portable under AVX512.
const Expect kZigzag[] = {
    { MMX, "frame.scan_4x4", "yatz_zigzag_scan_4x4_frame_mmx" },
    { MMX, "field.scan_4x4", "zigzag_scan_4x4_field" },
    { MMX, "frame.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_mmx" },
    { MMX2, "field.scan_8x8", "yatz_zigzag_scan_8x8_field_mmx2" },
    { SSE, "field.scan_4x4", "yatz_zigzag_scan_4x4_field_sse" },
    { SSE2, "frame.scan_8x8", "yatz_zigzag_scan_8x8_frame_mmx2" },
    { SSE2 | YATZ_CPU_SSE2_IS_FAST, "frame.scan_8x8", "yatz_zigzag_scan_8x8_frame_sse2" },
    { SSE2, "field.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_sse2" },
    { SSE2 | YATZ_CPU_SLOW_SHUFFLE, "frame.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_mmx" },
    { SSE2 | YATZ_CPU_SSE2_IS_SLOW, "frame.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_mmx" },
    { SSSE3, "field.sub_4x4ac", "yatz_zigzag_sub_4x4ac_field_ssse3" },
    { SSSE3, "frame.scan_4x4", "yatz_zigzag_scan_4x4_frame_ssse3" },
    { SSSE3 | YATZ_CPU_SLOW_SHUFFLE, "frame.scan_4x4", "yatz_zigzag_scan_4x4_frame_mmx" },
    { AVX, "field.sub_4x4", "yatz_zigzag_sub_4x4_field_avx" },
    { AVX, "frame.sub_4x4ac", "yatz_zigzag_sub_4x4ac_frame_ssse3" },
    { XOP, "field.scan_8x8", "yatz_zigzag_scan_8x8_field_xop" },
    { AVX2, "field.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_avx2" },
    { AVX512, "frame.scan_8x8", "yatz_zigzag_scan_8x8_frame_avx512" },
    { AVX512, "frame.sub_8x8", "zigzag_sub_8x8_frame" },
    { AVX512, "frame.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_avx512" },
};

// Pairs of rows with the same mask show the effect of the preset. Under AVX the flat preset keeps
// the flat16 SSE2 kernel for dequant_4x4 while the JVT preset gets the general AVX one, and AVX512
// repeats the pattern with flat16 AVX2. LZCNT is a separate bit on top of a level and selects the
// lzcnt variants of the coefficient scans.
const QuantExpect kQuant[] = {
    { MMX, YATZ_CQM_FLAT, "dequant_4x4", "yatz_dequant_4x4_flat16_mmx" },
    { MMX, YATZ_CQM_JVT, "dequant_4x4", "yatz_dequant_4x4_mmx" },
    { MMX, YATZ_CQM_FLAT, "dequant_4x4_dc", "yatz_dequant_4x4dc_mmx2" },
    { MMX2, YATZ_CQM_FLAT, "coeff_last[0]", "yatz_coeff_last16_mmx2" },
    { MMX2, YATZ_CQM_FLAT, "coeff_last8", "yatz_coeff_last8_mmx2" },
    { SSE2, YATZ_CQM_FLAT, "dequant_8x8", "yatz_dequant_8x8_flat16_sse2" },
    { SSE2, YATZ_CQM_CUSTOM, "dequant_8x8", "yatz_dequant_8x8_sse2" },
    { SSE2, YATZ_CQM_FLAT, "coeff_level_run[7]", "yatz_coeff_level_run15_sse2" },
    { SSE2, YATZ_CQM_FLAT, "coeff_level_run4", "yatz_coeff_level_run4_mmx2" },
    { SSE2 | YATZ_CPU_LZCNT, YATZ_CQM_FLAT, "coeff_last[13]", "yatz_coeff_last64_lzcnt" },
    { SSSE3, YATZ_CQM_FLAT, "coeff_level_run8", "yatz_coeff_level_run8_ssse3" },
    { SSSE3 | YATZ_CPU_LZCNT, YATZ_CQM_FLAT, "coeff_level_run[2]", "yatz_coeff_level_run16_ssse3_lzcnt" },
    { SSE4, YATZ_CQM_FLAT, "quant_4x4x4", "yatz_quant_4x4x4_ssse3" },
    { SSE4, YATZ_CQM_FLAT, "optimize_chroma_2x2_dc", "yatz_optimize_chroma_2x2_dc_sse4" },
    { AVX, YATZ_CQM_FLAT, "dequant_4x4", "yatz_dequant_4x4_flat16_sse2" },
    { AVX, YATZ_CQM_JVT, "dequant_4x4", "yatz_dequant_4x4_avx" },
    { XOP, YATZ_CQM_JVT, "dequant_8x8", "yatz_dequant_8x8_xop" },
    { AVX2, YATZ_CQM_FLAT, "dequant_8x8", "yatz_dequant_8x8_flat16_avx2" },
    { AVX2, YATZ_CQM_FLAT, "coeff_last[5]", "yatz_coeff_last64_avx2" },
    { AVX512, YATZ_CQM_FLAT, "dequant_8x8", "yatz_dequant_8x8_flat16_avx512" },
    { AVX512, YATZ_CQM_FLAT, "dequant_4x4", "yatz_dequant_4x4_flat16_avx2" },
    { AVX512, YATZ_CQM_JVT, "dequant_4x4", "yatz_dequant_4x4_avx512" },
    { AVX512, YATZ_CQM_FLAT, "coeff_last8", "yatz_coeff_last8_avx512" },
    { AVX512, YATZ_CQM_FLAT, "optimize_chroma_2x4_dc", "optimize_chroma_2x4_dc" },
};

// STACK_MOD4 holds slots 3 and 19 at their MMX2 kernels although SSE2 is present. The row with the
// bare SSE2 bit lacks MMX2, and its slot stays portable. Slot 20 is still portable at MMX2 and
// first changes in the SSSE3 row.
const Expect kDeblock[] = {
    { MMX, "0", "deblock_h_luma_c" },
    { MMX2, "1", "yatz_deblock_v_luma_mmx2" },
    { MMX2, "7", "yatz_deblock_v_luma_intra_mmx2" },
    { MMX2, "18", "yatz_deblock_h_chroma_intra_mbaff_mmx2" },
    { MMX2, "15", "yatz_deblock_h_chroma_mmx2" },
    { MMX2, "20", "deblock_strength_c" },
    { MMX2, "12", "deblock_h_luma_mbaff_c" },
    { SSE2, "3", "yatz_deblock_v_chroma_sse2" },
    { SSE2 | YATZ_CPU_STACK_MOD4, "3", "yatz_deblock_v_chroma_mmx2" },
    { SSE2, "14", "yatz_deblock_h_chroma_mbaff_sse2" },
    { SSE2, "19", "yatz_deblock_h_chroma_intra_sse2" },
    { SSE2 | YATZ_CPU_STACK_MOD4, "19", "yatz_deblock_h_chroma_intra_mmx2" },
    { YATZ_CPU_SSE2, "0", "deblock_h_luma_c" },
    { SSSE3, "20", "yatz_deblock_strength_ssse3" },
    { AVX, "1", "yatz_deblock_v_luma_avx" },
    { AVX, "14", "yatz_deblock_h_chroma_mbaff_sse2" },
    { AVX2, "20", "yatz_deblock_strength_avx2" },
    { AVX512, "20", "yatz_deblock_strength_avx512" },
    { AVX512, "16", "deblock_h_luma_intra_mbaff_c" },
};

#else // yatz10

// At this depth plain MMX still leaves add4x4_idct portable, and sub8x8_dct is still the MMX
// kernel at SSE2. AVX512 adds nothing for sub8x8_dct_dc, which stays on SSE2.
const Expect kDct[] = {
    { MMX, "sub4x4_dct", "yatz_sub4x4_dct_mmx" },
    { MMX, "add4x4_idct", "add4x4_idct" },
    { SSE2, "dct2x4dc", "yatz_dct2x4dc_sse2" },
    { SSE2, "sub8x8_dct", "yatz_sub8x8_dct_mmx" },
    { SSE4, "sub16x16_dct8", "yatz_sub16x16_dct8_sse4" },
    { SSE4, "add8x8_idct8", "yatz_add8x8_idct8_sse2" },
    { AVX, "idct4x4dc", "yatz_idct4x4dc_avx" },
    { AVX512, "sub8x8_dct_dc", "yatz_sub8x8_dct_dc_sse2" },
};

// The 8x8 field scan climbs from portable at SSE2 to SSE4 and then AVX, so each step has its own
// row. The field interleave still uses the AVX kernel under AVX2.
const Expect kZigzag[] = {
    { MMX2, "frame.scan_4x4", "zigzag_scan_4x4_frame" },
    { MMX2, "frame.interleave_8x8_cavlc", "zigzag_interleave_8x8_cavlc" },
    { SSE2, "field.scan_4x4", "yatz_zigzag_scan_4x4_field_sse2" },
    { SSE2, "field.scan_8x8", "zigzag_scan_8x8_field" },
    { SSE2, "frame.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_sse2" },
    { SSE4, "field.scan_8x8", "yatz_zigzag_scan_8x8_field_sse4" },
    { AVX, "field.scan_8x8", "yatz_zigzag_scan_8x8_field_avx" },
    { AVX2, "field.interleave_8x8_cavlc", "yatz_zigzag_interleave_8x8_cavlc_avx" },
    { AVX512, "frame.scan_8x8", "yatz_zigzag_scan_8x8_frame_avx512" },
    { AVX512, "field.sub_4x4", "zigzag_sub_4x4_field" },
};

// No flat16 kernel is expected here, but the preset still matters: under XOP, dequant_4x4 stays on
// SSE2 for the flat preset and moves to XOP for JVT, while dequant_4x4_dc uses XOP even for flat.
const QuantExpect kQuant[] = {
    { MMX, YATZ_CQM_FLAT, "dequant_4x4", "dequant_4x4" },
    { MMX2, YATZ_CQM_FLAT, "denoise_dct", "yatz_denoise_dct_mmx" },
    { MMX2, YATZ_CQM_FLAT, "coeff_level_run4", "yatz_coeff_level_run4_mmx2" },
    { SSE2, YATZ_CQM_FLAT, "dequant_4x4", "yatz_dequant_4x4_sse2" },
    { SSE2, YATZ_CQM_FLAT, "quant_2x2_dc", "yatz_quant_2x2_dc_sse2" },
    { SSE2, YATZ_CQM_FLAT, "coeff_last8", "yatz_coeff_last8_sse2" },
    { SSE2, YATZ_CQM_FLAT, "coeff_last4", "yatz_coeff_last4_mmx2" },
    { SSE2, YATZ_CQM_FLAT, "optimize_chroma_2x2_dc", "optimize_chroma_2x2_dc" },
    { SSSE3, YATZ_CQM_FLAT, "decimate_score64", "yatz_decimate_score64_ssse3" },
    { SSSE3, YATZ_CQM_FLAT, "coeff_level_run[2]", "yatz_coeff_level_run16_sse2" },
    { SSE4, YATZ_CQM_FLAT, "quant_2x2_dc", "yatz_quant_2x2_dc_sse4" },
    { AVX, YATZ_CQM_FLAT, "idct_dequant_2x4_dconly", "yatz_idct_dequant_2x4_dconly_avx" },
    { XOP, YATZ_CQM_FLAT, "dequant_4x4", "yatz_dequant_4x4_sse2" },
    { XOP, YATZ_CQM_JVT, "dequant_4x4", "yatz_dequant_4x4_xop" },
    { XOP, YATZ_CQM_FLAT, "dequant_4x4_dc", "yatz_dequant_4x4dc_xop" },
    { AVX2, YATZ_CQM_FLAT, "coeff_last[9]", "yatz_coeff_last64_avx2" },
    { AVX512, YATZ_CQM_FLAT, "dequant_8x8", "yatz_dequant_8x8_avx512" },
    { AVX512, YATZ_CQM_FLAT, "coeff_last4", "yatz_coeff_last4_avx512" },
};

// STACK_MOD4 lowers a slot to its next older kernel and not to the portable one: slot 18 goes from
// SSE2 to MMX2 and slot 14 from AVX to SSE2.
const Expect kDeblock[] = {
    { MMX2, "1", "yatz_deblock_v_luma_mmx2" },
    { MMX2, "7", "yatz_deblock_v_luma_intra_mmx2" },
    { SSE2, "18", "yatz_deblock_h_chroma_intra_mbaff_sse2" },
    { SSE2 | YATZ_CPU_STACK_MOD4, "18", "yatz_deblock_h_chroma_intra_mbaff_mmx2" },
    { AVX, "18", "yatz_deblock_h_chroma_intra_mbaff_avx" },
    { AVX, "14", "yatz_deblock_h_chroma_mbaff_avx" },
    { AVX | YATZ_CPU_STACK_MOD4, "14", "yatz_deblock_h_chroma_mbaff_sse2" },
    { AVX2, "20", "yatz_deblock_strength_avx2" },
};

#endif

TEST(YatzResidualTables, TransformSteps)
{
    check(kDct, sizeof(kDct) / sizeof(kDct[0]), dumpDct);
}

TEST(YatzResidualTables, ScanSteps)
{
    check(kZigzag, sizeof(kZigzag) / sizeof(kZigzag[0]), dumpZigzag);
}

// Repeats the loop of check(), whose dump argument takes a mask only, because each row here also
// has to pass its preset.
TEST(YatzResidualTables, QuantSteps)
{
    for (const QuantExpect& e : kQuant) {
        Dump d = dumpQuant(e.cpu, e.cqm);
        ASSERT_TRUE(d.count(e.slot)) << e.slot;
        EXPECT_EQ(d[e.slot], e.kernel) << "mask " << std::hex << e.cpu << " cqm " << e.cqm << " slot " << e.slot;
    }
    // Flat-matrix kernels only ever appear for the flat preset.
    for (uint32_t cpu : { MMX, SSE2, AVX, XOP, AVX2, AVX512 })
        for (int cqm : { YATZ_CQM_JVT, YATZ_CQM_CUSTOM })
            for (auto& e : dumpQuant(cpu, cqm))
                EXPECT_EQ(e.second.find("flat16"), std::string::npos) << e.first;
}

TEST(YatzResidualTables, DeblockSteps)
{
    check(kDeblock, sizeof(kDeblock) / sizeof(kDeblock[0]), dumpDeblock);
}

#if YATZ_BIT_DEPTH == 8
// The paired MMX2 luma kernels run the 8-column kernel on both halves, the
// second with tc0[2] and tc0[3]: the 16-column edge equals the portable one.
TEST(YatzResidualTables, PairedLumaKernelsCoverSixteenColumns)
{
    // Eight rows of 32 pixels with the filtered edge between rows 3 and 4. Only columns 0 to 15
    // belong to the edge, so the other half shows any write outside it.
    pixel plane[8 * 32], want[8 * 32];
    // Rows above the edge hold 60 to 64 and rows below hold 70 to 73. The step across the edge is
    // thus 6 to 13, under the alpha of 20, and neighbours on one side differ by at most 4, under
    // the beta of 6, so the filter is active in all columns with a usable strength.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 32; x++)
            plane[y * 32 + x] = (pixel)(y < 4 ? 60 + (x * 7 + y * 3) % 5 : 70 + (x * 5 + y) % 4);
    // Each of the first four values covers four columns: 0 for columns 0 to 3, 1 for 4 to 7, 2 for
    // 8 to 11 and 4 for 12 to 15. The values all differ, so a right half run with the wrong pair
    // would not match.
    int8_t tc[8] = {0, 1, 2, 4, 0, 0, 0, 0};
    memcpy(want, plane, sizeof(plane));
    // Both calls get a pointer to row 4, the first row below the edge, and the filter reaches
    // upwards from there by the stride of 32.
    deblock_v_luma_c(want + 4 * 32, 32, 20, 6, tc);
    yatz_deblock_v_luma_mmx2(plane + 4 * 32, 32, 20, 6, tc);
    // MMX registers overlap the x87 floating-point stack, so the state is cleared before other
    // code may use floating point.
    yatz_cpu_emms();
    EXPECT_EQ(memcmp(plane, want, sizeof(plane)), 0);
    // Guards against both kernels doing nothing. Column 12 of row 3 starts at 60 + 93 % 5 = 63,
    // with 70 below the edge and 60 and 71 as the next pixels outwards. The correction is (4 * 7 +
    // 60 - 71 + 4) >> 3 = 2, within the clipping range, so the pixel becomes 65.
    EXPECT_NE(plane[3 * 32 + 12], 60 + (12 * 7 + 3 * 3) % 5) << "the right half is filtered with tc0[3]";
    // The intra filter runs on the planes as the first pass left them, so the last comparison is
    // meaningful only if the one above held. It has no strength table, as strong filtering does
    // not clip by tc0.
    deblock_v_luma_intra_c(want + 4 * 32, 32, 20, 6);
    yatz_deblock_v_luma_intra_mmx2(plane + 4 * 32, 32, 20, 6);
    yatz_cpu_emms();
    EXPECT_EQ(memcmp(plane, want, sizeof(plane)), 0);
}
#endif

} // namespace
