// Lambda tables, the MV, reference and intra-mode cost tables, and the
// per-macroblock QP set-up of the analysis.
#include "yatz/encoder/analyse/costs.h"

#include <algorithm>
#include <cmath>

// Weight of one bit in search costs, by QP. It doubles about every six QPs: entries 36, 42 and 48
// are 16, 32 and 64.
const uint16_t yatz_lambda_tab[YATZ_LAMBDA_QPS] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9,
    10, 11, 13, 14, 16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57,
    64, 72, 81, 91, 102, 114, 128, 144, 161, 181, 203, 228, 256, 287, 323, 362,
    406, 456, 512, 575, 645, 724, 813, 912, 1024, 1149, 1290, 1448, 1625, 1825, 2048, 2299,
    2580, 2896,
};

// Grows fourfold every six QPs, from 58982 at 36 to 235929 at 42, and is held at 2^27 - 1 from
// entry 70 on.
const int32_t yatz_lambda2_tab[YATZ_LAMBDA_QPS] = {
    14, 18, 22, 28, 36, 45, 57, 72,
    91, 115, 145, 182, 230, 290, 365, 460,
    580, 731, 921, 1161, 1462, 1843, 2322, 2925,
    3686, 4644, 5851, 7372, 9289, 11703, 14745, 18578,
    23407, 29491, 37156, 46814, 58982, 74313, 93628, 117964,
    148626, 187257, 235929, 297252, 374514, 471859, 594505, 749029,
    943718, 1189010, 1498059, 1887436, 2378021, 2996119, 3774873, 4756042,
    5992238, 7549747, 9512085, 11984476, 15099494, 19024170, 23968953, 30198988,
    38048341, 47937906, 60397977, 76096683, 95875813, 120795955, 134217727, 134217727,
    134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727,
    134217727, 134217727,
};

// Doubles every three entries and passes 256 at index 12. The last step would reach 65536, so it
// is cut to 65535 to fit 16 bits.
const uint16_t yatz_chroma_lambda2_offset_tab[37] = {
    16, 20, 25, 32, 40, 50, 64, 80, 101, 128, 161, 203,
    256, 322, 406, 512, 645, 812, 1024, 1290, 1625, 2048, 2580, 3250,
    4096, 5160, 6501, 8192, 10321, 13003, 16384, 20642, 26007, 32768, 41285, 52015,
    65535,
};

// The first row is the larger at each QP until both reach the cap of 2^27 - 1, at entry 65 in the
// first row and 67 in the second.
const int32_t yatz_trellis_lambda2_tab[2][YATZ_LAMBDA_QPS] = {
    {
        46, 58, 73, 92, 117, 147, 185, 233, 294, 370, 466, 587,
        740, 932, 1174, 1480, 1864, 2349, 2959, 3728, 4697, 5918, 7457, 9395,
        11837, 14914, 18790, 23674, 29828, 37581, 47349, 59656, 75163, 94699, 119313, 150326,
        189399, 238627, 300652, 378798, 477255, 601304, 757596, 954511, 1202608, 1515192, 1909022, 2405217,
        3030384, 3818045, 4810435, 6060769, 7636091, 9620872, 12121539, 15272182, 19241743, 24243077, 30544363,
        38483486,
        48486154, 61088726, 76966972, 96972308, 122177453,
        134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727,
        134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727,
    },
    {
        27, 34, 43, 54, 68, 86, 108, 136, 172, 216, 273, 343,
        433, 545, 687, 865, 1090, 1374, 1731, 2180, 2747, 3461, 4361, 5494,
        6922, 8721, 10988, 13844, 17442, 21976, 27688, 34885, 43953, 55377, 69771, 87906,
        110755, 139543, 175813, 221511, 279087, 351627, 443023, 558174, 703255, 886046, 1116348, 1406511,
        1772093, 2232697, 2813022, 3544186, 4465396, 5626046, 7088374, 8930791, 11252092, 14176748, 17861583,
        22504184,
        28353495, 35723165, 45008368, 56706990, 71446330, 90016736, 113413980,
        134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727, 134217727,
        134217727, 134217727, 134217727, 134217727, 134217727, 134217727,
    },
};

// Shared by all encoders in the process; a QP's row stays zero until some encoder first sets up
// that QP.
uint16_t yatz_cost_ref[YATZ_QP_MAX + 1][3][33];
uint16_t yatz_cost_i4x4_mode[YATZ_QP_MAX + 1][32] __attribute__((aligned(64)));
std::mutex yatz_cost_ref_mutex;

namespace {

// Which QPs' process-wide rows hold their values; read and written under
// yatz_cost_ref_mutex. A later encoder finds them filled and writes nothing, so
// no reader of another encoder ever sees a row being written.
bool cost_ref_filled[YATZ_QP_MAX + 1];

// The lock covers both the test and the fill. The values depend on the QP alone, so it does not
// matter which encoder gets here first.
void fill_process_rows(int qp, int lambda)
{
    std::lock_guard<std::mutex> lock(yatz_cost_ref_mutex);
    if (cost_ref_filled[qp])
        return;
    for (int i = 0; i < 33; i++)
    {
        // Exp-Golomb length of index i: 0 takes 1 bit, 2 takes 3 bits and 4 takes 5. With a lambda
        // of 4, index 4 costs 20 in the third table, 4 in the second and nothing in the first.
        const int ue_bits = 2 * (31 - __builtin_clz((unsigned)(i + 1))) + 1;
        yatz_cost_ref[qp][0][i] = 0;
        yatz_cost_ref[qp][1][i] = (uint16_t)lambda;
        yatz_cost_ref[qp][2][i] = (uint16_t)std::min(65535, lambda * ue_bits);
    }
    // Entry 8 is free and the sixteen around it cost three bits each; entries 17 to 31 keep their
    // initial zero.
    for (int i = 0; i <= 16; i++)
        yatz_cost_i4x4_mode[qp][i] = (uint16_t)(i == 8 ? 0 : 3 * lambda);
    cost_ref_filled[qp] = true;
}

} // namespace

// The tables of one QP from the bit lengths logs[0 .. 8 x mv-range]: 0 or -1.
static int init_costs(yatz_encoder* h, const float* logs, int qp)
{
    const int R = h->param.analyse.i_mvrange;
    const int lambda = yatz_lambda_tab[qp];

    // Room for differences from -8 * R to 8 * R: a range of 512 gives 8193 entries with the centre
    // at 4096.
    uint16_t* table = (uint16_t*)yatz_malloc((16 * R + 1) * (int)sizeof(uint16_t));
    if (!table)
        return -1;
    uint16_t* centre = table + 8 * R;
    // Stored before anything else can fail, so that yatz_analyse_free_costs finds the table even
    // if a later allocation returns -1.
    h->cost_mv[qp] = centre;
    for (int n = 0; n <= 8 * R; n++)
    {
        // Rounded to nearest and capped to 16 bits. For n = 3 and a lambda of 4, 5.718 * 4 + 0.5 =
        // 23.37 is stored as 23, for both signs.
        const float v = logs[n] * (float)lambda + 0.5f;
        centre[n] = centre[-n] = (uint16_t)std::min(65535.0f, v);
    }

    fill_process_rows(qp, lambda);

    // Only the exhaustive searches need these tables: the cost of whole-sample steps at each of
    // the four quarter-sample phases.
    if (h->param.analyse.i_me == YATZ_ME_ESA || h->param.analyse.i_me == YATZ_ME_TESA)
        for (int j = 0; j < 4; j++)
        {
            if (h->cost_mv_fpel[qp][j])
                continue;
            uint16_t* fpel = (uint16_t*)yatz_malloc((4 * R + 1) * (int)sizeof(uint16_t));
            if (!fpel)
                return -1;
            h->cost_mv_fpel[qp][j] = fpel + 2 * R;
            // Whole-sample step i at phase j is quarter-sample difference 4 * i + j, so i = -3, j
            // = 1 reads centre[-11]. The loop stops short of 2 * R, where 4 * i + j would pass the
            // table's end for j > 0.
            for (int i = -2 * R; i < 2 * R; i++)
                fpel[2 * R + i] = centre[4 * i + j];
        }
    return 0;
}

int yatz_analyse_init_costs(yatz_encoder* h)
{
    const int R = h->param.analyse.i_mvrange;
    float* logs = (float*)yatz_malloc((8 * R + 1) * (int)sizeof(float));
    if (!logs)
        return -1;
    // The formula below would give 1.718 for a zero difference; it is entered one bit cheaper.
    logs[0] = 0.718f;
    for (int n = 1; n <= 8 * R; n++)
        logs[n] = 2.0f * log2f((float)(n + 1)) + 1.718f;

    int status = 0;
    // QPs that already have a table are skipped, so a repeated call adds only what is missing. The
    // first failure ends the loop, leaving finished tables in place for yatz_analyse_free_costs.
    for (int qp = std::max(0, std::min(h->param.rc.i_qpmin, YATZ_QP_MAX_CODED));
         status == 0 && qp <= std::min(h->param.rc.i_qpmax, YATZ_QP_MAX); qp++)
        if (!h->cost_mv[qp])
            status = init_costs(h, logs, qp);
    // The lookahead's QP may lie outside the configured range and needs its table all the same.
    if (status == 0 && !h->cost_mv[YATZ_LOOKAHEAD_QP])
        status = init_costs(h, logs, YATZ_LOOKAHEAD_QP);
    yatz_free(logs);
    return status;
}

void yatz_analyse_free_costs(yatz_encoder* h)
{
    // The stored pointers address table centres, so the offset to the allocated start is taken off
    // again. i_mvrange must therefore be the same as when the tables were built.
    const int R = h->param.analyse.i_mvrange;
    for (int qp = 0; qp <= YATZ_QP_MAX; qp++)
    {
        if (h->cost_mv[qp])
            yatz_free(h->cost_mv[qp] - 8 * R);
        for (int j = 0; j < 4; j++)
            if (h->cost_mv_fpel[qp][j])
                yatz_free(h->cost_mv_fpel[qp][j] - 2 * R);
    }
}
