/*
 * Defines two Lookahead methods that log their arguments instead of analysing anything. The log
 * and the optional action are globals behind one mutex, which every access takes.
 */
#include "tests/zorv/support/slicetypedouble.h"

#include <mutex>

#include "zorv/encoder/slicetype.h"

namespace latest {

namespace {

std::mutex callLock;
std::vector<AnalyseCall> calls;
std::function<void(zorv::Lowres**, bool)> action;

// Counts from position 1 up to the first null entry, at most LOOKAHEAD_MAX_DEPTH: with positions 1
// to 3 set and 4 null it returns 3. Position 0 is not counted.
int countWindow(zorv::Lowres** frames)
{
    int n = 0;
    while (n < zorv::LOOKAHEAD_MAX_DEPTH && frames[n + 1])
        n++;
    return n;
}

} // namespace

std::vector<AnalyseCall> analyseCalls()
{
    std::lock_guard<std::mutex> g(callLock);
    return calls;
}

void resetAnalyseCalls()
{
    std::lock_guard<std::mutex> g(callLock);
    calls.clear();
    // A reset also removes the action, so a test has to set its action after the reset.
    action = nullptr;
}

void setAnalyseAction(std::function<void(zorv::Lowres** frames, bool keyframe)> a)
{
    std::lock_guard<std::mutex> g(callLock);
    action = a;
}

} // namespace latest

namespace zorv {

void Lookahead::slicetypeAnalyse(Lowres** frames, bool keyframe)
{
    // The action is copied under the lock and run after its release. The mutex is not recursive,
    // so an action that calls analyseCalls() would otherwise block on its own thread.
    std::function<void(Lowres**, bool)> act;
    {
        std::lock_guard<std::mutex> g(latest::callLock);
        latest::calls.push_back({ false, keyframe, latest::countWindow(frames),
                                  frames[1] ? frames[1]->frameNum : -1, frames[0] ? frames[0]->frameNum : -1 });
        act = latest::action;
    }
    if (act)
        act(frames, keyframe);
}

void Lookahead::vbvLookahead(Lowres** frames, int numFrames, bool keyframe)
{
    std::lock_guard<std::mutex> g(latest::callLock);
    latest::calls.push_back({ true, keyframe, numFrames, frames[1] ? frames[1]->frameNum : -1,
                              frames[0] ? frames[0]->frameNum : -1 });
}

} // namespace zorv
