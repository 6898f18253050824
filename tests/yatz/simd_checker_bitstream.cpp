// The kernel checker's bitstream part: for each capability mask the table
// of yatz_bitstream_init, and the emulation-prevention member it holds run
// through the checked-call trampoline against the portable kernel: the
// source against a guard page at the member's read extent past its end, the
// output against one at its write extent past the returned end, or inside
// marker bytes at every offset from a 64-byte boundary; the self-test on
// planted faults.
#include "tests/yatz/simd_checker.h"

#include "tests/yatz/support/checkedcall.h"
#include "tests/yatz/support/guardbuffer.h"
#include "tests/support/random.h"
#include "yatz/common/bitstream.h"
#include "yatz/common/cpu.h"
#include "yatz/common/x86/cpu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

namespace yatzcheck {

namespace {

typedef std::vector<uint8_t> Bytes;

struct EscapeMember
{
    const char* name;
    yatz_nal_escape_fn fn;
    uint32_t needs;
    bool mmx;
    int readPast;  // bytes it may read past the source's end
    int writePast; // bytes it may write past the end it returns
};

const EscapeMember kEscapeMembers[] = {
    {"yatz_nal_escape_mmx2", yatz_nal_escape_mmx2, setsOf("mmx2"), true, 31, 15},
    {"yatz_nal_escape_sse2", yatz_nal_escape_sse2, setsOf("sse2"), false, 63, 31},
};

const EscapeMember* escapeMemberAt(yatz_nal_escape_fn fn)
{
    for (const EscapeMember& m : kEscapeMembers)
        if (m.fn == fn)
            return &m;
    return nullptr;
}

// The portable kernel's output, with the 0xFF bytes the encoder puts after
// every payload.
Bytes portableEscape(const Bytes& in)
{
    Bytes src(in);
    src.resize(in.size() + 64, 0xff);
    Bytes dst(in.size() * 3 / 2 + 4);
    const uint8_t* end = yatz_nal_escape_c(dst.data(), src.data(), src.data() + in.size());
    dst.resize((size_t)(end - dst.data()));
    return dst;
}

// One call of the member on `in`: the bytes after the source's end up to
// the guard page hold `past`; the output ends `writePast` bytes before a
// guard page (outputOffset < 0) or lies `outputOffset` bytes past a 64-byte
// boundary among marker bytes. Returns what went wrong, empty when nothing.
std::string runEscape(const EscapeMember& m, yatz_nal_escape_fn fn, const Bytes& in, uint8_t past, int outputOffset,
                      int misalign)
{
    const Bytes want = portableEscape(in);
    const int n = (int)in.size();
    yatztest::GuardedBlock src(n + m.readPast, 1, n + m.readPast, 1, yatztest::Place::Back);
    if (n)
        std::memcpy(src.origin(), in.data(), in.size());
    std::memset(src.origin() + n, past, (size_t)m.readPast);
    const Bytes srcBefore(src.data(), src.data() + src.bytes());

    const int room = (int)want.size() + m.writePast;
    const bool inside = outputOffset >= 0;
    yatztest::GuardedBlock dst(room, 1, room, 1, inside ? yatztest::Place::Inside : yatztest::Place::Back,
                               inside ? outputOffset : 0);
    for (size_t i = 0; i < dst.bytes(); i++)
        dst.data()[i] = (uint8_t)(0xa5 + 29 * i);
    const Bytes dstBefore(dst.data(), dst.data() + dst.bytes());

    const uintptr_t args[3] = {(uintptr_t)dst.origin(), (uintptr_t)src.origin(), (uintptr_t)(src.origin() + n)};
    const yatztest::CheckedResult r =
        yatztest::checkedCallCatchingFaults((const void*)fn, args, 3, misalign, m.mmx, yatztest::ArgPassing::Stack);
    std::ostringstream o;
    o << in.size() << "-byte payload, bytes past its end " << (int)past << ", output "
      << (inside ? "at offset " + std::to_string(outputOffset) : std::string("against the guard page"))
      << ", stack remainder " << misalign << ": ";
    if (!r.broken.empty())
        return o.str() + r.broken;
    const intptr_t got = (intptr_t)r.eax - (intptr_t)dst.origin();
    if (got != (intptr_t)want.size()) {
        o << "returned end at " << got << ", want " << want.size();
        return o.str();
    }
    for (size_t i = 0; i < want.size(); i++)
        if (dst.origin()[i] != want[i]) {
            o << "output byte " << i << ": got " << (int)dst.origin()[i] << ", want " << (int)want[i];
            return o.str();
        }
    // Bytes past the returned end up to the write extent carry no meaning.
    const size_t from = (size_t)(dst.origin() - dst.data());
    for (size_t i = 0; i < dst.bytes(); i++) {
        if (i >= from && i < from + (size_t)room)
            continue;
        if (dst.data()[i] != dstBefore[i]) {
            o << "byte " << (intptr_t)i - (intptr_t)from << " from the output written outside the extent";
            return o.str();
        }
    }
    if (std::memcmp(src.data(), srcBefore.data(), srcBefore.size())) {
        o << "the source was written";
        return o.str();
    }
    return "";
}

// Payloads: the worked cases; a zero pair (and a byte 0 to 4 after it) at
// every offset 0 to 63 among non-zero bytes; runs of 00 00 0x; all zeros of
// every length to 70; random payloads rich in zeros and small values.
std::vector<Bytes> escapePayloads(testsupport::Random& rnd)
{
    std::vector<Bytes> v = {{},
                            {0x00},
                            {0x00, 0x00},
                            {0x00, 0x00, 0x00},
                            {0x00, 0x00, 0x01},
                            {0x00, 0x00, 0x02},
                            {0x00, 0x00, 0x03},
                            {0x00, 0x00, 0x04},
                            {0x00, 0x00, 0x03, 0x00, 0x00, 0x03},
                            {0x00, 0x00, 0x00, 0x00, 0x00},
                            {0x07, 0x09, 0x00, 0x00}};
    for (int at = 0; at < 64; at++)
        for (int after = 0; after <= 4; after++) {
            Bytes b(130);
            for (uint8_t& x : b)
                x = (uint8_t)rnd.range(4, 255);
            b[at] = b[at + 1] = 0;
            b[at + 2] = (uint8_t)after;
            v.push_back(b);
        }
    for (int x = 0; x <= 4; x++) {
        Bytes b;
        while (b.size() < 100)
            b.insert(b.end(), {0x00, 0x00, (uint8_t)x});
        v.push_back(b);
    }
    for (int n = 1; n <= 70; n++)
        v.push_back(Bytes((size_t)n, 0));
    for (int k = 0; k < 60; k++) {
        Bytes b((size_t)rnd.range(1, 300));
        for (uint8_t& x : b)
            x = rnd.chance(60) ? 0 : (uint8_t)rnd.range(0, k % 2 ? 4 : 255);
        v.push_back(b);
    }
    return v;
}

// Every payload with 0xFF and 0x00 past its end, the output against the
// guard page and at an offset cycling over 0 to 63, cycling the stack
// remainders; one line per failure, at most nine.
std::vector<std::string> checkEscape(const EscapeMember& m, yatz_nal_escape_fn fn, const std::string& mask)
{
    std::vector<std::string> fails;
    testsupport::Random rnd(0x3e5c);
    int call = 0;
    for (const Bytes& in : escapePayloads(rnd))
        for (uint8_t past : {(uint8_t)0xff, (uint8_t)0x00})
            for (bool guard : {true, false}) {
                const int offset = guard ? -1 : call % 64;
                const std::string f = runEscape(m, fn, in, past, offset, 4 * (call % 4));
                call++;
                if (!f.empty())
                    fails.push_back(std::string("nal_escape ") + m.name + " mask " + mask + ": " + f);
                if (fails.size() > 8)
                    return fails;
            }
    return fails;
}

TEST(SimdCheckerBitstream, EveryMemberOfEveryMaskAgreesWithThePortableKernel)
{
    std::set<const EscapeMember*> done;
    for (const Mask& mask : walkedMasks()) {
        yatz_bitstream_functions t;
        yatz_bitstream_init(mask.bits, &t);
        const EscapeMember* m = escapeMemberAt(t.nal_escape);
        if (!m || !processorRunsSets(m->needs) || !done.insert(m).second)
            continue;
        const std::vector<std::string> f = checkEscape(*m, m->fn, mask.label);
        EXPECT_TRUE(f.empty()) << joined(f);
    }
    for (const EscapeMember& m : kEscapeMembers)
        if (processorRunsSets(m.needs) && wholeWalk()) {
            EXPECT_TRUE(done.count(&m)) << m.name << " is installed by no mask of the list";
        }
}

// Planted faults the check must catch: escaping on the source's zeros
// instead of the output's (00 00 00 00 00 gets no second escape), a read of
// the first byte past the read extent, a write one byte past the write
// extent.
uint8_t* plantedEscapeOnSource(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    uint8_t* const start = src;
    while (src < end) {
        if (src - start >= 2 && src[0] <= 3 && !src[-2] && !src[-1])
            *dst++ = 0x03;
        *dst++ = *src++;
    }
    return dst;
}
uint8_t* plantedReadPast(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    volatile uint8_t last = end[63];
    (void)last;
    return yatz_nal_escape_c(dst, src, end);
}
uint8_t* plantedWritePast(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    uint8_t* const out = yatz_nal_escape_c(dst, src, end);
    out[31] = 0;
    return out;
}

TEST(SimdCheckerBitstreamSelfTest, PlantedFaultsFail)
{
    const EscapeMember& sse2 = kEscapeMembers[1];
    const struct
    {
        yatz_nal_escape_fn fn;
        const char* expect;
    } planted[] = {
        {plantedEscapeOnSource, "returned end"},
        {plantedReadPast, "fault"},
        {plantedWritePast, "fault"},
    };
    for (const auto& p : planted) {
        const std::vector<std::string> f = checkEscape(sse2, p.fn, "none");
        ASSERT_FALSE(f.empty()) << p.expect;
        EXPECT_NE(f[0].find(p.expect), std::string::npos) << f[0];
    }
}

// The installed escape kernel per mask against the width's snapshot file
// ("yatz_nal_escape_c": the portable kernel).
std::string escapeName(uint32_t cpu)
{
    yatz_bitstream_functions t;
    yatz_bitstream_init(cpu, &t);
    if (const EscapeMember* m = escapeMemberAt(t.nal_escape))
        return m->name;
    return t.nal_escape == yatz_nal_escape_c ? "yatz_nal_escape_c" : "?";
}

TEST(SimdSnapshotBitstream, TheInitInstallsTheListedMemberPerMask)
{
    std::set<std::string> masksSeen;
    for (const SnapshotLine& l : snapshotLines("bitstream_")) {
        ASSERT_EQ(l.slot, "nal_escape") << l.text;
        EXPECT_EQ(escapeName(l.bits), l.want) << l.mask;
        masksSeen.insert(l.mask);
    }
    for (const char* edge : {"none", "MMX", "MMX2", "SSE2", "SSE2Slow", "SSE2Fast", "Atom", "AVX2"})
        EXPECT_TRUE(masksSeen.count(edge)) << edge;
}

// The snapshot is complete: a line for every mask of the list but this
// processor's own.
TEST(SimdSnapshotBitstream, EverySlotHasALineForEveryMask)
{
    const int required = requireSnapshotLines("bitstream_", [](const Mask& mask) {
        return escapeName(mask.bits) == "?" ? std::vector<std::string>() : std::vector<std::string>{"nal_escape"};
    });
    EXPECT_GT(required, 35);
}

} // namespace

// Median ns per call of each emulation-prevention member and of the portable
// kernel over a slice-sized payload of coded-looking bytes with a zero pair
// every few hundred bytes, and the speed-up.
void benchBitstream()
{
    const int kBytes = 4096, kTimes = 200, kRuns = 15;
    Bytes src(kBytes + 64, 0xff);
    testsupport::Random rnd(0x135);
    for (int i = 0; i < kBytes; i++)
        src[i] = (uint8_t)rnd.range(1, 255);
    for (int i = 100; i + 2 < kBytes; i += 300)
        src[i] = src[i + 1] = 0, src[i + 2] = (uint8_t)rnd.range(0, 3);
    Bytes dst(kBytes * 3 / 2 + 64);
    auto run = [&](const void* f) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kTimes; i++) {
            ((yatz_nal_escape_fn)f)(dst.data(), src.data(), src.data() + kBytes);
            asm volatile("" ::: "memory");
        }
        const auto t1 = std::chrono::steady_clock::now();
        yatz_cpu_emms(); // the MMX member leaves the MMX state in use
        return std::chrono::duration<double, std::nano>(t1 - t0).count() / kTimes;
    };
    printf("\nEmulation prevention over %d bytes:\n", kBytes);
    printf("%-10s %-28s %10s %12s %8s\n", "slot", "member", "ns/call", "portable ns", "speed-up");
    for (const EscapeMember& m : kEscapeMembers) {
        if (!processorRunsSets(m.needs))
            continue;
        const std::pair<double, double> t = medianPair(run, (const void*)m.fn, (const void*)yatz_nal_escape_c, kRuns);
        printf("%-10s %-28s %10.1f %12.1f %7.2fx\n", "nal_escape", m.name, t.first, t.second, t.second / t.first);
    }
}

void addEscapeCoverage(Coverage& c)
{
    for (const EscapeMember& m : kEscapeMembers)
        c.add(m.name, m.needs, nullptr);
}

} // namespace yatzcheck
