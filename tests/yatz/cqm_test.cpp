// Custom quantisation matrices: the CQM file reader (every message, the
// hostile files that must change nothing) and the per-QP tables with their
// QP limits, sharing and freeing, allocation failures included.
#include "yatz/common/common.h"
#include "yatz/common/quant.h"
#include "yatz/encoder/set.h"

#include "tests/yatz/h264model.h"
#include "tests/yatz/testlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>

#if defined(SUITE_ADDRESS_SANITIZER)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void); // the sanitizer runtime's
#endif

// Allocation failures: the n-th aligned allocation after arming fails.
namespace {
int g_failAfter = -1;
}

extern "C" int posix_memalign(void** p, size_t alignment, size_t size)
{
    if (g_failAfter == 0) {
        g_failAfter = -1;
        return ENOMEM;
    }
    if (g_failAfter > 0)
        g_failAfter--;
    void* r = memalign(alignment, size);
    if (!r)
        return ENOMEM;
    *p = r;
    return 0;
}

namespace {

// The bytes in use, exact under AddressSanitizer; the plain build's
// allocator keeps freed blocks in caches it counts as used, so there it
// reports 0 and only the sanitized build checks the balance.
size_t allocatedBytes()
{
#if defined(SUITE_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    return 0;
#endif
}

// The H.264 chroma QP of a luma QP in this build's QP scale (yatz10: +12).
int chromaQp(int q)
{
    static const int high[22] = { 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                  36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39 };
    const int offset = YATZ_BIT_DEPTH == 8 ? 0 : 12;
    int qpi = std::min(std::max(q - offset, -offset), 51);
    return (qpi < 30 ? qpi : high[qpi - 30]) + offset;
}

class Cqm : public ::testing::Test
{
protected:
    std::unique_ptr<yatz_encoder> h{ new yatz_encoder() };
    yatztest::LogCapture errors{ YATZ_LOG_ERROR };
    uint8_t chroma[YATZ_QP_MAX + 1];
    std::string dir;

    void SetUp() override
    {
        yatz_param_default(&h->param);
        h->param.i_width = 64;
        h->param.i_height = 64;
        errors.attach(h->param);
        for (int q = 0; q <= YATZ_QP_MAX; q++)
            chroma[q] = (uint8_t)chromaQp(q);
        h->chroma_qp_table = chroma;
        char tmpl[] = "/tmp/yatz_cqm_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        yatz_cqm_delete(h.get());
        system(("rm -rf " + dir).c_str());
    }

    std::string file(const std::string& text)
    {
        std::string path = dir + "/m" + std::to_string(count++) + ".cfg";
        std::ofstream(path) << text;
        return path;
    }

    // The parameter sets and tables for the current parameters.
    int build()
    {
        yatz_sps_init(h->sps, 0, &h->param);
        yatz_pps_init(h->pps, 0, &h->param, h->sps);
        return yatz_cqm_init(h.get());
    }

    static std::string list(const char* name, int n, int value)
    {
        std::string s = std::string(name) + " =\n";
        for (int i = 0; i < n; i++)
            s += std::to_string(value) + (i % 4 == 3 ? "\n" : ", ");
        return s;
    }

    int count = 0;
};

// Every lists' bytes and the preset, to show a failed file changed nothing.
std::string snapshot(const yatz_param& p)
{
    std::string s((const char*)p.cqm_4iy, (const char*)p.cqm_8pc + 64);
    return s + std::to_string(p.i_cqm);
}

TEST_F(Cqm, HostileFilesFailCleanlyAndChangeNothing)
{
    struct Case
    {
        std::string text;
        const char* message;
    };
    const std::string good4 = list("INTRA4X4_LUMA", 16, 20);
    const Case cases[] = {
        { "INTRA4X4_LUMA 16 16 " + std::string(20, '9') + "\n", "bad coefficient in list 'INTRA4X4_LUMA'\n" },
        { "INTRA4X4_LUMA 16, 4294967312, 16\n", "bad coefficient in list 'INTRA4X4_LUMA'\n" },
        { "INTER4X4_LUMA 16 -16 16\n", "bad coefficient in list 'INTER4X4_LUMA'\n" },
        { "INTER4X4_LUMA -16 16 16\n", "bad coefficient in list 'INTER4X4_LUMA'\n" },
        { "INTRA4X4_CHROMA 16 256\n", "bad coefficient in list 'INTRA4X4_CHROMA'\n" },
        { "INTRA4X4_CHROMA 16 0\n", "bad coefficient in list 'INTRA4X4_CHROMA'\n" },
        { "INTRA8X8_LUMA 1 2 3 4 5", "not enough coefficients in list 'INTRA8X8_LUMA'\n" },
        { list("INTRA4X4_LUMA", 15, 7) + list("INTER4X4_LUMA", 16, 7),
          "not enough coefficients in list 'INTRA4X4_LUMA'\n" },
        { good4 + "INTER4X4_CHROMA 1 2 3 -", "not enough coefficients in list 'INTER4X4_CHROMA'\n" },
    };
    for (const Case& c : cases) {
        h->param.i_cqm = YATZ_CQM_JVT;
        for (int i = 0; i < 16; i++)
            h->param.cqm_4iy[i] = (uint8_t)(i + 1);
        const std::string before = snapshot(h->param);
        errors.messages.clear();
        EXPECT_EQ(yatz_cqm_parse_file(h.get(), file(c.text).c_str()), -1) << c.text;
        ASSERT_EQ(errors.messages.size(), 1u) << c.text;
        EXPECT_EQ(errors.messages[0], c.message);
        EXPECT_EQ(snapshot(h->param), before) << c.text;
    }
    // Files that name no list: any text, a misspelt name, other bytes.
    for (const std::string& text : { std::string("nothing here\n"), std::string("INTRA4x4_LUMA 1 2 3\n"),
                                     std::string("\x7f" "ELF\x01\x01\x01", 7) }) {
        const std::string path = file(text);
        const std::string before = snapshot(h->param);
        errors.messages.clear();
        EXPECT_EQ(yatz_cqm_parse_file(h.get(), path.c_str()), -1) << text;
        ASSERT_EQ(errors.messages.size(), 1u);
        EXPECT_EQ(errors.messages[0], "no quantisation matrix list in file '" + path + "'\n");
        EXPECT_EQ(snapshot(h->param), before) << text;
    }
    // Files that cannot be read: missing, a directory, empty.
    for (const std::string& path : { dir + "/missing.cfg", dir, file("") }) {
        const std::string before = snapshot(h->param);
        errors.messages.clear();
        EXPECT_EQ(yatz_cqm_parse_file(h.get(), path.c_str()), -1);
        ASSERT_EQ(errors.messages.size(), 1u);
        EXPECT_EQ(errors.messages[0], "can't open file '" + path + "'\n");
        EXPECT_EQ(snapshot(h->param), before);
    }
}

TEST_F(Cqm, ListsCommentsSuffixesAndDefaults)
{
    std::string text = "# a matrix file\nINTRA4X4_LUMA = # the first list\n";
    for (int i = 0; i < 16; i++)
        text += std::to_string(i + 1) + (i == 7 ? " # half way\n" : ",");
    text += " 99 99\n";                         // beyond the 16th: ignored
    text += "INTER4X4_LUMA\n0\n";              // a first 0: the default
    text += "INTRA4X4_CHROMAU\n" + std::string(16 * 3, ' ');
    for (int i = 0; i < 16; i++)
        text += " 33";
    text += "\nINTRA8X8_CHROMA 5\n";           // read only for 4:4:4
    h->param.cqm_8ic[0] = 77;
    EXPECT_EQ(yatz_cqm_parse_file(h.get(), file(text).c_str()), 0) << errors.messages.size();
    EXPECT_EQ(h->param.i_cqm, YATZ_CQM_CUSTOM);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(h->param.cqm_4iy[i], i + 1);
        EXPECT_EQ(h->param.cqm_4py[i], yatz_cqm_jvt4p[i]);
        EXPECT_EQ(h->param.cqm_4ic[i], 33);
        EXPECT_EQ(h->param.cqm_4pc[i], 16) << "no list: flat";
    }
    EXPECT_EQ(h->param.cqm_8ic[0], 77);

    // 4:4:4 reads the chroma 8x8 lists: the short one now fails.
    h->param.i_csp = YATZ_CSP_I444;
    errors.messages.clear();
    EXPECT_EQ(yatz_cqm_parse_file(h.get(), file(text).c_str()), -1);
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errors.messages[0], "not enough coefficients in list 'INTRA8X8_CHROMA'\n");
}

// A file lists each matrix row by row as H.264 writes it: the dequantisation
// scales are LevelScale = weightScale x normAdjust at every position.
TEST_F(Cqm, DequantisationScalesAreTheLevelScales)
{
    std::string text = "INTRA4X4_LUMA\n";
    for (int i = 0; i < 16; i++)
        text += std::to_string(10 + 3 * i) + " ";
    text += "\nINTRA8X8_LUMA\n";
    for (int i = 0; i < 64; i++)
        text += std::to_string(8 + i) + " ";
    text += "\n";
    h->param.analyse.b_8x8dct = 1;
    ASSERT_EQ(yatz_cqm_parse_file(h.get(), file(text).c_str()), 0);
    ASSERT_EQ(build(), 0);
    for (int m = 0; m < 6; m++)
        for (int x = 0; x < 8; x++)
            for (int y = 0; y < 8; y++) {
                if (x < 4 && y < 4) {
                    ASSERT_EQ(h->cqm.cqm_dequant4[0][m][4 * x + y], (10 + 3 * (4 * y + x)) * h264::normAdjust4x4(m, y, x));
                }
                ASSERT_EQ(h->cqm.cqm_dequant8[0][m][8 * x + y], (8 + 8 * y + x) * h264::normAdjust8x8(m, y, x));
            }
}

TEST_F(Cqm, TellingValuesOfTheTables)
{
    h->param.i_cqm = YATZ_CQM_FLAT;
    h->param.rc.i_qpmin = 0;
    ASSERT_EQ(build(), 0);
    const yatz_cqm_tables& t = h->cqm;
    EXPECT_EQ(t.cqm_quant4[0][0][0], 26214);
    EXPECT_EQ(t.cqm_bias4[0][0][0], 1);
    EXPECT_EQ(t.cqm_round4[0][0][0], 1);
    EXPECT_EQ(t.cqm_unquant4[0][0][0], (1 << 23) / 13107);
    EXPECT_EQ(h->param.rc.i_qpmin, 0) << "flat matrices leave every QP usable";
    // Flat: inter luma shares the multipliers of intra luma, not its biases.
    EXPECT_EQ(t.cqm_quant4[1], t.cqm_quant4[0]);
    EXPECT_NE(t.cqm_bias4[1], t.cqm_bias4[0]);
    EXPECT_EQ(t.cqm_bias4[2], t.cqm_bias4[0]);
    EXPECT_EQ(t.cqm_bias4[3], t.cqm_bias4[1]);
    // Emergency offsets: the last row is the cap, luma rows start at 0.
    const int cap = YATZ_BIT_DEPTH == 8 ? 32767 : 131071;
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(t.cqm_nr_emergency[17][0][k], cap);
        EXPECT_EQ(t.cqm_nr_emergency[17][2][k], cap);
        EXPECT_EQ(t.cqm_nr_emergency[11][0][k], 0);
    }
    const int U = t.cqm_unquant4[1][YATZ_QP_COUNT - 1][5];
    EXPECT_EQ(t.cqm_nr_emergency[12][0][5], (int)std::min((pow(2, 1.8 / 6) - 1) * U * 0.003 + 0.5, (double)cap));
    EXPECT_EQ(t.cqm_nr_emergency[0][2][5], (int)std::min((pow(2, 1.8 / 18) - 1) * U * 0.003 + 0.5, (double)cap));
    EXPECT_EQ(t.cqm_nr_emergency[0][2][0], 0);
    yatz_cqm_delete(h.get());

    // The default matrices: 2 x 34952 at QP 0 needs 17 bits, so qpmin rises.
    h->param.i_cqm = YATZ_CQM_JVT;
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(h->cqm.cqm_quant4[0][0][0], (udctcoef)(2 * 34952));
    EXPECT_GE(h->param.rc.i_qpmin, 1);
    // Same matrix and deadzone: chroma shares everything with luma.
    EXPECT_EQ(h->cqm.cqm_quant4[2], h->cqm.cqm_quant4[0]);
    EXPECT_EQ(h->cqm.cqm_bias4[2], h->cqm.cqm_bias4[0]);
    EXPECT_EQ(h->cqm.cqm_round4[3], h->cqm.cqm_round4[1]);
    EXPECT_EQ(h->cqm.cqm_dequant4[3], h->cqm.cqm_dequant4[1]);
    EXPECT_NE(h->cqm.cqm_quant4[1], h->cqm.cqm_quant4[0]);
}

TEST_F(Cqm, AllOneMatricesMakeLowQpsUnusable)
{
    h->param.i_cqm = YATZ_CQM_CUSTOM;
    memset(h->param.cqm_4iy, 1, 4 * 16 + 4 * 64);
    h->param.rc.i_qpmin = 0;
    ASSERT_EQ(build(), 0);
    EXPECT_GE(h->param.rc.i_qpmin, 17);
    yatz_cqm_delete(h.get());

    h->param.rc.i_qpmin = 0;
    h->param.rc.i_qpmax = 16;
    errors.messages.clear();
    EXPECT_EQ(build(), -1);
    ASSERT_EQ(errors.messages.size(), 1u);
    EXPECT_EQ(errors.messages[0], "Impossible QP constraints for CQM (min=17, max=16)\n");
}

// Tables the set-up allocates but has no values for read 0: the 8x8 tables
// of 4:4:4 without the 8x8 transform (and the emergency rows of 8x8).
TEST_F(Cqm, UnwrittenEntriesReadZero)
{
    h->param.i_csp = YATZ_CSP_I444;
    h->param.analyse.b_8x8dct = 0;
    h->param.i_cqm = YATZ_CQM_JVT;
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(h->cqm.count8, 4);
    for (int c = 0; c < 4; c++) {
        ASSERT_NE(h->cqm.cqm_bias8[c], nullptr);
        for (int q = 0; q < YATZ_QP_COUNT; q++)
            for (int k = 0; k < 64; k++) {
                ASSERT_EQ(h->cqm.cqm_bias8[c][q][k], 0u);
                ASSERT_EQ(h->cqm.cqm_round8[c][q][k], 0u);
                ASSERT_EQ(h->cqm.cqm_quant8[c][q][k], 0u);
                ASSERT_EQ(h->cqm.cqm_unquant8[c][q][k], 0);
            }
        EXPECT_NE(h->cqm.cqm_dequant8[c][0][0], 0) << "the scales are still built";
    }
    for (int i = 0; i < 17; i++)
        for (int k = 0; k < 64; k++) {
            ASSERT_EQ(h->cqm.cqm_nr_emergency[i][1][k], 0);
            ASSERT_EQ(h->cqm.cqm_nr_emergency[i][3][k], 0);
        }
}

#if YATZ_BIT_DEPTH == 8
TEST_F(Cqm, BaselineWithoutCabacKeepsQpmaxAboveTwelve)
{
    h->param.b_cabac = 0;
    h->param.i_cqm = YATZ_CQM_FLAT;
    h->param.analyse.b_8x8dct = 0;
    h->param.i_bframes = 0;
    h->param.analyse.i_weightp = 0;
    h->param.rc.i_qpmax = 5;
    ASSERT_EQ(build(), 0);
    ASSERT_LT(h->sps->profile_idc, 100);
    EXPECT_GT(h->param.rc.i_qpmax, 12);
    EXPECT_GT(chroma[h->param.rc.i_qpmax], 12);
}
#endif

// Every allocation of the set-up may fail: the set-up returns -1 and leaves
// nothing allocated; 4:4:4 with shared tables frees each table once.
TEST_F(Cqm, AllocationFailuresFreeEverything)
{
    h->param.i_csp = YATZ_CSP_I444;
    h->param.analyse.b_8x8dct = 1;
    h->param.i_cqm = YATZ_CQM_JVT;
    yatz_sps_init(h->sps, 0, &h->param);
    yatz_pps_init(h->pps, 0, &h->param, h->sps);
    int failures = 0;
    for (int n = 0;; n++) {
        const size_t before = allocatedBytes();
        g_failAfter = n;
        int r = yatz_cqm_init(h.get());
        const bool armed = g_failAfter != -1;
        g_failAfter = -1;
        if (r == 0) {
            EXPECT_TRUE(armed) << "a failed allocation was reported as success";
            yatz_cqm_delete(h.get());
            EXPECT_EQ(allocatedBytes(), before);
            break;
        }
        failures++;
        EXPECT_EQ(allocatedBytes(), before) << "after failing allocation " << n;
        EXPECT_EQ(h->cqm.cqm_quant4[0], nullptr);
        ASSERT_LT(n, 100);
    }
    EXPECT_GE(failures, 3);
}

} // namespace
