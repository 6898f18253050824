// Force-included ahead of a member source that a kernel checker builds
// against SIMDe instead of the -m flags of the member's instruction set
// (SUITE_SIMDE_AVX512, SUITE_SIMDE_XOP or SUITE_SIMDE_FMA4). The compiler's
// own intrinsic headers come first, so that the source's includes of them
// add nothing; then SIMDe with its native aliases, which take over the
// intrinsics' names, the missing ones; last the macros of the set, so that
// the member's headers take the paths they take in the native build.
#ifndef TESTS_SUPPORT_SIMDE_PRELUDE_H
#define TESTS_SUPPORT_SIMDE_PRELUDE_H

#include <x86intrin.h>

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#include <simde/x86/fma.h>
#include <simde/x86/xop.h>

#include "tests/support/simde_missing.h"

#if defined(SUITE_SIMDE_AVX512)
#define __AVX512F__ 1
#define __AVX512CD__ 1
#define __AVX512BW__ 1
#define __AVX512DQ__ 1
#define __AVX512VL__ 1
#elif defined(SUITE_SIMDE_XOP)
#define __XOP__ 1
#define __FMA4__ 1
#define __SSE4A__ 1
#elif defined(SUITE_SIMDE_FMA4)
#define __FMA4__ 1
#define __SSE4A__ 1
#else
#error "a SIMDe build names its instruction set"
#endif

// Every object built against SIMDe holds this symbol, so that a scan of the
// products' libraries and programs shows that none of them took one.
namespace {
[[gnu::used]] const char simde_build_marker[] = "built against SIMDe";
}

#endif
