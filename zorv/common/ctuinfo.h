/* Per-CTU information a caller hands in for a queued picture
 * (zorv_encoder_ctu_info). The flat interface declares the record; this is
 * its layout, which crosses the interface and is therefore fixed. */
#ifndef ZORV_CTUINFO_H
#define ZORV_CTUINFO_H

#include <stdint.h>

#include "zorv_picture.h"

struct zorv_ctu_info_t
{
    int32_t  ctuAddress;
    int32_t  ctuPartitions[64];   /* one per 8x8 block, in z-order */
    int32_t* ctuInfo;             /* 64 values; 2 marks a changed 8x8 block */
};

#ifdef __cplusplus
static_assert(sizeof(void*) != 4 || sizeof(zorv_ctu_info_t) == 264, "zorv_ctu_info_t must be 264 bytes");
#endif

#endif
