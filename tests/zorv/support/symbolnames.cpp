/*
 * Maps function addresses of the running program to readable names and back, using the symbol list
 * that nm prints. The constructor fills both maps once and the lookups only read them. Names are
 * stored without return type and parameters; the free functions cut or extend such names at their
 * last component.
 */
#include "tests/zorv/support/symbolnames.h"

#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// "int zorv::(anonymous namespace)::satd4<4, 8>(unsigned char const*, ...)"
// -> "zorv::(anonymous namespace)::satd4<4, 8>": the parameters and the
// return type of a template instance go.
std::string qualifiedName(std::string s)
{
    if (!s.empty() && s.back() == ')')
    {
        // Walks back from the final parenthesis to the one that opens it, so parentheses nested in
        // the parameter list do not end the search early.
        int depth = 0;
        for (size_t i = s.size(); i-- > 0;)
        {
            depth += s[i] == ')' ? 1 : s[i] == '(' ? -1 : 0;
            if (!depth)
            {
                s.erase(i);
                break;
            }
        }
    }
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); i++)
    {
        depth += s[i] == '<' || s[i] == '(' ? 1 : s[i] == '>' || s[i] == ')' ? -1 : 0;
        // Only a space outside brackets separates the return type from the name; those in
        // "(anonymous namespace)" and "<4, 8>" are at depth 1 and are kept.
        if (!depth && s[i] == ' ')
            start = i + 1;
    }
    return s.substr(start);
}

} // namespace

namespace {

// Where the last component of a qualified name starts (after the last "::"
// outside template arguments and parentheses).
size_t lastComponent(const std::string& qualified)
{
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < qualified.size(); i++)
    {
        depth += qualified[i] == '<' || qualified[i] == '(' ? 1 : qualified[i] == '>' || qualified[i] == ')' ? -1 : 0;
        if (!depth && qualified[i] == ':' && i + 1 < qualified.size() && qualified[i + 1] == ':')
            start = i + 2;
    }
    return start;
}

} // namespace

std::string baseName(const std::string& qualified)
{
    std::string s = qualified.substr(lastComponent(qualified));
    // Cuts the template arguments, so "satd4<4, 8>" becomes "satd4".
    const size_t angle = s.find('<');
    return angle == std::string::npos ? s : s.substr(0, angle);
}

std::string instanceName(const std::string& qualified)
{
    return qualified.substr(lastComponent(qualified));
}

std::string inNestedNamespace(const std::string& qualified, const std::string& nested)
{
    // With nested "x", "zorv::satd4<4, 8>" becomes "zorv::x::satd4<4, 8>"; a name without a
    // namespace simply gets the prefix.
    const size_t start = lastComponent(qualified);
    return qualified.substr(0, start) + nested + "::" + qualified.substr(start);
}

SymbolNames::SymbolNames(const std::string& programPath)
{
    // The load offset of the program. A position-independent executable is loaded away from the
    // addresses nm prints, so the offset is added to each of them to match real function pointers.
    uintptr_t base = 0;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            *(uintptr_t*)data = info->dlpi_addr;
            return 1; // the first object is the program
        },
        &base);
    const std::string command = "nm -C --defined-only '" + programPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // Without the pipe both maps stay empty and each lookup reports an unknown name or address.
    if (!pipe)
        return;
    char line[4096];
    while (fgets(line, sizeof(line), pipe))
    {
        char* end = nullptr;
        const unsigned long address = strtoul(line, &end, 16);
        // A line looks like "0000000000001139 T main". After the number, end points at the space,
        // so the kind is end[1] and the name starts at end + 3. Lines without an address or too
        // short for a name are skipped.
        if (end == line || strlen(end) < 4)
            continue;
        const char kind = end[1];
        // Keeps code symbols, global (T) and local (t); the local ones include functions in
        // anonymous namespaces.
        if (kind != 'T' && kind != 't')
            continue;
        std::string name = end + 3;
        name.erase(name.find_last_not_of("\n") + 1);
        name = qualifiedName(name);
        // If several symbols share an address, the last one listed gives the name. Overloads share
        // one qualified name, as their parameters are gone.
        names_[base + address] = name;
        addresses_.emplace(name, base + address);
    }
    pclose(pipe);
}

std::string SymbolNames::operator()(const void* fn) const
{
    // Only the exact start address of a function is found; any other pointer gives "?".
    auto it = names_.find((uintptr_t)fn);
    return it == names_.end() ? "?" : baseName(it->second);
}

std::string SymbolNames::instance(const void* fn) const
{
    auto it = names_.find((uintptr_t)fn);
    return it == names_.end() ? "?" : instanceName(it->second);
}

std::string SymbolNames::qualified(const void* fn) const
{
    auto it = names_.find((uintptr_t)fn);
    return it == names_.end() ? "?" : it->second;
}

const void* SymbolNames::address(const std::string& qualified) const
{
    // Expects the stored form, with namespaces and template arguments but no return type or
    // parameters; an unknown name gives nullptr.
    auto it = addresses_.find(qualified);
    return it == addresses_.end() ? nullptr : (const void*)it->second;
}

} // namespace testsupport
