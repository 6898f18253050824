/*
 * Builds the objects rate control works on, so that tests can drive it without an encoder. A test
 * takes the record from rcParam, changes the fields it needs, derives the SPS with rcSps and makes
 * its RcPictures against that SPS; they keep a pointer to it, so it must outlive them.
 * VbvPlanDouble goes in as the host and walks the entries the test has registered with it.
 */
#include "tests/zorv/ratecontrol_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zorv/common/common.h"
#include "zorv/common/lowres.h"

namespace zorv_test {

using namespace zorv;

zorv_param rcParam(int mode)
{
    zorv_param p = validParam(352, 288, 25);
    p.logLevel = ZORV_LOG_DEBUG;
    p.rc = mode;
    p.frameThreads = 1;
    p.bitrate = 1000;
    p.crf = 28;
    p.qp = 32;
    p.rcLookahead = 0;
    p.cutree = 0;
    p.scenecut = 0;
    p.bAdapt = 0;
    p.bframes = 0;
    p.aqMode = 0;
    p.aqMotion = 0;
    p.vbvBufsize = 0;
    p.vbvMaxrate = 0;
    p.strictCbr = 0;
    p.totalFrames = 0;
    p.statsRead = p.statsWrite = 0;
    p.stats = nullptr;
    p.zoneCount = 0;
    p.zones = nullptr;
    return p;
}

SPS rcSps(const zorv_param& p)
{
    SPS sps;
    const uint32_t ctu = 64;
    // Rounds up so that a partly covered CTU counts: 352x288 gives 6 columns and 5 rows, 30 CTUs.
    sps.numCtuInWidth = (p.inputWidth + ctu - 1) / ctu;
    sps.numCtuInHeight = (p.inputHeight + ctu - 1) / ctu;
    sps.numCtusInFrame = sps.numCtuInWidth * sps.numCtuInHeight;
    sps.numPartitions = 256;
    sps.maxDecPicBuffering = 5;
    sps.vui.numUnitsInTick = p.fpsDenom;
    sps.vui.timeScale = p.fpsNum;
    return sps;
}

RcPicture::RcPicture(const SPS& sps, int poc, int encodeOrder, int sliceType, int64_t satd, int lowresType)
    : rows(sps.numCtuInHeight), ctus(sps.numCtusInFrame)
{
    std::memset(static_cast<void*>(rows.data()), 0, rows.size() * sizeof(RCStatRow));
    std::memset(static_cast<void*>(ctus.data()), 0, ctus.size() * sizeof(RCStatCU));
    std::memset(static_cast<void*>(&snap), 0, sizeof(snap));
    slice.sps = &sps;
    slice.sliceType = sliceType;
    slice.poc = poc;
    data.slice = &slice;
    // Raw pointers into the vectors sized above: resizing rows or ctus later could leave the frame
    // data pointing at freed memory.
    data.rowStats = rows.data();
    data.ctuStats = ctus.data();
    frame.encData = &data;
    frame.poc = poc;
    frame.encodeOrder = encodeOrder;
    frame.rcData = &snap;
    frame.lowres.satdCost = satd;
    if (lowresType < 0)
        lowresType = sliceType == I_SLICE ? LOWRES_TYPE_I : sliceType == P_SLICE ? LOWRES_TYPE_P : LOWRES_TYPE_B;
    frame.lowres.sliceType = lowresType;
}

void RcPicture::setRef(int list, RcPicture& ref)
{
    // Stores the address only, so ref must outlive its use through this picture.
    slice.refFrames[list][0] = &ref.frame;
    slice.numRefIdx[list] = 1;
}

VbvPlanDouble::VbvPlanDouble()
{
    std::memset(static_cast<void*>(&ptl), 0, sizeof(ptl));
    ptl.profileIdc = PROFILE_MAIN;
}

void VbvPlanDouble::updateVbvPlan(RateControl* rc)
{
    calls++;
    for (RateControlEntry* e : entries)
    {
        if (!e->isActive || e->poc == rc->curSlice->poc)
            continue;
        const int64_t bits = (int64_t)std::max(e->frameSizePlanned, e->frameSizeAtMid);
        // An overdrawn buffer stops at zero before the refill and carries no debt: fill 1000, bits
        // 3000 and rate 40000 end at 40000, not 38000.
        rc->bufferFill = std::max(rc->bufferFill - bits, 0.0);
        rc->bufferFill = std::min(rc->bufferFill + e->bufferRate, rc->bufferSize);
        if (rc->param->statsRead)
            rc->predictedBits += bits;
    }
}

std::string tempPath(const std::string& leaf)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = testing::TempDir();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    // Suite names of parameterized tests contain a slash, which would otherwise name a folder.
    // Needs a running test, since current_test_info() is null outside one.
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return dir + "rc_" + std::to_string(getpid()) + "_" + name + "_" + leaf;
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened reads as an empty string, just like an empty one.
    ss << f.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

} // namespace zorv_test
