#include "tests/zorv/support/encoder_double.h"

#include <cstring>

#include "zorv/encoder/encoder.h"

namespace encoder_double {

std::deque<int> encodeResults;
std::deque<int> delayedAfter;
int encodeCalls = 0;
std::vector<std::string> calls;

void reset()
{
    encodeResults.clear();
    delayedAfter.clear();
    encodeCalls = 0;
    calls.clear();
}

} // namespace encoder_double

namespace zorv {

using namespace encoder_double;

int Encoder::encode(const zorv_picture*, zorv_picture* pic_out)
{
    calls.push_back("encode");
    encodeCalls++;
    int n = 0;
    if (!encodeResults.empty())
    {
        n = encodeResults.front();
        encodeResults.pop_front();
    }
    if (!delayedAfter.empty())
    {
        delayedPictures = delayedAfter.front();
        if (delayedAfter.size() > 1)
            delayedAfter.pop_front();
    }
    if (n > 0 && pic_out)
    {
        pic_out->poc = encodeCalls;
        pic_out->sliceType = 2;
        pic_out->frameStats.sliceType = 'I';
        pic_out->frameStats.poc = encodeCalls;
    }
    return n;
}

} // namespace zorv
