/*
 * Takes the place of the installer: it logs the call, stores the mask and then runs the hook,
 * which can therefore already read the new mask.
 */
#include "tests/yatz/doubles/mcinit.h"

#include "tests/yatz/doubles/calllog.h"

#include <atomic>

namespace yatztest {

namespace {
std::atomic<uint32_t> g_mask{0};
std::atomic<void (*)(uint32_t, yatz_mc_functions*)> g_hook{nullptr};
} // namespace

uint32_t lastMcInstallMask()
{
    return g_mask;
}

void setMcInstallHook(void (*hook)(uint32_t cpu, yatz_mc_functions* pf))
{
    g_hook = hook;
}

} // namespace yatztest

void yatz_mc_init_mmx(uint32_t cpu, yatz_mc_functions* pf)
{
    yatztest::recordCall("yatz_mc_init_mmx");
    yatztest::g_mask = cpu;
    // Loads the hook once, so the pointer tested is the pointer called even if another thread
    // changes it in between.
    if (auto hook = yatztest::g_hook.load())
        hook(cpu, pf);
}
