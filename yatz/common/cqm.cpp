// Custom quantisation matrices: the CQM file reader and the per-QP
// quantisation, dequantisation and bias tables built from the PPS matrices.
#include "yatz/common/common.h"
#include "yatz/common/quant.h"

#include <cmath>
#include <cstring>

namespace {

// normAdjust factors by QP mod 6 and position class.
const int dequant4_scale[6][3] = {
    { 10, 13, 16 }, { 11, 14, 18 }, { 13, 16, 20 }, { 14, 18, 23 }, { 16, 20, 25 }, { 18, 23, 29 },
};
const int quant4_scale[6][3] = {
    { 13107, 8066, 5243 }, { 11916, 7490, 4660 }, { 10082, 6554, 4194 },
    { 9362, 5825, 3647 },  { 8192, 5243, 3355 },  { 7282, 4559, 2893 },
};
const int dequant8_scale[6][6] = {
    { 20, 18, 32, 19, 25, 24 }, { 22, 19, 35, 21, 28, 26 }, { 26, 23, 42, 24, 33, 31 },
    { 28, 25, 45, 26, 35, 33 }, { 32, 28, 51, 30, 40, 38 }, { 36, 32, 58, 34, 46, 43 },
};
const int quant8_scale[6][6] = {
    { 13107, 11428, 20972, 12222, 16777, 15481 }, { 11916, 10826, 19174, 11058, 14980, 14290 },
    { 10082, 8943, 15978, 9675, 12710, 11985 },   { 9362, 8228, 14913, 8931, 11984, 11259 },
    { 8192, 7346, 13159, 7740, 10486, 9777 },     { 7282, 6428, 11570, 6830, 9118, 8640 },
};
// The class of 8x8 position (row, column): entry 4 (row mod 4) + column mod 4.
const int quant8_scan[16] = { 0, 3, 4, 3, 3, 1, 5, 1, 4, 5, 2, 5, 3, 1, 5, 1 };

// The class column of 4x4 position k (row and column parity).
int class4(int k)
{
    int a = k >> 2, b = k & 3;
    return (a & 1) + (b & 1) == 0 ? 0 : (a & 1) && (b & 1) ? 2 : 1;
}

int class8(int k)
{
    return quant8_scan[((k >> 1) & 12) | (k & 3)];
}

// Where a list value may start: a digit, or a sign directly before one.
bool value_start(const char* p)
{
    if (*p >= '0' && *p <= '9')
        return true;
    return (*p == '-' || *p == '+') && p[1] >= '0' && p[1] <= '9';
}

} // namespace

int yatz_cqm_parse_jmlist(yatz_encoder* h, const char* buf, const char* name, uint8_t* cqm, const uint8_t* def,
                          int length)
{
    const char* p = strstr(buf, name);
    if (!p) {
        memset(cqm, 16, length);
        return 0;
    }
    p += strlen(name);
    if (*p == 'U' || *p == 'V')
        p++;
    const char* nextvar = strstr(p, "INT");

    for (int i = 0; i < length; i++) {
        p += strcspn(p, ", \t\n");
        while (*p && !value_start(p))
            p++;
        if (!*p) {
            yatz_log(h, YATZ_LOG_ERROR, "not enough coefficients in list '%s'\n", name);
            return -1;
        }
        // Any sign, and any number beyond 255, however long, is out of range.
        bool bad = *p == '-' || *p == '+';
        if (bad)
            p++;
        int coef = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (!bad && (coef = coef * 10 + (*p - '0')) > 255)
                bad = true;
        if (!bad && i == 0 && coef == 0) {
            memcpy(cqm, def, length);
            return 0;
        }
        if (bad || coef < 1) {
            yatz_log(h, YATZ_LOG_ERROR, "bad coefficient in list '%s'\n", name);
            return -1;
        }
        cqm[i] = (uint8_t)coef;
    }

    // The last value was taken from the next list: this one was short.
    if (nextvar && nextvar < p) {
        yatz_log(h, YATZ_LOG_ERROR, "not enough coefficients in list '%s'\n", name);
        return -1;
    }
    return 0;
}

int yatz_cqm_parse_file(yatz_encoder* h, const char* filename)
{
    char* buf = yatz_slurp_file(filename);
    if (!buf) {
        yatz_log(h, YATZ_LOG_ERROR, "can't open file '%s'\n", filename);
        return -1;
    }
    for (char* p = strchr(buf, '#'); p; p = strchr(p, '#')) {
        size_t n = strcspn(p, "\n");
        memset(p, ' ', n);
        p += n;
    }

    // Lists are read into a scratch copy, so a failed file leaves the
    // parameters as they were.
    yatz_param& param = h->param;
    struct List
    {
        const char* name;
        uint8_t* target;
        const uint8_t* def;
        int length;
    };
    const List lists[8] = {
        { "INTRA4X4_LUMA", param.cqm_4iy, yatz_cqm_jvt4i, 16 }, { "INTER4X4_LUMA", param.cqm_4py, yatz_cqm_jvt4p, 16 },
        { "INTRA4X4_CHROMA", param.cqm_4ic, yatz_cqm_jvt4i, 16 }, { "INTER4X4_CHROMA", param.cqm_4pc, yatz_cqm_jvt4p, 16 },
        { "INTRA8X8_LUMA", param.cqm_8iy, yatz_cqm_jvt8i, 64 }, { "INTER8X8_LUMA", param.cqm_8py, yatz_cqm_jvt8p, 64 },
        { "INTRA8X8_CHROMA", param.cqm_8ic, yatz_cqm_jvt8i, 64 }, { "INTER8X8_CHROMA", param.cqm_8pc, yatz_cqm_jvt8p, 64 },
    };
    const int csp = param.i_csp & YATZ_CSP_MASK;
    const int count = csp >= YATZ_CSP_I444 ? 8 : 6;
    uint8_t scratch[8][64];
    int b_error = 0;
    bool named = false;
    for (int i = 0; i < 8; i++)
        named |= strstr(buf, lists[i].name) != nullptr;
    for (int i = 0; i < count; i++) {
        memcpy(scratch[i], lists[i].target, lists[i].length);
        b_error |= yatz_cqm_parse_jmlist(h, buf, lists[i].name, scratch[i], lists[i].def, lists[i].length);
    }
    yatz_free(buf);
    // A list that is not named is flat; a file that names none is no matrix
    // file (a wrong name on the command line) and would give flat matrices
    // without a word.
    if (!named) {
        yatz_log(h, YATZ_LOG_ERROR, "no quantisation matrix list in file '%s'\n", filename);
        return -1;
    }
    if (b_error)
        return -1;

    for (int i = 0; i < count; i++)
        memcpy(lists[i].target, scratch[i], lists[i].length);
    param.i_cqm = YATZ_CQM_CUSTOM;
    return 0;
}

namespace {

template<typename T>
bool alloc_zeroed(T*& p, size_t bytes)
{
    p = (T*)yatz_malloc((int)bytes);
    if (!p)
        return false;
    memset((void*)p, 0, bytes);
    return true;
}

} // namespace

int yatz_cqm_init(yatz_encoder* h)
{
    yatz_cqm_tables& t = h->cqm;
    memset(&t, 0, sizeof(t));
    const int Q = YATZ_QP_COUNT;
    const bool chroma444 = h->sps->chroma_format_idc == 3;
    const bool b_8x8dct = h->param.analyse.b_8x8dct;
    const int deadzone[4] = { 32 - h->param.analyse.i_deadzone_intra, 32 - h->param.analyse.i_deadzone_inter,
                              32 - 11, 32 - 21 };
    const int count8 = chroma444 ? 4 : b_8x8dct ? 2 : 0;
    t.count8 = count8;
    const uint8_t* const* lists = h->pps->scaling_list;
    // The earlier category whose tables (and whose biases) a category
    // shares, by block size (4x4, 8x8); -1 for tables of its own.
    int shared[2][4], shared_bias[2][4];

    // Allocation, category by category.
    for (int i = 0; i < 4; i++) {
        for (int size = 4; size <= 8; size += 4) {
            if (size == 8 && i >= count8)
                break;
            const int k = size * size;
            const uint8_t* mine = lists[(size == 8 ? 4 : 0) + i];
            int share = -1, share_bias = -1;
            for (int j = 0; j < i; j++) {
                if (!memcmp(mine, lists[(size == 8 ? 4 : 0) + j], k)) {
                    if (share < 0)
                        share = j;
                    if (share_bias < 0 && deadzone[i] == deadzone[j])
                        share_bias = j;
                }
            }
            // The tables of one block size: shared with an earlier category
            // or allocated zero-filled.
            auto place = [&](auto& dequant, auto& unquant, auto& quant, auto& bias, auto& round) {
                bool ok = true;
                if (share >= 0) {
                    dequant[i] = dequant[share];
                    unquant[i] = unquant[share];
                    quant[i] = quant[share];
                } else {
                    ok = alloc_zeroed(dequant[i], 6 * sizeof(*dequant[i])) &&
                         alloc_zeroed(unquant[i], Q * sizeof(*unquant[i])) &&
                         alloc_zeroed(quant[i], Q * sizeof(*quant[i]));
                }
                if (share_bias >= 0) {
                    bias[i] = bias[share_bias];
                    round[i] = round[share_bias];
                } else {
                    ok = ok && alloc_zeroed(bias[i], Q * sizeof(*bias[i])) &&
                         alloc_zeroed(round[i], Q * sizeof(*round[i]));
                }
                return ok;
            };
            shared[size / 8][i] = share;
            shared_bias[size / 8][i] = share_bias;
            const bool ok = size == 4 ? place(t.cqm_dequant4, t.cqm_unquant4, t.cqm_quant4, t.cqm_bias4, t.cqm_round4)
                                      : place(t.cqm_dequant8, t.cqm_unquant8, t.cqm_quant8, t.cqm_bias8, t.cqm_round8);
            if (!ok) {
                yatz_cqm_delete(h);
                return -1;
            }
        }
    }

    int min_unusable = INT32_MAX; // smallest QP with a zero multiplier
    int luma_limit = -1;          // highest QP whose multiplier needs more than 16 bits
    int chroma_limit = -1;

    // Base values and per-QP tables. What a category shares with an earlier
    // one holds the same values already: only the limits are followed.
    auto build = [&](int size, int c, auto dequant, auto unquant, auto quant, auto bias, auto round, bool per_qp) {
        const int k_count = size * size;
        const bool own = shared[size / 8][c] < 0;
        const bool own_bias = shared_bias[size / 8][c] < 0;
        const uint8_t* list = lists[(size == 8 ? 4 : 0) + c];
        int base[6][64];
        for (int r = 0; r < 6; r++)
            for (int k = 0; k < k_count; k++) {
                const int cls = size == 4 ? class4(k) : class8(k);
                const int L = list[k];
                if (own)
                    dequant[r][k] = L * (size == 4 ? dequant4_scale[r][cls] : dequant8_scale[r][cls]);
                base[r][k] = ((L >> 1) + (size == 4 ? quant4_scale[r][cls] : quant8_scale[r][cls]) * 16) / L;
            }
        if (!per_qp)
            return;
        for (int q = 0; q < Q; q++)
            for (int k = 0; k < k_count; k++) {
                const int B = base[q % 6][k];
                const int s = q / 6;
                const int sh = size == 4 ? s - 1 : s;
                const int64_t j = sh <= 0 ? (int64_t)B << -sh : ((int64_t)B + (1 << (sh - 1))) >> sh;
                if (own) {
                    // Divisions in 32 bits where the dividend fits: the same
                    // quotients, without the 64-bit division calls of i386.
                    const int shift = s + (size == 4 ? 23 : 24);
                    unquant[q][k] = shift < 32 ? (int)((1U << shift) / (uint32_t)B)
                                               : (int)((1ULL << shift) / (uint64_t)B);
                    quant[q][k] = (udctcoef)j;
                }
                if (!j) {
                    // The biases of this QP stay 0 (the tables are zero-filled).
                    if (q < min_unusable)
                        min_unusable = q;
                    continue;
                }
                if (own_bias) {
                    // j is below 2^20 (twice the largest base value).
                    const int32_t j32 = (int32_t)j;
                    const int32_t dz = (deadzone[c] * 1024 + j32 / 2) / j32;
                    const int32_t cap = 32768 / j32;
                    bias[q][k] = (udctcoef)(dz < cap ? dz : cap);
                    round[q][k] = (udctcoef)cap;
                }
                if (j > 0xffff) {
                    if (c < 2)
                        luma_limit = q > luma_limit ? q : luma_limit;
                    else
                        chroma_limit = q > chroma_limit ? q : chroma_limit;
                }
            }
    };
    for (int c = 0; c < 4; c++)
        build(4, c, t.cqm_dequant4[c], t.cqm_unquant4[c], t.cqm_quant4[c], t.cqm_bias4[c], t.cqm_round4[c], true);
    for (int c = 0; c < count8; c++)
        build(8, c, t.cqm_dequant8[c], t.cqm_unquant8[c], t.cqm_quant8[c], t.cqm_bias8[c], t.cqm_round8[c],
              b_8x8dct);

    // Emergency noise-reduction offsets for the QPs above the coded range.
    if (!alloc_zeroed(t.cqm_nr_emergency, (YATZ_QP_MAX - YATZ_QP_MAX_CODED) * sizeof(*t.cqm_nr_emergency))) {
        yatz_cqm_delete(h);
        return -1;
    }
#if YATZ_BIT_DEPTH == 8
    const double nr_cap = 32767;
#else
    const double nr_cap = 131071;
#endif
    for (int i = 0; i < YATZ_QP_MAX - YATZ_QP_MAX_CODED; i++) {
        // The strengths depend on the QP step alone (and, for the chroma
        // rows, on whether the position is DC): two powers per step.
        const double v_chroma_ac = pow(2, 1.8 * (i + 1) / 18);
        const double v_other = i < 12 ? 1 : pow(2, 1.8 * (i - 11) / 6);
        for (int cat = 0; cat < 3 + chroma444; cat++) {
            const int size = cat & 1 ? 64 : 16;
            if (size == 64 && !b_8x8dct)
                continue;
            const int* U = size == 16 ? t.cqm_unquant4[1][Q - 1] : t.cqm_unquant8[1][Q - 1];
            for (int k = 0; k < size; k++) {
                if (i == YATZ_QP_MAX - YATZ_QP_MAX_CODED - 1) {
                    t.cqm_nr_emergency[i][cat][k] = (dctcoef)nr_cap;
                    continue;
                }
                const double v = cat >= 2 && k > 0 ? v_chroma_ac : v_other;
                double e = (v - 1) * U[k] * 0.003 + 0.5;
                t.cqm_nr_emergency[i][cat][k] = (dctcoef)(e < nr_cap ? e : nr_cap);
            }
        }
    }

    // QP limits: keep encoding away from QPs the tables cannot serve.
    if (!h->b_lossless) {
        yatz_param& p = h->param;
        auto chroma = [&](int q) { return (int)h->chroma_qp_table[q < Q - 1 ? q : Q - 1]; };
        while (p.rc.i_qpmin < YATZ_QP_MAX && chroma(p.rc.i_qpmin) <= chroma_limit)
            p.rc.i_qpmin++;
        if (min_unusable <= p.rc.i_qpmax)
            p.rc.i_qpmax = min_unusable - 1;
        if (p.rc.i_qpmin <= luma_limit)
            p.rc.i_qpmin = luma_limit + 1;
        if (!p.b_cabac && h->sps->profile_idc < 100)
            while (p.rc.i_qpmax < YATZ_QP_MAX && (p.rc.i_qpmax <= 12 || chroma(p.rc.i_qpmax) <= 12))
                p.rc.i_qpmax++;
        if (p.rc.i_qpmax < p.rc.i_qpmin) {
            yatz_log(h, YATZ_LOG_ERROR, "Impossible QP constraints for CQM (min=%d, max=%d)\n", p.rc.i_qpmin,
                     p.rc.i_qpmax);
            return -1;
        }
    }
    return 0;
}

void yatz_cqm_delete(yatz_encoder* h)
{
    yatz_cqm_tables& t = h->cqm;
    auto free_cat = [](auto** tables, int i) {
        for (int j = 0; j < i; j++)
            if (tables[j] == tables[i])
                return;
        yatz_free((void*)tables[i]);
    };
    for (int i = 0; i < 4; i++) {
        free_cat(t.cqm_dequant4, i);
        free_cat(t.cqm_unquant4, i);
        free_cat(t.cqm_quant4, i);
        free_cat(t.cqm_bias4, i);
        free_cat(t.cqm_round4, i);
    }
    for (int i = 0; i < t.count8; i++) {
        free_cat(t.cqm_dequant8, i);
        free_cat(t.cqm_unquant8, i);
        free_cat(t.cqm_quant8, i);
        free_cat(t.cqm_bias8, i);
        free_cat(t.cqm_round8, i);
    }
    yatz_free((void*)t.cqm_nr_emergency);
    memset(&t, 0, sizeof(t));
}
