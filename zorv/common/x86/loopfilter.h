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

// The AVX2 forms of the same slots, in no slot of the table (the set-up has
// no AVX2 block): run only by name, on processors with AVX2. Their spans
// and the bytes they write are those of the SSE4.1 forms; what each accepts
// besides (widths, heights) is stated at its definition.
sign_fn zorv_calSign_avx2;
saoCuOrgE0_fn zorv_saoCuOrgE0_avx2;
saoCuOrgE1_fn zorv_saoCuOrgE1_avx2;
saoCuOrgE1_fn zorv_saoCuOrgE1_2Rows_avx2;
saoCuOrgE2_fn zorv_saoCuOrgE2_avx2;
saoCuOrgE2_fn zorv_saoCuOrgE2_32_avx2;
saoCuOrgE3_fn zorv_saoCuOrgE3_avx2;
saoCuOrgE3_fn zorv_saoCuOrgE3_32_avx2;
saoCuOrgB0_fn zorv_saoCuOrgB0_avx2;

} // namespace zorv

#endif
