// Integer-sample motion search of one block in one reference: the
// predictor stage over the predicted and candidate vectors, one of the
// search methods ("dia", "hex", "umh", "esa", "tesa"; a method above those
// searches nothing) around the best of them, then the sub-sample
// refinement of the sub-pel level.
#ifndef YATZ_ENCODER_ANALYSE_SEARCH_H
#define YATZ_ENCODER_ANALYSE_SEARCH_H

#include "yatz/common/common.h"
#include "yatz/encoder/me.h"

#include <cstdint>

// mvc: up to 14 candidate vectors in quarter samples. halfpel_thresh goes to
// the refinement unchanged (null: none). The exhaustive methods keep their
// candidate lists in the context's scratch buffer.
YATZ_REGARGS void yatz_me_search_ref(yatz_encoder* h, yatz_me_block* m, int16_t (*mvc)[2], int i_mvc,
                                     int* halfpel_thresh);

// The candidates of the predictor stage that are neither zero nor a
// position listed before them, in list order: up to N after the predictor.
// Neighbouring blocks often share a vector, and whether a candidate repeats
// one is a coin toss for the branch predictor, so the list is kept without
// branching on the vectors. A candidate is compared with the distinct keys
// only, the first four of them without a loop (a list of more than three
// distinct positions is rare): a repeat of a dropped candidate matches the
// key kept before it.
template<int N>
struct yatz_me_candidates
{
    // The distinct keys, the predictor's first. A slot past the last kept
    // key holds the predictor's or a dropped candidate's key, each equal to
    // a kept one, so comparing with it cannot mark a new position as seen.
    uint32_t key[N + 2];
    int32_t x[N + 1], y[N + 1];
    int n = 0;

    static uint32_t pack(int x, int y) { return (uint32_t)(uint16_t)x << 16 | (uint16_t)y; }

    explicit yatz_me_candidates(int px, int py) { key[0] = key[1] = key[2] = key[3] = pack(px, py); }
    // Adds candidate (vx, vy), clamped to the range, unless its position is
    // kept already (false then); a zero vector comes as the predictor's
    // position.
    bool add(int vx, int vy)
    {
        const uint32_t k = pack(vx, vy);
        int seen = (k == key[0]) | (k == key[1]) | (k == key[2]) | (k == key[3]);
        // With at most four candidates no kept key lies past the fourth slot.
        if constexpr (N > 4)
            for (int j = 4; j <= n; j++)
                seen |= k == key[j];
        key[n + 1] = k;
        x[n] = vx, y[n] = vy;
        n += !seen;
        return !seen;
    }
};

// The radius-2 hexagon's six points, the first two repeated at the end so
// that the three points a step in direction d adds are entries d to d + 2,
// and the next direction after a step that ended on entry d + k
// (yatz_hex2_next[d + k], the directions counted modulo 6). Shared by every
// hexagon search.
extern const int8_t yatz_hex2[8][2];
extern const int8_t yatz_hex2_next[8];

// The hexagon search from the best position so far (bx, by at bcost): the
// six points around it, then, while a step lowers the cost, steps in the
// direction that won (at most me_range / 2 - 1, from centres inside the
// range), then the eight points around the result. three(ox, oy, d)
// measures the points (ox, oy) + d[0..2], four(ox, oy, d) the four offsets
// of d; both move (bx, by, bcost) to a point only when it is cheaper.
template<class Three, class Four, class Inside>
__attribute__((always_inline)) inline void yatz_hex_search(const int& bx, const int& by, const int& bcost,
                                                           int me_range, Three three, Four four, Inside inside)
{
    const int ox = bx, oy = by;
    const int before = bcost;
    three(ox, oy, yatz_hex2 + 1);
    three(ox, oy, yatz_hex2 + 4);
    if (bcost < before)
    {
        int dir = 0;
        for (int e = 1; e <= 6; e++)
            if (bx == ox + yatz_hex2[e][0] && by == oy + yatz_hex2[e][1])
                dir = e - 1;
        for (int counter = (me_range >> 1) - 1; counter > 0 && inside(bx, by); counter--)
        {
            const int cx = bx, cy = by, c0 = bcost;
            three(cx, cy, yatz_hex2 + dir);
            if (bcost == c0)
                break;
            int k = 0;
            while (bx != cx + yatz_hex2[dir + k][0] || by != cy + yatz_hex2[dir + k][1])
                k++;
            dir = yatz_hex2_next[dir + k];
        }
    }
    const int sx = bx, sy = by;
    four(sx, sy, {0, -1, 0, 1, -1, 0, 1, 0});
    four(sx, sy, {-1, -1, -1, 1, 1, -1, 1, 1});
}

#endif
