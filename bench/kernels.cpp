// Times the kernels of the table per call: the median over repeated runs, in
// ns per call, for the portable kernels and for the table as the process fills
// it (SIMD kernels included once they exist), with the speed-up.
//
//   zorv_bench_kernels [--cpuid MASK] [substring ...]
//
// MASK defaults to the detected capabilities; substrings select kernels by name.
// A slot whose table entry is the portable kernel itself is timed once and
// marked "portable". The closing summary gives, per family, the lowest and
// the median speed-up of the SIMD members for blocks of 8x8 and larger.
//
// The slots come from the table's slot lists (zorv/common/primitiveslots.h)
// and their arguments from tests/zorv/support/kernelcalls.h, so a new slot is
// timed without a line here. Null slots are skipped.
#include "zorv/common/cpu.h"
#include "zorv/common/primitives.h"
#include "zorv/common/primitiveslots.h"
#include "zorv/common/x86/cpuhelpers.h"
#include "zorv/zorv.h"

#include "tests/support/benchtime.h"
#include "tests/zorv/support/kernelcalls.h"
#include "tests/zorv/support/slotname.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zorv;
using testsupport::KernelBuffers;
using testsupport::timeCall;

namespace {

// Slots the benchmark leaves out: 4:0:0 has no chroma kernels, and the alias
// pass fills 4:4:4 and the square copies of block[] with kernels timed at
// other slots; the copies of the chroma block[] are left out with them, the
// copies being timed at the partition entries. One angular kernel serves
// intra modes 2..34 and SAO classes 2 and 3 hold one kernel in both entries,
// so a sample of each is timed.
bool timed(const SlotId& id)
{
    const std::string member = id.member;
    if (id.csp == Chroma400 || id.csp == Chroma444)
        return false;
    if (id.group == BlockSlots && member == "blockcopy_pp")
        return false;
    if (id.group == ChromaBlockSlots && member.rfind("blockcopy_", 0) == 0)
        return false;
    if (member == "intra_pred")
        return id.element == 0 || id.element == 1 || id.element == 12 || id.element == 22;
    if (member == "processSaoCUE2" || member == "processSaoCUE3")
        return id.element == 1;
    return true;
}

// Width and height of the block a slot works on (chroma slots are named by
// their luma shape), or 0 x 0 for the single slots.
void blockSize(const SlotId& id, int& w, int& h)
{
    static const int shapes[NumPartitionShapes][2] = {
        { 4, 4 },   { 8, 8 },   { 16, 16 }, { 32, 32 }, { 64, 64 }, { 8, 4 },   { 4, 8 },   { 16, 8 },  { 8, 16 },
        { 32, 16 }, { 16, 32 }, { 64, 32 }, { 32, 64 }, { 16, 12 }, { 12, 16 }, { 16, 4 },  { 4, 16 },  { 32, 24 },
        { 24, 32 }, { 32, 8 },  { 8, 32 },  { 64, 48 }, { 48, 64 }, { 64, 16 }, { 16, 64 },
    };
    w = h = 0;
    if (id.size < 0)
        return;
    w = shapes[id.size][0];
    h = shapes[id.size][1];
    if (id.csp == Chroma420)
        w /= 2, h /= 2;
    else if (id.csp == Chroma422)
        w /= 2;
}

struct FamilySpeedups
{
    std::string family;
    std::vector<double> speedups;
};

} // namespace

int main(int argc, char** argv)
{
    uint32_t cpuid = cpu_detect();
    std::vector<std::string> filters;
    for (int i = 1; i < argc; i++)
    {
        if (!strcmp(argv[i], "--cpuid") && i + 1 < argc)
            cpuid = (uint32_t)strtoul(argv[++i], nullptr, 0);
        else
            filters.push_back(argv[i]);
    }

    zorv_param param;
    memset(&param, 0, sizeof(param));
    param.cpuid = cpuid;
    param.logLevel = 2;
    zorv_setup_primitives(&param);

    static EncoderPrimitives portableTable;
    setupCPrimitives(portableTable);
    setupAliasPrimitives(portableTable);

    static KernelBuffers buffers(1);
    std::vector<FamilySpeedups> families;
    printf("%-36s %12s %12s %8s\n", "kernel", "portable ns", "table ns", "speed-up");
    forEachSlot(
        [&](const SlotId& id, auto family, auto portableKernel, auto tableKernel) {
            const std::string name = testsupport::slotName(id);
            if (!timed(id) || (!portableKernel && !tableKernel))
                return;
            if (!filters.empty() && std::none_of(filters.begin(), filters.end(),
                                                 [&](const std::string& s) { return name.find(s) != std::string::npos; }))
                return;
            // The MMX members leave the processor in MMX state; the reset runs
            // after the timed calls, before the figures are computed.
            auto time = [&](auto kernel) {
                return testsupport::timeCall([&] { testsupport::callKernel(family, kernel, buffers, id); }, zorv_cpu_emms);
            };
            if (portableKernel && portableKernel == tableKernel)
            {
                printf("%-36s %12.1f %12s %8s\n", name.c_str(), time(portableKernel), "=", "portable");
                return;
            }
            const double c = portableKernel ? time(portableKernel) : 0;
            const double t = tableKernel ? time(tableKernel) : 0;
            if (portableKernel && tableKernel)
            {
                printf("%-36s %12.1f %12.1f %7.2fx\n", name.c_str(), c, t, c / t);
                int w, h;
                blockSize(id, w, h);
                if (w >= 8 && h >= 8)
                {
                    std::string family = id.member;
                    if (id.element >= 0 && family != "intra_pred")
                        family += "[" + std::to_string(id.element) + "]";
                    else if (family == "intra_pred")
                        family += id.element == 0 ? " planar" : id.element == 1 ? " dc" : " angular";
                    auto it = std::find_if(families.begin(), families.end(),
                                           [&](const FamilySpeedups& f) { return f.family == family; });
                    if (it == families.end())
                        it = families.insert(families.end(), FamilySpeedups{ family, {} });
                    it->speedups.push_back(c / t);
                }
            }
            else if (tableKernel)
                printf("%-36s %12s %12.1f %8s\n", name.c_str(), "-", t, "-");
            else
                printf("%-36s %12.1f %12s %8s\n", name.c_str(), c, "-", "-");
        },
        portableTable, primitives);

    printf("\nSIMD members of 8x8 and larger, per family:\n%-36s %8s %8s %8s\n", "family", "members", "lowest",
           "median");
    for (FamilySpeedups& f : families)
    {
        std::sort(f.speedups.begin(), f.speedups.end());
        printf("%-36s %8zu %7.2fx %7.2fx\n", f.family.c_str(), f.speedups.size(), f.speedups.front(),
               f.speedups[f.speedups.size() / 2]);
    }
    return 0;
}
