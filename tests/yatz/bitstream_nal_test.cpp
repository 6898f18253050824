// Emulation prevention against a plain model of the byte-stream rule and
// its inverse, NAL packing with start codes, sizes and AVC-Intra padding,
// and the choice of kernel by capability.
#include "yatz/common/bitstream.h"
#include "yatz/common/common.h"
#include "yatz/common/x86/cpu.h"

#include "tests/yatz/testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Runs payloads through the escape kernels and the NAL packer and compares the resulting bytes.
// escape() gives a kernel the padded buffers it needs, while modelEscape(), unescape() and
// hasEmulation() provide three independent ways to judge its output. Packer does the same for
// yatz_nal_encode: it owns the encoder, the input and the output, and trims the output to the size
// the encoder reports. The constructor has to install the bitstream functions before pack() can
// encode.
typedef std::vector<uint8_t> Bytes;

// The kernel's contract: 64 bytes of 0xFF behind the payload, room behind
// the output.
Bytes escape(yatz_nal_escape_fn fn, const Bytes& in)
{
    Bytes src(in);
    src.resize(in.size() + 64, 0xff);
    // At worst one byte is added for every two input bytes, as in a run of zeros, which gives the
    // factor 3/2.
    Bytes dst(in.size() * 3 / 2 + 64, 0xee);
    uint8_t* end = fn(dst.data(), src.data(), src.data() + in.size());
    dst.resize((size_t)(end - dst.data()));
    return dst;
}

// An emulation_prevention_three_byte goes in wherever the two output bytes
// before a byte of 0..3 are zero (H.264 7.4.1, counted on the output).
Bytes modelEscape(const Bytes& in)
{
    Bytes out;
    for (size_t i = 0; i < in.size(); i++)
    {
        size_t n = out.size();
        // Looking at the output makes an inserted 3 end the zero run. Five zeros become 00 00 03
        // 00 00 03 00: the second 3 comes only after two more zeros were written.
        if (i >= 2 && in[i] <= 3 && n >= 2 && out[n - 1] == 0 && out[n - 2] == 0)
            out.push_back(3);
        out.push_back(in[i]);
    }
    return out;
}

Bytes unescape(const Bytes& in)
{
    return yatztest::removeEscapes(in.data(), in.size());
}

// A start-code emulation: 00 00 00..02, or 00 00 03 that is not an escape
// (followed by a byte above 3).
bool hasEmulation(const Bytes& b)
{
    // A closing 00 00 03 is not reported, since no byte follows it to tell the two meanings apart.
    for (size_t i = 2; i < b.size(); i++)
        if (!b[i - 2] && !b[i - 1] && (b[i] <= 2 || (b[i] == 3 && i + 1 < b.size() && b[i + 1] > 3)))
            return true;
    return false;
}

// Zeros at the end stay as they are, because an escape goes in only before a further byte of 0..3.
// A 3 in the payload needs an escape too, or a decoder would drop it as one.
TEST(NalEscape, ByteCases)
{
    const struct
    {
        Bytes in, out;
    } cases[] = {
        { {}, {} },
        { { 0x00 }, { 0x00 } },
        { { 0x00, 0x00, 0x01 }, { 0x00, 0x00, 0x03, 0x01 } },
        { { 0x00, 0x00, 0x04 }, { 0x00, 0x00, 0x04 } },
        { { 0x00, 0x00, 0x00, 0x00 }, { 0x00, 0x00, 0x03, 0x00, 0x00 } },
        { { 0x00, 0x00, 0x00, 0x00, 0x00 }, { 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00 } },
        { { 0x00, 0x00, 0x02 }, { 0x00, 0x00, 0x03, 0x02 } },
        { { 0x00, 0x00, 0x03, 0x00, 0x00 }, { 0x00, 0x00, 0x03, 0x03, 0x00, 0x00 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape(yatz_nal_escape_c, c.in), c.out) << "input of " << c.in.size() << " bytes";
}

TEST(NalEscape, RandomPayloadsMatchModelAndUnescape)
{
    // The fixed seed makes a failing iteration number reproducible.
    std::mt19937 rng(1234);
    for (int iter = 0; iter < 400; iter++)
    {
        Bytes in(rng() % 300);
        for (uint8_t& b : in)
            b = rng() % 3 ? 0 : (uint8_t)(rng() % 5); // many zeros and small values
        Bytes out = escape(yatz_nal_escape_c, in);
        ASSERT_EQ(out, modelEscape(in)) << "iteration " << iter;
        ASSERT_FALSE(hasEmulation(out)) << "iteration " << iter;
        ASSERT_EQ(unescape(out), in) << "iteration " << iter;
    }
}

// The SSE2 kernel needs both the SSE2 bit and the fast bit. SSE2 alone leaves the MMX2 choice in
// place, and the fast bit alone leaves the C version.
TEST(NalEscape, KernelTableByCapability)
{
    const struct
    {
        uint32_t cpu;
        yatz_nal_escape_fn kernel;
    } cases[] = {
        { 0, yatz_nal_escape_c },
        { YATZ_CPU_MMX | YATZ_CPU_MMX2, yatz_nal_escape_mmx2 },
        { YATZ_CPU_MMX2 | YATZ_CPU_SSE2, yatz_nal_escape_mmx2 },
        { YATZ_CPU_MMX2 | YATZ_CPU_SSE2 | YATZ_CPU_SSE2_IS_FAST, yatz_nal_escape_sse2 },
        { YATZ_CPU_SSE2 | YATZ_CPU_SSE2_IS_FAST, yatz_nal_escape_sse2 },
        { YATZ_CPU_SSE2_IS_FAST, yatz_nal_escape_c },
    };
    for (const auto& c : cases)
    {
        yatz_bitstream_functions pf;
        // The 0x55 pattern shows that the init function writes every slot itself and does not rely
        // on a cleared struct.
        memset(&pf, 0x55, sizeof(pf));
        yatz_bitstream_init(c.cpu, &pf);
        for (void* slot : pf.reserved)
            EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(pf.nal_escape, c.kernel) << "mask " << c.cpu;
        // The selected kernel is really executed, so the host must support MMX2 and SSE2.
        Bytes out = escape(pf.nal_escape, { 0, 0, 1, 0, 0, 0 });
        // MMX shares its registers with the x87 unit, so the state is cleared before other code
        // may use floating point.
        yatz_cpu_emms();
        EXPECT_EQ(out, Bytes({ 0, 0, 3, 1, 0, 0, 3, 0 })) << "mask " << c.cpu;
    }
}

struct Packer
{
    yatz_encoder h;
    Bytes payload;
    Bytes out;
    yatz_nal nal;

    Packer(int annexb, int avcintra = 0)
    {
        memset(&h, 0, sizeof(h));
        h.param.b_annexb = annexb;
        h.param.i_avcintra_class = avcintra;
        // Capability mask 0 selects the C kernel, so packing needs no emms afterwards.
        yatz_bitstream_init(0, &h.bsf);
        memset(&nal, 0, sizeof(nal));
    }

    // Packs payload as NAL type 5, ref_idc 3; the packed bytes land in out.
    void pack(const Bytes& rbsp, int long_startcode, int padding = 0)
    {
        payload = rbsp;
        payload.resize(rbsp.size() + 64, 0xff);
        // The extra 5 bytes are four for the start code or size and one for the NAL header.
        out.assign(rbsp.size() * 3 / 2 + padding + 5 + 32, 0xee);
        nal.ref_idc = 3;
        nal.type = 5;
        nal.long_startcode = long_startcode;
        nal.payload = payload.data();
        nal.payload_size = (int)rbsp.size();
        nal.padding = padding;
        // The call rewrites nal: payload then points into out, payload_size counts the whole
        // packed unit and padding holds the bytes really added. Shrinking out afterwards does not
        // reallocate it, so nal.payload stays valid.
        yatz_nal_encode(&h, out.data(), &nal);
        EXPECT_EQ(nal.payload, out.data());
        out.resize((size_t)nal.payload_size);
    }
};

TEST(NalEncode, StartCodesAndSizes)
{
    Packer longCode(1);
    longCode.pack({ 0x11, 0x00, 0x00, 0x01 }, 1);
    // The header byte 0x65 is ref_idc 3 shifted left by 5, plus type 5.
    EXPECT_EQ(longCode.out, Bytes({ 0, 0, 0, 1, 0x65, 0x11, 0, 0, 3, 1 }));

    Packer shortCode(1);
    shortCode.pack({ 0x11 }, 0);
    EXPECT_EQ(shortCode.out, Bytes({ 0, 0, 1, 0x65, 0x11 }));

    // Without Annex B the prefix is a 4-byte big-endian size and long_startcode has no effect. The
    // size counts the header and the escaped payload: 1 + 5 = 6.
    for (int longStart = 0; longStart < 2; longStart++)
    {
        Packer sized(0);
        sized.pack({ 0x00, 0x00, 0x00, 0x22 }, longStart);
        EXPECT_EQ(sized.out, Bytes({ 0, 0, 0, 6, 0x65, 0, 0, 3, 0, 0x22 }));
    }
}

TEST(NalEncode, EmptyPayloads)
{
    Packer annexb(1);
    annexb.pack({}, 0);
    EXPECT_EQ(annexb.out, Bytes({ 0, 0, 1, 0x65 }));
    Packer sized(0);
    sized.pack({}, 1);
    EXPECT_EQ(sized.out, Bytes({ 0, 0, 0, 1, 0x65 }));
}

TEST(NalEncode, AvcIntraPadding)
{
    Packer padded(1, 100);
    Bytes rbsp(100, 0x42);
    padded.pack(rbsp, 1, 20);
    // 4 start code bytes, 1 header, 100 payload and 20 padding bytes make 125, with the padding at
    // the end.
    ASSERT_EQ(padded.out.size(), 125u);
    EXPECT_EQ(padded.nal.padding, 20);
    for (size_t i = 105; i < 125; i++)
        EXPECT_EQ(padded.out[i], 0) << i;

    // Escaping already made it 130 bytes: no padding.
    Packer full(1, 100);
    Bytes zeros(100, 0x42);
    // Each group 00 00 01 42 gains one escape byte, so 25 groups add 25 bytes, more than the 20 of
    // padding asked for.
    for (int i = 0; i < 25; i++)
        zeros[4 * i] = zeros[4 * i + 1] = 0, zeros[4 * i + 2] = 1;
    full.pack(zeros, 1, 20);
    EXPECT_EQ(full.out.size(), 130u);
    EXPECT_EQ(full.nal.padding, 0);

    // With sizes the prefix counts the padding.
    Packer sized(0, 100);
    sized.pack(Bytes(10, 0x42), 1, 4);
    ASSERT_EQ(sized.out.size(), 19u);
    // 1 header byte, 10 payload bytes and 4 padding bytes; the prefix does not count itself.
    EXPECT_EQ(sized.out[3], 15);
}

} // namespace
