// Scaling lists: the defaults against H.265 Table 7-6, the scaling-list file
// (separators, the one forward pass, section and DC names, refusals that
// leave everything as it was), the multipliers and the SPS prediction check.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zorv/common/scalinglist.h"

using namespace zorv;

namespace {

// H.265 6.5.4: up-right diagonal scan of a size x size block as raster positions.
std::vector<int> diagonalScan(int size)
{
    // Each pass handles the anti-diagonal x + y == line, from its bottom-left end up to the top
    // right. For size 8 the positions begin 0, 8, 1, 16, 9, 2: one step down comes before one step
    // right.
    std::vector<int> pos;
    for (int line = 0; line < 2 * size - 1; line++)
        for (int y = line; y >= 0; y--)
        {
            int x = line - y;
            if (x < size && y < size)
                pos.push_back(y * size + x);
        }
    return pos;
}

// H.265 Table 7-6, in coding (diagonal) order.
const int s_table76Intra[64] = { 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18,
                                 17, 18, 18, 17, 18, 21, 19, 20, 21, 20, 19, 21, 24, 22, 22, 24,
                                 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29, 31, 35, 35, 31,
                                 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115 };
const int s_table76Inter[64] = { 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18,
                                 18, 18, 18, 18, 18, 20, 20, 20, 20, 20, 20, 20, 24, 24, 24, 24,
                                 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28, 28, 28, 28, 28,
                                 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91 };

std::vector<int> raster8x8(const int* diagonal)
{
    std::vector<int> r(64);
    std::vector<int> scan = diagonalScan(8);
    for (int i = 0; i < 64; i++)
        r[scan[i]] = diagonal[i];
    return r;
}

// A ScalingList that is ready to use on construction. The constructor checks init() with EXPECT
// because a gtest ASSERT returns from its function, which a constructor does not allow; a failed
// init() is therefore reported while the test runs on.
struct Lists : ScalingList
{
    Lists() { EXPECT_TRUE(init()); }
    // Copies the coded entries of one list so that whole lists compare in one EXPECT_EQ. Sizes 1
    // to 3 all hold 64 entries: the 16x16 and 32x32 lists are stored as 8x8 and enlarged only in
    // the multipliers.
    std::vector<int> values(int s, int l) const
    {
        return std::vector<int>(matrix[s][l], matrix[s][l] + (s ? 64 : 16));
    }
};

// Writing again under the same name replaces the earlier file, so callers in a loop must parse
// each file before writing the next. The path is returned even if the file can't be opened, with a
// failure recorded here.
std::string writeTemp(const std::string& name, const std::string& text)
{
    std::string path = ::testing::TempDir() + "zorv_scaling_" + name;
    FILE* f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f)
    {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

// The value of list (s, l) at entry i in a test file; dc for the DC lines.
typedef std::function<int(int s, int l, int i)> ValueFn;

// A complete file in reading order; `sep` goes between values, `rowEnd`
// after each row of a matrix.
std::string listFile(const ValueFn& value, const std::string& sep = ",", const std::string& rowEnd = "\n",
                     const std::function<int(int, int)>& dc = nullptr)
{
    std::string text = "# scaling lists\n";
    // For 32x32 the step of 3 visits lists 0 and 3 only, which gives 6 + 6 + 6 + 2 = 20 matrix
    // sections in a complete file.
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
        {
            text += std::string(ScalingList::MatrixType[s][l]) + " =\n";
            const int side = s ? 8 : 4;
            for (int y = 0; y < side; y++)
            {
                // The separator stands between the values of a row, and the last value of a row is
                // followed by rowEnd alone. A caller who wants a comma there has to put it into
                // rowEnd, as the ",\n" layout does.
                for (int x = 0; x < side; x++)
                    text += std::to_string(value(s, l, y * side + x)) + (x + 1 < side ? sep : "");
                text += rowEnd;
            }
            // The DC line comes straight after its matrix. Without a dc function it repeats the
            // matrix's first value, so tests that pass none expect dcValue to equal entry 0.
            if (s >= 2)
                text += std::string(ScalingList::MatrixType_DC[s][l]) + " =\n" +
                        std::to_string(dc ? dc(s, l) : value(s, l, 0)) + "\n";
        }
    return text;
}

// The expected default of a list, from tables built on the first call. The intra/inter border
// depends on the size: lists 0 to 2 are intra for 8x8 and 16x16, but for 32x32 list 0 alone is, so
// (2, 1) gives intra values and (3, 1) inter ones.
int defaultValue(int s, int l, int i)
{
    static const std::vector<int> intra = raster8x8(s_table76Intra), inter = raster8x8(s_table76Inter);
    if (!s)
        return 16;
    return (s == 3 ? l == 0 : l < 3) ? intra[i] : inter[i];
}

// Distinct, non-symmetric values 1..255 per list.
int oddValue(int s, int l, int i) { return 1 + (s * 97 + l * 31 + i * 7 + (i >> 3) * 3) % 255; }

} // namespace

TEST(ScalingList, DefaultsAreTable76InRasterOrder)
{
    // The loop below shows both tables to be their own transposes, so the defaults can't reveal a
    // mix-up of rows and columns. That is left to the tests that load the non-symmetric oddValue
    // lists.
    const std::vector<int> intra = raster8x8(s_table76Intra), inter = raster8x8(s_table76Inter);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_TRUE(intra[y * 8 + x] == intra[x * 8 + y] && inter[y * 8 + x] == inter[x * 8 + y]);
    Lists sl;
    sl.setDefaultScalingList();
    EXPECT_TRUE(sl.enabled);
    // Enabled lists without data are a state of their own: the defaults are in force but no values
    // have been supplied. A parsed file sets both flags, even when it holds the same numbers.
    EXPECT_FALSE(sl.dataPresent);
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l++)
        {
            SCOPED_TRACE(::testing::Message() << "size " << s << " list " << l);
            EXPECT_EQ(sl.dcValue[s][l], 16);
            std::vector<int> want;
            for (int i = 0; i < (s ? 64 : 16); i++)
                want.push_back(defaultValue(s, l, i));
            EXPECT_EQ(sl.values(s, l), want);
            // checkPredMode returning the list's own index means "equal to the default". A lower
            // index names an identical earlier list, and -1 means that the list has to be written
            // out.
            EXPECT_EQ(sl.checkPredMode(s, l), l);
        }
    // 32x32 chroma lists take the inter default.
    EXPECT_EQ(sl.getScalingListDefaultAddress(3, 1), sl.getScalingListDefaultAddress(3, 3));
    EXPECT_NE(sl.getScalingListDefaultAddress(3, 0), sl.getScalingListDefaultAddress(3, 3));
    // Size 4 is one past the last valid index and must give a null pointer, not an address beyond
    // the tables.
    EXPECT_EQ(sl.getScalingListDefaultAddress(4, 0), nullptr);
}

TEST(ScalingList, FileWithTheDefaultValuesEqualsTheDefaultsYetCarriesData)
{
    // The layouts differ only in what separates values. "comma space" yields rows such as "16, 16,
    // 16, 16,", so a comma directly before a line end has to be accepted too.
    struct Case
    {
        const char* name;
        const char* sep;
        const char* rowEnd;
    } cases[] = { { "commas", ",", "\n" }, { "comma space", ", ", ",\n" }, { "spaces", " ", "\n" },
                  { "line ends", "\n", "\n" }, { "tabs and blank lines", "\t", "\n\n" } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lists sl;
        // parseScalingList returns true on failure, hence ASSERT_FALSE for a good file. Going on
        // after a refusal would only test the state from before the call.
        ASSERT_FALSE(sl.parseScalingList(writeTemp("defaults", listFile(defaultValue, c.sep, c.rowEnd)).c_str()));
        EXPECT_TRUE(sl.enabled);
        EXPECT_TRUE(sl.dataPresent);
        // The 32x32 lists 1, 2, 4 and 5 are left out because a file gives them the 16x16 values.
        // Lists 1 and 2 then hold the intra table, which is not their own default.
        for (int s = 0; s < 4; s++)
            for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
            {
                EXPECT_EQ(sl.dcValue[s][l], 16);
                EXPECT_EQ(sl.checkPredMode(s, l), l);   // each coded list as its default
            }
    }
}

TEST(ScalingList, FileValuesAreReadRowByRowAndChroma32x32CopiesThe16x16Lists)
{
    Lists sl;
    // These DCs run from 212 for (2, 0) to 221 for (3, 3) and differ from the first entry of their
    // matrix, for example 195 for (2, 0). A DC taken from the matrix instead of its own line would
    // show.
    auto dc = [](int s, int l) { return 200 + s * 6 + l; };
    ASSERT_FALSE(sl.parseScalingList(writeTemp("odd", listFile(oddValue, ",", "\n", dc)).c_str()));
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l++)
        {
            SCOPED_TRACE(::testing::Message() << "size " << s << " list " << l);
            // List (3, 1), for instance, must equal (2, 1) in values and in DC, while (3, 0) and
            // (3, 3) keep what their own sections hold.
            const int from = s == 3 && l != 0 && l != 3 ? 2 : s;   // the 16x16 list of the same index
            std::vector<int> want;
            for (int i = 0; i < (s ? 64 : 16); i++)
                want.push_back(oddValue(from, l, i));
            EXPECT_EQ(sl.values(s, l), want);
            // The 4x4 and 8x8 lists have no DC line; their dcValue is expected to follow entry 0
            // of the matrix.
            EXPECT_EQ(sl.dcValue[s][l], s >= 2 ? dc(from, l) : oddValue(s, l, 0));
            EXPECT_EQ(sl.checkPredMode(s, l), -1);
        }
    // Values 1 and 255 survive.
    Lists extremes;
    auto ends = [](int, int, int i) { return i & 1 ? 255 : 1; };
    ASSERT_FALSE(extremes.parseScalingList(writeTemp("ends", listFile(ends)).c_str()));
    EXPECT_EQ(extremes.matrix[1][4][0], 1);
    EXPECT_EQ(extremes.matrix[1][4][1], 255);
}

TEST(ScalingList, RefusedFilesNameTheFileAndChangeNothing)
{
    const std::string good = listFile(oddValue);
    // Replaces the first occurrence of `what` in the good file.
    auto edit = [&](const std::string& what, const std::string& with) {
        std::string t = good;
        size_t at = t.find(what);
        // If the text to replace were absent, `at` would be npos and replace would throw
        // std::out_of_range, so this check names the culprit first.
        EXPECT_NE(at, std::string::npos) << what;
        return t.replace(at, what.size(), with);
    };
    // The first two values of the file, "1,8" by the oddValue formula. Their first occurrence is
    // the start of the first matrix, so these edits damage the very first values read.
    const std::string firstRow = std::to_string(oddValue(0, 0, 0)) + "," + std::to_string(oddValue(0, 0, 1));
    // Includes the section name because a bare "95", the DC value here, could match elsewhere in
    // the file.
    const std::string dcLine = std::string("INTER16X16_CHROMAV_DC =\n") + std::to_string(oddValue(2, 5, 0));
    // Moves the 32x32 sections (the file's tail from INTRA32X32_LUMA) before the 16x16 ones.
    std::string reordered;
    {
        // Both searches stop at the matrix names, which precede their DC names. The result still
        // holds every section, so its refusal comes from the order alone: once the 16x16 lists
        // have been read, the 32x32 names lie behind the read position.
        size_t at16 = good.find("INTRA16X16_LUMA"), at32 = good.find("INTRA32X32_LUMA");
        reordered = good.substr(0, at16) + good.substr(at32) + good.substr(at16, at32 - at16);
    }
    // Some bad values would look valid after a careless conversion: 4294967312 is 2^32 + 16 and
    // wraps to 16 in 32 bits, and -16 becomes 16 if its sign is lost.
    struct Case
    {
        const char* name;
        std::string text;
        // The expected text, with %s for the path. A DC value out of range gives the matrix
        // message; the DC message is for a DC name that isn't found.
        const char* message;
    } cases[] = {
        { "space then comma", edit(firstRow, std::to_string(oddValue(0, 0, 0)) + " ," + std::to_string(oddValue(0, 0, 1))),
          "can't read matrix from %s\n" },
        { "letter", edit(firstRow, "x" + firstRow), "can't read matrix from %s\n" },
        { "zero", edit(firstRow, "0," + std::to_string(oddValue(0, 0, 1))), "can't read matrix from %s\n" },
        { "above 255", edit(firstRow, "256," + std::to_string(oddValue(0, 0, 1))), "can't read matrix from %s\n" },
        { "negative", edit(firstRow, "-16," + std::to_string(oddValue(0, 0, 1))), "can't read matrix from %s\n" },
        { "long digit string", edit(firstRow, "4294967312," + std::to_string(oddValue(0, 0, 1))),
          "can't read matrix from %s\n" },
        { "DC zero", edit(dcLine, "INTER16X16_CHROMAV_DC =\n0"), "can't read matrix from %s\n" },
        { "DC above 255", edit(dcLine, "INTER16X16_CHROMAV_DC =\n300"), "can't read matrix from %s\n" },
        { "32x32 before 16x16", reordered, "can't read matrix from %s\n" },
        { "missing DC", edit("INTER32X32_LUMA_DC", "INTER32X32_LUMA_XX"), "can't read DC from %s\n" },
        { "truncated", good.substr(0, good.size() / 2), "can't read matrix from %s\n" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lists sl;
        // The lists and multipliers are filled before the bad file is read, so a parser that
        // stores values before it has accepted the whole file would leave visible traces. The twin
        // `before` is built by the same calls and never parses.
        sl.setDefaultScalingList();
        sl.setupQuantMatrices(3);
        Lists before;
        before.setDefaultScalingList();
        before.setupQuantMatrices(3);
        const std::string path = writeTemp("bad", c.text);
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(sl.parseScalingList(path.c_str()));
        const std::string err = ::testing::internal::GetCapturedStderr();
        char want[512];
        snprintf(want, sizeof(want), c.message, path.c_str());
        EXPECT_NE(err.find(want), std::string::npos) << err;
        // rfind with start position 0 can match only at the beginning, so this demands that the
        // error prefix is the first thing written to stderr.
        EXPECT_EQ(err.rfind("zorv [error]: ", 0), 0u) << err;
        EXPECT_TRUE(sl.enabled);
        EXPECT_FALSE(sl.dataPresent);
        for (int s = 0; s < 4; s++)
            for (int l = 0; l < 6; l++)
            {
                // ASSERT rather than EXPECT, since the loops compare thousands of entries and one
                // difference is enough to fail the case.
                ASSERT_EQ(sl.values(s, l), before.values(s, l));
                ASSERT_EQ(sl.dcValue[s][l], before.dcValue[s][l]);
                for (int r = 0; r < 6; r++)
                    for (int i = 0; i < ScalingList::s_numCoefPerSize[s]; i++)
                        ASSERT_TRUE(sl.quantMultiplier[s][l][r][i] == before.quantMultiplier[s][l][r][i] &&
                                    sl.dequantMultiplier[s][l][r][i] == before.dequantMultiplier[s][l][r][i]);
            }
    }
}

// The names are found by substring search and the matrix name of a 16x16
// or 32x32 list begins its DC name: where the matrix name is missing, the
// first line holding the DC name is the section line, the values follow it,
// and the DC value comes after the next line holding the DC name.
TEST(ScalingList, DcLineStandsInForAMissingMatrixName)
{
    const std::string good = listFile(oddValue);
    struct Case
    {
        const char* name;
        int s, l;
    } cases[] = { { "16x16 intra luma", 2, 0 }, { "16x16 inter Cr", 2, 5 }, { "32x32 inter luma", 3, 3 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The " =" belongs to the search text: the DC name goes on with "_DC" after the matrix
        // name, so the DC line can't match.
        const std::string matrixLine = std::string(ScalingList::MatrixType[c.s][c.l]) + " =\n";
        const size_t at = good.find(matrixLine);
        ASSERT_NE(at, std::string::npos);
        // Swaps the section line for one with the DC name and leaves the rest alone. The name now
        // occurs twice, above the values and above the DC.
        const std::string text = good.substr(0, at) + ScalingList::MatrixType_DC[c.s][c.l] + " =\n" +
                                 good.substr(at + matrixLine.size());
        Lists sl;
        ::testing::internal::CaptureStderr();
        // The result is kept until the captured stderr has been taken back. An ASSERT that
        // returned in between would leave the capture running and disturb the next one.
        const bool failed = sl.parseScalingList(writeTemp("dcsection", text).c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(failed) << err;
        EXPECT_TRUE(sl.enabled);
        EXPECT_TRUE(sl.dataPresent);
        for (int s = 0; s < 4; s++)
            for (int l = 0; l < 6; l += s == 3 ? 3 : 1)
            {
                std::vector<int> want(s ? 64 : 16);
                for (size_t i = 0; i < want.size(); i++)
                    want[i] = oddValue(s, l, (int)i);
                EXPECT_EQ(sl.values(s, l), want) << "size " << s << " list " << l;
                EXPECT_EQ(sl.dcValue[s][l], want[0]) << "size " << s << " list " << l;
            }
    }
    // Without a second line holding the DC name, the DC is missing.
    const std::string matrixLine = "INTER32X32_LUMA =\n";
    // Makes the same swap for the last section of the file; cutting at the last DC name afterwards
    // removes the DC line with its value but keeps the 64 matrix values.
    std::string onlyDc = good.substr(0, good.find(matrixLine)) + "INTER32X32_LUMA_DC =\n" +
                         good.substr(good.find(matrixLine) + matrixLine.size());
    onlyDc = onlyDc.substr(0, onlyDc.rfind("INTER32X32_LUMA_DC"));
    Lists sl;
    const std::string path = writeTemp("dconly", onlyDc);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(sl.parseScalingList(path.c_str()));
    // Getting the DC message and not the matrix one shows that the first DC line did serve as the
    // section line and that its values were read.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("can't read DC from " + path + "\n"), std::string::npos);
    EXPECT_FALSE(sl.dataPresent);
}

TEST(ScalingList, UnreadableFileIsRefusedByName)
{
    Lists sl;
    const std::string path = ::testing::TempDir() + "zorv_scaling_missing/none.txt";
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(sl.parseScalingList(path.c_str()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("can't open scaling list file " + path + "\n"),
              std::string::npos);
    // No defaults were set here, so the lists must still be off, as init() left them.
    EXPECT_FALSE(sl.enabled);
}

TEST(ScalingList, NamesAreFoundAnywhereInALineAndInPiecesOfLongLines)
{
    // Sections named inside other text, a name beyond the first 1023
    // characters of a line, and a last value without a line end.
    std::string text = listFile(defaultValue);
    size_t at = text.find("INTRA8X8_LUMA =");
    text.replace(at, 15, "junk INTRA8X8_LUMA: below");
    at = text.find("INTER4X4_CHROMAV =");
    // The 1500 dots put the name wholly inside the second stretch of 1023 characters, from 1023 to
    // 2045, so a reader that looks only at the start of a long line misses it.
    text.replace(at, 18, std::string(1500, '.') + "INTER4X4_CHROMAV");
    // Now the file ends directly after the digits of the last 32x32 DC.
    while (text.back() == '\n')
        text.pop_back();
    Lists sl;
    ASSERT_FALSE(sl.parseScalingList(writeTemp("long", text).c_str()));
    EXPECT_EQ(sl.checkPredMode(1, 0), 0);
    EXPECT_EQ(sl.checkPredMode(0, 5), 5);
}

TEST(ScalingList, FlatMultipliersIgnoreTheLists)
{
    Lists sl;
    ASSERT_FALSE(sl.parseScalingList(writeTemp("flat", listFile(oddValue)).c_str()));
    // Must precede setupQuantMatrices, which has to see the flag. The odd lists stay loaded, so
    // any use of them would change the multipliers.
    sl.enabled = false;
    sl.setupQuantMatrices(1);
    for (int s = 0; s < 4; s++)
        for (int l = 0; l < 6; l++)
            for (int r = 0; r < 6; r++)
                for (int i = 0; i < ScalingList::s_numCoefPerSize[s]; i++)
                    ASSERT_TRUE(sl.quantMultiplier[s][l][r][i] == ScalingList::s_quantScales[r] &&
                                sl.dequantMultiplier[s][l][r][i] == ScalingList::s_invQuantScales[r]);
}

TEST(ScalingList, MultipliersUpsampleTheListsWithTheDcInFront)
{
    // m[x][y] of H.265 7.4.5 upsampled from the coded list: the forward
    // multiplier is (levelScale-matched quant scale << 4) / m, the inverse
    // levelScale * m, with the DC value at (0, 0) of 16x16 and 32x32.
    for (int csp = 1; csp <= 3; csp += 2)
    {
        SCOPED_TRACE(::testing::Message() << "csp " << csp);
        Lists sl;
        // Small DCs, 5 to 10 for 16x16 and 6 and 9 for 32x32, well away from the default of 16.
        auto dc = [](int s, int l) { return 3 + s + l; };
        ASSERT_FALSE(sl.parseScalingList(writeTemp("up", listFile(oddValue, ",", "\n", dc)).c_str()));
        sl.setupQuantMatrices(csp);
        for (int s = 0; s < 4; s++)
            for (int l = 0; l < 6; l++)
            {
                // Each coded entry covers ratio x ratio coefficients. For 32x32 the ratio is 4, so
                // the coefficient at y = 5, x = 9 uses row 1, column 2, which is entry 10.
                const int side = 4 << s, ratio = s < 2 ? 1 : side / 8, row = s ? 8 : 4;
                const int from = s == 3 && l != 0 && l != 3 ? 2 : s;
                for (int r = 0; r < 6; r++)
                    for (int y = 0; y < side; y++)
                        for (int x = 0; x < side; x++)
                        {
                            int m = oddValue(from, l, (y / ratio) * row + x / ratio);
                            // The DC replaces a single coefficient. In a 32x32 block the other 15
                            // positions covered by entry 0 keep the matrix value.
                            if (s >= 2 && !x && !y)
                                m = dc(from, l);
                            const int i = y * side + x;
                            // The division truncates: for remainder 0 the scale 26214 gives 419424
                            // / 255 = 1644. An entry of 16 gives back the flat forward scale,
                            // whereas the inverse is 16 times its flat value, because there m is
                            // multiplied in without a shift.
                            ASSERT_EQ(sl.quantMultiplier[s][l][r][i], (ScalingList::s_quantScales[r] << 4) / m)
                                << s << " " << l << " " << r << " " << i;
                            ASSERT_EQ(sl.dequantMultiplier[s][l][r][i], ScalingList::s_invQuantScales[r] * m);
                        }
            }
    }
}

TEST(ScalingList, FourFourFour32x32ChromaFollowsThe16x16DefaultsToo)
{
    const std::vector<int> intra = raster8x8(s_table76Intra), inter = raster8x8(s_table76Inter);
    for (int csp = 1; csp <= 3; csp++)
    {
        Lists sl;
        sl.setDefaultScalingList();
        // The default list (3, 1) itself holds the inter table, so the choice made for 4:4:4 has
        // to come from this call and shows in the multipliers, not in the matrix.
        sl.setupQuantMatrices(csp);
        // Intra Cb at (0, 1) and at (31, 31): the intra default for 4:4:4
        // (the 16x16 list), the inter default otherwise.
        const std::vector<int>& want = csp == 3 ? intra : inter;
        EXPECT_EQ(sl.dequantMultiplier[3][1][0][1], 40 * want[0]);
        // This check tells the tables apart: 40 * 115 = 4600 for 4:4:4 against 40 * 91 = 3640. The
        // one above gives 40 * 16 in either case.
        EXPECT_EQ(sl.dequantMultiplier[3][1][0][1023], 40 * want[63]);
        EXPECT_EQ(sl.dequantMultiplier[3][4][2][1023], 51 * inter[63]);
        EXPECT_EQ(sl.quantMultiplier[3][0][0][0], (26214 << 4) / 16);
    }
}

TEST(ScalingList, PredictionNeedsEqualValuesAndEqualDc)
{
    struct Case
    {
        const char* name;
        // Edits lists that already hold the defaults, so whatever a change doesn't touch, such as
        // a DC of 16, still counts in the comparison.
        std::function<void(ScalingList&)> change;
        int size, list, want;
    } cases[] = {
        { "default", [](ScalingList&) {}, 2, 4, 4 },
        { "default values, DC 20", [](ScalingList& s) { s.dcValue[2][1] = 20; }, 2, 1, -1 },
        { "equal values, other DC",
          [](ScalingList& s) {
              for (int l = 0; l < 2; l++)
                  for (int i = 0; i < 64; i++)
                      s.matrix[2][l][i] = 40;
              // Lists 0 and 1 now agree in all 64 values but have DCs 16 and 41, which rules out
              // prediction from list 0.
              s.dcValue[2][1] = 41;
          },
          2, 1, -1 },
        { "equal values and DC",
          [](ScalingList& s) {
              for (int l = 0; l < 2; l++)
                  for (int i = 0; i < 64; i++)
                      s.matrix[2][l][i] = 40;
          },
          2, 1, 0 },
        { "8x8 from a lower list",
          [](ScalingList& s) {
              // Lists 2 and 4 get the values 7 to 70. List 4 must look past the differing list 3
              // and may refer from inter to intra.
              for (int l = 2; l < 5; l += 2)
                  for (int i = 0; i < 64; i++)
                      s.matrix[1][l][i] = 7 + i;
          },
          1, 4, 2 },
        { "8x8 ignores the DC", [](ScalingList& s) { s.dcValue[1][3] = 99; }, 1, 3, 3 },
        { "32x32 inter from intra",
          [](ScalingList& s) {
              for (int i = 0; i < 64; i++)
                  s.matrix[3][3][i] = s.matrix[3][0][i];
          },
          3, 3, 0 },
        { "32x32 steps by three",
          [](ScalingList& s) {
              // List 3 equals list 2, yet for 32x32 its only candidate is list 0, so it has to be
              // written out.
              for (int i = 0; i < 64; i++)
                  s.matrix[3][3][i] = s.matrix[3][2][i] = 50;
          },
          3, 3, -1 },
        { "4x4 written out", [](ScalingList& s) { s.matrix[0][0][5] = 17; }, 0, 0, -1 },
        { "negative list", [](ScalingList&) {}, 0, -1, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Lists sl;
        sl.setDefaultScalingList();
        c.change(sl);
        EXPECT_EQ(sl.checkPredMode(c.size, c.list), c.want);
    }
}
