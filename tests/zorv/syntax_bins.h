// Bin-level oracle for the syntax writers: a test codes some syntax into a
// real CABAC stream and reads it back with the arithmetic decoder of
// entropy_testutil.h, bin by bin, against the bins (and contexts) that
// H.265 prescribes.
#ifndef TESTS_ZORV_SYNTAX_BINS_H
#define TESTS_ZORV_SYNTAX_BINS_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zorv/encoder/bitstream.h"
#include "zorv/encoder/entropy.h"
#include "tests/zorv/entropy_testutil.h"

namespace syntaxtest {

struct Bin
{
    enum Kind
    {
        REGULAR,
        BYPASS,
        TERMINATE
    } kind;
    int ctx;        // context index for regular bins
    uint32_t value;
};

inline Bin R(int ctx, uint32_t v) { return Bin{ Bin::REGULAR, ctx, v }; }
inline Bin B(uint32_t v) { return Bin{ Bin::BYPASS, -1, v }; }

// Appends the bits of `pattern` (a string of '0' and '1') as bypass bins.
inline void bypass(std::vector<Bin>& bins, const std::string& pattern)
{
    for (char c : pattern)
        bins.push_back(B(c == '1'));
}

// Runs `write` on a coder started for an I slice at QP 32 and checks that
// decoding the result gives exactly `bins`, then the terminating 1.
inline ::testing::AssertionResult codesBins(const std::function<void(zorv::Entropy&)>& write,
                                            const std::vector<Bin>& bins, int sliceType = 2, int qp = 32)
{
    zorv::Entropy e;
    e.resetEntropy(sliceType, qp);
    uint8_t initial[zorv::NUM_CONTEXTS];
    memcpy(initial, e.contextState, sizeof(initial));
    zorv::Bitstream bs;
    e.bitTarget = &bs;
    write(e);
    e.encodeBinTrm(1);
    e.finish();
    bs.writeByteAlignment();

    std::vector<uint8_t> bytes(bs.buffer, bs.buffer + bs.byteCount);
    entropy_test::CabacDecoder dec(bytes);
    std::vector<entropy_test::CabacDecoder::Context> ctx;
    for (int i = 0; i < zorv::NUM_CONTEXTS; i++)
        ctx.push_back(entropy_test::CabacDecoder::fromStateByte(initial[i]));
    for (size_t i = 0; i < bins.size(); i++)
    {
        const Bin& b = bins[i];
        uint32_t v = b.kind == Bin::REGULAR ? dec.decodeDecision(ctx[b.ctx]) : dec.decodeBypass();
        if (v != b.value)
            return ::testing::AssertionFailure() << "bin " << i << (b.kind == Bin::REGULAR ? " (context " : " (bypass")
                                                 << (b.kind == Bin::REGULAR ? std::to_string(b.ctx) : "")
                                                 << "): decoded " << v << ", expected " << b.value;
    }
    if (dec.decodeTerminate() != 1)
        return ::testing::AssertionFailure() << "more bins were coded than the " << bins.size() << " expected";
    // The coder's contexts must have moved exactly as the decoder's did.
    for (int i = 0; i < zorv::NUM_CONTEXTS; i++)
        if (e.contextState[i] != ctx[i].pStateIdx * 2 + ctx[i].valMps)
            return ::testing::AssertionFailure() << "context " << i << " differs after coding";
    return ::testing::AssertionSuccess();
}

} // namespace syntaxtest

#endif
