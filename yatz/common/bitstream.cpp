/*
 * Turns a raw NAL payload into its output form. Setup picks one escape kernel by CPU capability,
 * and packing calls it through the encoder's function table, so that table must be filled first.
 * Packing then rewrites the record in place, so its payload and size describe the packed unit
 * afterwards.
 */
#include "yatz/common/bitstream.h"

#include "yatz/common/common.h"

#include <cstring>

const uint8_t yatz_ue_size_tab[256] = {
    1, 1, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7,
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
};

uint8_t* yatz_nal_escape_c(uint8_t* dst, uint8_t* src, uint8_t* end)
{
    // The first two bytes go out unchecked, so the look-back below reads only bytes written here.
    if (src < end)
        *dst++ = *src++;
    if (src < end)
        *dst++ = *src++;
    while (src < end)
    {
        // Tests the output, not the source, so an inserted 3 ends the zero run: 00 00 00 00
        // becomes 00 00 03 00 00.
        if (src[0] <= 0x03 && !dst[-2] && !dst[-1])
            *dst++ = 0x03;
        *dst++ = *src++;
    }
    return dst;
}

void yatz_bitstream_init(uint32_t cpu, yatz_bitstream_functions* pf)
{
    memset(pf, 0, sizeof(*pf));
    pf->nal_escape = yatz_nal_escape_c;
    if (cpu & YATZ_CPU_MMX2)
        pf->nal_escape = yatz_nal_escape_mmx2;
    // Runs last so that it overrides the MMX2 choice; both bits are required.
    if ((cpu & YATZ_CPU_SSE2) && (cpu & YATZ_CPU_SSE2_IS_FAST))
        pf->nal_escape = yatz_nal_escape_sse2;
}

void yatz_nal_encode(yatz_encoder* h, uint8_t* dst, yatz_nal* nal)
{
    uint8_t* src = nal->payload;
    uint8_t* end = nal->payload + nal->payload_size;
    uint8_t* orig_dst = dst;

    if (h->param.b_annexb)
    {
        if (nal->long_startcode)
            *dst++ = 0x00;
        *dst++ = 0x00;
        *dst++ = 0x00;
        *dst++ = 0x01;
    }
    else
        dst += 4; // the size goes here

    *dst++ = (uint8_t)((nal->ref_idc << 5) | nal->type);
    dst = h->bsf.nal_escape(dst, src, end);
    int size = (int)(dst - orig_dst);

    if (h->param.i_avcintra_class)
    {
        // Escape bytes use up padding: payload 100, padding 20 and two escapes after a 4-byte
        // prefix give size 107, leaving 18.
        int padding = nal->payload_size + nal->padding + 5 - size;
        if (padding > 0)
        {
            memset(dst, 0, padding);
            size += padding;
        }
        nal->padding = padding > 0 ? padding : 0;
    }

    // Stored last, since escapes and padding count towards the size but the 4-byte field itself
    // does not.
    if (!h->param.b_annexb)
        yatz_bs_store(orig_dst, (uint32_t)(size - 4));

    nal->payload_size = size;
    nal->payload = orig_dst;
#if defined(__i386__) || defined(__x86_64__)
    // Frees the MMX registers, which x87 floating point shares.
    __asm__ volatile("emms");
#endif
}
