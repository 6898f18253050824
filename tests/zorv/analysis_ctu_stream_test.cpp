// I, P and B pictures (the B between its two references) whose every CTU is
// decided through the CTU entry at each RD level and with the decision
// options: the decoders reproduce the decisions' reconstruction byte for
// byte (hash SEI), the chosen coding's distortion is that of the
// reconstruction, and repeated runs give the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/zorv/analysis_driver.h"
#include "tests/zorv/intra_cost_oracle.h"
#include "tests/zorv/search_inter_coder.h"
#include "tests/zorv/search_testutil.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"

using namespace zorv;
using analysistest::DecisionOptions;
using analysistest::IntraDecider;
using harness::CodedPicture;
using streamcheck::Picture;

namespace {

struct GopPicture;

struct GopCase
{
    const char* name;
    int rd;
    int csp;
    uint32_t log2Ctu;
    int qp;
    bool amp;
    // Options of the decision set on the parameters before the search is
    // set up.
    std::function<void(zorv_param&)> options;
    uint32_t qgSize = 0;         // non-zero: delta QP with this group size, random AQ offsets
    bool cuLossless = false;
    uint32_t maxMerge = 5;
    uint32_t limitTu = 0;
    double aq = 0;               // random AQ offsets within +-aq (without delta QP)
    int workers = 0;             // pool workers the decisions may bond (none: no pool)
    double rowMeanQp = 0;        // the row's mean QP the entropy coder carries to each CTU
    bool weighted = false;       // weighted (bi-)prediction with luma weights in every list
    uint32_t log2MinCu = 3;
    int width = 128, height = 64;   // the picture (not a CTU multiple: split-mandatory CUs at the edges)
    double qgAq = 3;             // with delta QP: random AQ offsets within +-qgAq (0: none)
    bool idleWorkers = true;     // false: the pool's workers are never free to take a job
    // Every CU is a CTU (log2MinCu = log2Ctu): each candidate the decision
    // coded for it is checked against the cost oracles.
    bool oracleCosts = false;
    // The depth-0 candidates' costs are marked before each CTU: those the
    // decision did not evaluate keep kUntouched for afterCtu to see.
    bool markRoot = false;
    // Run on each picture before its CTUs are decided, and on each CTU
    // record (reset) before and after its decision: what the frame encoder
    // provides and keeps.
    std::function<void(GopPicture&)> prepare;
    std::function<void(GopPicture&, zorv::CUData&)> beforeCtu;
    std::function<void(GopPicture&, const zorv::CUData&)> afterCtu;
};

// One picture of a group while it is decided.
struct GopPicture
{
    int n;                       // decoding order: 0 I, 1 P, 2 B
    CodedPicture& pic;
    IntraDecider& dec;
};

struct GopStats
{
    int ctus = 0, cus = 0, skip = 0, intraInInter = 0, split = 0, rect = 0, amp = 0, bidir = 0;
    int workersJoined = 0;   // pool workers that took a job of some picture
    int oracleChecked = 0;   // candidates checked against the cost oracles
};

const int kWidth = 128, kHeight = 64;   // the default picture
const uint64_t kUntouched = 0x5a5a5a5a5a5a5a5aull;

void releaseCtuInfo(Frame& frame);

// Codes I (POC 0), P (POC 2, refers to 0) and B (POC 1, list 0 POC 0, list 1
// POC 2) through compressCTU; returns the stream's path and, in output
// order, the reconstructions.
std::string codeGop(const GopCase& c, GopStats& stats, std::vector<Picture>& outputOrder)
{
    std::vector<Picture> crop;
    EXPECT_TRUE(harness::readCrop("dog_352x288_41f.y4m", 96, 80, c.width, c.height, { 0, 2, 1 }, crop));
    if (crop.size() != 3)
        return std::string();
    syntaxtest::StreamConfig cfg(c.width, c.height, c.csp);
    cfg.setCodingTree(c.log2Ctu, c.log2MinCu, std::min(c.log2Ctu, 5u), 2, 2, c.amp);
    cfg.sps.maxDecPicBuffering = cfg.vps.maxDecPicBuffering = 4;
    cfg.sps.maxNumReorderPics = cfg.vps.maxNumReorderPics = 1;
    cfg.pps.deblockingFilterControlPresent = true;
    cfg.pps.deblockingFilterDisabled = true;
    cfg.pps.transquantBypassEnabled = c.cuLossless;
    cfg.pps.weightedPredFlag = cfg.pps.weightedBipredFlag = c.weighted;
    DecisionOptions opt;
    opt.rd = c.rd;
    opt.cuLossless = c.cuLossless;
    opt.limitTu = c.limitTu;
    if (c.qgSize)
    {
        cfg.pps.cuQpDeltaEnabled = true;
        uint32_t depth = 0;
        while ((1u << c.log2Ctu) >> depth > c.qgSize)
            depth++;
        cfg.pps.diffCuQpDeltaDepth = depth;
        opt.qgSize = c.qgSize;
        opt.aqAmplitude = c.qgAq;
    }
    if (c.aq > 0)
        opt.aqAmplitude = c.aq;
    harness::Sequence seq(cfg);
    std::unique_ptr<searchtest::BondedSearch> pool;
    const int pocs[3] = { 0, 2, 1 };
    // The pictures' frames do not own what the test lent them.
    struct Lent
    {
        std::vector<CodedPicture*> pictures;
        ~Lent()
        {
            for (CodedPicture* pic : pictures)
                releaseCtuInfo(pic->frame);
        }
    } lent;
    for (int n = 0; n < 3; n++)
    {
        CodedPicture& pic = seq.add([&](Slice& slice) {
            slice.sliceQp = c.qp;
            if (n == 1)
            {
                syntaxtest::setInter(slice, P_SLICE, 2, 1, 1, 0, c.maxMerge);
                slice.rps.deltaPocs[0] = -2;
                seq.setReference(slice, 0, 0, 0);
            }
            else if (n == 2)
            {
                syntaxtest::setInter(slice, B_SLICE, 1, 1, 1, 1, c.maxMerge);
                slice.rps.numPositive = 1;
                slice.rps.numPictures = 2;
                slice.rps.deltaPocs[1] = 1;
                slice.rps.used[1] = true;
                slice.nalUnitType = NAL_UNIT_CODED_SLICE_TRAIL_N;
                seq.setReference(slice, 0, 0, 0);
                seq.setReference(slice, 1, 0, 1);
            }
            // Luma a little darker from list 0, brighter from list 1;
            // chroma the inferred identity.
            if (n && c.weighted)
                for (int l = 0; l < (n == 2 ? 2 : 1); l++)
                {
                    slice.weights[l][0][0].set(6, l ? 68 : 58, l ? -5 : 7, true);
                    for (int plane = 1; plane < 3; plane++)
                        slice.weights[l][0][plane].set(6, 64, 0, false);
                }
        });
        lent.pictures.push_back(&pic);
        EXPECT_TRUE(pic.created);
        if (!pic.created)
            return std::string();
        const Picture src = harness::inChromaFormat(crop[(size_t)n], c.csp);
        pic.param.me = ZORV_HEX_SEARCH;
        pic.param.subme = 2;
        pic.param.merange = 16;
        pic.param.rect = 1;
        pic.param.amp = c.amp;
        IntraDecider dec(pic, src, opt);
        EXPECT_TRUE(dec.ready);
        if (!dec.ready)
            return std::string();
        if (c.options)
            c.options(pic.param);
        // The frame encoder's pool: every worker owned by the frame, each
        // with its own analysis.
        struct PoolUse
        {
            Analysis& master;
            FrameData& fd;
            ThreadLocalData* own;
            ~PoolUse()
            {
                master.tld = own;
                fd.jobProvider = nullptr;
            }
        } poolUse{ dec.analysis(), pic.lab.fd, dec.analysis().tld };
        if (c.workers)
        {
            if (!pool)
                pool.reset(new searchtest::BondedSearch(c.workers, pic.param, pic.lab.cfg.scalingList.get()));
            pool->provider.ownedWorkers = c.idleWorkers ? (1u << c.workers) - 1 : 0;
            pic.lab.fd.jobProvider = &pool->provider;
            dec.analysis().tld = pool->tld.get();
            for (int w = 0; w < c.workers; w++)
                pool->worker(w).tld = pool->tld.get();
        }
        // The motion references of the slice's lists (and the cost oracle).
        std::unique_ptr<searchtest::InterCoder> oracle;
        if (n)
        {
            oracle.reset(new searchtest::InterCoder(pic, src));
            EXPECT_TRUE(oracle->ready);
            if (!oracle->ready)
                return std::string();
        }
        syntaxtest::CtuPicture& lab = pic.lab;
        Analysis& an = dec.analysis();
        GopPicture gp{ n, pic, dec };
        if (c.prepare)
            c.prepare(gp);
        const uint32_t ctuSize = 1u << c.log2Ctu;
        for (uint32_t a = 0; a < lab.numCtus; a++)
        {
            CUData& ctu = lab.ctus[a];
            analysistest::resetRecord(ctu);
            ctu.dynamicRdFlag = false;
            if (c.beforeCtu)
                c.beforeCtu(gp, ctu);
            Entropy rowStart;
            rowStart.resetEntropy(lab.slice);
            rowStart.ctuMeanQp = c.rowMeanQp;
            // Candidates the decision does not evaluate keep these costs.
            if (c.oracleCosts || c.markRoot)
                for (Mode& m : an.depthWork[0].pred)
                    m.rdCost = m.sa8dCost = kUntouched;
            const Mode& best = dec.compress(a, &rowStart, false);
            if (c.oracleCosts && n)
            {
                const CUGeom& root = lab.geoms[a][0];
                EXPECT_TRUE(root.flags & GEOM_LEAF) << "rows with oracle costs have one CU per CTU";
                for (int k = 0; k < MAX_PRED_TYPES; k++)
                {
                    Mode& m = an.depthWork[0].pred[k];
                    // Unavailable candidates are never compared; rd 3-4
                    // code only those that may win, the chosen one always.
                    if (m.rdCost == kUntouched || m.rdCost == UINT64_MAX || k == CAND_SPLIT ||
                        (c.rd <= 4 && &m != &best))
                        continue;
                    SCOPED_TRACE(testing::Message() << "picture " << n << " CTU " << a << " candidate " << k);
                    stats.oracleChecked++;
                    oracle->search.rdModel = an.rdModel;
                    oracle->search.depthScratch[0].curContexts.copyFrom(an.depthScratch[0].curContexts);
                    if (m.cu.isIntra(0))
                        intratest::expectIntraCosts(an, m, root, -1, c.rd);
                    else if (m.cu.isSkipped(0))
                        searchtest::expectSkipCosts(an, m, root);
                    else
                        oracle->expectInterCosts(m, root);
                }
            }
            if (c.afterCtu)
                c.afterCtu(gp, ctu);
            stats.ctus++;
            if (c.rd >= 2 && !pic.param.psyRd && !c.qgSize)
            {
                // The coding's distortion is that of what it left in the picture.
                const uint32_t w = std::min(ctuSize, (uint32_t)c.width - ctu.pelX);
                const uint32_t h = std::min(ctuSize, (uint32_t)c.height - ctu.pelY);
                EXPECT_EQ(best.distortion, analysistest::ctuSse(pic.recon, pic.source, ctu, w, h, an.rdModel))
                    << c.name << " picture " << n << " CTU " << a;
            }
            for (uint32_t abs = 0; abs < lab.partsPerCtu;)
            {
                if (ctu.predMode[abs] == MODE_NONE)
                {
                    abs++;
                    continue;
                }
                const uint32_t part = ctu.partMode[abs];
                stats.cus++;
                stats.split += ctu.log2Size[abs] < c.log2Ctu;
                if (n)
                {
                    stats.skip += ctu.isSkipped(abs);
                    stats.intraInInter += ctu.isIntra(abs);
                    stats.rect += part == PART_2NxN || part == PART_Nx2N;
                    stats.amp += part >= PART_2NxnU;
                    stats.bidir += ctu.isInter(abs) && ctu.interDir[abs] == 3;
                }
                else
                {
                    EXPECT_EQ(ctu.predMode[abs], MODE_INTRA);
                }
                abs += 1u << (2 * (ctu.log2Size[abs] - 2));
            }
        }
        if (pool)
            stats.workersJoined += pool->searchedFor(&pic.lab.slice);
        seq.write();
    }
    for (int poc = 0; poc < 3; poc++)
        for (int n = 0; n < 3; n++)
            if (pocs[n] == poc)
                outputOrder.push_back(seq.decoded[(size_t)n]);
    return seq.save(std::string("analysis_ctu_") + c.name + ".hevc");
}

} // namespace

GopCase row(const char* name, int rd, int csp, uint32_t log2Ctu, int qp, bool amp = true,
            std::function<void(zorv_param&)> options = nullptr)
{
    GopCase c;
    c.name = name;
    c.rd = rd;
    c.csp = csp;
    c.log2Ctu = log2Ctu;
    c.qp = qp;
    c.amp = amp;
    c.options = options;
    return c;
}

void runCases(const std::vector<GopCase>& cases, GopStats& total)
{
    for (const GopCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Picture> expected;
        const std::string path = codeGop(c, total, expected);
        if (::testing::Test::HasFailure())
            return;
        EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name;
    }
}

// Every RD level over an I-P-B group, with the options that steer the
// inter decisions.
TEST(AnalysisCtuStream, EveryRdLevelDecodesToTheReconstruction)
{
    std::vector<GopCase> cases = {
        row("rd0", 0, Chroma420, 5, 30),
        row("rd1_limits", 1, Chroma420, 5, 32, true,
            [](zorv_param& p) {
                p.limitRefs = 3;
                p.limitModes = 1;
            }),
        row("rd2_rskip", 2, Chroma420, 6, 30, true,
            [](zorv_param& p) {
                p.rskip = 1;
                p.earlySkip = 1;
            }),
        row("rd3", 3, Chroma420, 5, 30),
        row("rd3_bintra_422", 3, Chroma422, 5, 28, false, [](zorv_param& p) { p.bIntra = 1; }),
        row("rd4_limits_400", 4, Chroma400, 5, 30, true,
            [](zorv_param& p) {
                p.limitRefs = 3;
                p.limitModes = 1;
                p.rskip = 1;
            }),
        row("rd5", 5, Chroma420, 5, 30),
        row("rd5_skips_444", 5, Chroma444, 4, 30, true,
            [](zorv_param& p) {
                p.earlySkip = 1;
                p.rskip = 1;
                p.bIntra = 1;
            }),
        row("rd6_limits", 6, Chroma420, 6, 34, true,
            [](zorv_param& p) {
                p.limitRefs = 3;
                p.limitModes = 1;
            }),
        row("rd2_limitrefs1", 2, Chroma420, 5, 30, true, [](zorv_param& p) { p.limitRefs = 1; }),
        row("rd3_limitrefs2", 3, Chroma420, 5, 30, true, [](zorv_param& p) { p.limitRefs = 2; }),
        row("rd5_limitrefs1", 5, Chroma420, 5, 30, true, [](zorv_param& p) { p.limitRefs = 1; }),
        row("rd6_limitrefs2", 6, Chroma420, 5, 30, true, [](zorv_param& p) { p.limitRefs = 2; }),
    };
    GopStats total;
    runCases(cases, total);
    EXPECT_GT(total.split, 0);
    EXPECT_GT(total.skip, 0);
    EXPECT_GT(total.intraInInter, 0);
    EXPECT_GT(total.rect, 0);
    EXPECT_GT(total.amp, 0);
    EXPECT_GT(total.bidir, 0);
}

// Lossless CUs, delta QP with AQ offsets, dynamic RD on every CTU, the TU
// limits and the shortest merge list.
TEST(AnalysisCtuStream, CodingToolsDecodeToTheReconstruction)
{
    std::vector<GopCase> cases;
    for (int rd : { 2, 6 })
    {
        GopCase c = row(rd == 2 ? "rd2_lossless" : "rd6_lossless", rd, Chroma420, 5, 4);
        c.cuLossless = true;
        cases.push_back(c);
    }
    for (int rd : { 3, 5 })
    {
        GopCase c = row(rd == 3 ? "rd3_dqp" : "rd5_dqp", rd, Chroma420, 6, 30);
        c.qgSize = 16;
        cases.push_back(c);
    }
    auto flagged = [](GopPicture&, CUData& ctu) { ctu.dynamicRdFlag = true; };
    for (int rd : { 3, 5 })
    {
        // Offsets around the threshold send some CUs to the other range.
        GopCase c = row(rd == 3 ? "rd3_dynamic" : "rd5_dynamic", rd, Chroma420, 5, 30, true,
                        [](zorv_param& p) { p.dynamicRd = 3.0; });
        c.aq = 1.5;
        c.beforeCtu = flagged;
        cases.push_back(c);
    }
    static const char* const tuNames[2][5] = { { "", "rd3_limittu1", "rd3_limittu2", "rd3_limittu3", "rd3_limittu4" },
                                               { "", "rd5_limittu1", "rd5_limittu2", "rd5_limittu3", "rd5_limittu4" } };
    for (int r = 0; r < 2; r++)
        for (uint32_t t = 1; t <= 4; t++)
        {
            GopCase c = row(tuNames[r][t], r ? 5 : 3, Chroma420, 5, 30);
            c.limitTu = t;
            cases.push_back(c);
        }
    for (int rd : { 3, 5 })
    {
        GopCase c = row(rd == 3 ? "rd3_merge1" : "rd5_merge1", rd, Chroma420, 5, 30);
        c.maxMerge = 1;
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    EXPECT_GT(total.skip, 0);
}

// Intra refresh: the CTUs of the band are coded intra in the P picture only.
TEST(AnalysisCtuStream, IntraRefreshBandIsIntraInPOnly)
{
    std::vector<GopCase> cases;
    int bandInterCus = 0;
    for (int rd : { 0, 3, 5 })
    {
        GopCase c = row(rd == 0 ? "rd0_refresh" : rd == 3 ? "rd3_refresh" : "rd5_refresh", rd, Chroma420, 5, 30,
                        true, [](zorv_param& p) { p.intraRefresh = 1; });
        c.prepare = [](GopPicture& g) {
            g.pic.lab.fd.refreshStartCol = 1;
            g.pic.lab.fd.refreshEndCol = 3;
        };
        c.afterCtu = [&bandInterCus](GopPicture& g, const CUData& ctu) {
            const uint32_t col = ctu.pelX >> g.pic.lab.log2Ctu;
            if (!g.n || col < 1 || col >= 3)
                return;
            for (uint32_t abs = 0; abs < ctu.numPartitions; abs++)
                if (g.n == 1)
                {
                    EXPECT_EQ(ctu.predMode[abs], MODE_INTRA) << "CTU " << ctu.ctuAddr;
                }
                else
                    bandInterCus += ctu.isInter(abs);
        };
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    EXPECT_GT(bandInterCus, 0) << "the B picture's band takes the inter route";
}

namespace {

// The caller's CTU information of one picture as the frame holds it.
struct CtuInfoStore
{
    std::vector<zorv_ctu_info_t> infos;
    std::vector<std::vector<int32_t>> values;
    std::vector<int32_t> changePoc;
    std::vector<std::vector<uint8_t>> depth, content;
    std::vector<std::vector<int32_t>> prevChange;
    std::vector<uint8_t*> depthRows, contentRows;
    std::vector<int32_t*> prevChangeRows;
    zorv_ctu_info_t* cell = nullptr;
    std::vector<std::vector<uint8_t>> expected;   // per CTU: the depth of every partition, empty when invalid
};

// Lists that do not describe a 32x32 CTU of depths 0..2: short of it, more
// entries after it is full (twice), a depth beyond the largest, a CU off its
// z-order position, a negative depth.
const std::vector<int32_t> invalidLists[6] = {
    { 1, 1, 1 }, { 1, 1, 1, 1, 1 }, { 0, 1 }, { 1, 3, 3, 3, 3 }, { 2, 1, 1, 1, 2, 2, 2 }, { -1 },
};

// Lists of 32x32 CTUs (depths 0..2) in turn: whole, four 16x16, a mix, all
// 8x8; CTU 3 has the invalid list of the given kind.
void fillCtuInfo(CtuInfoStore& s, Frame& frame, uint32_t numCtus, uint32_t parts, int invalidKind)
{
    static const std::vector<int32_t> lists[4][2] = {
        { { 0 }, { 1 } },
        { { 1, 1, 1, 1 }, { 0, 1, 2, 1 } },
        { { 1, 2, 2, 2, 2, 1, 1 }, { 1, 0, 1, 0, 1, 2, 0 } },
        { std::vector<int32_t>(16, 2), std::vector<int32_t>(16, 1) },
    };
    s.infos.assign(numCtus, zorv_ctu_info_t());
    s.values.resize(numCtus);
    s.changePoc.assign(numCtus * 64, 0);
    s.depth.assign(numCtus, std::vector<uint8_t>(parts));
    s.content.assign(numCtus, std::vector<uint8_t>(parts));
    s.prevChange.assign(numCtus, std::vector<int32_t>(parts));
    s.expected.assign(numCtus, std::vector<uint8_t>());
    for (uint32_t a = 0; a < numCtus; a++)
    {
        zorv_ctu_info_t& info = s.infos[a];
        info.ctuAddress = (int32_t)a;
        const bool invalid = a == 3;
        const std::vector<int32_t>& d = invalid ? invalidLists[invalidKind] : lists[a % 4][0];
        const size_t used = d.size();
        s.values[a] = invalid ? lists[1][1] : lists[a % 4][1];
        s.values[a].resize(64, 0);
        for (size_t i = 0; i < used; i++)
            info.ctuPartitions[i] = d[i];
        info.ctuInfo = s.values[a].data();
        for (uint32_t i = 0; i < 64; i++)
            s.changePoc[a * 64 + i] = (int32_t)(i % 3) - 1;
        if (!invalid)
            for (size_t i = 0; i < used; i++)
                s.expected[a].insert(s.expected[a].end(), parts >> (2 * d[i]), (uint8_t)d[i]);
        s.depthRows.push_back(s.depth[a].data());
        s.contentRows.push_back(s.content[a].data());
        s.prevChangeRows.push_back(s.prevChange[a].data());
    }
    s.cell = s.infos.data();
    frame.ctuInfo = &s.cell;
    frame.ctuInfoChangePoc = s.changePoc.data();
    frame.ctuInfoDepth = s.depthRows.data();
    frame.ctuInfoContent = s.contentRows.data();
    frame.ctuInfoPrevChange = s.prevChangeRows.data();
}

void releaseCtuInfo(Frame& frame)
{
    frame.analysisData.interData = frame.analysisData.intraData = nullptr;
    frame.analysis2Pass.passData = nullptr;
    frame.ctuInfo = nullptr;
    frame.ctuInfoChangePoc = nullptr;
    frame.ctuInfoDepth = nullptr;
    frame.ctuInfoContent = nullptr;
    frame.ctuInfoPrevChange = nullptr;
}

} // namespace

// CTU information with each flag: every CU of a valid list is coded at the
// list's depth, a list short of its CTU leaves that CTU decided freely, and
// I pictures ignore the lists.
TEST(AnalysisCtuStream, CtuInformationDecidesTheDepths)
{
    struct InfoRow
    {
        const char* name;
        int rd;
        int32_t flags;
        uint32_t qgSize;
        int invalidKind;
    };
    const InfoRow rows[] = {
        { "rd0_info1", 0, 1, 0, 0 }, { "rd3_info1", 3, 1, 0, 1 }, { "rd3_info2_dqp", 3, 2, 16, 2 },
        { "rd3_info4", 3, 4, 0, 3 }, { "rd5_info4", 5, 4, 0, 4 },  { "rd6_info6_dqp", 6, 6, 16, 5 },
    };
    int checked = 0;
    for (const InfoRow& r : rows)
    {
        auto stores = std::make_shared<std::vector<CtuInfoStore>>(3);
        GopCase c = row(r.name, r.rd, Chroma420, 5, 30, true, [r](zorv_param& p) {
            p.ctuInfo = r.flags;
            p.logLevel = ZORV_LOG_WARNING;
        });
        c.qgSize = r.qgSize;
        c.prepare = [stores, r](GopPicture& g) {
            fillCtuInfo((*stores)[(size_t)g.n], g.pic.frame, g.pic.lab.numCtus, g.pic.lab.partsPerCtu, r.invalidKind);
        };
        c.afterCtu = [stores, &checked](GopPicture& g, const CUData& ctu) {
            const std::vector<uint8_t>& want = (*stores)[(size_t)g.n].expected[ctu.ctuAddr];
            if (!g.n || want.empty())
                return;
            checked++;
            for (uint32_t i = 0; i < ctu.numPartitions; i++)
                ASSERT_EQ(ctu.depth[i], want[i]) << "CTU " << ctu.ctuAddr << " partition " << i;
        };
        SCOPED_TRACE(r.name);
        std::vector<Picture> expected;
        GopStats stats;
        ::testing::internal::CaptureStderr();
        const std::string path = codeGop(c, stats, expected);
        const std::string log = ::testing::internal::GetCapturedStderr();
        if (::testing::Test::HasFailure())
            return;
        // The invalid list of CTU 3, in each picture.
        const std::string warning = "ctu-info of CTU 3 is invalid, ignored\n";
        size_t found = 0;
        for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
            found++;
        EXPECT_EQ(found, 3u) << log;
        EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << r.name;
    }
    EXPECT_EQ(checked, 6 * 2 * 7);
}

namespace {

// The analysis of one picture as the frame encoder saves it after each CTU
// and hands it back when loading.
struct ReuseStore
{
    std::vector<int32_t> ref;
    std::vector<uint8_t> depth, modes, partSize, mergeFlag, chromaDir;
    AnalysisInterRecord inter = {};
    AnalysisIntraRecord intra = {};

    void create(uint32_t numCtus, uint32_t parts)
    {
        ref.assign((size_t)numCtus * Analysis::REFS_PER_CTU * 2, -1);
        for (std::vector<uint8_t>* v : { &depth, &modes, &partSize, &mergeFlag, &chromaDir })
            v->assign((size_t)numCtus * parts, 0);
        link();
    }

    // Points the records at this store's arrays (after creation or a copy).
    void link()
    {
        inter = AnalysisInterRecord{ ref.data(), depth.data(), modes.data(), partSize.data(), mergeFlag.data(),
                                     nullptr, {}, {}, {} };
        intra = AnalysisIntraRecord{ depth.data(), modes.data(), partSize.data(), chromaDir.data() };
        if (interDir.empty())
            return;
        inter.interDir = interDir.data();
        for (int l = 0; l < 2; l++)
        {
            inter.mvpIdx[l] = mvpIdx[l].data();
            inter.refIdx[l] = refIdx[l].data();
            inter.mv[l] = mv[l].data();
        }
        intraInfo = AnalysisIntraRecord{ depth.data(), lumaDir.data(), partSize.data(), chromaDir.data() };
    }

    // The complete analysis (level 10): per CU the motion of each PU at the
    // CU's first partition plus the PU's index, and the intra modes of P
    // and B pictures in their own record.
    std::vector<uint8_t> interDir, lumaDir, mvpIdx[2];
    std::vector<int8_t> refIdx[2];
    std::vector<MV> mv[2];
    AnalysisIntraRecord intraInfo = {};

    void createComplete(uint32_t numCtus, uint32_t parts)
    {
        const size_t n = (size_t)numCtus * parts;
        interDir.assign(n, 0);
        lumaDir.assign(n, 0);
        for (int l = 0; l < 2; l++)
        {
            mvpIdx[l].assign(n, 0);
            refIdx[l].assign(n, -1);
            mv[l].assign(n, MV(0, 0));
        }
        create(numCtus, parts);
    }

    // CTU a of the record as one 2Nx2N CU of the given mode.
    void wholeCtu(uint32_t a, uint32_t parts, uint8_t mode)
    {
        const size_t at = (size_t)a * parts;
        memset(&depth[at], 0, parts);
        memset(&modes[at], mode, parts);
        memset(&partSize[at], PART_2Nx2N, parts);
        mergeFlag[at] = mode == MODE_SKIP;
        mvpIdx[0][at] = 0;
    }

    void saveComplete(const CUData& ctu)
    {
        // First partition of each PU in sixteenths of its CU, by shape.
        static const uint32_t puStart[8][4] = { { 0 }, { 0, 8 }, { 0, 4 }, { 0, 4, 8, 12 },
                                                { 0, 2 }, { 0, 10 }, { 0, 1 }, { 0, 5 } };
        static const uint32_t puCount[8] = { 1, 2, 2, 4, 2, 2, 2, 2 };
        save(ctu, false);
        const size_t at = (size_t)ctu.ctuAddr * ctu.numPartitions;
        memcpy(&lumaDir[at], ctu.lumaIntraMode, ctu.numPartitions);
        for (uint32_t pos = 0; pos < ctu.numPartitions;)
        {
            if (ctu.predMode[pos] == MODE_NONE)
            {
                pos++;
                continue;
            }
            const uint32_t n = 1u << (2 * (ctu.log2Size[pos] - 2));
            const uint32_t shape = ctu.partMode[pos];
            for (uint32_t j = 0; !ctu.isIntra(pos) && j < puCount[shape]; j++)
            {
                const uint32_t pu = pos + puStart[shape][j] * n / 16;
                mergeFlag[at + pos + j] = ctu.mergeFlag[pu];
                interDir[at + pos + j] = ctu.interDir[pu];
                for (int l = 0; l < 2; l++)
                {
                    mvpIdx[l][at + pos + j] = ctu.mvpIndex[l][pu];
                    refIdx[l][at + pos + j] = ctu.refIndex[l][pu];
                    mv[l][at + pos + j] = ctu.mv[l][pu];
                }
            }
            pos += n;
        }
    }

    void save(const CUData& ctu, bool intraPicture)
    {
        const size_t at = (size_t)ctu.ctuAddr * ctu.numPartitions, n = ctu.numPartitions;
        memcpy(&depth[at], ctu.depth, n);
        memcpy(&modes[at], intraPicture ? ctu.lumaIntraMode : ctu.predMode, n);
        memcpy(&partSize[at], ctu.partMode, n);
        memcpy(&mergeFlag[at], ctu.mergeFlag, n);
        if (ctu.chromaFormat)
            memcpy(&chromaDir[at], ctu.chromaIntraMode, n);
    }
};

// The previous pass of a picture (multi-pass analysis).
struct PassStore
{
    std::vector<uint8_t> depth, modes;
    std::vector<MV> mvs[2];
    std::vector<int32_t> mvpIdx[2], refIdx[2];
    AnalysisPassData pass = {};

    void create(uint32_t numCtus, uint32_t parts)
    {
        const size_t n = (size_t)numCtus * parts;
        depth.assign(n, 0);
        modes.assign(n, 0);
        pass.depth = depth.data();
        pass.modes = modes.data();
        for (int l = 0; l < 2; l++)
        {
            mvs[l].assign(n, MV(0, 0));
            mvpIdx[l].assign(n, 0);
            refIdx[l].assign(n, -1);
            pass.mvs[l] = mvs[l].data();
            pass.mvpIdx[l] = mvpIdx[l].data();
            pass.refIdx[l] = refIdx[l].data();
        }
    }

    void save(const CUData& ctu)
    {
        const size_t at = (size_t)ctu.ctuAddr * ctu.numPartitions;
        for (uint32_t i = 0; i < ctu.numPartitions; i++)
        {
            depth[at + i] = ctu.depth[i];
            modes[at + i] = ctu.predMode[i];
            for (int l = 0; l < 2; l++)
            {
                mvs[l][at + i] = ctu.mv[l][i];
                mvpIdx[l][at + i] = ctu.mvpIndex[l][i];
                refIdx[l][at + i] = ctu.refIndex[l][i];
            }
        }
    }
};

size_t countOf(const std::string& log, const std::string& what)
{
    size_t found = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        found++;
    return found;
}

} // namespace

// Analysis saved by one group and loaded by the next, at levels below and
// above the one that adds partition sizes; the loaded CTU 5 of each picture
// carries a depth beyond the largest and is decided without it.
TEST(AnalysisCtuStream, SavedAnalysisLoadsAtEveryLevel)
{
    struct ReuseRow
    {
        const char* name;
        int rd;
        int level;
    };
    const ReuseRow rows[] = { { "rd3_level2", 3, 2 }, { "rd3_level6", 3, 6 }, { "rd5_level4", 5, 4 },
                              { "rd6_level9", 6, 9 }, { "rd0_level5", 0, 5 } };
    for (const ReuseRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        auto stores = std::make_shared<std::vector<ReuseStore>>(3);
        for (int mode = 1; mode <= 2; mode++)
        {
            GopCase c = row(r.name, r.rd, Chroma420, 5, 30, true, [r, mode](zorv_param& p) {
                p.analysisReuseMode = mode;
                p.analysisReuseLevel = r.level;
                p.logLevel = ZORV_LOG_WARNING;
                p.rskip = 1;
                p.earlySkip = 1;
            });
            c.prepare = [stores, mode](GopPicture& g) {
                ReuseStore& s = (*stores)[(size_t)g.n];
                if (mode == 1)
                    s.create(g.pic.lab.numCtus, g.pic.lab.partsPerCtu);
                else
                    memset(&s.depth[5 * g.pic.lab.partsPerCtu], 7, g.pic.lab.partsPerCtu);
                g.pic.frame.analysisData.interData = g.n ? &s.inter : nullptr;
                g.pic.frame.analysisData.intraData = g.n ? nullptr : &s.intra;
            };
            if (mode == 1)
                c.afterCtu = [stores](GopPicture& g, const CUData& ctu) {
                    (*stores)[(size_t)g.n].save(ctu, g.n == 0);
                };
            std::vector<Picture> expected;
            GopStats stats;
            ::testing::internal::CaptureStderr();
            const std::string path = codeGop(c, stats, expected);
            const std::string log = ::testing::internal::GetCapturedStderr();
            if (::testing::Test::HasFailure())
                return;
            EXPECT_EQ(countOf(log, "analysis data of CTU 5 is out of range, ignored\n"), mode == 2 ? 3u : 0u) << log;
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << r.name << " mode " << mode;
        }
    }
}

// The previous pass's depths, modes and motion steer the second pass.
TEST(AnalysisCtuStream, PreviousPassAnalysisSteersTheSecondPass)
{
    for (int rd : { 2, 4, 5 })
    {
        auto stores = std::make_shared<std::vector<PassStore>>(3);
        for (int pass = 1; pass <= 2; pass++)
        {
            GopCase c = row(rd == 2 ? "rd2_pass" : rd == 4 ? "rd4_pass" : "rd5_pass", rd, Chroma420, 5, 30, true,
                            [pass](zorv_param& p) {
                                p.multiPassOptAnalysis = pass == 2;
                                p.statsRead = pass == 2;
                                p.rskip = 1;
                            });
            c.prepare = [stores, pass](GopPicture& g) {
                PassStore& s = (*stores)[(size_t)g.n];
                if (pass == 1)
                    s.create(g.pic.lab.numCtus, g.pic.lab.partsPerCtu);
                else
                    g.pic.frame.analysis2Pass.passData = &s.pass;
            };
            if (pass == 1)
                c.afterCtu = [stores](GopPicture& g, const CUData& ctu) { (*stores)[(size_t)g.n].save(ctu); };
            SCOPED_TRACE(c.name);
            std::vector<Picture> expected;
            GopStats stats;
            const std::string path = codeGop(c, stats, expected);
            if (::testing::Test::HasFailure())
                return;
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name << " pass " << pass;
        }
    }
}

namespace {

std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace

// Parallel mode decision (with and without parallel motion search): the
// same stream with no pool, one, four and eight workers, and again on a
// repeated run; each decodes to the reconstruction.
TEST(AnalysisCtuStream, ParallelDecisionIsIndependentOfWorkers)
{
    struct PmodeRow
    {
        const char* name;
        int rd;
        bool pme;
        std::function<void(zorv_param&)> extra;
    };
    const PmodeRow rows[] = {
        { "rd2_pmode", 2, false, nullptr },
        { "rd3_pmode_pme", 3, true, [](zorv_param& p) { p.limitRefs = 3; } },
        { "rd4_pmode_limittu4", 4, false, nullptr },
        { "rd5_pmode_pme", 5, true, [](zorv_param& p) { p.bIntra = 1; } },
        { "rd6_pmode", 6, false, [](zorv_param& p) { p.limitRefs = 1; } },
    };
    int joined = 0;
    for (const PmodeRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<char> first;
        for (int workers : { 0, 1, 4, 8, 0 })
        {
            GopCase c = row(r.name, r.rd, Chroma420, 5, 30, true, [r](zorv_param& p) {
                p.pmode = 1;
                p.pme = r.pme;
                if (r.extra)
                    r.extra(p);
            });
            c.workers = workers;
            c.limitTu = r.rd == 4 ? 4 : 0;
            std::vector<Picture> expected;
            GopStats stats;
            const std::string path = codeGop(c, stats, expected);
            if (::testing::Test::HasFailure())
                return;
            const std::vector<char> bytes = fileBytes(path);
            ASSERT_FALSE(bytes.empty());
            if (first.empty())
            {
                first = bytes;
                EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << r.name;
            }
            else
                EXPECT_TRUE(bytes == first) << r.name << " with " << workers << " workers";
            joined += stats.workersJoined;
        }
    }
    EXPECT_GT(joined, 0) << "no worker ever took a job";
}

// Routing: pmode has no effect at rd 0 and 1 (the sequential decisions run,
// the same stream results), while at rd 2 it decides by its own rules.
TEST(AnalysisCtuStream, ParallelDecisionOnlyFromRdTwo)
{
    for (int rd : { 0, 1, 2 })
    {
        std::vector<char> streams[2];
        for (int pmode = 0; pmode < 2; pmode++)
        {
            GopCase c = row(rd == 0 ? "route_rd0" : rd == 1 ? "route_rd1" : "route_rd2", rd, Chroma420, 5, 30, true,
                            [pmode](zorv_param& p) { p.pmode = pmode; });
            std::vector<Picture> expected;
            GopStats stats;
            const std::string path = codeGop(c, stats, expected);
            if (::testing::Test::HasFailure())
                return;
            streams[pmode] = fileBytes(path);
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name << " pmode " << pmode;
        }
        EXPECT_EQ(streams[0] == streams[1], rd < 2) << "rd " << rd;
    }
}

// A loaded I picture whose first 64x64 CTU is one intra CU, searched again
// (refine-intra 3, and 2 with an angular mode): its mode is chosen at half
// size and the CU coded whole; the stream decodes to the reconstruction.
TEST(AnalysisCtuStream, LoadedWholeIntraCtuSearchedAgain)
{
    for (int refine : { 2, 3 })
    {
        SCOPED_TRACE(refine);
        auto stores = std::make_shared<std::vector<ReuseStore>>(3);
        for (int mode = 1; mode <= 2; mode++)
        {
            GopCase c = row(refine == 2 ? "intra64_refine2" : "intra64_refine3", 3, Chroma420, 6, 30, true,
                            [mode, refine](zorv_param& p) {
                                p.analysisReuseMode = mode;
                                p.analysisReuseLevel = 5;
                                p.refineIntra = mode == 2 ? refine : 0;
                            });
            c.prepare = [stores, mode](GopPicture& g) {
                ReuseStore& s = (*stores)[(size_t)g.n];
                const uint32_t n = g.pic.lab.partsPerCtu;
                if (mode == 1)
                    s.create(g.pic.lab.numCtus, n);
                else if (!g.n)
                {
                    memset(&s.depth[0], 0, n);
                    memset(&s.partSize[0], PART_2Nx2N, n);
                    memset(&s.modes[0], 10, n);
                    memset(&s.chromaDir[0], 36, n);
                }
                g.pic.frame.analysisData.interData = g.n ? &s.inter : nullptr;
                g.pic.frame.analysisData.intraData = g.n ? nullptr : &s.intra;
            };
            c.afterCtu = [stores, mode](GopPicture& g, const CUData& ctu) {
                if (mode == 1)
                    (*stores)[(size_t)g.n].save(ctu, g.n == 0);
                else if (!g.n && !ctu.ctuAddr)
                {
                    EXPECT_EQ(ctu.depth[0], 0u);
                    EXPECT_EQ(ctu.log2Size[0], 6u);
                    EXPECT_EQ(ctu.predMode[0], MODE_INTRA);
                }
            };
            std::vector<Picture> expected;
            GopStats stats;
            const std::string path = codeGop(c, stats, expected);
            if (::testing::Test::HasFailure())
                return;
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name << " mode " << mode;
        }
    }
}

// QP refinement of every quantisation-group CU after the decision, with
// and without re-deciding loaded skips; the streams decode to the
// reconstruction.
TEST(AnalysisCtuStream, RefinedQpsDecodeToTheReconstruction)
{
    struct RefineRow
    {
        const char* name;
        int rd;
        uint32_t qgSize;
        int refineInter;
    };
    const RefineRow rows[] = { { "rd5_refine16", 5, 16, 0 }, { "rd6_refine32", 6, 32, 0 },
                               { "rd5_refine16_inter1", 5, 16, 1 }, { "rd3_refine32", 3, 32, 0 } };
    std::vector<GopCase> cases;
    for (const RefineRow& r : rows)
    {
        GopCase c = row(r.name, r.rd, Chroma420, 5, 30, true, [r](zorv_param& p) {
            p.rdRefine = 1;
            p.refineInter = r.refineInter;
        });
        c.qgSize = r.qgSize;
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    if (::testing::Test::HasFailure())
        return;
    // The refinement changes the coding (some QP other than the decided one
    // is cheaper somewhere).
    std::vector<char> streams[2];
    for (int refine = 0; refine < 2; refine++)
    {
        GopCase c = cases[0];
        c.options = [refine](zorv_param& p) { p.rdRefine = refine; };
        std::vector<Picture> expected;
        streams[refine] = fileBytes(codeGop(c, total, expected));
    }
    EXPECT_FALSE(streams[0] == streams[1]);
}

// opt-cu-delta-qp: a quantisation group tries only higher QPs, one step at
// a time up to the row's mean QP, and only when its own QP is more than 3
// below it; otherwise its QP stays the decided one.
TEST(AnalysisCtuStream, OptCuDeltaQpSearchesUpToTheRowMean)
{
    struct OptRow
    {
        const char* name;
        int rd;
        double rowMeanQp;
        bool searches;
    };
    const OptRow rows[] = { { "rd5_optdqp_mean40", 5, 40.7, true },
                            { "rd6_optdqp_mean40", 6, 40.7, true },
                            { "rd5_optdqp_mean30", 5, 30.9, false } };
    GopStats total;
    for (const OptRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<std::vector<int8_t>> qps[2];
        std::vector<char> streams[2];
        for (int on = 0; on < 2; on++)
        {
            GopCase c = row(r.name, r.rd, Chroma420, 5, 30, true, [on](zorv_param& p) { p.optCuDeltaQp = on; });
            c.qgSize = 16;
            c.rowMeanQp = r.rowMeanQp;
            std::vector<std::vector<int8_t>>& out = qps[on];
            // Every CTU starts from a cleared cost cache: the refinement
            // must compare against what this CTU's decisions stored.
            c.beforeCtu = [](GopPicture& g, CUData&) {
                Analysis& an = g.dec.analysis();
                const zorv_param& p = *an.param;
                std::fill(an.cuCostCache, an.cuCostCache + Analysis::costCacheEntries(p.ctu, p.qgSize), 0);
            };
            c.afterCtu = [&out](GopPicture&, const CUData& ctu) {
                out.emplace_back(ctu.qp, ctu.qp + ctu.numPartitions);
            };
            std::vector<Picture> expected;
            const std::string path = codeGop(c, total, expected);
            ASSERT_FALSE(HasFailure());
            if (on)
            {
                EXPECT_TRUE(streamcheck::decodesTo(path, expected));
            }
            streams[on] = fileBytes(path);
        }
        ASSERT_EQ(qps[0].size(), qps[1].size());
        if (!r.searches)
        {
            EXPECT_TRUE(qps[0] == qps[1]) << "no QP other than the decided one is tried";
            continue;
        }
        EXPECT_FALSE(streams[0] == streams[1]);
        int8_t highest[2] = { 0, 0 };
        for (int on = 0; on < 2; on++)
            for (const std::vector<int8_t>& ctu : qps[on])
                for (int8_t q : ctu)
                    highest[on] = std::max(highest[on], q);
        EXPECT_LE(highest[1], 40) << "above the truncated row mean";
        EXPECT_GT(highest[1], highest[0]) << "some group chose a QP above every decided one";
    }
}

// Weighted prediction in P and weighted bi-prediction in B at the RD
// ranges: the decisions predict through the slices' weights.
TEST(AnalysisCtuStream, WeightedPredictionDecodesToTheReconstruction)
{
    std::vector<GopCase> cases;
    for (int rd : { 0, 2, 3, 5 })
    {
        static const char* const names[] = { "rd0_weighted", "", "rd2_weighted", "rd3_weighted", "", "rd5_weighted" };
        GopCase c = row(names[rd], rd, Chroma420, 5, 30);
        c.weighted = true;
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    EXPECT_GT(total.skip + total.bidir, 0);
}

// Every candidate the rd 5-6 decisions code and compare, and the chosen
// one at rd 3-4, costs what the oracles count: skip, merge, searched
// shapes, bi-prediction, intra and the lossless recode.
TEST(AnalysisCtuStream, EveryCodedCandidateCostsWhatTheOracleCounts)
{
    std::vector<GopCase> cases;
    struct OracleRow
    {
        const char* name;
        int rd;
        int csp;
        uint32_t log2Ctu;
        bool lossless;
    };
    const OracleRow rows[] = { { "rd3_oracle", 3, Chroma420, 4, false },
                               { "rd4_oracle_bintra", 4, Chroma420, 5, false },
                               { "rd5_oracle", 5, Chroma420, 4, false }, { "rd6_oracle_422", 6, Chroma422, 5, false },
                               { "rd6_oracle_lossless", 6, Chroma420, 4, true } };
    for (const OracleRow& r : rows)
    {
        GopCase c = row(r.name, r.rd, r.csp, r.log2Ctu, 30, false, [](zorv_param& p) { p.bIntra = 1; });
        c.log2MinCu = r.log2Ctu;
        c.oracleCosts = true;
        c.cuLossless = r.lossless;
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    EXPECT_GT(total.oracleChecked, 0);
}

// The rules of the depth-0 candidates, seen in the candidates each CTU's
// decision evaluated: without limit-modes every allowed rectangle of a CU
// that cannot split is tried; a 64x64 CU tries intra only without a valid
// candidate; at rd 3-4 a bi-predicted candidate is coded only within 17/16
// of the best searched one's prediction cost; at rd 5-6 early-skip after a
// merge result without residual leaves only the 2Nx2N candidate.
TEST(AnalysisCtuStream, DepthZeroCandidatesFollowTheRules)
{
    struct RuleRow
    {
        const char* name;
        int rd;
        uint32_t log2Ctu, log2MinCu;
        bool earlySkip;
    };
    const RuleRow rows[] = { { "rd2_rules_leaf16", 2, 4, 4, false }, { "rd3_rules_leaf32", 3, 5, 5, false },
                             { "rd4_rules_leaf16", 4, 4, 4, false }, { "rd5_rules_leaf16", 5, 4, 4, false },
                             { "rd2_rules_64", 2, 6, 3, false },     { "rd3_rules_64", 3, 6, 3, false },
                             { "rd5_rules_earlyskip", 5, 4, 4, true }, { "rd6_rules_earlyskip", 6, 5, 5, true } };
    int rectTried = 0, bidirCoded = 0, bidirFiltered = 0, rootsAt64 = 0, earlySkipped = 0;
    std::vector<GopCase> cases;
    for (const RuleRow& r : rows)
    {
        GopCase c = row(r.name, r.rd, Chroma420, r.log2Ctu, 30, false, [r](zorv_param& p) {
            p.bIntra = 1;
            p.earlySkip = r.earlySkip;
        });
        c.log2MinCu = r.log2MinCu;
        c.markRoot = true;
        c.afterCtu = [&, r](GopPicture& g, const CUData& ctu) {
            if (!g.n)
                return;
            const Analysis::DepthWorkspace& md = g.dec.analysis().depthWork[0];
            auto evaluated = [&](int k) { return md.pred[k].sa8dCost != kUntouched || md.pred[k].rdCost != kUntouched; };
            const bool leaf = r.log2Ctu == r.log2MinCu;
            const bool whole = ctu.pelX + (1u << r.log2Ctu) <= (uint32_t)kWidth &&
                               ctu.pelY + (1u << r.log2Ctu) <= (uint32_t)kHeight;
            // rd 5-6 with early-skip: a merge result without residual
            // leaves only the 2Nx2N candidate beside it.
            const Mode& skip = md.pred[CAND_SKIP];
            const Mode& merge = md.pred[CAND_MERGE];
            if (r.earlySkip && leaf && whole && skip.rdCost != merge.rdCost)
            {
                const Mode& first = skip.rdCost < merge.rdCost ? skip : merge;
                EXPECT_TRUE(evaluated(CAND_2Nx2N)) << "CTU " << ctu.ctuAddr;
                if (!first.cu.getQtRootCbf(0))
                {
                    earlySkipped++;
                    for (int k : { CAND_2NxN, CAND_Nx2N, CAND_BIDIR, CAND_INTRA })
                        EXPECT_FALSE(evaluated(k)) << "CTU " << ctu.ctuAddr << " candidate " << k;
                }
                return;
            }
            if (leaf && whole && md.pred[CAND_2Nx2N].sa8dCost + md.pred[CAND_2Nx2N].rdCost > 0)
            {
                EXPECT_TRUE(evaluated(CAND_2NxN)) << "CTU " << ctu.ctuAddr;
                EXPECT_TRUE(evaluated(CAND_Nx2N)) << "CTU " << ctu.ctuAddr;
                rectTried++;
            }
            if (r.log2Ctu == 6 && whole)
            {
                rootsAt64++;
                const bool valid = evaluated(CAND_2Nx2N) && md.pred[CAND_2Nx2N].sa8dCost != UINT64_MAX;
                EXPECT_FALSE(valid && evaluated(CAND_INTRA)) << "CTU " << ctu.ctuAddr;
            }
            const Mode& bi = md.pred[CAND_BIDIR];
            if (leaf && whole && g.n == 2 && (r.rd == 3 || r.rd == 4) && evaluated(CAND_BIDIR) &&
                bi.sa8dCost != UINT64_MAX)
            {
                uint64_t bestInter = UINT64_MAX;
                for (int k : { CAND_2Nx2N, CAND_2NxN, CAND_Nx2N })
                    if (evaluated(k))
                        bestInter = std::min(bestInter, md.pred[k].sa8dCost);
                const bool coded = bi.rdCost != 0 && bi.rdCost != UINT64_MAX;
                EXPECT_EQ(coded, bi.sa8dCost * 16 <= bestInter * 17) << "CTU " << ctu.ctuAddr;
                bidirCoded += coded;
                bidirFiltered += !coded;
            }
        };
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    EXPECT_GT(rectTried, 0);
    EXPECT_GT(rootsAt64, 0);
    EXPECT_GT(bidirCoded, 0);
    EXPECT_GT(bidirFiltered, 0);
    EXPECT_GT(earlySkipped, 0);
}

namespace {

// The decisions of a CTU that a complete analysis carries: per partition
// depth, mode, shape and, for inter CUs, the motion of both lists.
std::vector<int32_t> decisionsOf(const CUData& ctu, bool motion)
{
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < ctu.numPartitions; i++)
    {
        out.insert(out.end(), { ctu.depth[i], ctu.isIntra(i), ctu.partMode[i] });
        if (motion && ctu.isInter(i))
            for (int l = 0; l < 2; l++)
                out.insert(out.end(), { ctu.interDir[i], ctu.refIndex[l][i], ctu.mv[l][i].x, ctu.mv[l][i].y });
    }
    return out;
}

// codeGop, with what it printed.
std::string codeGopLogged(const GopCase& c, std::vector<Picture>& expected, std::string& log)
{
    GopStats stats;
    ::testing::internal::CaptureStderr();
    const std::string path = codeGop(c, stats, expected);
    log = ::testing::internal::GetCapturedStderr();
    return path;
}

// A save at the complete level into the stores: every picture decided.
GopCase completeCase(const char* name, int rd, int csp, uint32_t log2Ctu, int mode,
                     std::shared_ptr<std::vector<ReuseStore>> stores, std::function<void(zorv_param&)> extra)
{
    GopCase c = row(name, rd, Chroma420, log2Ctu, 30, true, [mode, extra](zorv_param& p) {
        p.analysisReuseMode = mode;
        p.analysisReuseLevel = 10;
        p.logLevel = ZORV_LOG_WARNING;
        if (extra)
            extra(p);
    });
    c.csp = csp;
    c.prepare = [stores, mode](GopPicture& g) {
        ReuseStore& s = (*stores)[(size_t)g.n];
        if (mode == 1)
            s.createComplete(g.pic.lab.numCtus, g.pic.lab.partsPerCtu);
        g.pic.frame.analysisData.interData = g.n ? &s.inter : nullptr;
        g.pic.frame.analysisData.intraData = g.n ? &s.intraInfo : &s.intra;
    };
    if (mode == 1)
        c.afterCtu = [stores](GopPicture& g, const CUData& ctu) {
            if (g.n)
                (*stores)[(size_t)g.n].saveComplete(ctu);
            else
                (*stores)[0].save(ctu, true);
        };
    return c;
}

} // namespace

// A complete analysis saved by one run and loaded by the next codes every
// CTU as saved: the same stream (no decision, and no QP search even with
// rd-refine), also with scale-factor; with refine-mv the vectors are
// searched again around the loaded ones and the CU structure is kept; with
// refine-inter (and refine-intra) the CUs are decided again within the
// loaded structure, and the streams still decode.
TEST(AnalysisCtuStream, CompleteAnalysisCodesTheSavedDecisions)
{
    struct CompleteRow
    {
        const char* name;
        int rd;
        int csp;
        uint32_t log2Ctu;
        uint32_t qgSize;
        bool bIntra;
        std::function<void(zorv_param&)> load;
        int same;   // 2: the same stream and motion, 1: the same CU structure, 0: only decodable
        std::function<void(zorv_param&)> both = nullptr;   // options of the saving run too
    };
    const CompleteRow rows[] = {
        { "rd3_complete", 3, Chroma420, 5, 0, true, nullptr, 2 },
        { "rd2_complete", 2, Chroma420, 5, 0, false, nullptr, 2 },
        { "rd5_complete_refine_422", 5, Chroma422, 6, 16, false, [](zorv_param& p) { p.rdRefine = 1; }, 2 },
        { "rd6_complete_scale", 6, Chroma420, 4, 0, true, [](zorv_param& p) { p.scaleFactor = 2; }, 2 },
        { "rd5_complete_refinemv", 5, Chroma420, 5, 0, false, [](zorv_param& p) { p.refineMv = 1; }, 1 },
        { "rd3_complete_refine_both", 3, Chroma420, 5, 16, false, nullptr, 2, [](zorv_param& p) { p.rdRefine = 1; } },
        { "rd3_complete_refineinter1", 3, Chroma420, 5, 16, false,
          [](zorv_param& p) {
              p.refineInter = 1;
              p.rdRefine = 1;
          },
          0 },
        { "rd5_complete_refineinter2", 5, Chroma420, 5, 0, true,
          [](zorv_param& p) {
              p.refineInter = 2;
              p.refineIntra = 3;
          },
          0 },
    };
    for (const CompleteRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        auto stores = std::make_shared<std::vector<ReuseStore>>(3);
        std::vector<std::vector<int32_t>> decided[2];
        std::vector<char> streams[2];
        for (int mode = 1; mode <= 2; mode++)
        {
            const bool bIntra = r.bIntra;
            const std::function<void(zorv_param&)> load = r.load, both = r.both;
            GopCase c = completeCase(r.name, r.rd, r.csp, r.log2Ctu, mode, stores,
                                     [bIntra, load, both, mode](zorv_param& p) {
                                         p.bIntra = bIntra;
                                         if (mode == 2 && load)
                                             load(p);
                                         if (both)
                                             both(p);
                                     });
            c.qgSize = r.qgSize;
            std::vector<std::vector<int32_t>>& out = decided[mode - 1];
            const std::function<void(GopPicture&, const CUData&)> save = c.afterCtu;
            const bool motion = r.same == 2;
            c.afterCtu = [save, &out, motion](GopPicture& g, const CUData& ctu) {
                if (save)
                    save(g, ctu);
                if (g.n)
                    out.push_back(decisionsOf(ctu, motion));
            };
            std::vector<Picture> expected;
            std::string log;
            const std::string path = codeGopLogged(c, expected, log);
            ASSERT_FALSE(HasFailure());
            EXPECT_EQ(countOf(log, "out of range"), 0u) << log;
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << r.name << " mode " << mode;
            streams[mode - 1] = fileBytes(path);
        }
        if (r.same)
        {
            EXPECT_TRUE(decided[0] == decided[1]);
            EXPECT_EQ(streams[0] == streams[1], r.same == 2);
        }
    }
}

// A loaded complete analysis whose CTU 5 was replaced by one 2Nx2N CU: a
// CU this encoder can code is coded exactly as loaded (its vector too);
// one it cannot code (a direction or reference the slice lacks, a
// predictor or merge index beyond its list, a vector beyond the reach of
// motion compensation, an intra CU of a B picture without b-intra or with
// no real intra mode, a skip without merge) leaves that CTU decided as
// without, with a warning.
TEST(AnalysisCtuStream, CompleteAnalysisCodesOnlyWhatItCan)
{
    struct Replacement
    {
        const char* name;
        uint8_t mode;
        uint8_t merge, dir, mvp;
        int8_t ref0, ref1;
        MV mv;
        uint8_t luma;
        bool bIntra;
        int invalidP, invalidB;   // warnings expected for CTU 5 of P and of B
    };
    const Replacement rows[] = {
        { "uni", MODE_INTER, 0, 1, 0, 0, -1, MV(4, -4), 0, false, 0, 0 },
        { "bi", MODE_INTER, 0, 3, 1, 0, 0, MV(-9, 6), 0, false, 1, 0 },
        { "list1", MODE_INTER, 0, 2, 0, -1, 0, MV(8, 0), 0, false, 1, 0 },
        { "ref_beyond", MODE_INTER, 0, 1, 0, 1, -1, MV(4, -4), 0, false, 1, 1 },
        { "mvp_beyond", MODE_INTER, 0, 1, 2, 0, -1, MV(4, -4), 0, false, 1, 1 },
        { "mv_beyond", MODE_INTER, 0, 1, 0, 0, -1, MV(-32000, 0), 0, false, 1, 1 },
        { "merge_beyond", MODE_INTER, 1, 1, 5, 0, -1, MV(), 0, false, 1, 1 },
        { "skip", MODE_SKIP, 1, 1, 2, 0, -1, MV(), 0, false, 0, 0 },
        { "skip_unmerged", MODE_SKIP, 0, 1, 0, 0, -1, MV(), 0, false, 1, 1 },
        { "intra", MODE_INTRA, 0, 0, 0, -1, -1, MV(), 26, false, 0, 1 },
        { "intra_bintra", MODE_INTRA, 0, 0, 0, -1, -1, MV(), 26, true, 0, 0 },
        { "intra_no_mode", MODE_INTRA, 0, 0, 0, -1, -1, MV(), INTRA_MODE_UNSET, true, 1, 1 },
    };
    auto saved = std::make_shared<std::vector<ReuseStore>>(3);
    for (bool bIntra : { false, true })
    {
        // One save per b-intra setting; every row loads a copy of it.
        if (bIntra)
            saved->assign(3, ReuseStore());
        for (const Replacement& r : rows)
        {
            if (r.bIntra != bIntra)
                continue;
            SCOPED_TRACE(r.name);
            if ((*saved)[1].interDir.empty())
            {
                GopCase c = completeCase("complete_save", 3, Chroma420, 5, 1, saved,
                                         [bIntra](zorv_param& p) { p.bIntra = bIntra; });
                std::vector<Picture> expected;
                GopStats stats;
                codeGop(c, stats, expected);
                ASSERT_FALSE(HasFailure());
            }
            auto stores = std::make_shared<std::vector<ReuseStore>>(*saved);
            GopCase c = completeCase(r.name, 3, Chroma420, 5, 2, stores, [bIntra](zorv_param& p) { p.bIntra = bIntra; });
            const std::function<void(GopPicture&)> load = c.prepare;
            c.prepare = [load, stores, r](GopPicture& g) {
                ReuseStore& s = (*stores)[(size_t)g.n];
                s.link();
                if (g.n)
                {
                    const uint32_t parts = g.pic.lab.partsPerCtu, at = 5 * parts;
                    s.wholeCtu(5, parts, r.mode);
                    s.mergeFlag[at] = r.merge;
                    s.interDir[at] = r.dir;
                    s.mvpIdx[0][at] = s.mvpIdx[1][at] = r.mvp;
                    s.refIdx[0][at] = r.ref0;
                    s.refIdx[1][at] = r.ref1;
                    s.mv[0][at] = s.mv[1][at] = r.mv;
                    memset(&s.lumaDir[at], r.luma, parts);
                    memset(&s.chromaDir[at], DM_CHROMA_IDX, parts);
                }
                load(g);
            };
            int coded = 0;
            c.afterCtu = [r, &coded](GopPicture& g, const CUData& ctu) {
                if (!g.n || ctu.ctuAddr != 5 || (g.n == 1 ? r.invalidP : r.invalidB))
                    return;
                coded++;
                EXPECT_EQ(ctu.depth[0], 0u);
                EXPECT_EQ(ctu.isIntra(0), r.mode == MODE_INTRA);
                if (r.mode == MODE_INTRA)
                    EXPECT_EQ(ctu.lumaIntraMode[0], r.luma);
                else if (!r.merge)
                {
                    EXPECT_EQ(ctu.interDir[0], r.dir);
                    for (int l = 0; l < 2; l++)
                        if (r.dir & (1 << l))
                        {
                            EXPECT_EQ(ctu.mv[l][0], r.mv);
                        }
                }
                else
                    EXPECT_EQ(ctu.mergeFlag[0], 1u);
            };
            std::vector<Picture> expected;
            std::string log;
            const std::string path = codeGopLogged(c, expected, log);
            ASSERT_FALSE(HasFailure());
            EXPECT_EQ(countOf(log, "analysis data of CTU 5 is out of range, ignored\n"),
                      (size_t)(r.invalidP + r.invalidB))
                << log;
            EXPECT_EQ(countOf(log, "out of range"), (size_t)(r.invalidP + r.invalidB)) << log;
            EXPECT_EQ(coded, 2 - r.invalidP - r.invalidB);
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << r.name;
        }
    }
}

// Routing of a loaded complete analysis: at rd 0 the rd 0 decision runs
// (the same stream as without loading), while at rd 5 a record of one
// skip CU per CTU gives exactly that, with no decision made.
TEST(AnalysisCtuStream, CompleteAnalysisRoutesAfterRdZero)
{
    auto saved = std::make_shared<std::vector<ReuseStore>>(3);
    {
        GopCase c = completeCase("complete_route_save", 5, Chroma420, 5, 1, saved, nullptr);
        std::vector<Picture> expected;
        GopStats stats;
        codeGop(c, stats, expected);
        ASSERT_FALSE(HasFailure());
    }
    const uint32_t parts = 64;   // 32x32 CTUs
    for (size_t n = 1; n < 3; n++)
        for (uint32_t a = 0; a < (*saved)[n].depth.size() / parts; a++)
            (*saved)[n].wholeCtu(a, parts, MODE_SKIP);
    for (int rd : { 0, 5 })
    {
        std::vector<char> streams[2];
        int wholeSkips = 0;
        for (int load = 0; load < 2; load++)
        {
            auto stores = std::make_shared<std::vector<ReuseStore>>(*saved);
            for (ReuseStore& s : *stores)
                s.link();
            GopCase c = completeCase(rd ? "complete_route_rd5" : "complete_route_rd0", rd, Chroma420, 5, 2, stores,
                                     [load](zorv_param& p) { p.analysisReuseMode = load ? 2 : 0; });
            // The I picture is decided without its saved analysis in both.
            const std::function<void(GopPicture&)> hand = c.prepare;
            c.prepare = [hand](GopPicture& g) {
                hand(g);
                if (!g.n)
                    g.pic.frame.analysisData.intraData = nullptr;
            };
            c.afterCtu = [&wholeSkips](GopPicture& g, const CUData& ctu) {
                wholeSkips += g.n && ctu.depth[0] == 0 && ctu.isSkipped(0);
            };
            std::vector<Picture> expected;
            GopStats stats;
            const std::string path = codeGop(c, stats, expected);
            ASSERT_FALSE(HasFailure());
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name << " load " << load;
            streams[load] = fileBytes(path);
            if (rd && load)
            {
                EXPECT_EQ(wholeSkips, 2 * 8) << "every CTU of P and B one skip CU as loaded";
            }
            wholeSkips = 0;
        }
        EXPECT_EQ(streams[0] == streams[1], rd == 0) << "rd " << rd;
    }
}

// The CTUs at the right and bottom edge of a picture that is not a CTU
// multiple must split: their depth-0 CU evaluates no candidate of its own,
// at every RD range and in the parallel decision; the streams decode.
TEST(AnalysisCtuStream, SplitMandatoryCusEvaluateOnlyTheSplit)
{
    struct EdgeRow
    {
        const char* name;
        int rd;
        bool pmode;
    };
    const EdgeRow rows[] = { { "rd1_edge", 1, false }, { "rd3_edge", 3, false }, { "rd4_edge_pmode", 4, true },
                             { "rd5_edge", 5, false }, { "rd6_edge_pmode", 6, true } };
    int mandatory = 0, free = 0;
    std::vector<GopCase> cases;
    for (const EdgeRow& r : rows)
    {
        GopCase c = row(r.name, r.rd, Chroma420, 5, 30, true, [r](zorv_param& p) {
            p.pmode = r.pmode;
            p.bIntra = 1;
        });
        c.width = 120;
        c.height = 56;
        c.markRoot = true;
        c.afterCtu = [&](GopPicture& g, const CUData& ctu) {
            if (!g.n)
                return;
            const Analysis::DepthWorkspace& md = g.dec.analysis().depthWork[0];
            const bool edge = g.pic.lab.geoms[ctu.ctuAddr][0].flags & GEOM_SPLIT_MANDATORY;
            int own = 0;
            for (int k = 0; k < MAX_PRED_TYPES; k++)
                own += k != CAND_SPLIT && (md.pred[k].rdCost != kUntouched || md.pred[k].sa8dCost != kUntouched);
            if (edge)
            {
                mandatory++;
                EXPECT_EQ(own, 0) << "CTU " << ctu.ctuAddr;
                EXPECT_GT(ctu.depth[0], 0u);
            }
            else
                free += own > 0;
        };
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    EXPECT_EQ(mandatory, 5 * 2 * 5) << "CTUs of the last column and row in P and B";
    EXPECT_GT(free, 0);
}

// AMP beside the best shape: with the rectangles' result it tries AMP of
// that direction only; beside a 2Nx2N result both directions, at rd 1-4
// only when merge/skip found a result with residual, at rd 5-6 only when
// the best mode is not merged.
TEST(AnalysisCtuStream, AmpFollowsTheBestShape)
{
    int seen[4] = { 0, 0, 0, 0 };   // none, horizontal, vertical, both
    std::vector<GopCase> cases;
    for (int rd : { 2, 3, 4, 5, 6 })
    {
        static const char* const names[] = { "", "", "rd2_amp", "rd3_amp", "rd4_amp", "rd5_amp", "rd6_amp" };
        GopCase c = row(names[rd], rd, Chroma420, 5, 30, true, [](zorv_param& p) { p.bIntra = 1; });
        c.markRoot = true;
        c.afterCtu = [&seen, rd](GopPicture& g, const CUData& ctu) {
            const Analysis::DepthWorkspace& md = g.dec.analysis().depthWork[0];
            auto evaluated = [&](int k) { return md.pred[k].sa8dCost != kUntouched || md.pred[k].rdCost != kUntouched; };
            if (!g.n || !evaluated(CAND_2Nx2N) || md.pred[CAND_2Nx2N].sa8dCost == UINT64_MAX)
                return;
            const bool horizontal = evaluated(CAND_2NxnU) || evaluated(CAND_2NxnD);
            const bool vertical = evaluated(CAND_nLx2N) || evaluated(CAND_nRx2N);
            const Mode& skip = md.pred[CAND_SKIP];
            const Mode& merge = md.pred[CAND_MERGE];
            const bool mergeResult = evaluated(CAND_SKIP);
            const Mode& mergeBest = merge.rdCost < skip.rdCost ? merge : skip;
            uint32_t shape;
            bool both;
            if (rd <= 4)
            {
                // The best searched shape by prediction cost, in the order
                // tried (equal thresholds: Nx2N before 2NxN).
                const Mode* best = &md.pred[CAND_2Nx2N];
                for (int k : { CAND_Nx2N, CAND_2NxN })
                    if (evaluated(k) && md.pred[k].sa8dCost < best->sa8dCost)
                        best = &md.pred[k];
                shape = best->cu.partMode[0];
                both = shape == PART_2Nx2N && mergeResult && mergeBest.cu.getQtRootCbf(0);
            }
            else
            {
                // The best mode after the rectangles, by RD cost.
                const Mode* best = mergeResult ? &mergeBest : nullptr;
                for (int k : { CAND_2Nx2N, CAND_BIDIR, CAND_Nx2N, CAND_2NxN })
                    if (evaluated(k) && (!best || md.pred[k].rdCost < best->rdCost))
                        best = &md.pred[k];
                shape = best->cu.partMode[0];
                both = shape == PART_2Nx2N && !best->cu.mergeFlag[0];
            }
            EXPECT_EQ(horizontal, shape == PART_2NxN || both) << "CTU " << ctu.ctuAddr << " shape " << shape;
            EXPECT_EQ(vertical, shape == PART_Nx2N || both) << "CTU " << ctu.ctuAddr << " shape " << shape;
            seen[horizontal + 2 * vertical]++;
        };
        cases.push_back(c);
    }
    GopStats total;
    runCases(cases, total);
    for (int k = 0; k < 4; k++)
        EXPECT_GT(seen[k], 0) << "AMP directions " << k;
}

// The QP of each CU with residual, from the CTU information's lowering
// (ctu-info & 2, a CU carrying its own delta QP: qp - trunc(qp x 0.04),
// nothing at 24, one at 25, for the candidates after the early merge) and
// from the previous pass's distortion (the CTU's offset when its ratio is
// outside 0.9..1.1 and the picture has both high- and low-distortion CTUs).
TEST(AnalysisCtuStream, CuQpFromHintsAndPreviousPass)
{
    struct QpRow
    {
        const char* name;
        int rd;
        int qp;
        int32_t ctuInfo;
        uint32_t qgSize;
        bool passDistortion;
        int32_t lowCtus;
    };
    const QpRow rows[] = {
        { "qp24_info2", 3, 24, 2, 32, false, 0 },       { "qp25_info2", 3, 25, 2, 32, false, 0 },
        { "qp25_info2_rd4", 4, 25, 2, 32, false, 0 },   { "qp25_info1", 3, 25, 1, 32, false, 0 },
        { "qp25_info2_nodqp", 3, 25, 2, 0, false, 0 },  { "rd3_passdist", 3, 30, 0, 32, true, 2 },
        { "rd5_passdist", 5, 30, 0, 32, true, 2 },      { "rd3_passdist_onesided", 3, 30, 0, 32, true, 0 },
    };
    // Per CTU (address mod 4) of the previous pass: ratio and QP offset.
    const double ratios[4] = { 1.5, 1.05, 0.5, 0.95 };
    const double deviations[4] = { 3, 2, -2, -1 };
    const int applied[4] = { 3, 0, -2, 0 };
    for (const QpRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        auto infos = std::make_shared<std::vector<CtuInfoStore>>(3);
        auto pass = std::make_shared<std::vector<double>>();
        auto passData = std::make_shared<AnalysisPassData>();
        GopCase c = row(r.name, r.rd, Chroma420, 5, r.qp, true, [r](zorv_param& p) {
            p.ctuInfo = r.ctuInfo;
            p.multiPassOptDistortion = r.passDistortion;
            p.statsRead = r.passDistortion;
        });
        c.qgSize = r.qgSize;
        c.qgAq = 0;
        c.prepare = [infos, pass, passData, r, &ratios, &deviations](GopPicture& g) {
            const uint32_t n = g.pic.lab.numCtus;
            if (r.ctuInfo)
                fillCtuInfo((*infos)[(size_t)g.n], g.pic.frame, n, g.pic.lab.partsPerCtu, 0);
            if (!r.passDistortion)
                return;
            pass->resize(2 * n);
            for (uint32_t a = 0; a < n; a++)
            {
                (*pass)[a] = ratios[a % 4];
                (*pass)[n + a] = deviations[a % 4];
            }
            *passData = AnalysisPassData();
            passData->ctuRatio = pass->data();
            passData->ctuDeviation = pass->data() + n;
            passData->highDistortionCtus = 2;
            passData->lowDistortionCtus = r.lowCtus;
            g.pic.frame.analysis2Pass.passData = passData.get();
        };
        int checked = 0, lowered = 0;
        c.afterCtu = [r, &checked, &lowered, &applied](GopPicture& g, const CUData& ctu) {
            const uint32_t a = ctu.ctuAddr;
            const int drop = (r.ctuInfo & 2) && r.qgSize ? (int)(r.qp * 0.04) : 0;
            const int offset = r.passDistortion && r.lowCtus ? applied[a % 4] : 0;
            for (uint32_t pos = 0; pos < ctu.numPartitions; pos += 1u << (2 * (ctu.log2Size[pos] - 2)))
            {
                if (!ctu.getQtRootCbf(pos) || ctu.isSkipped(pos))
                    continue;
                // A whole CTU decided by its information: the merge came
                // before the lowering.
                const bool decidedWhole = g.n && a % 4 == 0 && r.ctuInfo;
                const bool earlyMerge = ctu.mergeFlag[pos] && ctu.partMode[pos] == PART_2Nx2N;
                const int want = r.qp + offset - (decidedWhole && !earlyMerge ? drop : 0);
                EXPECT_EQ(ctu.qp[pos], want) << "picture " << g.n << " CTU " << a << " partition " << pos;
                checked++;
                lowered += decidedWhole && !earlyMerge && drop;
            }
        };
        std::vector<Picture> expected;
        std::string log;
        const std::string path = codeGopLogged(c, expected, log);
        ASSERT_FALSE(HasFailure());
        EXPECT_GT(checked, 0);
        if ((r.ctuInfo & 2) && r.qgSize && r.qp >= 25)
        {
            EXPECT_GT(lowered, 0);
        }
        EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << r.name;
    }
}

// A loaded skip hints only the CU at its own depth: recorded at depth 0 the
// CTU's CU takes the merge result and searches nothing more (early-skip),
// recorded at depth 1 the CTU's CU is decided as without it: it searches
// its 2Nx2N unless the merge result is a skip.
TEST(AnalysisCtuStream, LoadedSkipHintsOnlyItsOwnDepth)
{
    int merged = 0, searched = 0;
    for (uint8_t depth : { 0, 1 })
    {
        SCOPED_TRACE((int)depth);
        auto stores = std::make_shared<std::vector<ReuseStore>>(3);
        for (int mode = 1; mode <= 2; mode++)
        {
            GopCase c = row(depth ? "rd3_skip_depth1" : "rd3_skip_depth0", 3, Chroma420, 5, 30, true,
                            [mode](zorv_param& p) {
                                p.analysisReuseMode = mode;
                                p.analysisReuseLevel = 2;
                                p.earlySkip = 1;
                            });
            c.prepare = [stores, mode, depth](GopPicture& g) {
                ReuseStore& s = (*stores)[(size_t)g.n];
                if (mode == 1)
                    s.create(g.pic.lab.numCtus, g.pic.lab.partsPerCtu);
                else if (g.n)
                {
                    std::fill(s.depth.begin(), s.depth.end(), depth);
                    std::fill(s.modes.begin(), s.modes.end(), (uint8_t)MODE_SKIP);
                }
                g.pic.frame.analysisData.interData = g.n ? &s.inter : nullptr;
                g.pic.frame.analysisData.intraData = g.n ? nullptr : &s.intra;
            };
            c.markRoot = mode == 2;
            c.afterCtu = [stores, mode, depth, &merged, &searched](GopPicture& g, const CUData& ctu) {
                if (mode == 1)
                {
                    (*stores)[(size_t)g.n].save(ctu, g.n == 0);
                    return;
                }
                const Analysis::DepthWorkspace& md = g.dec.analysis().depthWork[0];
                auto evaluated = [&](int k) { return md.pred[k].sa8dCost != kUntouched || md.pred[k].rdCost != kUntouched; };
                if (!g.n || !evaluated(CAND_SKIP))
                    return;
                // A skip chosen whole came from the merge result.
                const bool skipResult = ctu.depth[0] == 0 && ctu.isSkipped(0);
                if (!depth || skipResult)
                {
                    EXPECT_FALSE(evaluated(CAND_2Nx2N)) << "CTU " << ctu.ctuAddr;
                }
                merged += !depth;
                searched += depth && evaluated(CAND_2Nx2N);
            };
            std::vector<Picture> expected;
            GopStats stats;
            const std::string path = codeGop(c, stats, expected);
            ASSERT_FALSE(HasFailure());
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name << " mode " << mode;
        }
    }
    EXPECT_GT(merged, 0);
    EXPECT_GT(searched, 0) << "the CTU's CU searched beside a merge result";
}

// With the pool's workers never free the parallel decision's master runs
// every job itself: the same stream as without a pool.
TEST(AnalysisCtuStream, ParallelDecisionWithoutIdleWorkersIsTheMasters)
{
    for (int rd : { 3, 5 })
    {
        std::vector<char> streams[2];
        for (int busy = 0; busy < 2; busy++)
        {
            GopCase c = row(rd == 3 ? "rd3_pmode_busy" : "rd5_pmode_busy", rd, Chroma420, 5, 30, true,
                            [](zorv_param& p) {
                                p.pmode = 1;
                                p.pme = 1;
                            });
            c.workers = busy ? 4 : 0;
            c.idleWorkers = false;
            std::vector<Picture> expected;
            GopStats stats;
            const std::string path = codeGop(c, stats, expected);
            ASSERT_FALSE(HasFailure());
            EXPECT_EQ(stats.workersJoined, 0);
            EXPECT_TRUE(streamcheck::decodesTo(path, expected)) << c.name;
            streams[busy] = fileBytes(path);
        }
        EXPECT_TRUE(streams[0] == streams[1]) << "rd " << rd;
    }
}
