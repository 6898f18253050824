// Trellis quantisation for CABAC and the greedy search for CAVLC.
#include "yatz/encoder/trellis.h"

#include "yatz/common/cabac.h"
#include "yatz/common/dct.h"
#include "yatz/common/set.h"
#include "yatz/encoder/cabactables.h"
#include "yatz/encoder/cavlcsyntax.h"
#include "yatz/encoder/dctweight.h"
#include "yatz/encoder/rdo.h"

#include <cstdlib>
#include <cstring>

const uint32_t yatz_dct4_weight_tab[16] = {
    453, 286, 453, 286,
    286, 181, 286, 181,
    453, 286, 453, 286,
    286, 181, 286, 181,
};

// By frequency class: A for 0 and 4, B for odd, C for 2 and 6.
#define W8_ROW_A 256, 241, 324, 241, 256, 241, 324, 241
#define W8_ROW_B 241, 227, 305, 227, 241, 227, 305, 227
#define W8_ROW_C 324, 305, 410, 305, 324, 305, 410, 305
const uint32_t yatz_dct8_weight_tab[64] = {
    W8_ROW_A, W8_ROW_B, W8_ROW_C, W8_ROW_B, W8_ROW_A, W8_ROW_B, W8_ROW_C, W8_ROW_B,
};
#undef W8_ROW_A
#undef W8_ROW_B
#undef W8_ROW_C

namespace {

using namespace yatz_cabac_ctx;

const uint8_t chroma_dc_scan_420[4] = {0, 1, 2, 3};
const uint8_t chroma_dc_scan_422[8] = {0, 2, 1, 4, 6, 3, 5, 7};

// One block as both searches see it.
struct Block
{
    dctcoef* dct;        // coefficient order
    int n;               // positions
    int b;               // first position
    const uint8_t* scan; // position -> coefficient index
    const udctcoef* m;   // multipliers by index, or null with m0 for all
    const udctcoef* f;   // round-to-nearest biases (CABAC pre-quantisation)
    const int* u;        // trellis dequantisation by index, or null with u0
    int64_t m0, f0, u0;
    const uint32_t* w2;  // squared-error weights by index, null for 256
    const uint32_t* w1;  // psycho-visual weights, null without the term
    const dctcoef* fenc; // source transform for the psycho-visual term
    uint32_t lambda;     // below 2^27
    int cat;
    int kind;            // 0 4x4, 1 8x8, 2 luma DC, 3 chroma DC
};

enum { K4x4, K8x8, KLUMA_DC, KCHROMA_DC };

// Copies or clears a block's coefficients: 4, 8, 16 or 64 of them. Each
// size is its own constant-size call, expanded in place; a run-time size
// would be a call into the C library for every block.
inline void copy_coefs(dctcoef* dst, const dctcoef* src, int n)
{
    switch (n)
    {
    case 4: memcpy(dst, src, 4 * sizeof(dctcoef)); break;
    case 8: memcpy(dst, src, 8 * sizeof(dctcoef)); break;
    case 16: memcpy(dst, src, 16 * sizeof(dctcoef)); break;
    case 64: memcpy(dst, src, 64 * sizeof(dctcoef)); break;
    default: memcpy(dst, src, n * sizeof(dctcoef)); break;
    }
}

inline void clear_coefs(dctcoef* dst, int n)
{
    switch (n)
    {
    case 4: memset(dst, 0, 4 * sizeof(dctcoef)); break;
    case 8: memset(dst, 0, 8 * sizeof(dctcoef)); break;
    case 16: memset(dst, 0, 16 * sizeof(dctcoef)); break;
    case 64: memset(dst, 0, 64 * sizeof(dctcoef)); break;
    default: memset(dst, 0, n * sizeof(dctcoef)); break;
    }
}

// The CABAC search is compiled once per kind of block (ANY: the kind read
// from the block): the 4x4 and 8x8 blocks always carry per-coefficient
// tables, the DC blocks never do, so a kind fixes the choices below.
enum { KANY = -1 };
template<int KIND>
constexpr bool kIsDc = KIND == KLUMA_DC || KIND == KCHROMA_DC;

inline int64_t mult(const Block& k, int z) { return k.m ? k.m[z] : k.m0; }
template<int KIND = KANY>
inline int64_t unq(const Block& k, int z)
{
    if constexpr (KIND == KANY)
        return k.u ? k.u[z] : k.u0;
    else
        return kIsDc<KIND> ? k.u0 : k.u[z];
}
template<int KIND = KANY>
inline int64_t weight2(const Block& k, int z)
{
    if constexpr (KIND == KANY)
        return k.w2 ? k.w2[z] : 256;
    else
        return kIsDc<KIND> ? 256 : k.w2[z];
}
inline int64_t sign_of(int64_t v, int64_t s) { return s >= 0 ? v : -v; }

// The psycho-visual weight of position i (0 when the term is off there).
template<int KIND = KANY>
inline int64_t psy_weight(yatz_encoder* h, const Block& k, int i, int z)
{
    if constexpr (kIsDc<KIND>)
        return 0;
    else
        return k.w1 && i && h->mb.i_psy_trellis ? (int64_t)h->mb.i_psy_trellis * k.w1[z] : 0;
}

// ---- CABAC ----

constexpr uint64_t SCORE_MAX = ~0ull;
constexpr uint64_t SCORE_BIAS = 1ull << 60;

struct Node
{
    uint64_t score;
    int32_t level_idx;
    uint8_t state[4]; // level contexts 0, 4, 8, 9
};
struct TreeLevel
{
    uint16_t next;
    uint16_t abs_level;
};

// The node a non-zero level leads to from node j: [0] for 1, [1] above.
const uint8_t kNextNode[2][8] = {
    {1, 2, 3, 3, 4, 5, 6, 7},
    {4, 4, 4, 4, 5, 6, 7, 7},
};

// Bits are never negative and lambda stays below 2^27: one 32 x 32 -> 64-bit
// product, where a signed 64-bit one costs three multiplications on i386.
inline uint64_t rate(int bits, uint32_t lambda) { return ((uint64_t)(uint32_t)bits * lambda) >> 4; }
inline int entropy(int state, int bin) { return yatz_cabac_entropy[state ^ bin]; }

// The unary rest of magnitude L in state x (the sign alone for 1), with the sign and the
// Exp-Golomb suffix from 15 on.
inline int rest_bits(int L, int x)
{
    int bits = yatz_cabac_size_unary[L - 1 < 14 ? L - 1 : 14][x];
    if (L >= 15)
    {
        int lg = 0;
        while ((L - 14) >> (lg + 1))
            lg++;
        bits += 256 * (2 * lg + 1);
    }
    return bits;
}

struct Cabac
{
    const uint8_t* st; // the coder's states
    uint8_t ls[16];    // level states
    // The first bin of a level's magnitude from nodes 0 to 2, which read
    // the coder's own states: for 1 (with the sign) and for more.
    int first_one[3], first_more[3];
    int sig_off, last_off;
    int field;
};

template<int KIND>
inline int sig_ctx(const Cabac& c, const Block& k, int i)
{
    if constexpr (KIND == K8x8)
        return c.sig_off + kSig8x8[c.field][i];
    else if constexpr (KIND == KCHROMA_DC)
        return c.sig_off + (k.n == 8 ? kDc422Inc[i] : i);
    else
        return c.sig_off + i - (KIND == K4x4 ? k.b : 0);
}
template<int KIND>
inline int last_ctx(const Cabac& c, const Block& k, int i)
{
    if constexpr (KIND == K8x8)
        return c.last_off + kLast8x8[i];
    else if constexpr (KIND == KCHROMA_DC)
        return c.last_off + (k.n == 8 ? kDc422Inc[i] : i);
    else
        return c.last_off + i - (KIND == K4x4 ? k.b : 0);
}

// Only coefficient 0 survived: |Q| - 1 or |Q| by the rounded reconstruction.
template<int KIND>
dctcoef dc_shortcut(const Cabac& c, const Block& k, int64_t s, int q)
{
    const int64_t u = unq<KIND>(k, 0), w = weight2<KIND>(k, 0);
    const int cost_sig = entropy(c.st[sig_ctx<KIND>(c, k, 0)], 1) + entropy(c.st[last_ctx<KIND>(c, k, 0)], 1);
    uint64_t best = SCORE_MAX;
    int best_level = 0;
    for (int al = q - 1; al <= q; al++)
    {
        const int64_t r = (u * al + 128) >> 8;
        const int64_t d = s - ((sign_of(r, s) + 8) & ~(int64_t)15);
        uint64_t score = (uint64_t)(d * d * w);
        if (al > 0)
        {
            const int bits = cost_sig + entropy(c.ls[1], al > 1) + rest_bits(al, c.ls[5]);
            score += rate(bits, k.lambda);
        }
        if (score < best)
        {
            best = score;
            best_level = al;
        }
    }
    return (dctcoef)sign_of(best_level, s);
}

template<int KIND>
int trellis_cabac(yatz_encoder* h, const Block& k, const dctcoef* orig)
{
    Cabac c;
    c.st = h->cabac->state;
    c.field = h->mb.b_interlaced;
    c.sig_off = kSigOffset[c.field][k.cat];
    c.last_off = kLastOffset[c.field][k.cat];
    const int lvl = kLevelOffset[k.cat];
    for (int j = 0; j < 10; j++)
        c.ls[j] = c.st[lvl + j];
    c.ls[10] = c.ls[11] = 0;
    c.ls[12] = c.ls[0];
    c.ls[13] = c.ls[4];
    c.ls[14] = c.ls[8];
    c.ls[15] = c.ls[9];
    for (int j = 0; j < 3; j++)
    {
        c.first_one[j] = entropy(c.ls[j + 1], 0) + 256;
        c.first_more[j] = entropy(c.ls[j + 1], 1);
    }
    const int later7 = KIND == KCHROMA_DC ? 2 : 3;

    // The pre-quantised levels are read through the scan where they lie:
    // a copy in scan order would cost more than the few reads below (most
    // blocks end long before their last position).
    const int n = k.n, b = k.b;
    const uint8_t* const scan = k.scan;
    const dctcoef* const level = k.dct;
    int last = n - 1;
    // The tail of zeros is long in most blocks: four positions a test.
    if constexpr (!kIsDc<KIND>)
        while (last > b + 3 &&
               !(level[scan[last]] | level[scan[last - 1]] | level[scan[last - 2]] | level[scan[last - 3]]))
            last -= 4;
    while (last > b && !level[scan[last]])
        last--;
    if (!kIsDc<KIND> && last == 0)
    {
        const dctcoef v = dc_shortcut<KIND>(c, k, orig[scan[0]], abs(level[scan[0]]));
        k.dct[scan[0]] = v;
        return v != 0;
    }

    // Every node outside its array's mask scores SCORE_MAX; a node's state
    // and path are read only while it is in the mask, so they are never
    // cleared.
    Node nodes[2][8];
    Node* cur = nodes[0];
    Node* prev = nodes[1];
    TreeLevel tree[64 * 8 * 2];
    int used = 1;
    tree[0] = {0, 0};
    for (int j = 0; j < 8; j++)
        cur[j].score = prev[j].score = SCORE_MAX;
    cur[0].score = SCORE_BIAS;
    cur[0].level_idx = 0;
    // The nodes that hold a path (live, in cur) and those prev still holds
    // from the position before: only positions with a non-zero pre-quantised
    // level change them.
    unsigned live = 1, held = 0;

    // A position pre-quantised to zero stays zero on every path: it leaves
    // the nodes as they are, takes no entry in the tree and already holds
    // its zero in the block. The non-zero positions, from the last down, are
    // gathered without a branch on the levels (whose pattern no predictor
    // follows); pos[count] = b - 1 closes the last run of zeros.
    int pos[65];
    dctcoef Q[64];
    int count = 0;
    for (int i = last; i >= b; i--)
    {
        const dctcoef v = level[scan[i]];
        pos[count] = i;
        Q[count] = v;
        count += v != 0;
    }
    pos[count] = b - 1;

    bool second = false;
    for (int t = 0, above = last + 1;; t++)
    {
        const int i = pos[t];
        // The zeros between this position and the one above cost node 0 its
        // significance bins; once node 0 is dead they cost nothing.
        if (!second)
            for (int zi = above - 1; zi > i; zi--)
                cur[0].score -= rate(entropy(c.st[sig_ctx<KIND>(c, k, zi)], 0), k.lambda);
        if (t == count)
            break;
        above = i;
        const int q = abs(Q[t]);
        Node* spare = prev;
        prev = cur;
        cur = spare;
        for (unsigned rest = held; rest; rest &= rest - 1)
            cur[__builtin_ctz(rest)].score = SCORE_MAX;

        int c0 = 0, c1 = 0, c2 = 0;
        if (i < n - 1 || second)
        {
            const int sg = c.st[sig_ctx<KIND>(c, k, i)], ls = c.st[last_ctx<KIND>(c, k, i)];
            c0 = entropy(sg, 0);
            c1 = entropy(ls, 0) + entropy(sg, 1);
            c2 = entropy(ls, 1) + entropy(sg, 1);
        }
        const int z = k.scan[i];
        const int64_t s = orig[z], a = llabs(s), w = weight2<KIND>(k, z);
        const int32_t U = (int32_t)unq<KIND>(k, z);
        const int64_t pw = psy_weight<KIND>(h, k, i, z);
        // Coefficient 0 of a 4x4 or 8x8 block as the block's only level (the
        // path from node 0) is priced by its rounded reconstruction.
        const bool lone_dc = !kIsDc<KIND> && i == 0 && !second;
        int64_t D0[2], D1[2];
        for (int kk = 0; kk < 2; kk++)
        {
            const int64_t r = ((int64_t)U * (q - 1 + kk) + 128) >> 8;
            // The weights are at least 128, so a difference of 2^28 or more
            // would overflow the weighted square: the difference is a 32-bit
            // value and its square one 32 x 32 -> 64-bit product.
            const int32_t d = (int32_t)(a - r);
            D1[kk] = (int64_t)d * d * w;
            if (pw)
                D1[kk] -= pw * llabs(r + sign_of((int64_t)k.fenc[z] - s, s));
            D0[kk] = D1[kk];
            if (lone_dc)
            {
                const int64_t e = s - ((sign_of(r, s) + 8) & ~(int64_t)15);
                D0[kk] = e * e * w;
            }
        }

        // Candidates: (magnitude, distortion from node 0, from the others).
        int nc = 0;
        int L[3];
        int64_t F0[3], F1[3];
        if (q == 1)
        {
            D1[0] += (int64_t)rate(c0, k.lambda);
            L[nc] = 0, F0[nc] = D0[0] - D1[0], F1[nc] = 0, nc++;
            L[nc] = 1, F0[nc] = D0[1] - D1[0], F1[nc] = D1[1] - D1[0], nc++;
        }
        else
        {
            L[nc] = q - 1, F0[nc] = D0[0], F1[nc] = D1[0], nc++;
            L[nc] = q, F0[nc] = D0[1], F1[nc] = D1[1], nc++;
        }

        // About half the nodes are dead; both candidates visit the live
        // ones only, in the same ascending order.
        unsigned reached = 0;
        int ci = 0;
        if (L[0] == 0)
        {
            // Level 0 costs no bits and keeps every live node where it is,
            // and cur holds no score yet: each live path moves over as it is.
            for (unsigned rest = live; rest; rest &= rest - 1)
            {
                const int j = __builtin_ctz(rest);
                const Node& from = prev[j];
                cur[j].score = from.score + (uint64_t)(j ? F1[0] : F0[0]);
                memcpy(cur[j].state, from.state, 4);
                if (j == 0)
                    cur[j].level_idx = from.level_idx;
                else
                {
                    tree[used] = {(uint16_t)from.level_idx, 0};
                    cur[j].level_idx = used++;
                }
            }
            reached = live;
            ci = 1;
        }
        for (; ci < nc; ci++)
        {
            const int lv = L[ci];
            const uint8_t* next = kNextNode[lv > 1];
            // From node 0 the level is the block's last coded one (its own
            // distortion, a set last flag); node 0 goes first, apart, so the
            // other nodes' steps choose neither.
            auto step = [&](int j, int64_t dist, int cc) {
                const Node& from = prev[j];
                const uint64_t base = from.score + (uint64_t)dist;
                const int dest = next[j];
                // The rate only adds: a base at or above the node's score
                // cannot take it, so its bits are not counted.
                if (base >= cur[dest].score)
                    return;
                int bits;
                uint8_t st[4];
                memcpy(st, from.state, 4);
                bool fresh = false;
                if (lv == 1)
                {
                    if (j < 3)
                    {
                        bits = cc + c.first_one[j];
                        fresh = j == 2;
                    }
                    else if (j == 3)
                    {
                        bits = cc + entropy(st[1], 0) + 256;
                        st[1] = yatz_cabac_transition[st[1]][0];
                    }
                    else
                    {
                        bits = cc + entropy(st[0], 0) + 256;
                        st[0] = yatz_cabac_transition[st[0]][0];
                    }
                }
                else
                {
                    const int p = lv - 1 < 14 ? lv - 1 : 14;
                    if (j < 3)
                    {
                        bits = cc + c.first_more[j] + rest_bits(lv, c.ls[5]);
                        fresh = true;
                    }
                    else if (j == 3)
                    {
                        bits = cc + entropy(st[1], 1) + rest_bits(lv, c.ls[5]);
                        const uint8_t s1 = yatz_cabac_transition[st[1]][1];
                        memcpy(st, c.ls + 12, 4);
                        st[1] = s1;
                    }
                    else
                    {
                        bits = cc + entropy(st[0], 1);
                        st[0] = yatz_cabac_transition[st[0]][1];
                        if (j < 6)
                            bits += rest_bits(lv, c.ls[j + 2]);
                        else
                        {
                            const int byte = j == 6 ? 2 : later7;
                            bits += rest_bits(lv, st[byte]);
                            st[byte] = yatz_cabac_transition_unary[p][st[byte]];
                        }
                    }
                }
                const uint64_t score = base + rate(bits, k.lambda);
                if (score >= cur[dest].score)
                    return;
                cur[dest].score = score;
                reached |= 1u << dest;
                if (fresh)
                    memcpy(cur[dest].state, c.ls + 12, 4);
                else
                    memcpy(cur[dest].state, st, 4);
                tree[used] = {(uint16_t)from.level_idx, (uint16_t)lv};
                cur[dest].level_idx = used++;
            };
            unsigned rest = live;
            if (rest & 1)
            {
                step(0, F0[ci], c2);
                rest &= rest - 1;
            }
            for (; rest; rest &= rest - 1)
                step(__builtin_ctz(rest), F1[ci], c1);
        }
        held = live;
        live = reached;
        if (q >= 2)
            second = true;
    }

    // Only the live nodes score below SCORE_MAX; node 0 has no path once a
    // level above 1 is coded, and nodes 4 to 7 none before.
    int best = second ? 1 : 0;
    for (unsigned rest = live & (second ? 0xfcu : 0x0eu); rest; rest &= rest - 1)
    {
        const int j = __builtin_ctz(rest);
        if (cur[j].score < cur[best].score)
            best = j;
    }
    if (best == 0)
    {
        clear_coefs(k.dct, KIND == K8x8 ? 64 : k.n);
        return 0;
    }
    int idx = cur[best].level_idx;
    for (int t = count - 1; t >= 0; t--)
    {
        const int i = pos[t];
        k.dct[scan[i]] = (dctcoef)(Q[t] < 0 ? -(int)tree[idx].abs_level : (int)tree[idx].abs_level);
        idx = tree[idx].next;
    }
    return 1;
}

// Pre-quantises the block in place (round to nearest); 0 when all levels
// are zero.
template<int KIND>
int prequant(yatz_encoder* h, const Block& k)
{
    switch (KIND)
    {
    case K4x4:
        return h->quantf.quant_4x4(k.dct, (udctcoef*)k.m, (udctcoef*)k.f);
    case K8x8:
        return h->quantf.quant_8x8(k.dct, (udctcoef*)k.m, (udctcoef*)k.f);
    case KLUMA_DC:
        return h->quantf.quant_4x4_dc(k.dct, (int)k.m0, (int)k.f0);
    default:
    {
        int nz = h->quantf.quant_2x2_dc(k.dct, (int)k.m0, (int)k.f0);
        if (k.n == 8)
            nz |= h->quantf.quant_2x2_dc(k.dct + 4, (int)k.m0, (int)k.f0);
        return nz;
    }
    }
}

// ---- CAVLC ----

// One block of up to 16 positions; pos maps position i to the position in
// the block's scan (4k + s for a quarter of an 8x8 block).
int greedy_cavlc(yatz_encoder* h, const Block& k, int n, int b, int quarter, int cat, int ct)
{
    auto scan_pos = [&](int i) { return quarter < 0 ? i : 4 * i + quarter; };
    auto clear = [&]() {
        if (k.kind == K4x4)
            memset(k.dct, 0, 16 * sizeof(dctcoef));
        else if (k.kind == K8x8)
            for (int i = 0; i < 16; i++)
                k.dct[k.scan[scan_pos(i)]] = 0;
    };
    int last = -1;
    for (int i = n - 1; i >= b; i--)
    {
        const int z = k.scan[scan_pos(i)];
        if ((uint32_t)((uint32_t)k.dct[z] * (uint32_t)mult(k, z) + 32767u) >= 65536u)
        {
            last = i;
            break;
        }
    }
    if (last < 0)
    {
        clear();
        return 0;
    }

    alignas(16) dctcoef Q[16] = {0};
    dctcoef A0[16], A1[16];
    int64_t delta[16];
    uint32_t round_mask = 0, nz_mask = 0;
    for (int i = b; i <= last; i++)
    {
        const int z = k.scan[scan_pos(i)];
        const int64_t c = k.dct[z], a = llabs(c), g = c >= 0 ? 1 : -1, mq = mult(k, z), U = unq(k, z);
        const int64_t q = (a * mq + 32768) >> 16;
        A1[i] = A0[i] = Q[i] = (dctcoef)(g * q);
        delta[i] = 0;
        if (q)
        {
            const int64_t r1 = (U * q + 128) >> 8, r0 = (U * (q - 1) + 128) >> 8;
            delta[i] = ((a - r0) * (a - r0) - (a - r1) * (a - r1)) * weight2(k, z);
            const int64_t pw = psy_weight(h, k, scan_pos(i), z);
            if (pw)
            {
                const int64_t e = (int64_t)k.fenc[z] - c;
                delta[i] += pw * (llabs(g * r0 + e) - llabs(g * r1 + e));
            }
            A0[i] = (dctcoef)(g * (q - 1));
            if (q == ((a * mq + 16384) >> 16))
                round_mask |= 1u << i;
            else
                Q[i] = A0[i];
        }
        if (Q[i])
            nz_mask |= 1u << i;
    }

    const int64_t lambda16 = (int64_t)k.lambda * 16;
    const int zero_bits = yatz_coeff0_token[ct].size;
    auto count = [&](uint32_t mask) -> int64_t {
        if (!mask)
            return zero_bits;
        h->out_bs.bits_counted = 0;
        yatz_cavlc::Counter o{&h->out_bs};
        yatz_cavlc::block_residual(h, o, cat, Q + b, ct);
        return h->out_bs.bits_counted;
    };
    int64_t score = count(nz_mask) * lambda16;
    for (;;)
    {
        int best_i = -1;
        int64_t best = score, best_change = 0;
        dctcoef best_level = 0;
        uint32_t best_round = 0, best_nz = 0;
        for (int i = b; i <= last; i++)
        {
            if (!delta[i])
                continue;
            const uint32_t rm = round_mask ^ (1u << i);
            const bool up = rm & (1u << i);
            const dctcoef level = up ? A1[i] : A0[i];
            const int64_t change = up ? -delta[i] : delta[i];
            const uint32_t nm = level ? nz_mask | (1u << i) : nz_mask & ~(1u << i);
            const dctcoef keep = Q[i];
            Q[i] = level;
            const int64_t cand = count(nm) * lambda16 + change;
            Q[i] = keep;
            if (cand < best)
            {
                best = cand;
                best_i = i;
                best_change = change;
                best_level = level;
                best_round = rm;
                best_nz = nm;
            }
        }
        if (best_i < 0)
            break;
        round_mask = best_round;
        nz_mask = best_nz;
        score = best - best_change;
        Q[best_i] = best_level;
        delta[best_i] = 0;
    }
    if (!nz_mask)
    {
        clear();
        return 0;
    }
    for (int i = b; i < n; i++)
        k.dct[k.scan[scan_pos(i)]] = i <= last ? Q[i] : 0;
    return 1;
}

int nc_of(yatz_encoder* h, int idx)
{
    return yatz_cavlc::nc_class(h, yatz_scan8[idx]);
}

const uint8_t* scan4(yatz_encoder* h)
{
    return h->mb.b_interlaced ? yatz_field_scan4 : yatz_zigzag_scan4;
}
const uint8_t* scan8(yatz_encoder* h)
{
    return h->mb.b_interlaced ? yatz_field_scan8 : yatz_zigzag_scan8;
}

template<int KIND>
int run_cabac(yatz_encoder* h, const Block& k)
{
    dctcoef orig[64];
    const int count = KIND == K8x8 ? 64 : k.n;
    copy_coefs(orig, k.dct, count);
    if (!prequant<KIND>(h, k))
        return 0;
    return trellis_cabac<KIND>(h, k, orig);
}

bool is_ac(int cat)
{
    constexpr unsigned kAc = 1u << DCT_LUMA_AC | 1u << DCT_CHROMA_AC | 1u << DCT_CHROMAU_AC | 1u << DCT_CHROMAV_AC;
    return (kAc >> cat) & 1;
}

} // namespace

int yatz_quant_4x4_trellis(yatz_encoder* h, dctcoef* dct, int cqm, int qp, int cat, int b_intra, int b_chroma,
                           int idx)
{
    Block k{};
    k.dct = dct;
    k.n = 16;
    k.b = is_ac(cat) ? 1 : 0;
    k.scan = scan4(h);
    k.m = h->cqm.cqm_quant4[cqm][qp];
    k.f = h->cqm.cqm_round4[cqm][qp];
    k.u = h->cqm.cqm_unquant4[cqm][qp];
    k.w2 = yatz_dct4_weight2_tab;
    if (!b_chroma && h->mb.i_psy_trellis)
    {
        k.w1 = yatz_dct4_weight_tab;
        k.fenc = h->mb.fenc_dct4[idx & 15];
    }
    k.lambda = h->mb.i_trellis_lambda2[b_chroma ? 1 : 0][b_intra ? 1 : 0];
    k.cat = cat;
    k.kind = K4x4;
    if (h->pps->cabac)
        return run_cabac<K4x4>(h, k);
    return greedy_cavlc(h, k, 16, k.b, -1, cat, nc_of(h, idx));
}

int yatz_quant_8x8_trellis(yatz_encoder* h, dctcoef* dct, int cqm, int qp, int cat, int b_intra, int b_chroma,
                           int idx)
{
    Block k{};
    k.dct = dct;
    k.n = 64;
    k.scan = scan8(h);
    k.m = h->cqm.cqm_quant8[cqm][qp];
    k.f = h->cqm.cqm_round8[cqm][qp];
    k.u = h->cqm.cqm_unquant8[cqm][qp];
    k.w2 = yatz_dct8_weight2_tab;
    if (!b_chroma && h->mb.i_psy_trellis)
    {
        k.w1 = yatz_dct8_weight_tab;
        k.fenc = h->mb.fenc_dct8[idx & 3];
    }
    k.lambda = h->mb.i_trellis_lambda2[b_chroma ? 1 : 0][b_intra ? 1 : 0];
    k.cat = cat;
    k.kind = K8x8;
    if (h->pps->cabac)
        return run_cabac<K8x8>(h, k);
    int nz = 0;
    for (int s = 0; s < 4; s++)
        nz |= greedy_cavlc(h, k, 16, 0, s, cat - 3, nc_of(h, 4 * idx + s));
    return nz;
}

int yatz_quant_luma_dc_trellis(yatz_encoder* h, dctcoef* dct, int cqm, int qp, int cat, int b_intra, int idx)
{
    Block k{};
    k.dct = dct;
    k.n = 16;
    k.scan = scan4(h);
    k.m0 = h->cqm.cqm_quant4[cqm][qp][0] >> 1;
    k.f0 = h->cqm.cqm_round4[cqm][qp][0] << 1;
    k.u0 = 2 * (int64_t)h->cqm.cqm_unquant4[cqm][qp][0];
    k.lambda = h->mb.i_trellis_lambda2[0][b_intra ? 1 : 0];
    k.cat = cat;
    k.kind = KLUMA_DC;
    if (h->pps->cabac)
        return run_cabac<KLUMA_DC>(h, k);
    return greedy_cavlc(h, k, 16, 0, -1, cat, nc_of(h, 16 * (idx - 48)));
}

int yatz_quant_chroma_dc_trellis(yatz_encoder* h, dctcoef* dct, int qp, int b_intra)
{
    const int cqm = b_intra ? YATZ_CQM_4IC : YATZ_CQM_4PC;
    const bool b422 = h->sps->chroma_format_idc == 2;
    Block k{};
    k.dct = dct;
    k.n = b422 ? 8 : 4;
    k.scan = b422 ? chroma_dc_scan_422 : chroma_dc_scan_420;
    k.m0 = h->cqm.cqm_quant4[cqm][qp][0] >> 1;
    k.f0 = h->cqm.cqm_round4[cqm][qp][0] << 1;
    k.u0 = 2 * (int64_t)h->cqm.cqm_unquant4[cqm][qp][0];
    k.lambda = h->mb.i_trellis_lambda2[1][b_intra ? 1 : 0];
    k.cat = DCT_CHROMA_DC;
    k.kind = KCHROMA_DC;
    if (h->pps->cabac)
        return run_cabac<KCHROMA_DC>(h, k);
    return greedy_cavlc(h, k, k.n, 0, -1, DCT_CHROMA_DC, b422 ? 5 : 4);
}

void yatz_psy_trellis_init(yatz_encoder* h, int both)
{
    alignas(64) static const pixel zero[16 * YATZ_FDEC_STRIDE] = {};
    yatz_macroblock_state& mb = h->mb;
    if (both || mb.b_transform_8x8)
        h->dctf.sub16x16_dct8(mb.fenc_dct8, mb.pic.p_fenc[0], (pixel*)zero);
    if (both || !mb.b_transform_8x8)
        h->dctf.sub16x16_dct(mb.fenc_dct4, mb.pic.p_fenc[0], (pixel*)zero);
}
