/*
 * Expands scaling lists into the multipliers that quantisation and dequantisation apply to each
 * coefficient. init allocates the arrays and has to succeed before the lists are filled. Then
 * setDefaultScalingList or parseScalingList sets matrix, dcValue and the two flags, and
 * setupQuantMatrices derives the multipliers from that state, so it must run again whenever a list
 * or the enabled flag changes. checkPredMode only compares lists, to find a default or
 * lower-numbered list that can stand for a given one.
 */
#include "zorv/common/scalinglist.h"

#include "zorv/common/common.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace zorv {

const int ScalingList::s_numCoefPerSize[NUM_SIZES] = { 16, 64, 256, 1024 };
// A forward scale times the inverse scale of the same remainder is about 2^20, for instance 26214
// * 40 = 1048560 and 16384 * 64 = 1048576, so the two tables have to change together.
const int32_t ScalingList::s_quantScales[NUM_REM] = { 26214, 23302, 20560, 18396, 16384, 14564 };
const int32_t ScalingList::s_invQuantScales[NUM_REM] = { 40, 45, 51, 57, 64, 72 };

const char ScalingList::MatrixType[NUM_SIZES][NUM_LISTS][20] = {
    { "INTRA4X4_LUMA", "INTRA4X4_CHROMAU", "INTRA4X4_CHROMAV", "INTER4X4_LUMA", "INTER4X4_CHROMAU",
      "INTER4X4_CHROMAV" },
    { "INTRA8X8_LUMA", "INTRA8X8_CHROMAU", "INTRA8X8_CHROMAV", "INTER8X8_LUMA", "INTER8X8_CHROMAU",
      "INTER8X8_CHROMAV" },
    { "INTRA16X16_LUMA", "INTRA16X16_CHROMAU", "INTRA16X16_CHROMAV", "INTER16X16_LUMA", "INTER16X16_CHROMAU",
      "INTER16X16_CHROMAV" },
    { "INTRA32X32_LUMA", "", "", "INTER32X32_LUMA", "", "" },
};

const char ScalingList::MatrixType_DC[NUM_SIZES][12][22] = {
    {},
    {},
    { "INTRA16X16_LUMA_DC", "INTRA16X16_CHROMAU_DC", "INTRA16X16_CHROMAV_DC", "INTER16X16_LUMA_DC",
      "INTER16X16_CHROMAU_DC", "INTER16X16_CHROMAV_DC" },
    { "INTRA32X32_LUMA_DC", "", "", "INTER32X32_LUMA_DC", "", "" },
};

namespace {

const int32_t quantTSDefault4x4[16] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
};

// Raster order (row * 8 + column); H.265 lists them in diagonal scan order.
const int32_t quantIntraDefault8x8[64] = {
    16, 16, 16, 16, 17, 18, 21, 24,
    16, 16, 16, 16, 17, 19, 22, 25,
    16, 16, 17, 18, 20, 22, 25, 29,
    16, 16, 18, 21, 24, 27, 31, 36,
    17, 17, 20, 24, 30, 35, 41, 47,
    18, 19, 22, 27, 35, 44, 54, 65,
    21, 22, 25, 31, 41, 54, 70, 88,
    24, 25, 29, 36, 47, 65, 88, 115,
};

const int32_t quantInterDefault8x8[64] = {
    16, 16, 16, 16, 17, 18, 20, 24,
    16, 16, 16, 17, 18, 20, 24, 25,
    16, 16, 17, 18, 20, 24, 25, 28,
    16, 17, 18, 20, 24, 25, 28, 33,
    17, 18, 20, 24, 25, 28, 33, 41,
    18, 20, 24, 25, 28, 33, 41, 54,
    20, 24, 25, 28, 33, 41, 54, 71,
    24, 25, 28, 33, 41, 54, 71, 91,
};

// Counts the values stored per list, not the coefficients of a block: a 32x32 list holds 64 values
// although s_numCoefPerSize gives 1024. Copies and comparisons of matrix need this count to stay
// inside the allocation.
inline int listValues(int sizeId) { return sizeId ? ScalingList::MAX_MATRIX_COEF_NUM : 16; }

// Finds the next line (or 1023-character piece of a longer one) holding
// `name`, starting with what is left of the current line, and leaves the
// file at the start of the following line. A plain substring search: the
// matrix name of a 16x16 or 32x32 list is a prefix of its DC name, so a file
// that lacks the matrix name takes the DC line as the section line.
bool findSection(FILE* f, const char* name)
{
    char line[1024];
    while (fgets(line, sizeof(line), f))
    {
        if (!strstr(line, name))
            continue;
        if (!strchr(line, '\n'))
        {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n')
                ;
        }
        return true;
    }
    return false;
}

// One value as "%d," reads it: white space skipped, an optionally signed
// decimal integer, one comma directly after the digits consumed. Values
// outside 1..255 (digit strings of any length included) are refused.
bool readValue(FILE* f, int32_t& value)
{
    int c;
    do
        c = fgetc(f);
    while (c != EOF && isspace(c));
    bool negative = false;
    if (c == '+' || c == '-')
    {
        negative = c == '-';
        c = fgetc(f);
    }
    if (c == EOF || !isdigit(c))
        return false;
    int32_t v = 0;
    while (c != EOF && isdigit(c))
    {
        // Accumulation stops once v exceeds 255, so v stays at or below 2559 and cannot overflow,
        // while the remaining digits are still consumed. "2567" stops at 256 and is refused below.
        if (v <= 255)
            v = v * 10 + (c - '0');
        c = fgetc(f);
    }
    // Anything but a comma is given back, so "16 ,17" yields 16 and then fails: the next call
    // skips the space and meets the comma.
    if (c != ',' && c != EOF)
        ungetc(c, f);
    if (negative || v < 1 || v > 255)
        return false;
    value = v;
    return true;
}

} // namespace

ScalingList::ScalingList() : enabled(false), dataPresent(false)
{
    memset(dcValue, 0, sizeof(dcValue));
    // The destructor hands every pointer to zorv_free even when init never ran, so none may be
    // left indeterminate.
    memset(matrix, 0, sizeof(matrix));
    memset(quantMultiplier, 0, sizeof(quantMultiplier));
    memset(dequantMultiplier, 0, sizeof(dequantMultiplier));
}

ScalingList::~ScalingList()
{
    for (int s = 0; s < NUM_SIZES; s++)
        for (int l = 0; l < NUM_LISTS; l++)
        {
            zorv_free(matrix[s][l]);
            for (int r = 0; r < NUM_REM; r++)
            {
                zorv_free(quantMultiplier[s][l][r]);
                zorv_free(dequantMultiplier[s][l][r]);
            }
        }
}

bool ScalingList::init()
{
    bool ok = true;
    for (int s = 0; s < NUM_SIZES; s++)
        for (int l = 0; l < NUM_LISTS; l++)
        {
            const uint32_t count = (uint32_t)s_numCoefPerSize[s];
            matrix[s][l] = (int32_t*)zorv_malloc((uint32_t)listValues(s) * sizeof(int32_t));
            ok &= matrix[s][l] != nullptr;
            for (int r = 0; r < NUM_REM; r++)
            {
                quantMultiplier[s][l][r] = (int32_t*)zorv_malloc(count * sizeof(int32_t));
                dequantMultiplier[s][l][r] = (int32_t*)zorv_malloc(count * sizeof(int32_t));
                ok &= quantMultiplier[s][l][r] != nullptr && dequantMultiplier[s][l][r] != nullptr;
            }
        }
    return ok;
}

const int32_t* ScalingList::getScalingListDefaultAddress(int sizeId, int listId) const
{
    switch (sizeId)
    {
    case 0:
        return quantTSDefault4x4;
    case 1:
    case 2:
        return listId < 3 ? quantIntraDefault8x8 : quantInterDefault8x8;
    case 3:
        // At 32x32 only list 0 gets the intra table; lists 1 and 2 get the inter one until
        // setupQuantMatrices overwrites them for chroma format 3.
        return listId == 0 ? quantIntraDefault8x8 : quantInterDefault8x8;
    default:
        return nullptr;
    }
}

// sizeId must be 0..3, since the null address returned for other sizes would go straight into
// memcpy. The DC of 16 equals the first value of each default table.
void ScalingList::processDefaultMarix(int sizeId, int listId)
{
    memcpy(matrix[sizeId][listId], getScalingListDefaultAddress(sizeId, listId),
           (size_t)listValues(sizeId) * sizeof(int32_t));
    dcValue[sizeId][listId] = 16;
}

void ScalingList::setDefaultScalingList()
{
    for (int s = 0; s < NUM_SIZES; s++)
        for (int l = 0; l < NUM_LISTS; l++)
            processDefaultMarix(s, l);
    enabled = true;
    dataPresent = false;
}

bool ScalingList::parseScalingList(const char* filename)
{
    // Sections are searched in one forward pass, by size and then by list, with each DC section
    // after its matrix. A file that holds them in another order fails, because the search does not
    // go back.
    FILE* f = fopen(filename, "r");
    if (!f)
    {
        general_log(nullptr, "zorv", ZORV_LOG_ERROR, "can't open scaling list file %s\n", filename);
        return true;
    }

    // Read into a scratch copy, committed only when the whole file was read.
    int32_t values[NUM_SIZES][NUM_LISTS][MAX_MATRIX_COEF_NUM];
    int32_t dc[NUM_SIZES][NUM_LISTS];
    for (int s = 0; s < NUM_SIZES; s++)
        for (int l = 0; l < NUM_LISTS; l += s == 3 ? 3 : 1)
        {
            const bool hasDc = s >= 2;
            if (!findSection(f, MatrixType[s][l]))
            {
                general_log(nullptr, "zorv", ZORV_LOG_ERROR, "can't read matrix from %s\n", filename);
                fclose(f);
                return true;
            }
            for (int i = 0; i < listValues(s); i++)
                if (!readValue(f, values[s][l][i]))
                {
                    general_log(nullptr, "zorv", ZORV_LOG_ERROR, "can't read matrix from %s\n", filename);
                    fclose(f);
                    return true;
                }
            dc[s][l] = values[s][l][0];
            if (!hasDc)
                continue;
            if (!findSection(f, MatrixType_DC[s][l]))
            {
                general_log(nullptr, "zorv", ZORV_LOG_ERROR, "can't read DC from %s\n", filename);
                fclose(f);
                return true;
            }
            if (!readValue(f, dc[s][l]))
            {
                general_log(nullptr, "zorv", ZORV_LOG_ERROR, "can't read matrix from %s\n", filename);
                fclose(f);
                return true;
            }
        }
    fclose(f);

    // The 32x32 chroma lists take the 16x16 list and DC of the same index. This has to precede the
    // commit loop, which would otherwise copy uninitialised scratch values.
    for (int l = 1; l < NUM_LISTS; l++)
        if (l != 3)
        {
            memcpy(values[3][l], values[2][l], sizeof(values[3][l]));
            dc[3][l] = dc[2][l];
        }
    for (int s = 0; s < NUM_SIZES; s++)
        for (int l = 0; l < NUM_LISTS; l++)
        {
            memcpy(matrix[s][l], values[s][l], (size_t)listValues(s) * sizeof(int32_t));
            dcValue[s][l] = dc[s][l];
        }
    enabled = true;
    dataPresent = true;
    return false;
}

// Entry (x, y) uses the list value at (x / ratio, y / ratio): with ratio 4 and stride 8, x = 10
// and y = 5 give index 1 * 8 + 2 = 10. The division truncates, so 419424 / 115 becomes 3647. No
// list value may be zero, nor dc when ratio is above 1.
void ScalingList::processScalingListEnc(const int32_t* coeff, int32_t* quantcoeff, int32_t quantScales,
                                        int height, int width, int ratio, int stride, int32_t dc)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            quantcoeff[y * width + x] = quantScales / coeff[(y / ratio) * stride + x / ratio];
    if (ratio > 1)
        quantcoeff[0] = quantScales / dc;
}

// Uses the same index mapping as processScalingListEnc, with a product in place of the quotient.
// With scales from s_invQuantScales and values up to 255 the largest result is 72 * 255 = 18360.
void ScalingList::processScalingListDec(const int32_t* coeff, int32_t* dequantcoeff, int32_t invQuantScales,
                                        int height, int width, int ratio, int stride, int32_t dc)
{
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            dequantcoeff[y * width + x] = invQuantScales * coeff[(y / ratio) * stride + x / ratio];
    if (ratio > 1)
        dequantcoeff[0] = invQuantScales * dc;
}

void ScalingList::setupQuantMatrices(int chromaFormat)
{
    // This changes matrix itself, so it must come before the multipliers are computed. After
    // parseScalingList the lists are already equal; after the defaults, lists 1 and 2 change from
    // the inter to the intra table.
    if (enabled && chromaFormat == 3)
        for (int l = 1; l < NUM_LISTS; l++)
            if (l != 3)
            {
                memcpy(matrix[3][l], matrix[2][l], MAX_MATRIX_COEF_NUM * sizeof(int32_t));
                dcValue[3][l] = dcValue[2][l];
            }

    for (int s = 0; s < NUM_SIZES; s++)
    {
        // Widths 4, 8, 16 and 32 give strides 4, 8, 8 and 8 and ratios 1, 1, 2 and 4.
        const int width = 4 << s;
        const int count = s_numCoefPerSize[s];
        const int stride = width < MAX_MATRIX_SIZE_NUM ? width : (int)MAX_MATRIX_SIZE_NUM;
        const int ratio = width / stride;
        for (int l = 0; l < NUM_LISTS; l++)
            for (int r = 0; r < NUM_REM; r++)
            {
                int32_t* q = quantMultiplier[s][l][r];
                int32_t* d = dequantMultiplier[s][l][r];
                if (!enabled)
                {
                    for (int i = 0; i < count; i++)
                    {
                        q[i] = s_quantScales[r];
                        d[i] = s_invQuantScales[r];
                    }
                    continue;
                }
                // The shift by 4 cancels a list value of 16: (26214 << 4) / 16 is 26214 again, as
                // in the flat case above. The inverse side has no such shift, so a value of 16
                // gives 40 * 16 = 640 against a flat 40, and users of dequantMultiplier must allow
                // for those 4 bits when enabled is set.
                processScalingListEnc(matrix[s][l], q, s_quantScales[r] << 4, width, width, ratio, stride,
                                      dcValue[s][l]);
                processScalingListDec(matrix[s][l], d, s_invQuantScales[r], width, width, ratio, stride,
                                      dcValue[s][l]);
            }
    }
}

int ScalingList::checkPredMode(int sizeId, int listId) const
{
    if (listId < 0)
        return -1;
    const int count = listValues(sizeId);
    const size_t bytes = (size_t)count * sizeof(int32_t);
    // From 16x16 up the DC is kept apart from the matrix, so equal matrices with different DCs
    // must not count as a match.
    const bool withDc = sizeId >= 2;
    // The list's own index comes first and is tested against the default; lower indexes follow
    // downwards, so the nearest equal list wins. At 32x32 the step is 3, so list 3 is compared
    // with its default and then with list 0.
    for (int pred = listId; pred >= 0; pred -= sizeId == 3 ? 3 : 1)
    {
        if (pred == listId)
        {
            if (!memcmp(matrix[sizeId][listId], getScalingListDefaultAddress(sizeId, listId), bytes) &&
                (!withDc || dcValue[sizeId][listId] == 16))
                return pred;
        }
        else if (!memcmp(matrix[sizeId][listId], matrix[sizeId][pred], bytes) &&
                 (!withDc || dcValue[sizeId][listId] == dcValue[sizeId][pred]))
            return pred;
    }
    return -1;
}

} // namespace zorv
