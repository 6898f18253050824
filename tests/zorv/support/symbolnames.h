// Function names by address, from a program's own symbol table (nm -C of
// the program file, placed at the load address of the running program).
#ifndef TESTS_ZORV_SUPPORT_SYMBOLNAMES_H
#define TESTS_ZORV_SUPPORT_SYMBOLNAMES_H

#include <cstdint>
#include <map>
#include <string>

namespace testsupport {

class SymbolNames
{
public:
    explicit SymbolNames(const std::string& programPath);

    // "zorv::zorv_pixel_satd_8x8_sse2(unsigned char const*, ...)" gives
    // "zorv_pixel_satd_8x8_sse2"; "?" for an address without a name.
    std::string operator()(const void* fn) const;
    // The base name with its template arguments, which tell the instances of
    // one template apart: "interp_8tap_hv_pp_cpu<5>"; "?" without a name.
    std::string instance(const void* fn) const;
    // With its namespaces and template arguments: "zorv::zorv_pixel_satd_8x8_sse2".
    std::string qualified(const void* fn) const;
    // The function of that qualified name, or null.
    const void* address(const std::string& qualified) const;
    bool empty() const { return names_.empty(); }

private:
    std::map<uintptr_t, std::string> names_; // qualified
    std::map<std::string, uintptr_t> addresses_;
};

// "zorv::f" -> "f", "x::(anonymous namespace)::g<4, 8>" -> "g".
std::string baseName(const std::string& qualified);

// "x::(anonymous namespace)::g<4, 8>" -> "g<4, 8>".
std::string instanceName(const std::string& qualified);

// "zorv::f" -> "zorv::" + nested + "::f".
std::string inNestedNamespace(const std::string& qualified, const std::string& nested);

} // namespace testsupport

#endif
