// The stand-in for the x86 installer of the motion-compensation table: it
// logs "yatz_mc_init_mmx", keeps the mask it was given and, when a test sets
// an install hook, lets the hook overwrite slots as SIMD kernels would.
#ifndef TESTS_YATZ_DOUBLES_MCINIT_H
#define TESTS_YATZ_DOUBLES_MCINIT_H

#include "yatz/common/mc.h"

#include <cstdint>

namespace yatztest {

uint32_t lastMcInstallMask();
void setMcInstallHook(void (*hook)(uint32_t cpu, yatz_mc_functions* pf));

} // namespace yatztest

#endif
