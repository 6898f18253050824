// A stand-in for a build of the library at another depth, loaded by the
// flat interface's table look-ups in the tests: it serves ZORV_FAKE_DEPTH
// and exports the query entry only with ZORV_FAKE_QUERY.
#include "zorv/zorv.h"

#include <cstring>

namespace {

zorv_api fakeTable()
{
    zorv_api api;
    memset(&api, 0, sizeof(api));
    api.major_version = 1;
    api.build_number = ZORV_BUILD;
    api.bit_depth = ZORV_FAKE_DEPTH;
    return api;
}

const zorv_api s_table = fakeTable();

} // namespace

extern "C" {

__attribute__((visibility("default"))) const zorv_api* zorv_api_get_134(int bitDepth)
{
    return bitDepth == 0 || bitDepth == ZORV_FAKE_DEPTH ? &s_table : nullptr;
}

#if ZORV_FAKE_QUERY
__attribute__((visibility("default"))) const zorv_api* zorv_api_query(int bitDepth, int, int* err)
{
    if (err)
        *err = 0;
    return zorv_api_get_134(bitDepth);
}
#endif

}
