// The inter CU decision whose candidates are spread over bonded workers
// (pmode): merge, skip and the split on the master, every other candidate
// a job, the choice on the master once every worker has left.
#include <cstring>
#include <initializer_list>

#include "zorv/common/frame.h"
#include "zorv/common/framedata.h"
#include "zorv/common/picyuv.h"
#include "zorv/common/slice.h"
#include "zorv/encoder/analysis.h"

namespace zorv {

namespace {

// Decides an inter CU while several threads share the search of its candidates. The master tries
// merge and skip, recurses into the four children, and then queues the remaining candidates as
// jobs in a PMODE group. Master and bonded workers run the same loop in processPmode, drawing job
// numbers under a lock and writing results straight into the master's candidate slots. Once all
// workers have left, the master alone compares the slots, weighs the winner against the split and
// writes it to the picture. The references used by the winner go back to the caller, where they
// narrow the searches of the parent CU.
const uint64_t MAX_COST = UINT64_MAX;

} // namespace

// A worker brings its own Analysis for scratch state, but the call is made on the master, so md
// and the job list are the master's.
void Analysis::PMODE::processTasks(int workerThreadId)
{
    master.processPmode(*this, master.tld[workerThreadId].analysis);
}

// Runs jobs until none is left. The object itself is the master and slave is the Analysis doing
// the work; they are the same object when the master takes part.
void Analysis::processPmode(PMODE& pm, Analysis& slave)
{
    pm.groupLock.acquire();
    // A worker may arrive when every job is already taken; it leaves before copying any state.
    if (pm.tasksTaken >= pm.taskTotal)
    {
        pm.groupLock.release();
        return;
    }
    int job = pm.tasksTaken++;
    pm.groupLock.release();

    const CUGeom& cuGeom = pm.cuGeom;
    const uint32_t d = cuGeom.depth;
    DepthWorkspace& md = depthWork[d];
    // This setup is done once per worker and holds for all the jobs it draws, since they belong to
    // the same CU.
    if (&slave != this)
    {
        slave.slice = slice;
        slave.frame = frame;
        slave.param = param;
        slave.setEnergySource(energySource);
        slave.quant.setDctSource(quant.dctSource);
        slave.chromaInPredCost = param->rd >= 3;
        // The 2Nx2N slot is used because it is queued for every group, so its CU data is
        // initialised whatever other candidates there are.
        slave.setLambdaFromQP(md.pred[CAND_2Nx2N].cu, rdModel.qp, -1);
        slave.depthScratch[d].curContexts.copyFrom(depthScratch[d].curContexts);
        // The reused analyses the searches read (and, when saving, write),
        // so that a job's result does not depend on the thread taking it.
        slave.analysisInterRecord = analysisInterRecord;
        slave.analysisRefs = analysisRefs;
        slave.prevPassRecord = prevPassRecord;
        for (int l = 0; l < 2; l++)
        {
            slave.prevPassMv[l] = prevPassMv[l];
            slave.prevPassMvpIdx[l] = prevPassMvpIdx[l];
            slave.prevPassRef[l] = prevPassRef[l];
        }
    }

    const bool rd5_6 = param->rd >= 5;
    const uint32_t* m = childRefMasks;
    const uint32_t all = m[0] | m[1] | m[2] | m[3];
    for (;;)
    {
        // Each job starts from the same limit, whatever an earlier job on this thread left behind.
        slave.maxTUDepth = pm.maxTUDepth;
        const int kind = pm.modes[job];
        Mode& mode = md.pred[kind];
        // Each PU may use the references chosen by the children it overlaps, with children 0 and 1
        // on top and 2 and 3 below. With child masks 1, 2, 4 and 4, 2NxN gets 3 and 4. The large
        // PU of an asymmetric shape touches all four children and gets 7.
        uint32_t masks[2] = { 0, 0 };
        PartMode part = PART_2Nx2N;
        switch (kind)
        {
        case CAND_Nx2N: part = PART_Nx2N; masks[0] = m[0] | m[2]; masks[1] = m[1] | m[3]; break;
        case CAND_2NxN: part = PART_2NxN; masks[0] = m[0] | m[1]; masks[1] = m[2] | m[3]; break;
        case CAND_2NxnU: part = PART_2NxnU; masks[0] = m[0] | m[1]; masks[1] = all; break;
        case CAND_2NxnD: part = PART_2NxnD; masks[0] = all; masks[1] = m[2] | m[3]; break;
        case CAND_nLx2N: part = PART_nLx2N; masks[0] = m[0] | m[2]; masks[1] = all; break;
        case CAND_nRx2N: part = PART_nRx2N; masks[0] = all; masks[1] = m[1] | m[3]; break;
        default: masks[0] = all; break;
        }
        if (kind == CAND_INTRA)
        {
            if (!rd5_6)
            {
                slave.checkIntraInInter(mode, cuGeom);
                if (param->rd > 2)
                    slave.encodeIntraInInter(mode, cuGeom);
            }
            else
            {
                slave.checkIntra(mode, cuGeom, PART_2Nx2N);
                // NxN intra shares the job of 2Nx2N intra and has no entry of its own in the list.
                if (cuGeom.log2Size == 3 && slice->sps->log2MinTransformBlockSize == 2)
                    slave.checkIntra(md.pred[CAND_INTRA_NxN], cuGeom, PART_NxN);
            }
        }
        else if (kind == CAND_2Nx2N)
        {
            // The bidirectional candidate is worked out from the 2Nx2N result, so it must run
            // after it in the same job.
            Mode& bidir = md.pred[CAND_BIDIR];
            if (!rd5_6)
            {
                slave.checkInter_rd0_4(mode, cuGeom, PART_2Nx2N, masks);
                if (slice->isInterB())
                    slave.checkBidir2Nx2N(mode, bidir, cuGeom);
            }
            else
            {
                slave.checkInter_rd5_6(mode, cuGeom, PART_2Nx2N, masks);
                // Keeps the slot from winning on RD cost unless a bidirectional candidate is found
                // and coded below.
                bidir.rdCost = MAX_COST;
                if (slice->isInterB())
                {
                    slave.checkBidir2Nx2N(mode, bidir, cuGeom);
                    if (bidir.sa8dCost < MAX_COST)
                        slave.encodeResAndCalcRdInterCU(bidir, cuGeom);
                }
            }
        }
        else if (!rd5_6)
            slave.checkInter_rd0_4(mode, cuGeom, part, masks);
        else
            slave.checkInter_rd5_6(mode, cuGeom, part, masks);

        pm.groupLock.acquire();
        if (pm.tasksTaken >= pm.taskTotal)
        {
            pm.groupLock.release();
            return;
        }
        job = pm.tasksTaken++;
        pm.groupLock.release();
    }
}

// Returns the union of the reference sets of the winner's PUs, or 0 when limitRefs does not ask
// for it. The CU's own winner stays in md.bestMode, as the recursion expects.
uint32_t Analysis::compressInterCU_dist(const CUData& parentCTU, const CUGeom& cuGeom, int32_t qp)
{
    const zorv_param& p = *param;
    const uint32_t d = cuGeom.depth;
    const uint32_t a = cuGeom.firstPartIdx;
    const uint32_t log2Size = cuGeom.log2Size;
    DepthWorkspace& md = depthWork[d];
    md.bestMode = nullptr;
    md.heldMerge.pred = nullptr;
    setIntegralPlanes(md, parentCTU, cuGeom);
    const bool mightSplit = !(cuGeom.flags & GEOM_LEAF);
    const bool mightNotSplit = !(cuGeom.flags & GEOM_SPLIT_MANDATORY);
    const uint32_t minDepth = p.rd <= 4 ? topSkipMinDepth(parentCTU, cuGeom) : 0;
    const bool doNonSplit = mightNotSplit && d >= minDepth;
    const bool bSlice = slice->isInterB();
    const bool hasChroma = p.inputCsp != Chroma400;
    const bool nxn = log2Size == 3 && slice->sps->log2MinTransformBlockSize == 2;
    const bool amp = d < slice->sps->ampDepthLimit;
    uint32_t childMasks[4] = { 0, 0, 0, 0 };

    // The group lives on this stack frame, so no worker may still hold it when the function
    // returns.
    PMODE pm(*this, cuGeom);

    if (doNonSplit)
    {
        md.pred[CAND_MERGE].cu.initSubCU(parentCTU, cuGeom, qp);
        md.pred[CAND_SKIP].cu.initSubCU(parentCTU, cuGeom, qp);
        if (p.rd <= 4)
            checkMerge2Nx2N_rd0_4(md.pred[CAND_SKIP], md.pred[CAND_MERGE], cuGeom);
        else
            checkMerge2Nx2N_rd5_6(md.pred[CAND_SKIP], md.pred[CAND_MERGE], cuGeom);
    }

    bool noSplit = false;
    if (md.bestMode)
    {
        // A skipped best mode rules out the split; otherwise the depth check may do so, at the
        // lower RD levels and below the top depth.
        noSplit = md.bestMode->cu.isSkipped(0);
        if (!noSplit && mightSplit && d > 0 && d >= minDepth && p.rd <= 4)
            noSplit = recursionDepthCheck(parentCTU, cuGeom, *md.bestMode);
    }
    const bool doSplit = mightSplit && !noSplit;

    Mode& split = md.pred[CAND_SPLIT];
    // Stays true when no split is tried, so that limitRefs does not suppress intra for lack of
    // evidence from children.
    bool splitIntra = true;
    if (doSplit)
    {
        // The split comes before the jobs because they need the children's reference masks. A
        // child that is not visited leaves its mask at 0.
        splitIntra = splitCU(parentCTU, cuGeom, qp, false, true, [&](const CUGeom& sub, uint32_t k, int32_t subQp) {
            childMasks[k] = compressInterCU_dist(parentCTU, sub, subQp);
        });
        if (mightNotSplit)
            addSplitFlagCost(split, d);
        else
            refreshRdCost(split);
        checkDQPForSplitPred(split, cuGeom);
        // With no whole candidate the split is the only choice and is offered now; otherwise it
        // waits until the whole winner is known.
        if (!doNonSplit)
            offerBestMode(split, d);
    }

    if (doNonSplit)
    {
        // B slices need bIntra for this. With limitRefs, intra is also dropped when the split
        // reported no intra, and a 64x64 CU never tries it.
        const bool tryIntra = (!bSlice || p.bIntra) && (!p.limitRefs || splitIntra) && log2Size != 6;
        const PPS& pps = *slice->pps;
        // The children may have set lambda for their own QPs, so this CU's value is restored
        // before the jobs, which take over rdModel.qp.
        if (pps.cuQpDeltaEnabled && d <= pps.diffCuQpDeltaDepth && pps.diffCuQpDeltaDepth)
            setLambdaFromQP(parentCTU, qp, -1);
        // Slots are initialised and the list is filled before any worker is bonded, so this needs
        // no lock. The NxN intra and bidirectional slots are initialised separately, as they are
        // filled by other kinds' jobs.
        auto append = [&](int kind) {
            md.pred[kind].cu.initSubCU(parentCTU, cuGeom, qp);
            pm.modes[pm.taskTotal++] = kind;
        };
        if (tryIntra)
        {
            append(CAND_INTRA);
            if (nxn && p.rd >= 5)
                md.pred[CAND_INTRA_NxN].cu.initSubCU(parentCTU, cuGeom, qp);
        }
        append(CAND_2Nx2N);
        md.pred[CAND_BIDIR].cu.initSubCU(parentCTU, cuGeom, qp);
        if (p.rect)
        {
            append(CAND_2NxN);
            append(CAND_Nx2N);
        }
        if (amp)
        {
            append(CAND_2NxnU);
            append(CAND_2NxnD);
            append(CAND_nLx2N);
            append(CAND_nRx2N);
        }
        // The masks are gathered in a local array because each recursive call may overwrite the
        // member childRefMasks. They are copied only now, after the last child and before the
        // first job.
        memcpy(childRefMasks, childMasks, sizeof(childMasks));

        JobProvider* provider = frame->encData->jobProvider;
        if (provider && provider->pool)
            pm.bondedPeers += provider->pool->tryBondPeers(pm.taskTotal, provider->ownedWorkers.load(), pm);
        // The master draws jobs too, so the list is emptied even when there is no pool or no peer
        // joins.
        processPmode(pm, *this);
        // Returning from processPmode means only that all jobs are taken. Others may still be
        // writing to md.pred, so nothing there may be compared before this wait.
        pm.waitForExit();
        maxTUDepth = pm.maxTUDepth;

        Mode* const cand = md.pred;
        if (p.rd <= 4)
        {
            // Candidates are compared in a fixed order and not as jobs finish, so thread timing
            // cannot change the choice. The comparison is strict, so 2Nx2N wins a tie.
            Mode* bestInter = &cand[CAND_2Nx2N];
            auto lower = [&](int kind) {
                if (cand[kind].sa8dCost < bestInter->sa8dCost)
                    bestInter = &cand[kind];
            };
            if (p.rect)
            {
                lower(CAND_Nx2N);
                lower(CAND_2NxN);
            }
            if (amp)
                for (int kind : { CAND_2NxnU, CAND_2NxnD, CAND_nLx2N, CAND_nRx2N })
                    lower(kind);
            Mode& bidir = cand[CAND_BIDIR];
            Mode& intra = cand[CAND_INTRA];
            // At this level the choice is made on SA8D cost alone and only the winner is fully
            // coded. The intra job therefore stopped after its prediction check, and its coding is
            // done here.
            if (p.rd == 2)
            {
                if (!md.bestMode || bestInter->sa8dCost < md.bestMode->sa8dCost)
                    md.bestMode = bestInter;
                if (bSlice && bidir.sa8dCost < md.bestMode->sa8dCost)
                    md.bestMode = &bidir;
                if (tryIntra && intra.sa8dCost < md.bestMode->sa8dCost)
                {
                    md.bestMode = &intra;
                    encodeIntraInInter(intra, cuGeom);
                }
                else if (!(md.bestMode->cu.mergeFlag[0] && md.bestMode->cu.partMode[0] == PART_2Nx2N))
                {
                    // (A partitioned CU whose first PU merges is coded too:
                    // only the merge and skip candidates are coded already.)
                    if (hasChroma)
                        predictPUs(*md.bestMode, cuGeom, false, true);
                    encodeResAndCalcRdInterCU(*md.bestMode, cuGeom);
                }
            }
            else
            {
                if (!chromaInPredCost && hasChroma)
                    predictPUs(*bestInter, cuGeom, false, true);
                encodeResAndCalcRdInterCU(*bestInter, cuGeom);
                offerBestMode(*bestInter, d);
                // Bidirectional prediction is coded only if its SA8D cost is within a sixteenth of
                // the best inter one: against 1600, a cost of 1700 still qualifies and 1701 does
                // not.
                if (bSlice && bidir.sa8dCost != MAX_COST && bidir.sa8dCost * 16 <= bestInter->sa8dCost * 17)
                {
                    encodeResAndCalcRdInterCU(bidir, cuGeom);
                    offerBestMode(bidir, d);
                }
                if (tryIntra)
                    offerBestMode(intra, d);
            }
        }
        else
        {
            // Here the jobs have already coded their candidates in full, so only RD costs remain
            // to be compared.
            offerBestMode(cand[CAND_2Nx2N], d);
            if (bSlice && cand[CAND_BIDIR].sa8dCost < MAX_COST)
                offerBestMode(cand[CAND_BIDIR], d);
            if (p.rect)
            {
                offerBestMode(cand[CAND_Nx2N], d);
                offerBestMode(cand[CAND_2NxN], d);
            }
            if (amp)
                for (int kind : { CAND_2NxnU, CAND_2NxnD, CAND_nLx2N, CAND_nRx2N })
                    offerBestMode(cand[kind], d);
            if (tryIntra)
            {
                offerBestMode(cand[CAND_INTRA], d);
                if (nxn)
                    offerBestMode(cand[CAND_INTRA_NxN], d);
            }
        }

        if (tryLosslessEnabled)
            tryLossless(cuGeom);
        // The whole winner pays for its split flag once, after the lossless trial; the split got
        // its own above, so the two costs are comparable.
        if (mightSplit)
            addSplitFlagCost(*md.bestMode, d);
        if (doSplit)
            offerBestMode(split, d);
    }

    const Mode& best = *md.bestMode;
    uint32_t mask = 0;
    if (p.limitRefs & 1)
    {
        if (&best == &split)
            mask = childMasks[0] | childMasks[1] | childMasks[2] | childMasks[3];
        else
        {
            // An intra winner has no references, so those of the 2Nx2N search stand in and the
            // parent still gets a useful mask.
            const CUData& c = best.cu.isIntra(0) ? md.pred[CAND_2Nx2N].cu : best.cu;
            const uint32_t shape = c.partMode[0];
            for (uint32_t k = 0; k < nbPartsTable[shape]; k++)
                mask |= bestRefSet(c, (partAddrTable[shape][k] * cuGeom.numPartitions) >> 4);
        }
    }
    if (mightNotSplit)
    {
        RCStatCU& s = parentCTU.frameData->ctuStats[parentCTU.ctuAddr];
        // The 64-bit count keeps the product below in 64 bits. The average is updated in place: 3
        // CUs averaging 100 and a new cost of 140 give (300 + 140) / 4 = 110. CUs that must split
        // are not counted.
        const uint64_t n = s.count[d];
        s.count[d] = (uint32_t)(n + 1);
        s.avgCost[d] = (s.avgCost[d] * n + best.rdCost) / (n + 1);
    }
    best.cu.copyToPic(d);
    // The children wrote their reconstruction during the split, so a CU that wins whole must
    // replace it here.
    best.reconYuv.copyToPicYuv(*frame->reconPic, parentCTU.ctuAddr, a);
    return mask;
}

} // namespace zorv
