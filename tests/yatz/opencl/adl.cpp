// The tests' stand-in for the AMD display library: the four entries the
// encoder's switchable-graphics probe calls. YATZ_ADL_SCHEMES lists the
// scheme range of each adapter ("1,2"; "x" makes that adapter's query
// fail); YATZ_ADL_CREATE_FAIL makes the create call fail. The counts of
// create and destroy calls are read through yatz_adl_calls.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_creates;
int g_destroys;

std::vector<std::string> schemes()
{
    std::vector<std::string> out;
    const char*              text = getenv("YATZ_ADL_SCHEMES");
    std::string              s = text ? text : "";
    size_t                   pos = 0;
    while (pos < s.size())
    {
        size_t end = s.find(',', pos);
        if (end == std::string::npos)
            end = s.size();
        out.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

} // namespace

extern "C" {

int ADL_Main_Control_Create(void* (*alloc)(int), int)
{
    if (getenv("YATZ_ADL_CREATE_FAIL"))
        return -1;
    // The encoder's allocator must give usable memory.
    void* p = alloc(16);
    if (!p)
        return -1;
    memset(p, 0, 16);
    free(p);
    g_creates++;
    return 0;
}

int ADL_Main_Control_Destroy()
{
    g_destroys++;
    return 0;
}

int ADL_Adapter_NumberOfAdapters_Get(int* count)
{
    *count = (int)schemes().size();
    return 0;
}

int ADL_PowerXpress_Scheme_Get(int adapter, int* range, int* current, int* initial)
{
    std::vector<std::string> s = schemes();
    if (adapter < 0 || adapter >= (int)s.size() || s[(size_t)adapter] == "x")
        return -1;
    *range = atoi(s[(size_t)adapter].c_str());
    *current = 0;
    *initial = 0;
    return 0;
}

// Create (0) and destroy (1) calls since the library was loaded.
int yatz_adl_calls(int which)
{
    return which ? g_destroys : g_creates;
}

} // extern "C"
