// The members a kernel checker also builds against SIMDe: the sources of
// the instruction sets a test processor may lack (AVX-512, XOP, FMA4)
// compiled once more without their sets' -m flags, the intrinsics taken
// from SIMDe (tests/support/simde_prelude.h), their symbols renamed
// (tests/support/simde_members.py) so that they link beside the native
// members. Where the processor lacks a member's set, the checker runs this
// build of it on the same cases as a native member.
#ifndef TESTS_SUPPORT_SIMDE_MEMBERS_H
#define TESTS_SUPPORT_SIMDE_MEMBERS_H

#include <cstring>
#include <map>
#include <string>

namespace simdemembers {

struct Entry
{
    const char* set;  // "avx512", "xop", "fma4"
    const char* name; // qualified, without parameters: "zorv::f", "yatz_pixel_satd_4x4_xop"
    const void* fn;
};

// The program's table (written by the build), ended by an entry whose name
// is null.
extern const Entry kEntries[];

// The SIMDe build of the function of that qualified name, or null.
inline const Entry* find(const std::string& name)
{
    static const std::map<std::string, const Entry*> byName = [] {
        std::map<std::string, const Entry*> m;
        for (const Entry* e = kEntries; e->name; e++)
            m.emplace(e->name, e);
        return m;
    }();
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

// The entry of a SIMDe build by its address, or null.
inline const Entry* entryAt(const void* fn)
{
    for (const Entry* e = kEntries; e->name; e++)
        if (e->fn == fn)
            return e;
    return nullptr;
}

inline const void* function(const std::string& name)
{
    const Entry* e = find(name);
    return e ? e->fn : nullptr;
}

} // namespace simdemembers

#endif
