// Times the kernels of the table per call: the median over repeated runs, in
// ns per call, for the portable kernels and for the table as the process fills
// it (SIMD kernels included once they exist), with the speed-up.
//
//   zorv_bench_kernels [--cpuid MASK] [substring ...]
//
// MASK defaults to the detected capabilities; substrings select kernels by name.
//
// The slots come from the table's slot lists (zorv/common/primitiveslots.h)
// and their arguments from tests/zorv/support/kernelcalls.h, so a new slot is
// timed without a line here. Null slots are skipped.
#include "zorv/common/cpu.h"
#include "zorv/common/primitives.h"
#include "zorv/common/primitiveslots.h"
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
    printf("%-36s %12s %12s %8s\n", "kernel", "portable ns", "table ns", "speed-up");
    forEachSlot(
        [&](const SlotId& id, auto family, auto portableKernel, auto tableKernel) {
            const std::string name = testsupport::slotName(id);
            if (!timed(id) || (!portableKernel && !tableKernel))
                return;
            if (!filters.empty() && std::none_of(filters.begin(), filters.end(),
                                                 [&](const std::string& s) { return name.find(s) != std::string::npos; }))
                return;
            auto time = [&](auto kernel) { return testsupport::timeCall([&] { testsupport::callKernel(family, kernel, buffers, id); }); };
            const double c = portableKernel ? time(portableKernel) : 0;
            const double t = tableKernel ? time(tableKernel) : 0;
            if (portableKernel && tableKernel)
                printf("%-36s %12.1f %12.1f %7.2fx\n", name.c_str(), c, t, c / t);
            else if (tableKernel)
                printf("%-36s %12s %12.1f %8s\n", name.c_str(), "-", t, "-");
            else
                printf("%-36s %12.1f %12s %8s\n", name.c_str(), c, "-", "-");
        },
        portableTable, primitives);
    return 0;
}
