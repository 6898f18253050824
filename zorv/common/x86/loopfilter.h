// The SAO sample-offset kernels of the SSE4.1 set, declared through their
// slot's function type. They need no alignment, write exactly the samples and
// sign entries of their span and read at most up to the end of its last
// 16-column group (and, for class 0, one column right of the row).
#ifndef ZORV_COMMON_X86_LOOPFILTER_H
#define ZORV_COMMON_X86_LOOPFILTER_H

#include "zorv/common/primitives.h"

namespace zorv {

sign_fn zorv_calSign_sse4;
saoCuOrgE0_fn zorv_saoCuOrgE0_sse4;
saoCuOrgE1_fn zorv_saoCuOrgE1_sse4;
saoCuOrgE1_fn zorv_saoCuOrgE1_2Rows_sse4;
saoCuOrgE2_fn zorv_saoCuOrgE2_sse4;
saoCuOrgE3_fn zorv_saoCuOrgE3_sse4;
saoCuOrgB0_fn zorv_saoCuOrgB0_sse4;

} // namespace zorv

#endif
