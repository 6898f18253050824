// The motion-compensation part of the kernel checker: for each mask of
// tests/yatz/simd_masks.txt a fresh table from yatz_mc_init, and every
// luma wrapper, copy and prefetch member it holds against the
// portable kernel of its slot, through the checked-call trampoline, with
// the four half-sample planes inside guard pages. Also the slot -> member
// snapshot of these slots, the checker's self-test on planted faults and
// the `--bench` figures.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/common.h"
#include "yatz/common/cpu.h"
#include "yatz/common/x86/cpu.h"
#include "yatz/common/x86/mc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

namespace yatzcheck {
namespace {

// Kept as an int so that sums, products and comparisons of samples are done in int and are
// narrowed to pixel just where a sample is stored.
const int kMax = YATZ_PIXEL_MAX;
// GuardedBlock takes its offset in bytes but its columns and stride in elements, hence the offset
// * kElem at its calls beside strides given in samples.
const int kElem = (int)sizeof(pixel);

// The kind picks the calling convention in argPassing and the set of cases in checkMcMember. A
// kind without a branch there falls through to the luma cases, which pass nine arguments, so a new
// kind needs a branch in both. WeightKernel, WeightTable and WeightCache have none in
// checkMcMember because checkWeightCache handles them, called straight from checkMcMask.
enum class McKind { Luma, GetRef, Copy, PrefetchFenc, PrefetchRef, Avg, WeightKernel, WeightTable, WeightCache, Chroma, Hpel, MbtreeCost, Integral,
                    Plane, Lowres, MbtreeList, Fix8Pack, Fix8Unpack };

// One SIMD member as the checker knows it. The name is more than a label: suffixes and substrings
// of it decide allowances, step sizes and stride choices further down, so a planted member is
// named after the rules it should be judged by.
struct McMember
{
    std::string name;
    // A function's address, except for WeightTable, where it is the address of an array of weight
    // functions and must not be called.
    const void* fn;
    McKind kind;
    // Other kinds reuse the field: weight kernels keep the width in their name, integral rows the
    // integralSlotIndex and plane functions the planeSlotIndex of their slot. Kinds that need no
    // such number hold 0.
    int width;      // copies: the width they copy; averages: their size index
    uint32_t needs; // the instruction sets it executes
    // Passed on to the checked call. With false, a member that returns without EMMS after using an
    // MMX register is reported as "MMX state left in use"; with true the same member passes.
    bool mmx;       // may leave the MMX state in use
    // Its SIMDe build (see runsAs), null for members of other sets.
    const void* simde = nullptr;
};

// How members of the kind take their arguments: the calling convention of
// the kind's slot type.
yatztest::ArgPassing argPassing(McKind kind)
{
    using yatztest::argPassingOf;
    using F = yatz_mc_functions;
    // The null pointers made here serve for their type alone, so a slot declared with another
    // convention changes the call without an edit in this switch. Array slots lose their extent
    // first, because the convention belongs to the element type.
    switch (kind) {
    case McKind::Luma: return argPassingOf(decltype(F::mc_luma)());
    case McKind::GetRef: return argPassingOf(decltype(F::get_ref)());
    case McKind::Copy: return argPassingOf(std::remove_extent_t<decltype(F::copy)>());
    case McKind::PrefetchFenc: return argPassingOf(decltype(F::prefetch_fenc_420)());
    case McKind::PrefetchRef: return argPassingOf(decltype(F::prefetch_ref)());
    case McKind::Avg: return argPassingOf(std::remove_extent_t<decltype(F::avg)>());
    case McKind::WeightKernel:
    case McKind::WeightTable: return argPassingOf(yatz_weight_fn());
    case McKind::WeightCache: return argPassingOf(decltype(F::weight_cache)());
    case McKind::Chroma: return argPassingOf(decltype(F::mc_chroma)());
    case McKind::Hpel: return argPassingOf(decltype(F::hpel_filter)());
    case McKind::MbtreeCost: return argPassingOf(decltype(F::mbtree_propagate_cost)());
    case McKind::Integral: return argPassingOf(decltype(F::integral_init4h)());
    case McKind::Plane: return argPassingOf(decltype(F::plane_copy)());
    case McKind::Lowres: return argPassingOf(decltype(F::frame_init_lowres_core)());
    case McKind::MbtreeList: return argPassingOf(decltype(F::mbtree_propagate_list)());
    case McKind::Fix8Pack: return argPassingOf(decltype(F::mbtree_fix8_pack)());
    case McKind::Fix8Unpack: return argPassingOf(decltype(F::mbtree_fix8_unpack)());
    }
    // The switch returns for each enumerator; this line gives the function a value for anything
    // else.
    return yatztest::ArgPassing::Stack;
}

// The sets a member of this suffix executes: its own and those below it.
uint32_t mcSetsOf(std::string sfx)
{
    // Each prefix is taken off once and in this order, so "cache64_ssse3" becomes "ssse3" and
    // "aligned_avx" becomes "avx". The cut at the next underscore afterwards drops tuning
    // suffixes: "sse2_amd" counts as "sse2". A suffix without an underscore passes whole, since
    // find then gives npos.
    for (const char* prefix : {"cache32_", "cache64_", "aligned_"})
        if (sfx.compare(0, strlen(prefix), prefix) == 0)
            sfx = sfx.substr(strlen(prefix));
    sfx = sfx.substr(0, sfx.find('_')); // ssse3_atom
    // XOP and FMA4 branch off after AVX and are no step on the way to AVX2, so they are kept out
    // of the chain and add their one bit to the sets of AVX.
    if (sfx == "xop" || sfx == "fma4")
        return mcSetsOf("avx") | (sfx == "xop" ? YATZ_CPU_XOP : YATZ_CPU_FMA4);
    // The order is the rule: the loop collects bits until it meets the suffix, so each step
    // includes those before it. "sse3" yields MMX, MMX2, SSE, SSE2 and SSE3. The "mmx2" step
    // already brings the SSE bit, which is why "sse" adds 0. A new set must go in at its rank, or
    // members above it lose a requirement.
    const std::pair<const char*, uint32_t> chain[] = {
        {"mmx", YATZ_CPU_MMX}, {"mmx2", YATZ_CPU_MMX2 | YATZ_CPU_SSE}, {"sse", 0}, {"sse2", YATZ_CPU_SSE2},
        {"sse3", YATZ_CPU_SSE3}, {"ssse3", YATZ_CPU_SSSE3}, {"sse4", YATZ_CPU_SSE4}, {"avx", YATZ_CPU_AVX},
        {"avx2", YATZ_CPU_AVX2}, {"avx512", YATZ_CPU_AVX512}};
    uint32_t sets = 0;
    for (const auto& step : chain) {
        sets |= step.second;
        if (sfx == step.first)
            return sets;
    }
    // An unknown suffix is reported, and the member then asks for every bit, so it is not mistaken
    // for one that needs nothing and runs anywhere.
    ADD_FAILURE() << "no instruction sets known for the suffix " << sfx;
    return ~0u;
}

// Built once, on first use, and never changed afterwards, so pointers into the vector, as
// mcMemberAt returns them, stay valid to the end of the program. The YATZ_X86_ lists are expanded
// with an entry macro per kind; a member added to one of those lists turns up here without further
// work.
const std::vector<McMember>& builtMcMembers()
{
    static const std::vector<McMember> members = [] {
        std::vector<McMember> v;
        auto add = [&](const std::string& name, const void* fn, McKind kind, int width, const char* sfx) {
            // The wrappers of every set call MMX averages; prefetch hints touch no register.
            const bool mmx = kind == McKind::Luma || kind == McKind::GetRef ||
                             (kind == McKind::Copy && !strncmp(sfx, "mmx", 3));
            // mcSetsOf runs while the list is being built, so a suffix it does not know fails
            // whichever test asks for the members first.
            v.push_back({name, fn, kind, width, mcSetsOf(sfx), mmx});
        };
// Name and address are made from the same token, by # for the string and ## for the function, so
// the two cannot drift apart. The name tests here and the snapshot files rely on that spelling.
#define LUMA_ENTRY(sfx) add("yatz_mc_luma_" #sfx, (const void*)yatz_mc_luma_##sfx, McKind::Luma, 0, #sfx);
#define GET_REF_ENTRY(sfx) add("yatz_get_ref_" #sfx, (const void*)yatz_get_ref_##sfx, McKind::GetRef, 0, #sfx);
#define COPY_ENTRY(w, sfx) add("yatz_mc_copy_w" #w "_" #sfx, (const void*)yatz_mc_copy_w##w##_##sfx, McKind::Copy, w, #sfx);
#define FENC_ENTRY(name, sfx) add("yatz_" #name "_" #sfx, (const void*)yatz_##name##_##sfx, McKind::PrefetchFenc, 0, #sfx);
#define REF_ENTRY(name, sfx) add("yatz_" #name "_" #sfx, (const void*)yatz_##name##_##sfx, McKind::PrefetchRef, 0, #sfx);
        YATZ_X86_MC_LUMA(LUMA_ENTRY)
        YATZ_X86_GET_REF(GET_REF_ENTRY)
        YATZ_X86_COPY(COPY_ENTRY)
        YATZ_X86_PREFETCH_FENC(FENC_ENTRY)
        YATZ_X86_PREFETCH_REF(REF_ENTRY)
        // The 8-bit entries below AVX2 reach MMX2 plain loops (narrow rows,
        // an unaligned second source).
        auto addAvg = [&](const std::string& name, const void* fn, const char* size, const char* sfx) {
            // Finds the index whose width and height spell the size in the name, so "8x8" gives
            // the index of avg[3]. The loop has no other end than a match: the sizes in
            // YATZ_X86_AVG must be ones that yatz_pixel_size holds.
            int index = 0;
            while (strcmp(size, (std::to_string(yatz_pixel_size[index].w) + "x" +
                                 std::to_string(yatz_pixel_size[index].h)).c_str()))
                index++;
            // Worked cases: at 8 bits an sse2 entry of any size is marked, avx2 is not, and avx512
            // is marked for 8x8 but not for 16x16. At high depth the mmx2 entries alone are
            // marked.
            const bool mmx = !strcmp(sfx, "mmx2") || (YATZ_BIT_DEPTH == 8 && strcmp(sfx, "avx2") &&
                                                      (strcmp(sfx, "avx512") || yatz_pixel_size[index].w < 16));
            // The size index goes into the width field, so code that wants the width of an average
            // in samples has to look it up in yatz_pixel_size.
            v.push_back({name, fn, McKind::Avg, index, mcSetsOf(sfx), mmx});
        };
#define AVG_ENTRY(size, sfx) addAvg("yatz_pixel_avg_" #size "_" #sfx, (const void*)yatz_pixel_avg_##size##_##sfx, #size, #sfx);
        YATZ_X86_AVG(AVG_ENTRY)
#define WEIGHT_ENTRY(kind, w, sfx) \
    v.push_back({"yatz_mc_" #kind "_w" #w "_" #sfx, (const void*)yatz_mc_##kind##_w##w##_##sfx, McKind::WeightKernel, w, mcSetsOf(#sfx), !strcmp(#sfx, "mmx2")});
#define CACHE_ENTRY(sfx) \
    v.push_back({"yatz_weight_cache_" #sfx, (const void*)yatz_weight_cache_##sfx, McKind::WeightCache, 0, mcSetsOf(#sfx), false});
#define CHROMA_ENTRY(sfx) \
    v.push_back({"yatz_mc_chroma_" #sfx, (const void*)yatz_mc_chroma_##sfx, McKind::Chroma, 0, mcSetsOf(#sfx), !strcmp(#sfx, "mmx2")});
        YATZ_X86_MC_CHROMA(CHROMA_ENTRY)
#define HPEL_ENTRY(sfx) \
    v.push_back({"yatz_hpel_filter_" #sfx, (const void*)yatz_hpel_filter_##sfx, McKind::Hpel, 0, mcSetsOf(#sfx), !strcmp(#sfx, "mmx2")});
        YATZ_X86_HPEL(HPEL_ENTRY)
#define MBTREE_COST_ENTRY(sfx) \
    v.push_back({"yatz_mbtree_propagate_cost_" #sfx, (const void*)yatz_mbtree_propagate_cost_##sfx, McKind::MbtreeCost, 0, mcSetsOf(#sfx), false});
        YATZ_X86_MBTREE_COST(MBTREE_COST_ENTRY)
#define LOWRES_ENTRY(sfx) \
    v.push_back({"yatz_frame_init_lowres_core_" #sfx, (const void*)yatz_frame_init_lowres_core_##sfx, McKind::Lowres, 0, mcSetsOf(#sfx), strstr(#sfx, "mmx2") != nullptr});
        YATZ_X86_LOWRES(LOWRES_ENTRY)
#define MBTREE_LIST_ENTRY(sfx) \
    v.push_back({"yatz_mbtree_propagate_list_" #sfx, (const void*)yatz_mbtree_propagate_list_##sfx, McKind::MbtreeList, 0, mcSetsOf(#sfx), false});
        YATZ_X86_MBTREE_LIST(MBTREE_LIST_ENTRY)
#define MBTREE_FIX8_ENTRY(sfx) \
    v.push_back({"yatz_mbtree_fix8_pack_" #sfx, (const void*)yatz_mbtree_fix8_pack_##sfx, McKind::Fix8Pack, 0, mcSetsOf(#sfx), false}); \
    v.push_back({"yatz_mbtree_fix8_unpack_" #sfx, (const void*)yatz_mbtree_fix8_unpack_##sfx, McKind::Fix8Unpack, 0, mcSetsOf(#sfx), false});
        YATZ_X86_MBTREE_FIX8(MBTREE_FIX8_ENTRY)
        // Integral rows: width = the integralSlotIndex of the slot.
#define INTEGRAL_H_ENTRY(name, sfx) \
    v.push_back({"yatz_" #name "_" #sfx, (const void*)yatz_##name##_##sfx, McKind::Integral, integralSlotIndex(#name), mcSetsOf(#sfx), false});
#define INTEGRAL_4V_ENTRY(sfx) INTEGRAL_H_ENTRY(integral_init4v, sfx)
#define INTEGRAL_8V_ENTRY(sfx) INTEGRAL_H_ENTRY(integral_init8v, sfx)
        YATZ_X86_INTEGRAL_H(INTEGRAL_H_ENTRY) YATZ_X86_INTEGRAL_4V(INTEGRAL_4V_ENTRY) YATZ_X86_INTEGRAL_8V(INTEGRAL_8V_ENTRY)
        // Plane copies and the block-row (de)interleaves: width = the
        // planeSlotIndex of the slot; the MMX2 block-row store leaves the MMX
        // state in use, the interleave cores clear it.
#define PLANE_ENTRY(name, sfx)                                                                              \
    v.push_back({"yatz_" #name "_" #sfx, (const void*)yatz_##name##_##sfx, McKind::Plane, planeSlotIndex(#name), \
                 mcSetsOf(#sfx), !strcmp(#name "_" #sfx, "store_interleave_chroma_mmx2")});
#define PLANE_RGB_ENTRY(sfx) PLANE_ENTRY(plane_copy_deinterleave_rgb, sfx)
#define PLANE_V210_ENTRY(sfx) PLANE_ENTRY(plane_copy_deinterleave_v210, sfx)
#define MEMCPY_ENTRY(sfx) PLANE_ENTRY(memcpy_aligned, sfx) PLANE_ENTRY(memzero_aligned, sfx)
        YATZ_X86_STORE_INTERLEAVE(PLANE_ENTRY) YATZ_X86_LOAD_DEINTERLEAVE(PLANE_ENTRY) YATZ_X86_PLANE_COPY(PLANE_ENTRY)
        YATZ_X86_PLANE_INTERLEAVE(PLANE_ENTRY) YATZ_X86_PLANE_DEINTERLEAVE(PLANE_ENTRY)
        YATZ_X86_PLANE_RGB(PLANE_RGB_ENTRY) YATZ_X86_PLANE_V210(PLANE_V210_ENTRY) YATZ_X86_MEMCPY(MEMCPY_ENTRY)
        YATZ_X86_WEIGHT(WEIGHT_ENTRY)
        YATZ_X86_WEIGHT_CACHE(CACHE_ENTRY)
        auto addTable = [&](const char* name, yatz_weight_fn* t, const char* sfx) {
            // Registers the table's address, which lets checkMcMask recognise what the weight,
            // offsetadd and offsetsub slots hold. The kernels inside a table are members of their
            // own and are found by their own addresses.
            v.push_back({name, (const void*)t, McKind::WeightTable, 0, mcSetsOf(sfx), false});
        };
        addTable("yatz_mc_weight_wtab_mmx2", yatz_mc_weight_wtab_mmx2, "mmx2");
        addTable("yatz_mc_weight_wtab_sse2", yatz_mc_weight_wtab_sse2, "sse2");
#if YATZ_BIT_DEPTH == 8
        // These two tables are named for the 8-bit build alone; at high depth the mmx2 and sse2
        // tables are the ones registered.
        addTable("yatz_mc_weight_wtab_ssse3", yatz_mc_weight_wtab_ssse3, "ssse3");
        addTable("yatz_mc_weight_wtab_avx2", yatz_mc_weight_wtab_avx2, "avx2");
#endif
        addTable("yatz_mc_offsetadd_wtab_mmx2", yatz_mc_offsetadd_wtab_mmx2, "mmx2");
        addTable("yatz_mc_offsetadd_wtab_sse2", yatz_mc_offsetadd_wtab_sse2, "sse2");
        addTable("yatz_mc_offsetsub_wtab_mmx2", yatz_mc_offsetsub_wtab_mmx2, "mmx2");
        addTable("yatz_mc_offsetsub_wtab_sse2", yatz_mc_offsetsub_wtab_sse2, "sse2");
        // Done in one pass at the end because entries come from several lambdas and macros, none
        // of which sets the field. It goes by name, so a member is linked to its SIMDe build just
        // by being called the same.
        for (McMember& m : v)
            m.simde = simdeBuild(m.name);
        return v;
    }();
    return members;
}

// Null means that the address is no registered member, which for a table slot usually is the
// portable kernel; callers therefore test for null before anything else. If two names shared an
// address, the first one registered would be reported.
const McMember* mcMemberAt(const void* fn)
{
    for (const McMember& m : builtMcMembers())
        if (m.fn == fn)
            return &m;
    return nullptr;
}

bool mcProcessorRuns(const McMember& m)
{
    return runsAs(m.needs, m.simde) != RunsAs::Nowhere;
}

// The address to execute, either the member itself or its SIMDe build. Lookups and comparisons
// with table slots must go on using m.fn, since the tables hold the member's own address.
const void* mcRunnable(const McMember& m)
{
    return runnableOf(m.fn, m.needs, m.simde);
}

// The slots whose members exist, by name.
struct McSlot
{
    const char* name;
    // In bytes. Elements of the copy and avg arrays add their index times the size of a pointer,
    // which makes each array element a slot of its own.
    size_t offset; // of the entry in yatz_mc_functions
    McKind kind;
    // What the member's own width must equal for copies, averages, integral rows and plane
    // functions; checkMcMask reports a member of another width as sitting in the wrong slot. For
    // the remaining kinds it is 0 and not compared.
    int width;
};
// The names are shared with the snapshot files and with the strings given to mcPortableEntry and
// mcMembersOfSlot, so renaming a slot here means renaming it there. A copy member of width 16 can
// serve two slots, copy[0] and copy_16x16_unaligned. The order of the integral slots, 0 to 3, is
// the order benchMc uses for its portable kernels.
const McSlot kSlots[] = {
    {"mc.mc_luma", offsetof(yatz_mc_functions, mc_luma), McKind::Luma, 0},
    {"mc.get_ref", offsetof(yatz_mc_functions, get_ref), McKind::GetRef, 0},
    {"mc.copy[0]", offsetof(yatz_mc_functions, copy) + YATZ_PIXEL_16x16 * sizeof(void*), McKind::Copy, 16},
    {"mc.copy[3]", offsetof(yatz_mc_functions, copy) + YATZ_PIXEL_8x8 * sizeof(void*), McKind::Copy, 8},
    {"mc.copy[6]", offsetof(yatz_mc_functions, copy) + YATZ_PIXEL_4x4 * sizeof(void*), McKind::Copy, 4},
    {"mc.copy_16x16_unaligned", offsetof(yatz_mc_functions, copy_16x16_unaligned), McKind::Copy, 16},
    {"mc.prefetch_fenc_420", offsetof(yatz_mc_functions, prefetch_fenc_420), McKind::PrefetchFenc, 0},
    {"mc.prefetch_fenc_422", offsetof(yatz_mc_functions, prefetch_fenc_422), McKind::PrefetchFenc, 0},
    {"mc.prefetch_ref", offsetof(yatz_mc_functions, prefetch_ref), McKind::PrefetchRef, 0},
#define AVG_SLOT(i) {"mc.avg[" #i "]", offsetof(yatz_mc_functions, avg) + i * sizeof(void*), McKind::Avg, i},
    AVG_SLOT(0) AVG_SLOT(1) AVG_SLOT(2) AVG_SLOT(3) AVG_SLOT(4) AVG_SLOT(5) AVG_SLOT(6) AVG_SLOT(7) AVG_SLOT(8)
    {"mc.weight", offsetof(yatz_mc_functions, weight), McKind::WeightTable, 0},
    {"mc.offsetadd", offsetof(yatz_mc_functions, offsetadd), McKind::WeightTable, 0},
    {"mc.offsetsub", offsetof(yatz_mc_functions, offsetsub), McKind::WeightTable, 0},
    {"mc.weight_cache", offsetof(yatz_mc_functions, weight_cache), McKind::WeightCache, 0},
    {"mc.mc_chroma", offsetof(yatz_mc_functions, mc_chroma), McKind::Chroma, 0},
    {"mc.hpel_filter", offsetof(yatz_mc_functions, hpel_filter), McKind::Hpel, 0},
    {"mc.mbtree_propagate_cost", offsetof(yatz_mc_functions, mbtree_propagate_cost), McKind::MbtreeCost, 0},
    {"mc.integral_init4h", offsetof(yatz_mc_functions, integral_init4h), McKind::Integral, 0},
    {"mc.integral_init8h", offsetof(yatz_mc_functions, integral_init8h), McKind::Integral, 1},
    {"mc.integral_init4v", offsetof(yatz_mc_functions, integral_init4v), McKind::Integral, 2},
    {"mc.integral_init8v", offsetof(yatz_mc_functions, integral_init8v), McKind::Integral, 3},
#define PLANE_SLOT(name) {"mc." #name, offsetof(yatz_mc_functions, name), McKind::Plane, planeSlotIndex(#name)},
    PLANE_SLOT(store_interleave_chroma) PLANE_SLOT(load_deinterleave_chroma_fenc)
    PLANE_SLOT(load_deinterleave_chroma_fdec) PLANE_SLOT(plane_copy) PLANE_SLOT(plane_copy_swap)
    PLANE_SLOT(plane_copy_interleave) PLANE_SLOT(plane_copy_deinterleave) PLANE_SLOT(plane_copy_deinterleave_yuyv)
    PLANE_SLOT(plane_copy_deinterleave_rgb) PLANE_SLOT(plane_copy_deinterleave_v210) PLANE_SLOT(memcpy_aligned)
    PLANE_SLOT(memzero_aligned)
    {"mc.frame_init_lowres_core", offsetof(yatz_mc_functions, frame_init_lowres_core), McKind::Lowres, 0},
    {"mc.mbtree_propagate_list", offsetof(yatz_mc_functions, mbtree_propagate_list), McKind::MbtreeList, 0},
    {"mc.mbtree_fix8_pack", offsetof(yatz_mc_functions, mbtree_fix8_pack), McKind::Fix8Pack, 0},
    {"mc.mbtree_fix8_unpack", offsetof(yatz_mc_functions, mbtree_fix8_unpack), McKind::Fix8Unpack, 0},
};

// The slots have different function pointer types, so the bytes are copied into a plain pointer
// instead of being read through a cast. This needs a function pointer to be as large as a data
// pointer, as it is on x86.
const void* entryOf(const yatz_mc_functions& t, const McSlot& s)
{
    const void* fn;
    memcpy(&fn, (const char*)&t + s.offset, sizeof(fn));
    return fn;
}

// The reference for all comparisons: mask 0 claims no instruction set, so the installer leaves its
// portable kernels. It is filled once and read through a const reference, and its entries are
// compared by address to tell "portable" from an unknown kernel.
const yatz_mc_functions& portableMc()
{
    static const yatz_mc_functions table = [] {
        yatz_mc_functions t;
        yatz_mc_init(0, &t, 0);
        return t;
    }();
    return table;
}

// Each call of a member under test goes through here. The arguments are machine words in the order
// of the prototype, and count must match that prototype. The result's broken text is empty if the
// call kept its contract; otherwise the callers report that text and leave the output uncompared,
// as it may be half written.
yatztest::CheckedResult call(const McMember& m, const uintptr_t* args, int count, int misalign)
{
    return yatztest::checkedCallCatchingFaults(mcRunnable(m), args, count, misalign, m.mmx, argPassing(m.kind));
}

// What an averaged row of this width holds and may overwrite: the
// high-depth mmx2/sse2/avx2 tables deliver 10 and 18 samples for classes 12
// and 20; the 8-bit class-12 paths may write 16 and yatz_get_ref_avx2's class 20
// writes 32.
int deliveredWidth(const std::string& member, int width)
{
    (void)member;
    // At high depth this gives 10 and 18. The avx2 exception covers class 12 alone: class 20
    // delivers 18 there as well. Callers apply it to averaged positions, since other positions are
    // copied at full width.
    if (YATZ_BIT_DEPTH != 8 && (width == 12 || width == 20))
        return member.find("avx2") != std::string::npos && width == 12 ? 12 : width - 2;
    return width;
}
int writtenWidth(const std::string& member, int width)
{
    // An upper bound used to excuse samples right of the block, not a promise that they are
    // written. The avx2 test goes by substring and does not match plain "avx" names.
    if (width == 12)
        return 16;
    if (width == 20 && YATZ_BIT_DEPTH == 8 && member.find("avx2") != std::string::npos)
        return 32;
    return width;
}

// PlaneMax separates the planes: 0 and 2 are full, 1 and 3 are empty. An average of a full and an
// empty plane is (255 + 0 + 1) >> 1 = 128 at 8 bits, where a member that rounds down gives 127.
enum class McInput { Random, Max, Zero, PlaneMax, Alternating };
const char* inputName(McInput in)
{
    switch (in) {
    case McInput::Random: return "random";
    case McInput::Max: return "max";
    case McInput::Zero: return "zero";
    case McInput::PlaneMax: return "max-vs-0-by-plane";
    case McInput::Alternating: return "alternating";
    }
    return "?";
}

// One call of mc_luma or get_ref. Vectors are in quarter samples: the low two bits are the phase
// and the rest, shifted down with its sign, the whole-sample offset, so -1 means one sample back
// and phase 3.
struct LumaCase
{
    int width, height, mvx, mvy;
    McInput input;
    yatztest::Place place;
    int offset;            // samples past a 64-byte boundary for Inside
    intptr_t planeStride;  // samples, a multiple of 16 as in frames
    intptr_t dstStride;    // samples
    bool weighted;
};

// The self-tests search for pieces of this line, such as "member X mask SSE2" and "input
// max-vs-0-by-plane", so its wording and order are part of what they check. A text longer than the
// buffer is cut, not overrun.
std::string describe(const McMember& m, const std::string& mask, const LumaCase& c, int misalign)
{
    char text[320];
    snprintf(text, sizeof(text),
             "%s member %s mask %s input %s place %s offset %d strides %ld/%ld %dx%d mv %d,%d%s esp%%16=%d",
             m.kind == McKind::Luma ? "mc.mc_luma" : "mc.get_ref", m.name.c_str(), mask.c_str(), inputName(c.input),
             yatztest::placeName(c.place), c.offset, (long)c.planeStride, (long)c.dstStride, c.width, c.height, c.mvx, c.mvy,
             c.weighted ? " weighted" : "", misalign);
    return text;
}

// Columns and rows of each plane block around the plane pointer: 17
// samples before it (whole aligned vectors read before a row), the block
// with one sample and one row of phase, 32 bytes after (vector reads past
// a row), one row above and the odd height's extra row below.
const int kLead = 17;
// Counted in bytes because it stands for a vector register's reach; makePlanes divides it by the
// sample size, which gives 32 columns at 8 bits and 16 at high depth.
const int kTailBytes = 32;

// The blocks own the memory and the plane pointers point into them, so the object has to live
// until the last result has been compared. get_ref may even return an address inside one of these
// blocks.
struct Planes
{
    std::vector<std::unique_ptr<yatztest::GuardedBlock>> blocks;
    pixel* plane[4];
};

void makePlanes(const LumaCase& c, testsupport::Random& rnd, Planes& p)
{
    // For width 16 at 8 bits this makes 17 + 1 + 16 + 2 + 32 = 68 columns. The single column is
    // the step to offset -1; the two after the block are the step to offset +1 and the right
    // neighbour that phase 3 needs.
    const int cols = kLead + 1 + c.width + 2 + kTailBytes / kElem;
    // The plane pointer lies on row 2, so rows -2 to height + 2 exist. The lowest one is reached
    // when offset +1, the row below for phase 3 and the extra row of an odd height come together:
    // height - 1 + 3.
    const int rows = c.height + 5;
    for (int i = 0; i < 4; i++) {
        p.blocks.emplace_back(new yatztest::GuardedBlock(cols, rows, c.planeStride, kElem, c.place, c.offset * kElem));
        const yatztest::GuardedBlock& g = *p.blocks.back();
        pixel* all = (pixel*)g.data();
        // Fills the whole block, including anything between the rows, so that a member that strays
        // inside the block still reads defined samples.
        for (size_t k = 0; k < g.bytes() / sizeof(pixel); k++) {
            int v = 0;
            switch (c.input) {
            case McInput::Random: v = rnd.range(0, kMax); break;
            case McInput::Max: v = kMax; break;
            case McInput::Zero: v = 0; break;
            case McInput::PlaneMax: v = (i & 1) ? 0 : kMax; break;
            // Neighbouring samples differ and the next plane runs in opposite phase, so reading
            // one column too far or taking the wrong plane changes the result.
            case McInput::Alternating: v = ((k + i) & 1) ? kMax : 0; break;
            }
            all[k] = (pixel)v;
        }
        p.plane[i] = (pixel*)g.origin() + 2 * c.planeStride + kLead + 1;
    }
}

// Destination buffers start out full of this value, 165, and whatever still has it counts as
// unwritten. The mask keeps it a legal sample at each depth.
const pixel kMarker = (pixel)(0xa5 & kMax);

// Runs the portable kernel and the member on the same planes with separate destinations, then
// compares return value, stride and each sample of the member's buffer. At most one failure is
// recorded per call. The portable kernel is called directly, the member through call, so a crash
// of the member becomes a reported failure.
void checkLumaCase(const McMember& m, const std::string& mask, const LumaCase& c, int misalign,
                   testsupport::Random& rnd, std::vector<std::string>& failures, const void* portableFn)
{
    Planes planes;
    makePlanes(c, rnd, planes);
    const int bufRows = c.height + 2;
    const size_t bufSamples = (size_t)bufRows * c.dstStride;
    // The 64 extra samples leave room for moving the start up to a 64-byte boundary, at most 63
    // bytes. What lies before the start and after the last row keeps its markers and is checked
    // too.
    std::vector<pixel> storeGot(bufSamples + 64, kMarker), storeWant(bufSamples + 64, kMarker);
    // 64-byte aligned starts, as the callers' scratch and reconstruction buffers.
    auto aligned = [](std::vector<pixel>& v) {
        return (pixel*)(((uintptr_t)v.data() + 63) & ~(uintptr_t)63);
    };
    pixel* got = aligned(storeGot);
    pixel* want = aligned(storeWant);
    yatz_weight w;
    // A record of zeros has a null weight_kernels, which is how an unweighted call is told from a
    // weighted one.
    memset((void*)&w, 0, sizeof(w));
    // Odd horizontal vectors get scale 1 with denominator 0, a pure offset; even ones a real
    // scale, for example 37 + 5 = 42 over 32 for mvy 5. The offset is the height less 3. The
    // kernels are the portable ones on both sides, so a difference comes from the wrapper and not
    // from a weight member.
    if (c.weighted) {
        w.log2_denom = (c.mvx & 1) ? 0 : 5;
        w.scale = (c.mvx & 1) ? 1 : 37 + c.mvy;
        w.offset = -3 + c.height;
        w.weight_kernels = yatz_mc_weight_wtab;
    }
    // Kept apart because get_ref takes the stride by address and replaces it when it returns a
    // plane; each side must then show its own result.
    intptr_t wantStride = c.dstStride, gotStride = c.dstStride;
    pixel* wantRet = want;
    if (m.kind == McKind::Luma)
        ((decltype(yatz_mc_functions::mc_luma))portableFn)(want, c.dstStride, planes.plane, c.planeStride, c.mvx,
                                                            c.mvy, c.width, c.height, &w);
    else
        wantRet = ((decltype(yatz_mc_functions::get_ref))portableFn)(want, &wantStride, planes.plane, c.planeStride,
                                                                      c.mvx, c.mvy, c.width, c.height, &w);
    // The second argument differs by kind: mc_luma takes the destination stride itself, get_ref
    // the address of a variable holding it. Vectors pass through intptr_t so that a negative one
    // fills the whole word with its sign; -4 as a plain unsigned int would arrive as a large
    // positive number where a word has 64 bits.
    const uintptr_t args[9] = {(uintptr_t)got,
                               m.kind == McKind::Luma ? (uintptr_t)c.dstStride : (uintptr_t)&gotStride,
                               (uintptr_t)planes.plane,
                               (uintptr_t)c.planeStride,
                               (uintptr_t)(intptr_t)c.mvx,
                               (uintptr_t)(intptr_t)c.mvy,
                               (uintptr_t)c.width,
                               (uintptr_t)c.height,
                               (uintptr_t)&w};
    yatztest::CheckedResult r = call(m, args, 9, misalign);
    const std::string where = describe(m, mask, c, misalign);
    if (!r.broken.empty()) {
        failures.push_back(where + ": " + r.broken);
        return;
    }
    if (m.kind == McKind::GetRef) {
        pixel* gotRet = (pixel*)(uintptr_t)r.eax;
        // The portable kernel answered with a pointer into a plane, as it can where no average or
        // weighting is needed. The member then has to return the same address and stride and leave
        // the destination alone, which comparing the two buffers shows, markers included.
        if (wantRet != want) { // the plane itself
            if (gotRet != wantRet || gotStride != wantStride)
                failures.push_back(where + ": should return the plane block and its stride");
            else if (!std::equal(storeGot.begin(), storeGot.end(), storeWant.begin()))
                failures.push_back(where + ": wrote into the destination while returning the plane");
            return;
        }
        if (gotRet != got || gotStride != c.dstStride) {
            failures.push_back(where + ": should return the destination with its stride unchanged");
            return;
        }
    }
    // An odd vector component means a quarter position, where two planes are averaged. The planted
    // members test the same thing as q & 5, the two low phase bits after packing.
    const bool averaged = ((c.mvx & 1) | (c.mvy & 1)) != 0;
    const int delivered = averaged ? deliveredWidth(m.name, c.width) : c.width;
    // Width 12 gives 16 here. One further row is excused for averages of an odd height, 5 becoming
    // 6, and bufRows has two rows to spare so that this row still lies inside the buffer.
    const int written = std::max(c.width, writtenWidth(m.name, c.width));
    const int writtenRows = c.height + (averaged && (c.height & 1));
    // Every sample of the destination store: the block's delivered part
    // equals the portable result, nothing outside what it may write changed.
    const intptr_t start = got - storeGot.data();
    // Goes over the whole allocation, not just the rows of the block. Samples before the aligned
    // start get row and column -1, which puts them outside any block, so they must still be
    // markers.
    for (intptr_t k = 0; k < (intptr_t)storeGot.size(); k++) {
        const intptr_t i = k - start;
        const int y = i >= 0 ? (int)(i / c.dstStride) : -1, x = i >= 0 ? (int)(i % c.dstStride) : -1;
        const bool inBlock = y >= 0 && y < c.height && x >= 0 && x < delivered;
        const bool mayWrite = y >= 0 && y < writtenRows && x >= 0 && x < written;
        const pixel g = storeGot[k];
        const pixel e = i >= 0 && i < (intptr_t)bufSamples ? want[i] : kMarker;
        // Three zones: inside the block the sample must equal the portable one, in the excused
        // zone anything goes, and elsewhere the marker must have survived.
        if (inBlock ? g != e : (!mayWrite && g != kMarker)) {
            char text[160];
            snprintf(text, sizeof(text), ": %s at row %d column %d: got %d want %d",
                     inBlock ? "sample" : "write outside the block", y, x, (int)g, inBlock ? (int)e : (int)kMarker);
            failures.push_back(where + text);
            return;
        }
    }
}

// Every phase at integer offsets -1, 0 and 1, at each width and height the
// encoder passes, at guard pages and at every offset 0-63.
std::vector<LumaCase> lumaCases(const McMember& m, int randomRounds)
{
    // A first pass crosses each width and height with the 16 phases, a second one moves the planes
    // through 64 offsets, a third adds random cases. The counters n, off and r also drive offsets,
    // inputs, strides and placement, so these vary together without a full cross product. Changing
    // a loop's order therefore changes which combinations occur, and the self-tests quote some of
    // them.
    std::vector<LumaCase> cases;
    const std::vector<int> widths = m.kind == McKind::Luma ? std::vector<int>{4, 8, 16}
                                                           : std::vector<int>{4, 8, 12, 16, 20};
    const std::vector<int> heights = m.kind == McKind::Luma ? std::vector<int>{4, 8, 16}
                                                            : std::vector<int>{4, 8, 16, 5, 9, 17};
    // Frame strides are multiples of 16 samples, of 64 with Cache64, under
    // which alone the palignr average (which keeps the two sources' offsets
    // modulo 32 apart by at most one) is installed.
    const bool cache64 = m.name.find("ssse3") != std::string::npos;
    // For names with "ssse3" these are 192, 128 and 320, multiples of 64; for the others 96, 128
    // and 208, multiples of 16 of which two are not multiples of 64.
    const intptr_t strides[3] = {cache64 ? 192 : 96, 128, cache64 ? 320 : 208};
    int n = 0;
    for (int w : widths)
        for (int h : heights)
            for (int q = 0; q < 16; q++, n++) {
                // The horizontal offset changes with each case and the vertical one with each
                // third, so nine cases in a row cover all pairs. For n = 0 and q = 0 the vector is
                // -4,-4; for n = 1 and q = 1 it is 1,-4.
                const int ix = n % 3 - 1, iy = (n / 3) % 3 - 1;
                const yatztest::Place place = n % 2 ? yatztest::Place::Back : yatztest::Place::Front;
                const McInput in = n % 5 == 0 ? McInput::PlaneMax : n % 7 == 0 ? McInput::Max : McInput::Random;
                cases.push_back({w, h, 4 * ix + (q & 3), 4 * iy + (q >> 2), in, place, 0, strides[n % 3],
                                 n % 4 ? 32 : 64, n % 6 == 1});
            }
    // Five of the six phases average two planes; phase 2 is a plain half position, for which
    // get_ref can return the plane itself. Odd offsets use height 9, so the odd-height path meets
    // unaligned sources as well.
    for (int off = 0; off < 64; off++)
        for (int q : {1, 3, 5, 11, 15, 2}) {
            const int w = widths[(off + q) % widths.size()];
            const McInput in = off % 3 == 0 ? McInput::Alternating : off % 3 == 1 ? McInput::Zero : McInput::Random;
            cases.push_back({w, 8 + (off & 1), (q & 3) - 4 * (off & 1), q >> 2, in, yatztest::Place::Inside, off,
                             strides[off % 3], 32, off % 8 == 3});
        }
    for (int r = 0; r < randomRounds; r++)
        cases.push_back({widths[r % widths.size()], 16, 4 * (r % 3 - 1) + (r & 3), 4 * ((r / 3) % 3 - 1) + ((r >> 2) & 3),
                         McInput::Random, yatztest::Place::Back, 0, 128, 32, r % 2 == 0});
    return cases;
}

// Copies have no allowance: the destination must equal the portable result sample by sample, with
// markers wherever the portable copy wrote nothing. The seed depends on the width alone, so each
// stack misalignment replays the same inputs.
void checkCopy(const McMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures,
               const void* portableFn, int width)
{
    testsupport::Random rnd(0x6c + (uint32_t)width);
    // Members with "aligned" in their name may demand an aligned source, so their offsets move in
    // steps of 16 samples, while the others get each offset from 0 to 63.
    const bool alignedSrc = m.name.find("aligned") != std::string::npos;
    const std::vector<int> heights = width == 4 ? std::vector<int>{4, 8} : std::vector<int>{4, 8, 16};
    for (int h : heights)
        for (int off = 0; off < 64; off += alignedSrc ? 16 : 1)
            for (yatztest::Place place : {yatztest::Place::Inside, yatztest::Place::Back}) {
                // A block that ends at the guard page has its position fixed by its size, so one
                // offset is enough for it.
                if (place == yatztest::Place::Back && off)
                    continue;
                const intptr_t stride = off % 2 ? 48 : 64;
                yatztest::GuardedBlock src(width, h, stride, kElem, place, off * kElem);
                pixel* all = (pixel*)src.data();
                // Offsets with bit 1 set use alternating 0 and max, the others random samples.
                for (size_t k = 0; k < src.bytes() / sizeof(pixel); k++)
                    all[k] = (pixel)(off & 2 ? (k & 1) * kMax : rnd.range(0, kMax));
                std::vector<pixel> storeGot(32 * 18 + 64, kMarker), storeWant(storeGot);
                // Row 0 starts one row of 32 markers into the aligned buffer, so writes before the
                // destination show. In the worst case at 8 bits the comparison ends at 63 + 32 +
                // 544 = 639 samples of the 640 allocated.
                pixel* got = (pixel*)(((uintptr_t)storeGot.data() + 63) & ~(uintptr_t)63) + 32;
                pixel* want = (pixel*)(((uintptr_t)storeWant.data() + 63) & ~(uintptr_t)63) + 32;
                ((yatz_copy_fn)portableFn)(want, 32, (pixel*)src.origin(), stride, h);
                const uintptr_t args[5] = {(uintptr_t)got, 32, (uintptr_t)src.origin(), (uintptr_t)stride,
                                           (uintptr_t)h};
                yatztest::CheckedResult r = call(m, args, 5, misalign);
                char where[200];
                snprintf(where, sizeof(where), "%s member %s mask %s height %d place %s offset %d esp%%16=%d",
                         width == 16 ? "mc.copy[0]" : width == 8 ? "mc.copy[3]" : "mc.copy[6]", m.name.c_str(),
                         mask.c_str(), h, yatztest::placeName(place), off, misalign);
                if (!r.broken.empty())
                    failures.push_back(std::string(where) + ": " + r.broken);
                else {
                    // The rows the copy may write, then the markers around them.
                    const intptr_t n = 32 * 17, start = got - storeGot.data();
                    // Starts at the first sample of the allocation, where the index i is negative
                    // and a marker is required; rows a shorter copy leaves alone are markers in
                    // both buffers.
                    for (intptr_t k = 0; k < (intptr_t)storeGot.size(); k++) {
                        const intptr_t i = k - start;
                        if (storeGot[k] != (i >= 0 && i < n ? want[i] : kMarker)) {
                            failures.push_back(std::string(where) + ": the destination differs from the portable " +
                                               "copy at sample " + std::to_string(i));
                            break;
                        }
                    }
                }
            }
}

void checkPrefetch(const McMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures)
{
    // A prefetch has no result to compare, so the check is that the call keeps its contract and
    // memory stays as it was. Prefetch instructions do not fault on a bad address, so plain memory
    // serves here and no guard page is needed.
    std::vector<pixel> buf(64 * 64 * 2, (pixel)7), before(buf);
    for (int k = 0; k < 4; k++) {
        uintptr_t args[5];
        int count;
        // The fenc form takes two planes with their strides and a column index, the ref form one
        // plane, a stride and a parity, for which the four rounds repeat 0 and 1.
        if (m.kind == McKind::PrefetchFenc) {
            const uintptr_t a[5] = {(uintptr_t)buf.data(), 64, (uintptr_t)(buf.data() + 64 * 64), 64, (uintptr_t)k};
            std::copy(a, a + 5, args);
            count = 5;
        } else {
            const uintptr_t a[3] = {(uintptr_t)(buf.data() + 64 * 8), 64, (uintptr_t)(k & 1)};
            std::copy(a, a + 3, args);
            count = 3;
        }
        yatztest::CheckedResult r = call(m, args, count, misalign);
        if (!r.broken.empty() || buf != before)
            failures.push_back(m.name + " mask " + mask + " column/parity " + std::to_string(k) + ": " +
                               (r.broken.empty() ? "changed memory" : r.broken));
    }
}

// Bi-prediction averages: the weights callers pass at their edges (32
// plain; 0 and 64 give one source through the weighted path; -63 and 127
// the range's ends) and random ones, on random and extreme inputs, second
// sources aligned and not, sources at guard pages; destination rows 32
// samples apart with markers around the block.
void checkAvg(const McMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures,
              const void* portableFn, int sizeIndex)
{
    using AvgFn = std::remove_extent_t<decltype(yatz_mc_functions::avg)>;
    const int bw = yatz_pixel_size[sizeIndex].w, bh = yatz_pixel_size[sizeIndex].h;
    testsupport::Random rnd(0x4a + (uint32_t)sizeIndex);
    // The first source counts weight / 64 and the second (64 - weight) / 64, so 64 takes the first
    // alone, and 127 gives the second -63. The order matters to the self-test: 32, 0 and 64 need
    // no rounding term in its planted average, so its first failure is at -63.
    const int weights[] = {32, 0, 64, -63, 127, 1, 63, -1, 31, 33, 100, -40};
    struct Input
    {
        const char* name;
        int a, b; // -1: random
    };
    const Input inputs[] = {{"random", -1, -1}, {"max", kMax, kMax}, {"max-vs-0", kMax, 0}, {"0-vs-max", 0, kMax},
                            {"zero", 0, 0}};
    for (int weight : weights)
        for (const Input& in : inputs)
            for (int off2 : {0, 1, 8, 16, 33})
                for (yatztest::Place place : {yatztest::Place::Inside, yatztest::Place::Back}) {
                    // Flat inputs look the same at each offset, so they run once per weight. With
                    // five offsets and two placements for random input that makes 10 + 4 = 14
                    // calls per weight, 168 per size and stack position.
                    if (in.a != -1 && (off2 != 0 || place != yatztest::Place::Inside))
                        continue;
                    // The first source switches between strides 48 and 64 and sits at three times
                    // the second one's offset modulo 64: for offset 33 that is 99 % 64 = 35. The
                    // two sources thus rarely share an alignment.
                    const intptr_t s1 = 48 + (off2 & 1) * 16, s2 = 64;
                    yatztest::GuardedBlock b1(bw, bh, s1, kElem, place, (off2 * 3 % 64) * kElem);
                    yatztest::GuardedBlock b2(bw, bh, s2, kElem, place, off2 * kElem);
                    // A negative value asks for random samples; anything else fills the block with
                    // that value.
                    auto fill = [&](const yatztest::GuardedBlock& g, int v) {
                        pixel* all = (pixel*)g.data();
                        for (size_t k = 0; k < g.bytes() / sizeof(pixel); k++)
                            all[k] = (pixel)(v < 0 ? rnd.range(0, kMax) : v);
                    };
                    fill(b1, in.a);
                    fill(b2, in.b);
                    std::vector<pixel> storeGot(32 * 18 + 64, kMarker), storeWant(storeGot);
                    pixel* got = (pixel*)(((uintptr_t)storeGot.data() + 63) & ~(uintptr_t)63) + 32;
                    pixel* want = (pixel*)(((uintptr_t)storeWant.data() + 63) & ~(uintptr_t)63) + 32;
                    ((AvgFn)portableFn)(want, 32, (pixel*)b1.origin(), s1, (pixel*)b2.origin(), s2, weight);
                    const uintptr_t args[7] = {(uintptr_t)got, 32, (uintptr_t)b1.origin(), (uintptr_t)s1,
                                               (uintptr_t)b2.origin(), (uintptr_t)s2, (uintptr_t)(intptr_t)weight};
                    yatztest::CheckedResult r = call(m, args, 7, misalign);
                    char where[220];
                    snprintf(where, sizeof(where),
                             "mc.avg[%d] member %s mask %s weight %d input %s place %s source 2 offset %d esp%%16=%d",
                             sizeIndex, m.name.c_str(), mask.c_str(), weight, in.name, placeName(place), off2,
                             misalign);
                    if (!r.broken.empty()) {
                        failures.push_back(std::string(where) + ": " + r.broken);
                        return;
                    }
                    // Covers one row before the block and one after the tallest size of 16. Both
                    // buffers began as markers, so comparing them finds wrong samples and writes
                    // past the block in one pass; an average gets no excuse for either.
                    for (intptr_t i = -32; i < 32 * 17; i++)
                        if (got[i] != want[i]) {
                            failures.push_back(std::string(where) + ": sample " + std::to_string(i) + " (row " +
                                               std::to_string(i / 32) + ") got " + std::to_string(got[i]) +
                                               " want " + std::to_string(want[i]));
                            return;
                        }
                }
}

// What a chroma or half-sample member may write beyond the portable kernel
// of its slot, one row per member group (the members whose name ends in
// "_<suffix>"; the first row that fits), and why. A member of these slots
// without a row must write exactly what the portable kernel writes for the
// same call.
struct ReconAllowance
{
    // The rows widen what checkChroma and checkHpel accept, for the named kind only. An entry is a
    // statement about how a member stores its results, so it should be changed together with that
    // member and its reason text, which the failure messages print.
    McKind kind;
    const char* suffix;
    // Applies to blocks of width 2; at widths 4 and 8 nothing to the right of the block is
    // excused.
    int narrowColumns; // mc_chroma: samples per row a width-2 block may write
    // With 2, height 5 may write 6 rows; with 1 the row below the block must stay untouched.
    int rowsPerStep;   // mc_chroma: an odd height may write up to the next multiple
    // In bytes, like stepBytes; checkHpel divides both by the sample size, so 16 means 16 columns
    // at 8 bits and 8 at high depth.
    int realignBytes;  // hpel: the source is moved left to this boundary, all planes filtered from there
    int stepBytes;     // hpel: columns per step; the last step's remainder is filtered too
    const char* why;
};
#define CHROMA_ONE_ROW "4-byte stores of 2-column passes put 2 more samples into each row; one row per step"
#define CHROMA_TWO_ROWS "4-byte stores of the 4-column pass put 2 more samples into each row of a width-2 block; " \
                        "two rows per step write the row below an odd height"
#define HPEL_WIDENED "row kernels start on the realigned source and run whole steps; the centre's first two and " \
                     "last three columns there use vertical sums the row did not compute"
// The first fitting row wins. "cache64_ssse3" stands before "ssse3" because a name ending in the
// longer suffix ends in the shorter one too. The suffix is compared at the end of the name, so
// "avx" does not catch an avx2 member, and "sse2_amd" needs a row of its own.
const ReconAllowance kReconAllowances[] = {
    {McKind::Chroma, "mmx2", 4, 1, 0, 0, CHROMA_ONE_ROW},
    {McKind::Chroma, "sse2", 4, 1, 0, 0, CHROMA_ONE_ROW},
    {McKind::Chroma, "cache64_ssse3", 4, 2, 0, 0, CHROMA_TWO_ROWS},
    {McKind::Chroma, "ssse3", 4, 2, 0, 0, CHROMA_TWO_ROWS},
    {McKind::Chroma, "avx", 4, 2, 0, 0, CHROMA_TWO_ROWS},
    {McKind::Chroma, "avx2", 4, 2, 0, 0, CHROMA_TWO_ROWS},
    {McKind::Hpel, "mmx2", 0, 1, 8, 8, "8-byte realignment and steps: " HPEL_WIDENED},
    {McKind::Hpel, "sse2_amd", 0, 1, 16, 16, "16-byte realignment and steps: " HPEL_WIDENED},
    {McKind::Hpel, "sse2", 0, 1, 16, 16, "16-byte realignment and steps: " HPEL_WIDENED},
    {McKind::Hpel, "ssse3", 0, 1, 16, 16, "16-byte realignment and steps: " HPEL_WIDENED},
    {McKind::Hpel, "avx", 0, 1, 16, 16, "16-byte realignment and steps: " HPEL_WIDENED},
    {McKind::Hpel, "avx2", 0, 1, 32, 16, "32-byte realignment, 32-byte steps and a 16-byte one for a row's last 16 columns: " HPEL_WIDENED},
};
#undef CHROMA_ONE_ROW
#undef CHROMA_TWO_ROWS
#undef HPEL_WIDENED

// Null means that no row fits, and the checks then demand exactly the writes of the portable
// kernel. The self-tests use this on purpose with names that end in no listed suffix.
const ReconAllowance* reconAllowanceOf(const McMember& m)
{
    for (const ReconAllowance& a : kReconAllowances)
        if (a.kind == m.kind && inMemberGroup(m.name, a.suffix))
            return &a;
    return nullptr;
}

// Chroma MC: every eighth-sample phase at integer offsets -1, 0 and 1,
// widths 2, 4 and 8, even heights and an odd one, random and extreme
// inputs, the plane's last row at a guard page and at even offsets inside.
// Reads reach 16 bytes from a row's start (24 for width 8; the high-depth
// word form 2 * width + 2 samples, at least 10), cache-line loads up to 6
// bytes before it. What a member may write past the block is its row of
// kReconAllowances (a failure there names it).
void checkChroma(const McMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures,
                 const void* portableFn)
{
    using ChromaFn = decltype(yatz_mc_functions::mc_chroma);
    // Seeded once per call and stepped through one fixed order of 3 x 5 x 64 = 960 rounds, so a
    // given width, height and phase has the same vector, input and placement on each run. The
    // self-tests quote such combinations, for example 2x5 at mv 0,0, which is round 256.
    testsupport::Random rnd(0x3c);
    const char* inputs[] = {"random", "max", "zero", "U-max-V-0"};
    const ReconAllowance* allowed = reconAllowanceOf(m);
    int round = 0;
    for (int width : {2, 4, 8})
        for (int height : {2, 4, 8, 16, 5})
            for (int phase = 0; phase < 64; phase++, round++) {
                // Vectors are in eighths of a chroma sample: phase & 7 is the horizontal fraction,
                // phase >> 3 the vertical one. Round 0 gives -8,-8, a whole-sample move, and round
                // 1 gives 1,-8.
                const int kx = round % 3 - 1, ky = (round / 3) % 3 - 1;
                const int mvx = 8 * kx + (phase & 7), mvy = 8 * ky + (phase >> 3);
                // Each eleventh round uses a flat or split input in turn, beginning with max in
                // round 0; the rest are random.
                const int input = round % 11 == 0 ? 1 + (round / 11) % 3 : 0;
                // At high depth this is 10 samples for widths 2 and 4 and 18 for width 8. The
                // block is cut to this size, so a member that reads further than its contract
                // allows meets the guard page in the rounds placed at the back.
                const int readWidth = YATZ_BIT_DEPTH == 8 ? (width == 8 ? 24 : 16) : std::max(2 * width + 2, 10);
                const int lead = 8, cols = lead + 4 + readWidth, rows = height + 3;
                const yatztest::Place place = round % 2 ? yatztest::Place::Back : yatztest::Place::Inside;
                const intptr_t stride = 64;
                yatztest::GuardedBlock plane(cols, rows, stride, kElem, place, (round * 2 % 64) * kElem);
                pixel* all = (pixel*)plane.data();
                // U and V alternate in a row, U on even samples. The last input sets one component
                // to max and the other to 0, so a member that mixes the two is off by a wide
                // margin.
                for (size_t k = 0; k < plane.bytes() / sizeof(pixel); k++)
                    all[k] = (pixel)(input == 0 ? rnd.range(0, kMax) : input == 1 ? kMax : input == 2 ? 0
                                                                                       : (k & 1) ? 0 : kMax);
                pixel* src = (pixel*)plane.origin() + stride + lead + 2; // room for -1 in both directions
                std::vector<pixel> storeGot(48 * 20 + 64, kMarker), storeWant(storeGot);
                // Each row of 48 samples holds U in columns 0 to 15, V in 16 to 31 and markers in
                // 32 to 47.
                pixel* got = (pixel*)(((uintptr_t)storeGot.data() + 63) & ~(uintptr_t)63) + 32;
                pixel* want = (pixel*)(((uintptr_t)storeWant.data() + 63) & ~(uintptr_t)63) + 32;
                ((ChromaFn)portableFn)(want, want + 16, 48, src, stride, mvx, mvy, width, height);
                const uintptr_t args[9] = {(uintptr_t)got,   (uintptr_t)(got + 16), 48,
                                           (uintptr_t)src,   (uintptr_t)stride,     (uintptr_t)(intptr_t)mvx,
                                           (uintptr_t)(intptr_t)mvy, (uintptr_t)width, (uintptr_t)height};
                yatztest::CheckedResult r = call(m, args, 9, misalign);
                char where[220];
                snprintf(where, sizeof(where), "mc.mc_chroma member %s mask %s %dx%d mv %d,%d input %s place %s esp%%16=%d",
                         m.name.c_str(), mask.c_str(), width, height, mvx, mvy, inputs[input], placeName(place),
                         misalign);
                if (!r.broken.empty()) {
                    failures.push_back(std::string(where) + ": " + r.broken);
                    return;
                }
                const int writtenWidth = allowed && width == 2 ? allowed->narrowColumns : width;
                const int step = allowed ? allowed->rowsPerStep : 1;
                // Rounds the height up to whole steps: 5 with two rows per step gives 6, with one
                // row per step it stays 5.
                const int writtenRows = (height + step - 1) / step * step;
                for (intptr_t j = -32; j < 48 * 19; j++) {
                    // The column is counted within its component, so 17 in the row is column 1 of
                    // V. The last 16 columns of a row map to 0 to 15 again, and the j % 48 < 32
                    // test keeps them out of the excused zone.
                    const int y = j >= 0 ? (int)(j / 48) : -1, x = j >= 0 ? (int)(j % 48) % 16 : -1;
                    const bool inBlock = y >= 0 && y < height && x < width;
                    const bool mayWrite = y >= 0 && y < writtenRows && x < writtenWidth && j % 48 < 32;
                    // Both branches compare with the portable buffer, whose untouched samples are
                    // markers. Just the samples inside the allowance but outside the block are
                    // skipped.
                    if (inBlock ? got[j] != want[j] : (!mayWrite && got[j] != want[j])) {
                        failures.push_back(std::string(where) + ": " + (j % 48 < 16 ? "U" : "V") + " row " +
                                           std::to_string(y) + " column " + std::to_string(x) + " got " +
                                           std::to_string(got[j]) + " want " + std::to_string(want[j]) +
                                           (inBlock ? std::string()
                                                    : std::string(" (past the block), allowed: ") +
                                                          (allowed ? allowed->why : "nothing, no row")));
                        return;
                    }
                }
            }
}

// The half-sample filter's vertical patterns A = max, 0, max, max, 0, max
// and B = max - A in the columns A, B, A, A, B, A, tiled with period 6 in
// both directions so that every column x = 6k and row y = 6k sees them from
// x - 2 and y - 2: the vertical sums alternate between 42 x max and
// -10 x max, and the centre there is j = max (clipped from 464 x max / 255).
pixel abaabaSample(int col, int row)
{
    // Both tables hold the pattern max, 0, max, max, 0, max from position -2 on. A sample is max
    // where column type and row level agree, because column B is the inverse of column A.
    static const bool colIsA[6] = {true, false, true, true, false, true};
    static const bool rowHigh[6] = {true, false, true, true, false, true};
    // Adding 6 and reducing again keeps the index in 0 to 5 for negative positions, for which %
    // gives a negative remainder in C++.
    const int c = ((col + 2) % 6 + 6) % 6, r = ((row + 2) % 6 + 6) % 6;
    // At row 0 an A column sums to (1 + 20 + 20 + 1) x max = 42 x max and a B column to (-5 - 5) x
    // max = -10 x max. Across, the centre gets (84 + 100 + 1680) x max = 1864 x max; at 8 bits
    // (475320 + 512) >> 10 = 464, clipped to 255.
    return (pixel)(colIsA[c] == rowHigh[r] ? kMax : 0);
}

// Samples in 16 bytes, the step of the SSE2 filter: 16 at 8 bits, 8 at high depth. hpelThenChange
// and the expected texts of the self-test share it.
const int kHpelStepOf16 = 16 / kElem;

// hpel_filter members: widths 1-48 and source offsets 0-33 samples from a
// 64-byte boundary, one to three rows, random / max / zero / the A,B,A,A,B,A
// columns. The member filters the range widened to its realignment and
// step (from r samples before the source to the next step): there all three
// planes must equal the portable filter over that range, except the first
// two and last three centre columns, whose vertical sums the row did not
// compute (scratch margin, past the last step). Outside it nothing may be
// written. Realignment and step come from the member's row of
// kReconAllowances; a member without one must leave every plane as the
// portable filter over the asked range does. Destinations are aligned like the source; the source's last row
// and the scratch row (as long as the frame's) end at guard pages.
void checkHpel(const McMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures,
               const void* portableFn)
{
    using HpelFn = void (*)(pixel*, pixel*, pixel*, pixel*, intptr_t, int, int, int16_t*);
    testsupport::Random rnd(0x51c);
    const ReconAllowance* allowed = reconAllowanceOf(m);
    // A realignment and a step of 1 make r = 0 and processed = width, so for a member without a
    // row the strict comparison needs no separate code.
    const int realign = allowed ? allowed->realignBytes / kElem : 1, step = allowed ? allowed->stepBytes / kElem : 1;
    const int centreLead = allowed ? 2 : 0, centreTail = allowed ? 3 : 0;
    const intptr_t stride = 256;
    const char* inputs[] = {"random", "max", "zero", "A,B,A,A,B,A"};
    int round = 0;
    for (int width : {1, 6, 8, 16, 17, 24, 31, 45, 48})
        for (int offset : {0, 1, 2, 6, 7, 15, 17, 30, 33})
            for (int height : {1, 3}) {
                // The heights are the innermost loop, so the inputs fall in a fixed pattern:
                // height 1 gets random and zero, height 3 max and the column pattern.
                const int input = round++ % 4;
                const int rows = height + 6;
                yatztest::GuardedBlock plane((int)stride, rows, stride, kElem, yatztest::Place::Back);
                pixel* all = (pixel*)plane.data();
                const size_t count = plane.bytes() / sizeof(pixel);
                const intptr_t originAt = (pixel*)plane.origin() - all;
                for (size_t k = 0; k < count; k++) {
                    // Position relative to the source pointer. A thousand strides are added before
                    // dividing so that the numerator is positive and the division rounds down; the
                    // column therefore always lies in 0 to 255. Samples left of the source count
                    // as the end of the row above, so the column pattern is unbroken from column 0
                    // on, and the centre test below starts at column 6, whose six taps begin at 4.
                    const intptr_t rel = (intptr_t)k - originAt - 3 * stride - 64 - offset;
                    const int row = (int)((rel + 1000 * stride) / stride) - 1000, col = (int)(rel - row * stride);
                    all[k] = (pixel)(input == 0 ? rnd.range(0, kMax) : input == 1 ? kMax : input == 2 ? 0
                                                                                       : abaabaSample(col, row));
                }
                // Three rows above and 64 columns of lead, the same displacement in the source and
                // in all destinations. The destinations start on 64-byte boundaries and so share
                // the source's alignment, which the realigning members count on.
                const intptr_t at = 3 * stride + 64 + offset;
                pixel* src = (pixel*)plane.origin() + at;
                const size_t planeSamples = (size_t)(rows * stride);
                std::vector<pixel> store[6];
                // Entries 0 to 2 belong to the member and 3 to 5 to the portable filter, so dst[3
                // + p] is the reference for dst[p].
                pixel* dst[6]; // got H, V, C; want H, V, C
                for (int i = 0; i < 6; i++) {
                    store[i].assign(planeSamples + 64, kMarker);
                    dst[i] = (pixel*)(((uintptr_t)store[i].data() + 63) & ~(uintptr_t)63) + at;
                }
                // The frame's scratch row: (width - 16) + 80 elements, here
                // rounded up to keep it 32-byte aligned, ending at a guard page.
                yatztest::GuardedBlock scratchGot((width + 64 + 15) / 16 * 16, 1, 0, 2, yatztest::Place::Back);
                // Larger than the member's buffer and without a guard page, because the portable
                // filter runs over the widened range and is not what is being tested.
                std::vector<int16_t> scratchWant(2 * stride + 64);
                int16_t* bufGot = (int16_t*)scratchGot.origin();
                int16_t* bufWant = (int16_t*)(((uintptr_t)scratchWant.data() + 63) & ~(uintptr_t)63);
                // With offset 7 and width 17 under a 16-column realignment and step, r is 7 and
                // processed is (17 + 7 + 15) / 16 * 16 = 32, so columns -7 to 24 are filtered. The
                // avx2 row realigns to 32 but steps by 16: offset 17 and width 1 give columns -17
                // to 14.
                const int r = offset % realign;
                const int processed = (width + r + step - 1) / step * step;
                ((HpelFn)portableFn)(dst[3] - r, dst[4] - r, dst[5] - r, src - r, stride, processed, height, bufWant);
                const uintptr_t args[8] = {(uintptr_t)dst[0], (uintptr_t)dst[1], (uintptr_t)dst[2],
                                           (uintptr_t)src,    (uintptr_t)stride, (uintptr_t)width,
                                           (uintptr_t)height, (uintptr_t)bufGot};
                yatztest::CheckedResult res = call(m, args, 8, misalign);
                char where[200];
                snprintf(where, sizeof(where), "mc.hpel_filter member %s mask %s width %d height %d offset %d input %s esp%%16=%d",
                         m.name.c_str(), mask.c_str(), width, height, offset, inputs[input], misalign);
                if (!res.broken.empty()) {
                    failures.push_back(std::string(where) + ": " + res.broken);
                    return;
                }
                const char* planeNames[3] = {"H", "V", "C"};
                // Looks one row above and below and 40 columns to either side of the filtered
                // range, wide enough to see a whole extra 32-column step.
                for (int p = 0; p < 3; p++)
                    for (int y = -1; y <= height; y++)
                        for (int x = -r - 40; x < processed - r + 40; x++) {
                            const intptr_t j = y * stride + x;
                            const bool inRange = y >= 0 && y < height && x >= -r && x < processed - r;
                            const bool edge = p == 2 && (x < -r + centreLead || x >= processed - r - centreTail);
                            if (inRange && edge)
                                continue;
                            // Outside the range a member with an allowance is held to the marker.
                            // Without one the portable buffer serves everywhere, since the
                            // portable filter was then run over just the range asked for.
                            const pixel want = inRange || !allowed ? dst[3 + p][j] : kMarker;
                            if (dst[p][j] != want) {
                                failures.push_back(std::string(where) + ": " + planeNames[p] + " row " +
                                                   std::to_string(y) + " column " + std::to_string(x) + " got " +
                                                   std::to_string(dst[p][j]) + " want " + std::to_string(want) +
                                                   (inRange ? std::string()
                                                            : std::string(" (outside the filtered range), allowed: ") +
                                                                  (allowed ? allowed->why : "nothing, no row")));
                                return;
                            }
                        }
                // An absolute check beside the comparison: at columns 6, 12, 18 and so on the
                // centre must be max, whatever the portable filter says. The loop needs a width of
                // at least 10 to reach its first column.
                if (input == 3)
                    for (int x = 6; x < width - 3; x += 6)
                        if (dst[2][x] != kMax) {
                            failures.push_back(std::string(where) + ": centre at column " + std::to_string(x) +
                                               " got " + std::to_string(dst[2][x]) + " want " + std::to_string(kMax));
                            return;
                        }
            }
}

// The record a weight cache must leave, as tabulated for each member.
std::string recordFault(const std::string& cache, const yatz_mc_functions& t, int d, int scale, int offset,
                        const yatz_weight& w)
{
    // A scale of 2^d multiplies by one, so just the offset remains and the record must point to an
    // add or subtract table. Offset 0 belongs to the add side. An empty return string means that
    // the record is right.
    if (scale == 1 << d) {
        if (w.weight_kernels != (offset < 0 ? t.offsetsub : t.offsetadd))
            return "should choose the " + std::string(offset < 0 ? "offsetsub" : "offsetadd") + " table";
        // The sign has gone into the choice of table, so the cache holds the magnitude. At 8 bits
        // it fills both bytes of each word: offset -3 gives 3 * 0x101 = 0x0303. The cast to
        // unsigned is needed for 128, whose 0x8080 would read as negative.
        const int mag = offset < 0 ? -offset : offset;
        for (int i = 0; i < 8; i++) {
            const int v = YATZ_BIT_DEPTH == 8 ? (uint16_t)w.cache_a[i] : w.cache_a[i];
            if (v != (YATZ_BIT_DEPTH == 8 ? mag * 0x101 : mag * 4))
                return "cache_a[" + std::to_string(i) + "] is " + std::to_string(v);
        }
        return "";
    }
    if (w.weight_kernels != t.weight)
        return "should choose the weight table";
    for (int i = 0; i < 8; i++) {
        // Three layouts. At high depth the rounding word is 1 << d, and the second array
        // alternates scale * 2 with offset * 8 + 1.
        int a, b;
        if (YATZ_BIT_DEPTH != 8) {
            a = 1 << d;
            b = i & 1 ? offset * 8 + 1 : scale * 2;
        } else if (cache.find("ssse3") != std::string::npos) {
            // The scale is brought to a fixed 8-bit fraction: scale 40 with d = 5 becomes 40 * 8 =
            // 320. The offset is kept as it is.
            a = (int16_t)(scale * (1 << (8 - d)));
            b = offset;
        } else {
            a = scale;
            // Rounding term and shifted offset in one word: d = 5 and offset 3 give 16 | 96 = 112.
            // The OR acts as an addition because the shifted offset has its low d bits clear, for
            // negative offsets too. With d = 0 there is no rounding term.
            b = (int16_t)((d ? 1 << (d - 1) : 0) | (offset * (1 << d)));
        }
        if (w.cache_a[i] != a || w.cache_b[i] != b)
            return "cache_a/cache_b[" + std::to_string(i) + "] are " + std::to_string(w.cache_a[i]) + "/" +
                   std::to_string(w.cache_b[i]) + ", want " + std::to_string(a) + "/" + std::to_string(b);
    }
    return "";
}

// A weight cache with the table it fills from: each record the encoder
// can make (log2_denom 0-7; scale 2^d with offsets -128 ... 127, other
// scales at their ends) gives the tabulated record, and the kernels it
// chose, at every width class, give the portable weighting, in place too.
// Width class 2 may write 4 samples, a 16-wide kernel in class 12 16.
void checkWeightCache(const McMember& m, const yatz_mc_functions& t, const std::string& mask, int misalign,
                      std::vector<std::string>& failures)
{
    // The encoder is there for its mc table: a weight cache chooses its kernels from h->mc, so the
    // table under test is copied in on each call before the cache runs.
    static yatz_encoder* h = new yatz_encoder();
    h->mc = t;
    testsupport::Random rnd(0x77);
    struct Rec
    {
        int d, scale, offset;
    };
    std::vector<Rec> recs;
    for (int d = 0; d < 8; d++) {
        // Each denominator gives 5 records with scale 2^d, 15 with other scales and 1 random,
        // which makes 168 in all. The fixed scales -128, -1, 0, 3 and 127 are no powers of two
        // within the range, so they reach the weight table for each d.
        for (int off : {-128, -1, 0, 1, 127})
            recs.push_back({d, 1 << d, off});
        for (int sc : {-128, -1, 0, 3, 127})
            for (int off : {-128, 0, 127})
                recs.push_back({d, sc, off});
        recs.push_back({d, rnd.range(-128, 127), rnd.range(-128, 127)});
    }
    const int widths[6] = {2, 4, 8, 12, 16, 20};
    // Stops starting new records at 20 failures, since one wrong table tends to fail on most
    // records.
    for (size_t ri = 0; ri < recs.size() && failures.size() < 20; ri++) {
        const Rec& rc = recs[ri];
        alignas(16) yatz_weight w;
        // Clears the record so that what recordFault sees was put there by this call, or is zero.
        memset((void*)&w, 0, sizeof(w));
        w.log2_denom = rc.d;
        w.scale = rc.scale;
        w.offset = rc.offset;
        char where[200];
        snprintf(where, sizeof(where), "mc.weight_cache member %s mask %s log2_denom %d scale %d offset %d esp%%16=%d",
                 m.name.c_str(), mask.c_str(), rc.d, rc.scale, rc.offset, misalign);
        const uintptr_t cargs[2] = {(uintptr_t)h, (uintptr_t)&w};
        yatztest::CheckedResult r = call(m, cargs, 2, misalign);
        std::string fault = r.broken.empty() ? recordFault(m.name, t, rc.d, rc.scale, rc.offset, w) : r.broken;
        if (!fault.empty()) {
            failures.push_back(std::string(where) + ": " + fault);
            continue;
        }
        for (int cls = 0; cls < 6; cls++) {
            // Null stands for a portable kernel or an unlisted one; there is no member to test in
            // that class then.
            const McMember* k = mcMemberAt((const void*)w.weight_kernels[cls]);
            if (!k || !mcProcessorRuns(*k))
                continue;
            // The kernel's own width can exceed its class: a 4-wide kernel in class 2 may write 4
            // columns, a 16-wide one in class 12 may write 16. The source block is exactly that
            // wide and ends at a guard page, so reading beyond it faults.
            const int width = widths[cls], written = std::max(width, k->width);
            const int height = 2 << ((ri + cls) % 4);
            // Every fifth pairing of record and class uses the destination as its own source, with
            // equal strides.
            const bool inPlace = (ri + cls) % 5 == 0;
            const intptr_t ss = 48;
            yatztest::GuardedBlock src(written, height, ss, kElem, yatztest::Place::Back);
            pixel* all = (pixel*)src.data();
            for (size_t i = 0; i < src.bytes() / sizeof(pixel); i++)
                all[i] = (pixel)(ri % 7 == 1 ? kMax : ri % 7 == 2 ? 0 : ri % 7 == 3 ? (i & 1) * kMax : rnd.range(0, kMax));
            std::vector<pixel> storeGot(48 * 18 + 64, kMarker), storeWant(storeGot);
            pixel* got = (pixel*)(((uintptr_t)storeGot.data() + 63) & ~(uintptr_t)63) + 32;
            pixel* want = (pixel*)(((uintptr_t)storeWant.data() + 63) & ~(uintptr_t)63) + 32;
            pixel* from = (pixel*)src.origin();
            intptr_t fromStride = ss;
            if (inPlace) { // both buffers start as the source
                // The columns between the block and the written width start as markers in both
                // buffers, so an in-place kernel reads the same samples there as the reference
                // does.
                for (int y = 0; y < height; y++)
                    for (int x = 0; x < written; x++)
                        got[y * 48 + x] = want[y * 48 + x] = x < width ? from[y * ss + x] : kMarker;
            }
            // The reference takes the same record after the cache has filled it, and the class
            // index picks the portable kernel of equal width.
            yatz_mc_weight_wtab[cls](want, 48, inPlace ? want : from, inPlace ? 48 : fromStride, &w, height);
            const uintptr_t args[6] = {(uintptr_t)got, 48, (uintptr_t)(inPlace ? got : from),
                                       (uintptr_t)(inPlace ? 48 : fromStride), (uintptr_t)&w, (uintptr_t)height};
            // Called with the kernel's own entry, not the cache's, so its MMX flag and calling
            // convention apply.
            r = call(*k, args, 6, misalign);
            std::string at = std::string(where) + " kernel " + k->name + " width " + std::to_string(width) +
                             " height " + std::to_string(height) + (inPlace ? " in place" : "");
            if (!r.broken.empty()) {
                failures.push_back(at + ": " + r.broken);
                continue;
            }
            for (intptr_t j = -32; j < 48 * 17; j++) {
                const int y = j >= 0 ? (int)(j / 48) : -1, x = j >= 0 ? (int)(j % 48) : -1;
                const bool mayWrite = y >= 0 && y < height && x >= width && x < written;
                if (!mayWrite && got[j] != want[j]) {
                    failures.push_back(at + ": row " + std::to_string(y) + " column " + std::to_string(x) + " got " +
                                       std::to_string(got[j]) + " want " + std::to_string(want[j]));
                    // Ends the comparison of this kernel alone; the remaining classes and records
                    // still run, unlike in the checks that return at their first difference.
                    break;
                }
            }
        }
    }
}

// Elements a propagate-cost member does per step; it may write the output
// up to the next multiple.
int mbtreeCostStep(const std::string& name)
{
    // Takes what follows the last underscore, so planted members get a step size by ending in a
    // real suffix: "planted_eight_wide_sse2" is held to steps of 4. Other suffixes, avx and avx2
    // among them, count as 8.
    const std::string sfx = name.substr(name.rfind('_') + 1);
    return sfx == "sse2" || sfx == "fma4" ? 4 : sfx == "avx512" ? 16 : 8;
}

// Why each propagate-cost member may differ from the portable kernel by
// one: every member rounds to nearest (ties to even) instead of adding 0.5
// and truncating, and each reaches the quotient its own way. The signed
// 16-bit products and minimum hold for inputs below 32768, as the
// lookahead passes them.
struct MbtreeCostModel
{
    const char* member;
    const char* why;
};
// The names are matched in full. A member without an entry is still compared with a tolerance of
// one, its messages then say "no model", and a test further down demands an entry for each
// registered member.
const MbtreeCostModel kMbtreeCostModels[] = {
    {"yatz_mbtree_propagate_cost_sse2",
     "refined reciprocal estimate; signed 16-bit intra x scale and minimum of intra and inter"},
    {"yatz_mbtree_propagate_cost_fma4",
     "as sse2 with the amount and the reciprocal's refinement fused (one rounding each)"},
    {"yatz_mbtree_propagate_cost_avx", "float(scale) x float(intra) x fps unfused, refined reciprocal estimate"},
    {"yatz_mbtree_propagate_cost_avx2",
     "signed 16-bit intra x scale, amount and reciprocal refinement fused"},
    {"yatz_mbtree_propagate_cost_avx512",
     "reassociated: (propagate-in / intra, exact) + scale x fps fused, times intra - inter"},
};

const char* mbtreeCostWhy(const std::string& member)
{
    for (const MbtreeCostModel& m : kMbtreeCostModels)
        if (member == m.member)
            return m.why;
    return nullptr;
}

// Propagate amounts against the portable kernel: within one of it (the
// member's model above), -32768 for an intra cost of 0 (a division by zero),
// the output untouched before it and past the member's last step. Costs,
// scales and propagate-in stay below 32768 as the lookahead passes them.
void checkMbtreeCost(const McMember& m, const std::string& mask, int misalign, std::vector<std::string>& failures,
                     const void* portableFn)
{
    using CostFn = void (*)(int16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, float*, int);
    testsupport::Random rnd(0x109);
    const int step = mbtreeCostStep(m.name);
    const char* inputs[] = {"random", "max", "list bits", "inter above intra", "intra 0", "small"};
    int round = 0;
    for (int len : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 100})
        for (int input = 0; input < 6; input++, round++) {
            // Rounds up to 16 and adds 16 more: 32 elements for a count of 1, 48 for 17. Members
            // that work in whole vectors thus read initialised elements past the count.
            const int padded = (len + 15) / 16 * 16 + 16;
            std::vector<uint16_t> in(padded), intra(padded), inter(padded), scale(padded);
            for (int i = 0; i < padded; i++) {
                const bool max = input == 1;
                // Under "intra 0" each third element, the first among them, has an intra cost of
                // 0; otherwise the cost is at least 4, so the division is defined.
                intra[i] = (uint16_t)(max ? 32767 : input == 4 && (i % 3 == 0) ? 0 : input == 5 ? rnd.range(4, 40)
                                                                                  : rnd.range(4, 32767));
                scale[i] = (uint16_t)(max ? 32767 : input == 5 ? rnd.range(0, 300) : rnd.range(0, 32767));
                in[i] = (uint16_t)(max ? 32767 : input == 5 ? rnd.range(0, 50) : rnd.range(0, 32767));
                // The inter cost is at most the intra cost except under "inter above intra". It is
                // then cut to 14 bits, because the two bits above hold the lists, so a large intra
                // cost can still exceed it.
                const int cost = max ? 0 : input == 3 ? intra[i] + rnd.range(0, 300) : rnd.range(0, intra[i]);
                const int lists = input == 2 ? rnd.range(1, 3) << 14 : input == 0 ? rnd.range(0, 3) << 14 : 0;
                inter[i] = (uint16_t)((std::min(cost, 0x3fff)) | lists);
            }
            float fps = input == 1 ? 1.5f : input == 5 ? 1.0f : (float)rnd.range(1, 1500) / 1000.0f;
            const int margin = 32;
            // The member's buffer has 32 marked elements at either side, the reference none, so
            // got is indexed with the margin and want without it.
            std::vector<int16_t> got(padded + 2 * margin, (int16_t)0x5a5a), want(padded, 0);
            ((CostFn)portableFn)(want.data(), in.data(), intra.data(), inter.data(), scale.data(), &fps, len);
            const uintptr_t args[7] = {(uintptr_t)(got.data() + margin), (uintptr_t)in.data(),
                                       (uintptr_t)intra.data(),          (uintptr_t)inter.data(),
                                       (uintptr_t)scale.data(),          (uintptr_t)&fps,
                                       (uintptr_t)len};
            yatztest::CheckedResult res = call(m, args, 7, misalign);
            char where[200];
            snprintf(where, sizeof(where), "mc.mbtree_propagate_cost member %s mask %s count %d input %s esp%%16=%d",
                     m.name.c_str(), mask.c_str(), len, inputs[input], misalign);
            if (!res.broken.empty()) {
                failures.push_back(std::string(where) + ": " + res.broken);
                return;
            }
            // A count of 5 in steps of 4 may write 8 elements. Elements 5 to 7 are then neither
            // compared nor held to the marker, as neither branch below takes them.
            const int written = (len + step - 1) / step * step;
            for (int i = -margin; i < padded + margin; i++) {
                const int16_t g = got[i + margin];
                std::string what;
                if (i < 0 || i >= written) {
                    if (g != (int16_t)0x5a5a)
                        what = "written outside the member's steps";
                } else if (i < len) {
                    // For an intra cost of 0 the portable kernel's result is set aside: -32768 is
                    // demanded exactly. Elsewhere the tolerance is one in either direction.
                    const int w = intra[i] ? want[i] : -32768;
                    const char* why = mbtreeCostWhy(m.name);
                    if (std::abs(g - w) > (intra[i] ? 1 : 0))
                        what = "want " + std::to_string(w) +
                               (intra[i] ? std::string(" (within 1: ") + (why ? why : "no model") + ")"
                                         : std::string(" (intra cost 0)"));
                }
                if (!what.empty()) {
                    failures.push_back(std::string(where) + ": element " + std::to_string(i) + " got " +
                                       std::to_string(g) + " " + what);
                    return;
                }
            }
        }
}

// Sends a member to the cases of its kind and collects their failures. The portable function must
// come from the slot the member was found in, and slotWidth is that slot's width, which for
// averages is the size index. randomRounds matters for luma members alone.
std::vector<std::string> checkMcMember(const McMember& m, const std::string& maskLabel, bool unalignedStack,
                                       const void* portableFn, int slotWidth, int randomRounds = 12)
{
    std::vector<std::string> failures;
    // Tables for a stack that is aligned to 4 bytes are tried at all four positions within 16
    // bytes; the others run with an aligned stack.
    const std::vector<int> misaligns = unalignedStack ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
    if (m.kind == McKind::Copy) {
        for (int mis : misaligns)
            checkCopy(m, maskLabel, mis, failures, portableFn, slotWidth);
        return failures;
    }
    if (m.kind == McKind::Chroma) {
        for (int mis : misaligns)
            checkChroma(m, maskLabel, mis, failures, portableFn);
        return failures;
    }
    if (m.kind == McKind::Hpel) {
        for (int mis : misaligns)
            checkHpel(m, maskLabel, mis, failures, portableFn);
        return failures;
    }
    if (m.kind == McKind::MbtreeCost) {
        for (int mis : misaligns)
            checkMbtreeCost(m, maskLabel, mis, failures, portableFn);
        return failures;
    }
    // The shared checkers take the runnable address, so a member that runs through its SIMDe build
    // is checked the same way.
    const McCheckedMember checked{m.name, mcRunnable(m), m.mmx};
    // For kinds other than these four the loop does nothing, and control goes on to the branches
    // below.
    for (int mis : misaligns) {
        if (m.kind == McKind::Lowres)
            checkLowresMember(checked, portableFn, maskLabel, mis, failures);
        else if (m.kind == McKind::MbtreeList)
            checkMbtreeListMember(checked, portableFn, maskLabel, mis, failures);
        else if (m.kind == McKind::Fix8Pack || m.kind == McKind::Fix8Unpack)
            checkFix8Member(checked, m.kind == McKind::Fix8Pack, portableFn, maskLabel, mis, failures);
    }
    if (m.kind == McKind::Lowres || m.kind == McKind::MbtreeList || m.kind == McKind::Fix8Pack ||
        m.kind == McKind::Fix8Unpack)
        return failures;
    if (m.kind == McKind::Integral) {
        for (int mis : misaligns)
            checkIntegralMember({m.name, mcRunnable(m), m.mmx, m.width}, portableFn, maskLabel, mis, failures);
        return failures;
    }
    if (m.kind == McKind::Plane) {
        for (int mis : misaligns)
            checkPlaneMember({m.name, mcRunnable(m), m.mmx, m.width}, portableFn, maskLabel, mis, failures);
        return failures;
    }
    if (m.kind == McKind::Avg) {
        for (int mis : misaligns)
            checkAvg(m, maskLabel, mis, failures, portableFn, slotWidth);
        return failures;
    }
    if (m.kind == McKind::PrefetchFenc || m.kind == McKind::PrefetchRef) {
        for (int mis : misaligns)
            checkPrefetch(m, maskLabel, mis, failures);
        return failures;
    }
    testsupport::Random rnd(0x102);
    const std::vector<LumaCase> cases = lumaCases(m, randomRounds);
    // The luma cases take turns with the stack positions instead of running once for each, which
    // keeps the time for a 4-byte aligned stack the same. The loop ends once more than 20 failures
    // have gathered.
    for (size_t i = 0; i < cases.size() && failures.size() <= 20; i++)
        checkLumaCase(m, maskLabel, cases[i], misaligns[i % misaligns.size()], rnd, failures, portableFn);
    return failures;
}

// Checks every member the mask's table holds in these slots;
// `reached` collects their names.
std::vector<std::string> checkMcMask(const Mask& mask, std::set<std::string>* reached)
{
    // The table is built from the mask's bits without asking the processor; whether a member can
    // be executed is decided slot by slot below.
    std::vector<std::string> failures;
    yatz_mc_functions table;
    yatz_mc_init(mask.bits, &table, 0);
    const bool unaligned = mask.bits & YATZ_CPU_STACK_MOD4;
    // Kept across calls, because neighbouring masks install mostly the same members. A member is
    // run again when the stack rule differs, since that adds misaligned positions.
    static std::set<std::pair<const void*, bool>> done; // one check per member, slot width and stack rule
    static std::set<std::tuple<const void*, int, bool>> doneCopies;
    for (const McSlot& s : kSlots) {
        const McMember* m = mcMemberAt(entryOf(table, s));
        if (!m || !mcProcessorRuns(*m))
            continue;
        // Catches an installer that puts a sound member into the wrong slot, which comparing
        // results might not show for related kinds. It is reported and the member is not called
        // there, as its arguments might not fit the slot's prototype.
        if (m->kind != s.kind ||
            ((s.kind == McKind::Copy || s.kind == McKind::Avg || s.kind == McKind::Integral ||
              s.kind == McKind::Plane) &&
             m->width != s.width)) {
            failures.push_back(std::string(s.name) + " mask " + mask.label + " holds " + m->name +
                               ", a member of another slot");
            continue;
        }
        // Recorded before the check for repeats, so a member counts as reached even if an earlier
        // mask already had it checked.
        if (reached)
            reached->insert(m->name);
        if (s.kind == McKind::WeightTable)
            continue; // checked through the weight cache
        if (s.kind == McKind::WeightCache) {
            // The cache's outcome depends on the three tables it chooses from, so they belong to
            // the key; the same cache function with another weight table is checked afresh.
            static std::set<std::tuple<const void*, const void*, const void*, const void*, bool>> doneCaches;
            if (doneCaches.insert({m->fn, (const void*)table.weight, (const void*)table.offsetadd,
                                   (const void*)table.offsetsub, unaligned}).second) {
                const std::vector<int> misaligns = unaligned ? std::vector<int>{0, 4, 8, 12} : std::vector<int>{0};
                for (int mis : misaligns)
                    checkWeightCache(*m, table, mask.label, mis, failures);
            }
            // Kernels inside the weight tables sit in no slot of their own. They are counted as
            // reached here, or the test over all members would report them as never installed.
            for (yatz_weight_fn* tab : {table.weight, table.offsetadd, table.offsetsub})
                for (int cls = 0; cls < 6; cls++)
                    if (const McMember* k = mcMemberAt((const void*)tab[cls]))
                        if (reached)
                            reached->insert(k->name);
            continue;
        }
        const bool fresh = s.kind == McKind::Copy ? doneCopies.insert({m->fn, s.width, unaligned}).second
                                                  : done.insert({m->fn, unaligned}).second;
        if (!fresh)
            continue;
        // The reference is taken from the same slot as the member, not from the kind, since slots
        // of one kind can have different portable kernels.
        std::vector<std::string> f = checkMcMember(*m, mask.label, unaligned, entryOf(portableMc(), s), s.width);
        failures.insert(failures.end(), f.begin(), f.end());
    }
    return failures;
}

// The members the tables of every mask of the list hold, slot and weight
// tables: what a walk of the whole list reaches, without checking them.
std::set<std::string> mcInstalledByTheList()
{
    // Tables are filled and their addresses looked up, but nothing is called, so masks far above
    // this processor are fine here.
    std::set<std::string> names;
    for (const Mask& mask : checkedInMasks()) {
        yatz_mc_functions table;
        yatz_mc_init(mask.bits, &table, 0);
        for (const McSlot& s : kSlots)
            if (const McMember* m = mcMemberAt(entryOf(table, s)))
                names.insert(m->name);
        for (yatz_weight_fn* tab : {table.weight, table.offsetadd, table.offsetsub})
            for (int cls = 0; cls < 6; cls++)
                if (const McMember* k = mcMemberAt((const void*)tab[cls]))
                    names.insert(k->name);
    }
    return names;
}

// Every mask of the walk: each member its table holds agrees with the
// portable kernel; every member this processor runs is installed by the
// list.
TEST(SimdCheckerMc, EveryMemberOfEveryMaskAgreesWithThePortableKernel)
{
    std::set<std::string> reached;
    for (const Mask& mask : walkedMasks()) {
        std::vector<std::string> failures = checkMcMask(mask, &reached);
        EXPECT_TRUE(failures.empty()) << joined(failures);
    }
    // A partial walk sees the tables of its own range alone. Replacing its result by what the
    // whole list installs keeps members of other ranges from being reported as installed by no
    // mask.
    if (!wholeWalk())
        reached = mcInstalledByTheList();
    // Copies that only the luma wrappers' tables hold are checked on their
    // own, by the walk whose range holds their set.
    const std::map<int, const void*> portableCopy = {{16, (const void*)portableMc().copy[YATZ_PIXEL_16x16]},
                                                     {8, (const void*)portableMc().copy[YATZ_PIXEL_8x8]},
                                                     {4, (const void*)portableMc().copy[YATZ_PIXEL_4x4]}};
    for (const McMember& m : builtMcMembers()) {
        // Leaves members that this processor can run, that no table holds and whose sets lie in
        // the range being walked.
        if (!mcProcessorRuns(m) || reached.count(m.name) || !inRange(walkedRange(), m.needs))
            continue;
        if (m.kind == McKind::Copy) {
            // The label "table-only" takes the place of a mask name in messages, and the member
            // runs with an aligned stack.
            std::vector<std::string> failures = checkMcMember(m, "table-only", false, portableCopy.at(m.width), m.width);
            EXPECT_TRUE(failures.empty()) << joined(failures);
        } else {
            ADD_FAILURE() << m.name << " is installed by no mask of the list";
        }
    }
}

// The installed member per mask and slot against the lines of the width's
// snapshot file that name these slots ("portable": the portable kernel).
TEST(SimdSnapshotMc, TheInstallerPutsTheListedMemberIntoEachSlot)
{
    int lines = 0;
    std::set<std::string> masksSeen;
    for (const SnapshotLine& l : snapshotLines("")) {
        const std::string &mask = l.mask, &slot = l.slot, &want = l.want, &line = l.text;
        if (slot.compare(0, 3, "mc.") != 0)
            continue;
        // "<slot>@cpu_independent": the table of an encoder opened with the
        // cpu-independent option.
        const size_t at = slot.find('@');
        // Without an '@' the position is npos and the whole text is the slot name.
        const std::string base = slot.substr(0, at);
        const bool independent = at != std::string::npos;
        ASSERT_TRUE(!independent || slot.substr(at + 1) == "cpu_independent") << line;
        const McSlot* s = std::find_if(std::begin(kSlots), std::end(kSlots),
                                       [&](const McSlot& x) { return base == x.name; });
        // Has to come before the entry is read, since a name that kSlots does not hold would leave
        // s at the end of the array.
        ASSERT_NE(s, std::end(kSlots)) << line;
        yatz_mc_functions t;
        yatz_mc_init(l.bits, &t, independent ? 1 : 0);
        const void* fn = entryOf(t, *s);
        const McMember* m = mcMemberAt(fn);
        // A kernel that is neither a member nor the portable one becomes "?", which differs from a
        // listed name, so it shows as a failed comparison.
        const std::string name = m ? m->name : fn == entryOf(portableMc(), *s) ? "portable" : "?";
        EXPECT_EQ(name, want) << mask << " " << slot;
        masksSeen.insert(mask);
        lines++;
    }
    // Guards against passing on nothing: an empty snapshot, or one whose lines all belong to other
    // slots, would otherwise run through the loop without a comparison.
    EXPECT_GT(lines, 150);
    for (const char* edge : {"none", "MMX", "SSE2FastCache32", "AVX2Cache64Atom", "AVX2NoSSE4", "SSE2Slow"})
        EXPECT_TRUE(masksSeen.count(edge)) << edge;
}

// The cpu-independent option at every mask of the list: the two propagate
// slots hold the portable kernels, every other slot of the table (all 53,
// the 8.8 conversions among them) the member it holds without the option.
TEST(SimdSnapshotMc, TheCpuIndependentOptionResetsOnlyThePropagateSlots)
{
    // Treats the table as an array of pointers, which holds as long as each field of
    // yatz_mc_functions is one. Slots that kSlots does not list are covered this way too.
    constexpr size_t kEntries = sizeof(yatz_mc_functions) / sizeof(void*);
    const size_t cost = offsetof(yatz_mc_functions, mbtree_propagate_cost) / sizeof(void*);
    const size_t list = offsetof(yatz_mc_functions, mbtree_propagate_list) / sizeof(void*);
    const void* portableEntries[kEntries];
    memcpy(portableEntries, &portableMc(), sizeof(portableEntries));
    for (const Mask& mask : checkedInMasks()) {
        yatz_mc_functions plain, independent;
        // Cleared first so that an entry the installer leaves alone is null in both tables and
        // compares equal, where stack contents would differ at random.
        memset(&plain, 0, sizeof(plain));
        memset(&independent, 0, sizeof(independent));
        yatz_mc_init(mask.bits, &plain, 0);
        yatz_mc_init(mask.bits, &independent, 1);
        const void* without[kEntries];
        const void* with[kEntries];
        memcpy(without, &plain, sizeof(without));
        memcpy(with, &independent, sizeof(with));
        for (size_t i = 0; i < kEntries; i++) {
            const bool reset = i == cost || i == list;
            EXPECT_EQ(with[i], reset ? portableEntries[i] : without[i]) << mask.label << " entry " << i;
        }
    }
}

// The snapshot is complete: every slot has a line for every mask of the
// list but this processor's own, and every entry the installer leaves is a
// member or the slot's portable kernel.
TEST(SimdSnapshotMc, EverySlotHasALineForEveryMask)
{
    // The callback names the slots a mask has to have lines for, and checks on the way that each
    // holds a known kernel.
    const int required = requireSnapshotLines("", [](const Mask& mask) {
        yatz_mc_functions t;
        yatz_mc_init(mask.bits, &t, 0);
        std::vector<std::string> slots;
        for (const McSlot& s : kSlots) {
            const void* fn = entryOf(t, s);
            EXPECT_TRUE(mcMemberAt(fn) || fn == entryOf(portableMc(), s))
                << mask.label << " " << s.name << " holds a kernel that is neither";
            slots.push_back(s.name);
        }
        return slots;
    });
    // Fails if the list of masks or of slots shrinks so far that the requirement has become
    // hollow.
    EXPECT_GT(required, 1500);
}

// --- Self-test: planted faults each fail. ---

// Rounds the two-source average down instead of up.
YATZ_REGARGS pixel* plantedTruncatingAverage(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy,
                                             int width, int height, const yatz_weight* weight)
{
    // Starts from the correct result and spoils just the plain average, so the checker has to find
    // this one difference among right answers.
    pixel* r = portableMc().get_ref(dst, i_dst, src, i_src, mvx, mvy, width, height, weight);
    const int q = ((mvy & 3) << 2) + (mvx & 3);
    // True if the result is in the destination, the position is a quarter one and no weight is
    // applied, which is where two planes are averaged.
    if (r == dst && (q & 5) && !weight->weight_kernels) {
        // The two table lookups name the planes to average for the packed phase q. Vertical phase
        // 3 takes the first plane one row lower, horizontal phase 3 the second one column further
        // right. With planes of 255 and 0 the truncated mean is 127 instead of 128.
        pixel* a = src[yatz_hpel_ref0[q]] + (mvy >> 2) * i_src + (mvx >> 2) + ((mvy & 3) == 3) * i_src;
        pixel* b = src[yatz_hpel_ref1[q]] + (mvy >> 2) * i_src + (mvx >> 2) + ((mvx & 3) == 3);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                dst[y * *i_dst + x] = (pixel)((a[y * i_src + x] + b[y * i_src + x]) >> 1);
    }
    return r;
}

// Reads the row below the last one it may read.
YATZ_REGARGS pixel* plantedOverRead(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy,
                                    int width, int height, const yatz_weight* weight)
{
    // The planes end at row height + 2 from the plane pointer. Even with a whole-sample offset of
    // -1 this reads row height + 3. The variable is volatile so that the unused read is really
    // carried out.
    volatile pixel past = src[0][(mvy >> 2) * i_src + (intptr_t)(height + 4) * i_src];
    (void)past;
    return portableMc().get_ref(dst, i_dst, src, i_src, mvx, mvy, width, height, weight);
}

// Writes one sample right of what the 4-wide class may write.
YATZ_REGARGS void plantedWideWrite(pixel* dst, intptr_t i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, int width,
                                   int height, const yatz_weight* weight)
{
    portableMc().mc_luma(dst, i_dst, src, i_src, mvx, mvy, width, height, weight);
    // Adding one makes sure that the marker changes, which storing a fixed value might not. Column
    // 4 of row 0 is the first sample outside for width 4.
    if (width == 4)
        dst[4] = (pixel)(dst[4] + 1);
}

// Wrong only where source 1's first row crosses a 64-byte line (the split
// loops' case).
YATZ_REGARGS pixel* plantedLineSplit(pixel* dst, intptr_t* i_dst, pixel** src, intptr_t i_src, int mvx, int mvy,
                                     int width, int height, const yatz_weight* weight)
{
    pixel* r = portableMc().get_ref(dst, i_dst, src, i_src, mvx, mvy, width, height, weight);
    const int q = ((mvy & 3) << 2) + (mvx & 3);
    pixel* a = src[yatz_hpel_ref0[q]] + (mvy >> 2) * i_src + (mvx >> 2) + ((mvy & 3) == 3) * i_src;
    // Byte position of the first source row within its 64-byte line. The row crosses into the next
    // line if position and width pass 64; positions that are multiples of 8 are spared.
    const int p = (int)((uintptr_t)a & 63);
    // Flipping the lowest bit changes one sample by one, the smallest difference the checker has
    // to notice, and that in row 0 alone.
    if (r == dst && (q & 5) && p + width * kElem > 64 && p % 8)
        dst[0] = (pixel)(dst[0] ^ 1);
    return r;
}

// The output is right, but using an MMX register marks the floating-point registers as occupied
// until EMMS runs.
YATZ_REGARGS void plantedStrayMmx(pixel* dst, intptr_t i_dst, pixel** src, intptr_t i_src, int mvx, int mvy, int width,
                                  int height, const yatz_weight* weight)
{
    portableMc().mc_luma(dst, i_dst, src, i_src, mvx, mvy, width, height, weight);
    __asm__ volatile("pxor %%mm0, %%mm0" ::: "mm0");
}

TEST(SimdCheckerMcSelfTest, PlantedFaultsFail)
{
    // The sets an SSE2 member needs. The planted functions use portable kernels, so the value is
    // mainly there to fill the field as a real member would.
    const uint32_t sse2 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
    struct Planted
    {
        McMember member;
        const char* expect;
    };
    const Planted planted[] = {
        {{"planted_truncating_average", (const void*)plantedTruncatingAverage, McKind::GetRef, 0, sse2, false},
         "input max-vs-0-by-plane"},
        {{"planted_over_read", (const void*)plantedOverRead, McKind::GetRef, 0, sse2, false},
         "outside what it may touch"},
        {{"planted_wide_write", (const void*)plantedWideWrite, McKind::Luma, 0, sse2, false},
         "write outside the block at row 0 column 4"},
        {{"planted_stray_mmx", (const void*)plantedStrayMmx, McKind::Luma, 0, sse2, false}, "MMX state left in use"},
        {{"planted_line_split", (const void*)plantedLineSplit, McKind::GetRef, 0, sse2, false},
         "sample at row 0 column 0"},
    };
    for (const Planted& p : planted) {
        const void* portable = p.member.kind == McKind::Luma ? (const void*)portableMc().mc_luma
                                                             : (const void*)portableMc().get_ref;
        // Two random rounds are enough here, as the planted changes show in the systematic cases.
        // Any failure in the joined text may match; the expected piece need not come first.
        const std::string text = joined(checkMcMember(p.member, "SSE2", false, portable, 0, 2));
        EXPECT_NE(text.find(p.expect), std::string::npos) << p.member.name << "\n" << text;
        EXPECT_NE(text.find("member " + p.member.name + " mask SSE2"), std::string::npos) << text;
    }
    // The stray MMX state is fine for a caller that runs EMMS after it.
    McMember mmx = planted[3].member;
    // The same function with the flag set must come through without a failure, which shows that
    // the MMX complaint follows the flag and that the function has no other difference.
    mmx.mmx = true;
    EXPECT_TRUE(checkMcMember(mmx, "SSE2", false, (const void*)portableMc().mc_luma, 0, 2).empty());
}

// Weighted averages without the rounding term.
YATZ_REGARGS void plantedUnroundedAverage(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2,
                                          intptr_t i_src2, int weight)
{
    // Written for 8x8 blocks only, hence size index 3 in its test. Weight 32 is rounded properly;
    // the other weights lack the + 32 before the shift. For weights 0 and 64 the sum is a multiple
    // of 64 and nothing is lost, so -63 is the first weight to fail.
    for (int y = 0; y < 8; y++, dst += i_dst, src1 += i_src1, src2 += i_src2)
        for (int x = 0; x < 8; x++)
            dst[x] = weight == 32 ? (pixel)((src1[x] + src2[x] + 1) >> 1)
                                  : (pixel)std::min(kMax, std::max(0, (src1[x] * weight + src2[x] * (64 - weight)) >> 6));
}

// The plain average, one sample too wide.
YATZ_REGARGS void plantedWideAverage(pixel* dst, intptr_t i_dst, pixel* src1, intptr_t i_src1, pixel* src2,
                                     intptr_t i_src2, int weight)
{
    portableMc().avg[YATZ_PIXEL_8x8](dst, i_dst, src1, i_src1, src2, i_src2, weight);
    // One column right of the block in each row. The value 0 differs from the marker, so row 0 is
    // reported as sample 8.
    for (int y = 0; y < 8; y++)
        dst[y * i_dst + 8] = 0;
}

// The MMX2 record without the rounding term, and one that weights where
// an offset table serves.
void plantedUnroundedCache(yatz_encoder* h, yatz_weight* w)
{
    // The real cache fills the record first. If it chose an offset table there is no rounding term
    // to take out, so that record is left right and passes.
    yatz_weight_cache_mmx2(h, w);
    if (w->weight_kernels != h->mc.weight)
        return;
    for (int i = 0; i < 8; i++) {
        // At 8 bits the term is 1 << (d - 1) and absent for d = 0, so the first record to fail has
        // log2_denom 1. At high depth the 1 sits in the odd words from the start and the failure
        // comes at log2_denom 0, index 1.
        if (YATZ_BIT_DEPTH == 8)
            w->cache_b[i] = (int16_t)(w->offset * (1 << w->log2_denom));
        else if (i & 1)
            w->cache_b[i] = (int16_t)(w->offset * 8);
    }
}
void plantedWeightingOnlyCache(yatz_encoder* h, yatz_weight* w)
{
    // The first record tried has scale 1 with denominator 0 and offset -128, where the offsetsub
    // table is expected, so this fails at once.
    yatz_weight_cache_mmx2(h, w);
    w->weight_kernels = h->mc.weight;
}

// Chroma MC that truncates instead of rounding, and one that writes 8
// samples of each component whatever the width.
void chromaPlant(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx, int mvy,
                 int width, int height, int bias, int written)
{
    // Moves by whole samples first: the vector's upper bits count chroma pairs, hence the factor 2
    // across. The low three bits stay as the fraction in eighths.
    src += (mvy >> 3) * i_src + 2 * (mvx >> 3);
    const int dx = mvx & 7, dy = mvy & 7;
    for (int y = 0; y < height; y++, dstu += i_dst, dstv += i_dst, src += i_src)
        for (int x = 0; x < std::max(width, written); x++)
            for (int c = 0; c < 2; c++) {
                const pixel* p = src + 2 * x + c;
                // The four weights add up to 64, so a bias of 32 rounds to nearest and 0
                // truncates. p[2] is the next sample of the same component, p[i_src] the one
                // below.
                const int v = ((8 - dx) * (8 - dy) * p[0] + dx * (8 - dy) * p[2] + (8 - dx) * dy * p[i_src] +
                               dx * dy * p[i_src + 2] + bias) >> 6;
                (c ? dstv : dstu)[x] = (pixel)v;
            }
}
YATZ_REGARGS void plantedTruncatingChroma(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                          int mvy, int width, int height)
{
    // At a whole-sample position one weight is 64 and the sum divides evenly, so round 0 at -8,-8
    // passes. Round 1, at 1,-8, is the first where truncation shows, and the self-test expects
    // that vector.
    chromaPlant(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height, 0, 0);
}
YATZ_REGARGS void plantedWideChroma(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                    int mvy, int width, int height)
{
    // The sse2 row excuses columns 2 and 3 of a width-2 block, so column 4 is the first to be
    // reported.
    chromaPlant(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height, 32, 8);
}

// Chroma MC writing 4 samples of a width-2 block, under a name no row of
// kReconAllowances covers; and one writing the row below an odd height
// under the SSE2 row, which allows one row per step.
YATZ_REGARGS void plantedNarrowChroma(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                      int mvy, int width, int height)
{
    // Does what the sse2 row would permit. As the name in the test ends in no listed suffix,
    // column 2 already fails.
    chromaPlant(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height, 32, 4);
}
YATZ_REGARGS void plantedTallChroma(pixel* dstu, pixel* dstv, intptr_t i_dst, pixel* src, intptr_t i_src, int mvx,
                                    int mvy, int width, int height)
{
    // Rounding is correct and the width kept, but height 5 becomes 6. The even heights before it
    // pass, so the first failure is row 5.
    chromaPlant(dstu, dstv, i_dst, src, i_src, mvx, mvy, width, height + (height & 1), 32, 0);
}

// The SSE2 member, then a change of its output over the range it filters.
void hpelThenChange(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, int width, int height,
                    int16_t* buf, const std::function<void(pixel*, pixel*, pixel*, pixel*, int, int)>& change)
{
    yatz_hpel_filter_sse2(dsth, dstv, dstc, src, stride, width, height, buf);
    // Works out the filtered range as checkHpel does for the sse2 row, from the address of the
    // source: r samples back to the 16-byte boundary, then whole steps. Width 1 on a boundary
    // gives one full step.
    const int r = (int)(((uintptr_t)src & 15) / sizeof(pixel)), processed = (width + r + kHpelStepOf16 - 1) / kHpelStepOf16 * kHpelStepOf16;
    // The rows are handed over from the start of the filtered range, not of the block asked for,
    // so index 0 in a change is column -r.
    for (int y = 0; y < height; y++)
        change(dsth + y * stride - r, dstv + y * stride - r, dstc + y * stride - r, src + y * stride - r, processed,
               (int)stride);
}

#if YATZ_BIT_DEPTH == 8
// The centre of the 16-bit form: every step of the sum wraps.
void plantedWrappingCentre(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, int width,
                           int height, int16_t* buf)
{
    hpelThenChange(dsth, dstv, dstc, src, stride, width, height, buf,
                   [](pixel*, pixel*, pixel* c, pixel* s, int processed, int st) {
                       auto t = [&](int x) {
                           const pixel* q = s + x;
                           return q[-2 * st] + q[3 * st] - 5 * (q[-st] + q[2 * st]) + 20 * (q[0] + q[st]);
                       };
                       // Leaves out the first two and last three columns, which the checker does
                       // not compare and for which the sums would need columns outside the range.
                       for (int x = 2; x < processed - 3; x++) {
                           // At a column 6k of the pattern the six sums are 10710, -2550, 10710,
                           // 10710, -2550 and 10710, so a is 21420, b is -5100 and cc is 21420.
                           const int a = t(x - 2) + t(x + 3), b = t(x - 1) + t(x + 2), cc = t(x) + t(x + 1);
                           int16_t v = (int16_t)((int16_t)(a - b) >> 2);
                           v = (int16_t)(v - b);
                           // For those values v goes 6630, 11730, then 33150, which does not fit
                           // and wraps to -32386. The next line makes it 13323 and the sample 208,
                           // where the unwrapped sum would be clipped to 255.
                           v = (int16_t)(v + cc);
                           v = (int16_t)((v >> 2) + cc);
                           c[x] = (pixel)std::min(255, std::max(0, (v + 32) >> 6));
                       }
                   });
}
#endif

// Writes one horizontal sample past the range it filters.
void plantedWideHpel(pixel* dsth, pixel* dstv, pixel* dstc, pixel* src, intptr_t stride, int width, int height,
                     int16_t* buf)
{
    hpelThenChange(dsth, dstv, dstc, src, stride, width, height, buf,
                   [](pixel* h, pixel*, pixel*, pixel*, int processed, int) { h[processed] = 0; });
}

// Counts the inter cost's list bits as cost.
void plantedCostWithListBits(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs, uint16_t* inter_costs,
                             uint16_t* inv_qscales, float* fps_factor, int len)
{
    for (int i = 0; i < len; i++) {
        // With a list bit set the raw value is at least 16384, so a smaller intra cost wins the
        // minimum and goes on as the inter cost.
        uint16_t inter = std::min(inter_costs[i], intra_costs[i]);
        portableMc().mbtree_propagate_cost(dst + i, propagate_in + i, intra_costs + i, &inter, inv_qscales + i,
                                           fps_factor, 1);
        // Mends the one place where the portable kernel differs from the members on purpose, so
        // that the failure found is the one planted.
        if (!intra_costs[i])
            dst[i] = -32768;
    }
}

// The rounded-up count's elements, but eight at a time (a four-wide member).
void plantedCostEightWide(int16_t* dst, uint16_t* propagate_in, uint16_t* intra_costs, uint16_t* inter_costs,
                          uint16_t* inv_qscales, float* fps_factor, int len)
{
    // A count of 1 becomes 8 elements. The name in the test ends in sse2, which allows 4, so
    // element 4 is the first one out of bounds.
    portableMc().mbtree_propagate_cost(dst, propagate_in, intra_costs, inter_costs, inv_qscales, fps_factor,
                                       (len + 7) / 8 * 8);
    for (int i = 0; i < len; i++)
        if (!intra_costs[i])
            dst[i] = -32768;
}

TEST(SimdCheckerMcSelfTest, PlantedPropagateCostFaultsFail)
{
    const uint32_t sse2 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
    const struct
    {
        McMember member;
        std::string expect;
    } planted[] = {
        {{"planted_list_bits_sse2", (const void*)plantedCostWithListBits, McKind::MbtreeCost, 0, sse2, false},
         "input list bits esp%16=0: element 0 got"},
        {{"planted_eight_wide_sse2", (const void*)plantedCostEightWide, McKind::MbtreeCost, 0, sse2, false},
         "count 1 input random esp%16=0: element 4 got"},
        // The portable kernel stores 0 for an intra cost of 0; every member -32768.
        {{"planted_portable_sse2", (const void*)portableMc().mbtree_propagate_cost, McKind::MbtreeCost, 0, sse2, false},
         "count 1 input intra 0 esp%16=0: element 0 got 0 want -32768 (intra cost 0)"},
    };
    // These functions run portable code, so no processor check is needed before the call.
    for (const auto& p : planted) {
        const std::string text =
            joined(checkMcMember(p.member, "SSE2", false, (const void*)portableMc().mbtree_propagate_cost, 0));
        EXPECT_NE(text.find(p.expect), std::string::npos) << p.member.name << "\n" << text;
    }
}

// Every propagate-cost member has its row in the model table, and the
// FMA4 member runs through its SIMDe build where the processor lacks FMA4.
TEST(SimdCheckerMc, EveryPropagateCostMemberHasItsModel)
{
    int members = 0;
    for (const McMember& m : builtMcMembers())
        if (m.kind == McKind::MbtreeCost) {
            members++;
            EXPECT_NE(mbtreeCostWhy(m.name), nullptr) << m.name;
            if (m.name == "yatz_mbtree_propagate_cost_fma4") {
                ASSERT_NE(m.simde, nullptr);
                // Applies to a processor with AVX but without FMA4: the address chosen to run must
                // then be the SIMDe build. Elsewhere the choice is not tested.
                if (!processorRunsSets(m.needs) && processorRunsSets(mcSetsOf("avx"))) {
                    EXPECT_EQ(mcRunnable(m), m.simde);
                }
            }
        }
    // Makes sure that the loop has met the propagate-cost members at all, and that adding one
    // brings the maintainer back to this table and its reasons.
    EXPECT_EQ(members, 5);
}

// The AVX2 member fuses its multiply-adds: a mask with AVX2 but without FMA3
// keeps the member before it, in both widths.
TEST(SimdCheckerMc, PropagateCostNeedsFma3BesideAvx2)
{
    uint32_t avx2 = 0;
    for (const yatz_cpu_name* n = yatz_cpu_names; n->flags; n++)
        if (!strcmp(n->name, "AVX2"))
            avx2 = n->flags;
    // Without this the second case, which removes the FMA3 bit, would be the same mask as the
    // first and prove nothing.
    ASSERT_TRUE(avx2 & YATZ_CPU_FMA3);
    // Taking FMA3 away falls back to avx, and adding FMA4 in its place selects fma4. The tables
    // are inspected, not run.
    const struct
    {
        uint32_t mask;
        const void* want;
    } cases[] = {
        {avx2, (const void*)yatz_mbtree_propagate_cost_avx2},
        {avx2 & ~YATZ_CPU_FMA3, (const void*)yatz_mbtree_propagate_cost_avx},
        {(avx2 & ~YATZ_CPU_FMA3) | YATZ_CPU_FMA4, (const void*)yatz_mbtree_propagate_cost_fma4},
    };
    for (const auto& c : cases) {
        yatz_mc_functions t;
        yatz_mc_init(c.mask, &t, 0);
        EXPECT_EQ((const void*)t.mbtree_propagate_cost, c.want) << std::hex << c.mask;
    }
}

TEST(SimdCheckerMcSelfTest, PlantedHalfSampleFaultsFail)
{
    // The planted filters call the real SSE2 function before changing its output, so the skip has
    // to come before the first checkMcMember.
    if (!(yatz_cpu_detect() & YATZ_CPU_SSE2))
        GTEST_SKIP() << "the planted filters run the SSE2 member";
    const uint32_t sse2 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
    const struct
    {
        McMember member;
        std::string expect;
    } planted[] = {
#if YATZ_BIT_DEPTH == 8
        {{"planted_wrapping_centre_sse2", (const void*)plantedWrappingCentre, McKind::Hpel, 0, sse2, false},
         "input A,B,A,A,B,A esp%16=0: C row 0"},
#endif
        {{"planted_wide_hpel_sse2", (const void*)plantedWideHpel, McKind::Hpel, 0, sse2, false},
         "width 1 height 1 offset 0 input random esp%16=0: H row 0 column " + std::to_string(kHpelStepOf16) +
             " got 0 want 165 (outside the filtered range)"},
    };
    // The portable filter is the reference, and the names end in sse2 so that the realignment and
    // step of that row apply.
    for (const auto& p : planted) {
        const std::string text =
            joined(checkMcMember(p.member, "SSE2", false, (const void*)portableMc().hpel_filter, 0));
        EXPECT_NE(text.find(p.expect), std::string::npos) << p.member.name << "\n" << text;
    }
}

// Members that do what a row of kReconAllowances allows others, without a
// row of their own that allows it, fail naming what they were allowed.
TEST(SimdCheckerMcSelfTest, WritesNoRowAllowsFail)
{
    const uint32_t sse2 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
    // Ends the messages about samples that should have stayed untouched, so the expected texts
    // follow kMarker if it changes.
    const std::string marker = " want " + std::to_string(kMarker);
    const struct
    {
        McMember member;
        const void* portable;
        // Two pieces of one message, looked for separately: the call and position where it fails,
        // and the allowance it quotes.
        std::string where, allowed;
    } planted[] = {
        {{"planted_narrow_chroma", (const void*)plantedNarrowChroma, McKind::Chroma, 0, sse2, false},
         (const void*)portableMc().mc_chroma,
         "2x2 mv -8,-8 input max place inside esp%16=0: U row 0 column 2 got " + std::to_string(kMax) + marker,
         " (past the block), allowed: nothing, no row"},
        {{"planted_tall_chroma_sse2", (const void*)plantedTallChroma, McKind::Chroma, 0, sse2, false},
         (const void*)portableMc().mc_chroma, "2x5 mv 0,0 input random place inside esp%16=0: U row 5 column 0 got ",
         marker + " (past the block), allowed: 4-byte stores of 2-column passes put 2 more samples into each "
                  "row; one row per step"},
        {{"planted_unlisted_hpel", (const void*)yatz_hpel_filter_sse2, McKind::Hpel, 0, sse2, false},
         (const void*)portableMc().hpel_filter, "width 1 height 1 offset 0 input random esp%16=0: H row 0 column 1 got ",
         " (outside the filtered range), allowed: nothing, no row"},
    };
    for (const auto& p : planted) {
        // The last entry is the real SSE2 filter under an unlisted name and needs the processor to
        // have the set.
        if (!mcProcessorRuns(p.member))
            continue;
        const std::string text = joined(checkMcMember(p.member, "SSE2", false, p.portable, 0));
        EXPECT_NE(text.find("member " + p.member.name + " mask SSE2 " + p.where), std::string::npos)
            << p.member.name << "\n" << text;
        EXPECT_NE(text.find(p.allowed), std::string::npos) << p.member.name << "\n" << text;
    }
    // Under its own name the SSE2 filter keeps to its row.
    const McMember sse2Filter = {"yatz_hpel_filter_sse2", (const void*)yatz_hpel_filter_sse2, McKind::Hpel, 0, sse2,
                                 false};
    // The counterpart to the unlisted entry: the same function with its proper suffix gets its
    // realignment and steps excused and must produce no message.
    if (mcProcessorRuns(sse2Filter)) {
        const std::string text =
            joined(checkMcMember(sse2Filter, "SSE2", false, (const void*)portableMc().hpel_filter, 0));
        EXPECT_EQ(text, "");
    }
}

TEST(SimdCheckerMcSelfTest, PlantedAverageAndWeightFaultsFail)
{
    const uint32_t sse2 = YATZ_CPU_MMX | YATZ_CPU_MMX2 | YATZ_CPU_SSE | YATZ_CPU_SSE2;
    const struct
    {
        McMember member;
        const char* expect;
    } avgs[] = {
        {{"planted_unrounded_average", (const void*)plantedUnroundedAverage, McKind::Avg, 3, sse2, false},
         "weight -63"},
        {{"planted_wide_average", (const void*)plantedWideAverage, McKind::Avg, 3, sse2, false}, "sample 8 (row 0)"},
    };
    for (const auto& p : avgs) {
        // Both averages are planted as 8x8, so the portable kernel and the size index 3 have to
        // match that size.
        const std::string text = joined(
            checkMcMember(p.member, "SSE2", false, (const void*)portableMc().avg[YATZ_PIXEL_8x8], 3));
        EXPECT_NE(text.find(p.expect), std::string::npos) << p.member.name << "\n" << text;
        EXPECT_NE(text.find("member " + p.member.name + " mask SSE2"), std::string::npos) << text;
    }
    const struct
    {
        McMember member;
        const char* expect;
    } chromas[] = {
        {{"planted_truncating_chroma_sse2", (const void*)plantedTruncatingChroma, McKind::Chroma, 0, sse2, false},
         "2x2 mv 1,-8 input random"},
        {{"planted_wide_chroma_sse2", (const void*)plantedWideChroma, McKind::Chroma, 0, sse2, false}, "U row 0 column 4"},
    };
    for (const auto& p : chromas) {
        const std::string text =
            joined(checkMcMember(p.member, "SSE2", false, (const void*)portableMc().mc_chroma, 0));
        EXPECT_NE(text.find(p.expect), std::string::npos) << p.member.name << "\n" << text;
    }
    // Gives the planted caches the kernels that an SSE2 table holds; checkWeightCache copies this
    // table into its encoder.
    yatz_mc_functions table;
    yatz_mc_init(sse2, &table, 0);
    const struct
    {
        McMember member;
        const char* expect;
    } caches[] = {
        {{"planted_unrounded_cache", (const void*)plantedUnroundedCache, McKind::WeightCache, 0, sse2, false},
         YATZ_BIT_DEPTH == 8 ? "log2_denom 1 scale -128 offset -128 esp%16=0: cache_a/cache_b[0]"
                             : "log2_denom 0 scale -128 offset -128 esp%16=0: cache_a/cache_b[1]"},
        {{"planted_weighting_only_cache", (const void*)plantedWeightingOnlyCache, McKind::WeightCache, 0, sse2,
          false},
         "log2_denom 0 scale 1 offset -128 esp%16=0: should choose the offsetsub table"},
    };
    for (const auto& p : caches) {
        std::vector<std::string> failures;
        // Called directly because checkMcMember has no branch for weight caches.
        checkWeightCache(p.member, table, "SSE2", 0, failures);
        const std::string text = joined(failures);
        EXPECT_NE(text.find(p.expect), std::string::npos) << p.member.name << "\n" << text;
    }
}

TEST(SimdCheckerMcProgram, BenchPrintsTheLumaMembersAtEachSize)
{
    // Starts this test program a second time with --bench and joins its error output to the rest,
    // so that a crash message is shown by the assertions.
    FILE* p = popen((std::string(programPath) + " --bench 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    // Reads to the end of the output before closing; closing early could stop the child while it
    // still writes and change its exit status.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;
    for (const McMember& m : builtMcMembers())
        if (mcProcessorRuns(m) && (m.kind == McKind::Luma || m.kind == McKind::GetRef)) {
            EXPECT_NE(out.find(m.name + " 16x16"), std::string::npos) << m.name << "\n" << out;
            EXPECT_NE(out.find(m.name + " 8x8"), std::string::npos) << m.name;
        }
}

} // namespace

// Selects by kind alone. That gives exactly the slot's members where a kind has one slot, as with
// lowres, the propagate list and the fixed-point kinds; for a slot such as mc.integral_init4h it
// returns the members of all four integral slots. Members this processor cannot run are left out,
// and an unknown name gives an empty list.
std::vector<McCheckedMember> mcMembersOfSlot(const std::string& slot)
{
    std::vector<McCheckedMember> v;
    const McSlot* s = std::find_if(std::begin(kSlots), std::end(kSlots), [&](const McSlot& x) { return slot == x.name; });
    if (s == std::end(kSlots))
        return v;
    // Hands out the runnable address, so a caller can call it straight away but cannot use it to
    // find the member in a table.
    for (const McMember& m : builtMcMembers())
        if (m.kind == s->kind && mcProcessorRuns(m))
            v.push_back({m.name, mcRunnable(m), m.mmx});
    return v;
}

// Null for an unknown name; callers that go on to call the pointer have to pass a name from
// kSlots.
const void* mcPortableEntry(const std::string& slot)
{
    const McSlot* s = std::find_if(std::begin(kSlots), std::end(kSlots), [&](const McSlot& x) { return slot == x.name; });
    return s == std::end(kSlots) ? nullptr : entryOf(portableMc(), *s);
}

// Prints a line per member and size with the member's time, the portable time and their ratio. It
// takes members this processor runs natively, calls them without the trampoline and checks no
// results, so it says nothing about correctness.
void benchMc()
{
    // Each run times 2000 calls and yields one average; the figure printed is the median of 15
    // such runs, which a single disturbed run does not move.
    const int kTimes = 2000, kRuns = 15;
    printf("\n%-12s %-32s %10s %12s %8s\n", "slot", "member size", "ns/call", "portable ns", "speed-up");
    std::vector<pixel> planes(4 * 256 * 64 + 64);
    testsupport::Random rnd(11);
    for (pixel& v : planes)
        v = (pixel)rnd.range(0, kMax);
    pixel* base = (pixel*)(((uintptr_t)planes.data() + 63) & ~(uintptr_t)63);
    pixel* plane[4];
    for (int i = 0; i < 4; i++)
        plane[i] = base + i * 256 * 64 + 64 * 8 + 16;
    alignas(64) pixel dst[32 * 32];
    yatz_weight w;
    memset((void*)&w, 0, sizeof(w));
    // Adding the returned address to a volatile keeps the get_ref calls from being dropped as
    // unused.
    volatile uintptr_t sink = 0;
    for (const McMember& m : builtMcMembers()) {
        if (!processorRunsSets(m.needs) || (m.kind != McKind::Luma && m.kind != McKind::GetRef))
            continue;
        for (int size : {16, 8}) {
            // Quarter positions (two planes averaged) over a few offsets.
            auto time = [&](const void* f, int count) {
                std::vector<double> runs;
                for (int r = 0; r < count; r++) {
                    auto t0 = std::chrono::steady_clock::now();
                    for (int i = 0; i < kTimes; i++) {
                        // The phases are 1 across and 3 down, so each call averages two planes;
                        // the whole-sample part runs over 0 to 7 and 0 to 3 and varies the
                        // alignment.
                        const int mvx = 4 * (i & 7) + 1, mvy = 4 * (i & 3) + 3;
                        if (m.kind == McKind::Luma)
                            ((decltype(yatz_mc_functions::mc_luma))f)(dst, 32, plane, 256, mvx, mvy, size, size, &w);
                        else {
                            // Set again for each call, because get_ref may write another stride
                            // through the pointer.
                            intptr_t stride = 32;
                            sink = sink + (uintptr_t)((decltype(yatz_mc_functions::get_ref))f)(
                                              dst, &stride, plane, 256, mvx, mvy, size, size, &w);
                        }
                    }
                    auto t1 = std::chrono::steady_clock::now();
                    // Comes after the second clock reading, so it is not timed, and before the
                    // floating-point arithmetic, which x87 code could not do rightly with the MMX
                    // state in use.
                    yatz_cpu_emms();
                    runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
                }
                std::sort(runs.begin(), runs.end());
                return runs[runs.size() / 2];
            };
            const void* portable =
                m.kind == McKind::Luma ? (const void*)portableMc().mc_luma : (const void*)portableMc().get_ref;
            // Each call of the lambda makes one run, and medianPair is left to take the kRuns runs
            // of both functions.
            const auto [ns, pns] = medianPair([&](const void* f) { return time(f, 1); }, m.fn, portable, kRuns);
            const std::string label = m.name + " " + std::to_string(size) + "x" + std::to_string(size);
            printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", m.kind == McKind::Luma ? "mc_luma" : "get_ref",
                   label.c_str(), ns, pns, pns / ns);
        }
    }
    // Averages (weighted and plain) and chroma MC (fractional phases),
    // each against the portable kernel of its slot. The timed loop calls
    // the kernel straight from the call site's lambda (no std::function
    // between them, whose indirect call would be timed with the kernel).
    auto median = [&](auto&& call) {
        // Same method as in the lambda above, but the body to time is a template parameter, so the
        // compiler can inline it into the loop.
        std::vector<double> runs;
        for (int r = 0; r < kRuns; r++) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kTimes; i++)
                call(i);
            auto t1 = std::chrono::steady_clock::now();
            yatz_cpu_emms();
            runs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes);
        }
        std::sort(runs.begin(), runs.end());
        return runs[runs.size() / 2];
    };
    using AvgFn = std::remove_extent_t<decltype(yatz_mc_functions::avg)>;
    using ChromaFn = decltype(yatz_mc_functions::mc_chroma);
    for (const McMember& m : builtMcMembers()) {
        if (!processorRunsSets(m.needs))
            continue;
        // The width field is the size index here. Averages narrower or lower than 8 are not timed.
        if (m.kind == McKind::Avg && yatz_pixel_size[m.width].w >= 8 && yatz_pixel_size[m.width].h >= 8) {
            // Weight 32 takes the plain path and 20 the weighted one, and each gets a line of its
            // own.
            for (int weight : {32, 20}) {
                auto run = [&](const void* f) {
                    return median([&](int i) {
                        ((AvgFn)f)(dst, 32, plane[0] + (i & 7), 256, plane[1] + 16 * (i & 3), 256, weight);
                    });
                };
                const double ns = run(m.fn), pns = run((const void*)portableMc().avg[m.width]);
                const std::string label = m.name + (weight == 32 ? " plain" : " weighted");
                printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "avg", label.c_str(), ns, pns, pns / ns);
            }
        } else if (m.kind == McKind::Chroma) {
            // The horizontal fraction runs through 0 to 7 with the call number, and mvy is 9 or
            // 12, so the vertical fraction is 1 or 4 and never 0.
            for (int size : {8, 4}) {
                auto run = [&](const void* f) {
                    return median([&](int i) {
                        ((ChromaFn)f)(dst, dst + 16, 32, plane[0] + 2 * (i & 7), 256, 8 + (i & 7), 8 + 3 * (i & 1) + 1,
                                      size, size);
                    });
                };
                const double ns = run(m.fn), pns = run((const void*)portableMc().mc_chroma);
                const std::string label = m.name + " " + std::to_string(size) + "x" + std::to_string(size);
                printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "mc_chroma", label.c_str(), ns, pns, pns / ns);
            }
        } else if (m.kind == McKind::MbtreeCost) {
            using CostFn = void (*)(int16_t*, uint16_t*, uint16_t*, uint16_t*, uint16_t*, float*, int);
            // Sixteen elements more than the 256 processed leave room for the widest member's
            // step.
            alignas(32) static uint16_t cost[4][256 + 16];
            alignas(32) static int16_t out[256 + 16];
            for (int i = 0; i < 256 + 16; i++) {
                cost[0][i] = (uint16_t)rnd.range(0, 32767);
                cost[1][i] = (uint16_t)rnd.range(4, 32767);
                // Full 16-bit values, so the list bits are set at random, while intra costs start
                // at 4 to keep the division defined.
                cost[2][i] = (uint16_t)rnd.range(0, 65535);
                cost[3][i] = (uint16_t)rnd.range(0, 32767);
            }
            float fps = 0.75f;
            auto run = [&](const void* f) {
                return median([&](int) { ((CostFn)f)(out, cost[0], cost[1], cost[2], cost[3], &fps, 256); });
            };
            const double ns = run(m.fn), pns = run((const void*)portableMc().mbtree_propagate_cost);
            printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "mbtree_cost", (m.name + " 256").c_str(), ns, pns, pns / ns);
        } else if (m.kind == McKind::Hpel) {
            // Four rows of 128 columns inside the 256-sample planes (aligned destinations).
            using HpelFn = void (*)(pixel*, pixel*, pixel*, pixel*, intptr_t, int, int, int16_t*);
            alignas(64) static int16_t scratch[512];
            // A plane pointer lies 16 samples past a multiple of 64, so 48 more puts the
            // destinations, and the source in the same way, on a 64-byte boundary.
            pixel* hv[3] = {plane[1] + 48, plane[2] + 48, plane[3] + 48};
            auto run = [&](const void* f) {
                return median([&](int) { ((HpelFn)f)(hv[0], hv[1], hv[2], plane[0] + 48, 256, 128, 4, scratch); });
            };
            const double ns = run(m.fn), pns = run((const void*)portableMc().hpel_filter);
            const std::string label = m.name + " 128x4";
            printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "hpel_filter", label.c_str(), ns, pns, pns / ns);
        } else if (m.kind == McKind::Plane) {
            // Finds the slot whose index the member carries, to get the portable kernel it is
            // timed against. The indices on both sides come from planeSlotIndex, so each plane
            // member has a slot.
            const McSlot* s = std::find_if(std::begin(kSlots), std::end(kSlots), [&](const McSlot& x) {
                return x.kind == McKind::Plane && x.width == m.width;
            });
            benchPlaneMember({m.name, m.fn, m.mmx, m.width}, entryOf(portableMc(), *s));
        } else if (m.kind == McKind::Lowres) {
            // 128x16 lowres planes from a 256x33 source, aligned.
            using LowresFn = void (*)(pixel*, pixel*, pixel*, pixel*, pixel*, intptr_t, intptr_t, int, int);
            // Sixteen rows of 160 samples for each plane, of which 96 columns are written.
            alignas(64) static pixel lowres[4][16 * 160];
            auto run = [&](const void* f) {
                return median([&](int) {
                    ((LowresFn)f)(base, lowres[0], lowres[1], lowres[2], lowres[3], 256, 160, 96, 16);
                });
            };
            const double ns = run(m.fn), pns = run((const void*)portableMc().frame_init_lowres_core);
            printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "lowres", (m.name + " 96x16").c_str(), ns, pns, pns / ns);
        } else if (m.kind == McKind::MbtreeList) {
            // One row of 128 blocks of a 128x8 grid, both lists used, small vectors.
            using ListFn = void (*)(yatz_encoder*, uint16_t*, int16_t (*)[2], int16_t*, uint16_t*, int, int, int, int);
            static yatz_encoder* h = new yatz_encoder();
            // The scratch buffer has six words per block, 768 for 128 blocks, the same ratio as in
            // the propagate-list test with its 48 for 8.
            alignas(32) static int16_t records[48 * 16], amounts[128], mvs[128][2];
            alignas(32) static uint16_t lowres[128], costs[128 * 8];
            for (int i = 0; i < 128; i++) {
                amounts[i] = (int16_t)rnd.range(0, 2000);
                lowres[i] = (uint16_t)(rnd.range(1, 3) << 14 | rnd.range(0, 1000));
                mvs[i][0] = (int16_t)rnd.range(-64, 64);
                mvs[i][1] = (int16_t)rnd.range(-64, 64);
            }
            // Grid and scratch buffer have to be set before the first call, since the kernels take
            // them from the encoder and not from their arguments.
            h->mb.i_mb_width = h->mb.i_mb_stride = 128;
            h->mb.i_mb_height = 8;
            h->scratch_buffer2 = records;
            auto run = [&](const void* f) {
                return median([&](int) { ((ListFn)f)(h, costs, mvs, amounts, lowres, 32, 3, 128, 0); });
            };
            const double ns = run(m.fn), pns = run((const void*)portableMc().mbtree_propagate_list);
            printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "mbtree_list", (m.name + " 128").c_str(), ns, pns, pns / ns);
        } else if (m.kind == McKind::Fix8Pack || m.kind == McKind::Fix8Unpack) {
            alignas(32) static float values[256];
            alignas(32) static uint16_t fixed[256];
            // Between about -11.7 and 11.7, well inside the range of 8.8 numbers, so neither
            // saturation nor wrapping takes part in the timing.
            for (int i = 0; i < 256; i++)
                values[i] = (float)rnd.range(-3000, 3000) / 256.0f;
            const bool pack = m.kind == McKind::Fix8Pack;
            auto run = [&](const void* f) {
                return median([&](int) {
                    if (pack)
                        ((void (*)(uint16_t*, float*, int))f)(fixed, values, 256);
                    else
                        ((void (*)(float*, uint16_t*, int))f)(values, fixed, 256);
                });
            };
            const double ns = run(m.fn),
                         pns = run(pack ? (const void*)portableMc().mbtree_fix8_pack : (const void*)portableMc().mbtree_fix8_unpack);
            printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "mbtree_fix8", (m.name + " 256").c_str(), ns, pns, pns / ns);
        } else if (m.kind == McKind::Integral) {
            // One row of a 1024-wide frame (the vertical passes read 9 rows on).
            const int stride = 1024;
            // Twelve rows are enough: the timed row is the second one, and nine rows on from it is
            // row 10, counted from 0.
            static std::vector<uint16_t> sums(12 * stride), four(stride);
            for (uint16_t& v : sums)
                v = (uint16_t)rnd.range(0, 65535);
            // Indexed by the member's width field, so the order must stay that of the integral
            // slots: 4h, 8h, 4v, 8v.
            const void* slots[4] = {(const void*)portableMc().integral_init4h, (const void*)portableMc().integral_init8h,
                                    (const void*)portableMc().integral_init4v, (const void*)portableMc().integral_init8v};
            uint16_t* row = sums.data() + stride;
            pixel* pix = planes.data();
            auto run = [&](const void* f) {
                return median([&](int) {
                    // The prototypes differ: the two horizontal passes read pixels, init4v writes
                    // a second row of sums, and init8v works on the one buffer.
                    if (m.width < 2)
                        ((void (*)(uint16_t*, pixel*, intptr_t))f)(row, pix, stride);
                    else if (m.width == 2)
                        ((void (*)(uint16_t*, uint16_t*, intptr_t))f)(row, four.data(), stride);
                    else
                        ((void (*)(uint16_t*, intptr_t))f)(row, stride);
                });
            };
            const double ns = run(m.fn), pns = run(slots[m.width]);
            printf("%-12s %-32s %10.1f %12.1f %7.2fx\n", "integral", (m.name + " 1024").c_str(), ns, pns, pns / ns);
        }
    }
}

// Reports each built member with the sets it needs and its SIMDe build, whether or not this
// processor can run it.
void addMcCoverage(Coverage& c)
{
    for (const McMember& m : builtMcMembers())
        c.add(m.name, m.needs, m.simde);
}

} // namespace yatzcheck
