// The AVC configuration record both containers store as the stream's
// decoder setup: one SPS and one PPS with 16-bit sizes, NAL lengths of 4
// bytes.
#include "yatz/output/output.h"

#include <cstdlib>
#include <cstring>

int yatz_cli_avc_config(const yatz_nal* nal, uint8_t** record)
{
    int sps_size = nal[0].payload_size - 4;
    int pps_size = nal[1].payload_size - 4;
    const uint8_t* sps = nal[0].payload + 4;
    const uint8_t* pps = nal[1].payload + 4;
    if (sps_size < 4 || pps_size < 0 || sps_size > 0xffff || pps_size > 0xffff)
        return -1;
    int len = 5 + 1 + 2 + sps_size + 1 + 2 + pps_size;
    uint8_t* avcC = (uint8_t*)malloc((size_t)len);
    if (!avcC)
        return -1;
    avcC[0] = 1;
    avcC[1] = sps[1];
    avcC[2] = sps[2];
    avcC[3] = sps[3];
    avcC[4] = 0xff;
    avcC[5] = 0xe1;
    avcC[6] = (uint8_t)(sps_size >> 8);
    avcC[7] = (uint8_t)sps_size;
    memcpy(avcC + 8, sps, (size_t)sps_size);
    avcC[8 + sps_size] = 1;
    avcC[9 + sps_size] = (uint8_t)(pps_size >> 8);
    avcC[10 + sps_size] = (uint8_t)pps_size;
    memcpy(avcC + 11 + sps_size, pps, (size_t)pps_size);
    *record = avcC;
    return len;
}
