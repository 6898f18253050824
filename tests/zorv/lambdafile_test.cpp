// The lambda file as a user meets it: the name goes in through
// zorv_param_parse, the messages come out on standard error.
#include "zorv/common/lambdafile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zorv/common/constants.h"
#include "zorv/zorv.h"

using namespace zorv;

namespace {

// Fixture that feeds text to parseLambdaFile and exposes three results: the return value, the
// logged text and the two global tables. SetUp copies both tables and TearDown puts them back,
// because a successful parse overwrites data that later tests in the same process also read.
class LambdaFile : public ::testing::Test
{
protected:
    zorv_param* param = nullptr;
    // The sizes of these two arrays give the byte count for each copy and comparison below, so
    // they must stay as long as the tables themselves.
    double savedLambda[ZORV_LAMBDA_QP_COUNT];
    double savedLambda2[ZORV_LAMBDA_QP_COUNT];
    std::string path;
    std::string log;

    void SetUp() override
    {
        memcpy(savedLambda, zorv_lambda_tab, sizeof(savedLambda));
        memcpy(savedLambda2, zorv_lambda2_tab, sizeof(savedLambda2));
        param = zorv_param_alloc();
        zorv_param_default(param);
        // The running test's name keeps the paths of this fixture's tests apart. Nothing is
        // created here; the file exists only once a test calls write().
        path = ::testing::TempDir() + "zorv_lambda_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
    }

    void TearDown() override
    {
        memcpy(zorv_lambda_tab, savedLambda, sizeof(savedLambda));
        memcpy(zorv_lambda2_tab, savedLambda2, sizeof(savedLambda2));
        // Freed before the record is released, because the pointer is read out of that record. A
        // null name needs no special case, since free ignores it.
        free(param->lambdaFile);
        zorv_param_free(param);
        // The result is ignored, as a test that never called write() has no file to remove.
        remove(path.c_str());
    }

    // Mode "w" empties an existing file, so one test can write several texts in turn. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    void write(const std::string& text)
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }

    // Names the file through the option and runs the parser; the text
    // logged goes to `log`.
    bool parse(const char* logLevel = "info")
    {
        EXPECT_EQ(zorv_param_parse(param, "lambda-file", path.c_str()), 0);
        EXPECT_EQ(zorv_param_parse(param, "log-level", logLevel), 0);
        ::testing::internal::CaptureStderr();
        // Capturing starts after both options are set, so text logged by zorv_param_parse cannot
        // disturb the exact comparisons with `log`.
        bool failed = parseLambdaFile(param);
        log = ::testing::internal::GetCapturedStderr();
        return failed;
    }

    bool tablesUnchanged() const
    {
        return !memcmp(zorv_lambda_tab, savedLambda, sizeof(savedLambda)) &&
               !memcmp(zorv_lambda2_tab, savedLambda2, sizeof(savedLambda2));
    }
};

// Distinct values per entry: lambda i + 0.5, lambda squared 1000 + i.
std::string number(int n) { return std::to_string(n < 70 ? n + 0.5 : 1000.0 + (n - 70)); }

// Entries first..last - 1 of that sequence.
std::string numbers(int first, int last, const char* separator, int perLine)
{
    std::string text;
    // The line break follows the entry's absolute index, not its place in this call. With 70 per
    // line, numbers(70, 140) breaks after entry 139, while numbers(0, 139) ends with a separator
    // and no line break.
    for (int n = first; n < last; n++)
        text += number(n) + ((n + 1) % perLine ? separator : "\n");
    return text;
}

} // namespace

TEST_F(LambdaFile, NoFileNamedKeepsTheTables)
{
    EXPECT_FALSE(parseLambdaFile(param));
    EXPECT_TRUE(tablesUnchanged());
}

TEST_F(LambdaFile, MissingFileIsReportedWithItsName)
{
    EXPECT_TRUE(parse());
    EXPECT_EQ(log, "zorv [error]: unable to read lambda file <" + path + ">\n");
    EXPECT_TRUE(tablesUnchanged());
}

struct CompleteCase
{
    const char* name;
    std::string text;
};

// Each text holds 140 numbers in a different layout: the first 70 fill the lambda table, the other
// 70 the squared one.
TEST_F(LambdaFile, CompleteFilesReplaceBothTables)
{
    const CompleteCase cases[] = {
        { "70 per line with comment lines",
          "# lambda\n" + numbers(0, 70, " ", 70) + "# lambda squared\n" + numbers(70, 140, " ", 70) },
        { "commas without spaces", numbers(0, 140, ",", 7) },
        { "one per line with trailing comments", [] {
              std::string t;
              for (int n = 0; n < 140; n++)
                  t += number(n) + " # entry\n";
              return t;
          }() },
        { "words and trailing letters", [] {
              // The leading word yields no value and the x after each number is dropped, so the
              // count is still 140.
              std::string t = "abc ";
              for (int n = 0; n < 140; n++)
                  t += number(n) + "x ";
              return t + "\n";
          }() },
    };
    for (const CompleteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        write(c.text);
        EXPECT_FALSE(parse());
        EXPECT_EQ(log, "");
        for (int i = 0; i < 70; i++)
        {
            // Exact equality works because halves and small integers have exact binary values and
            // to_string prints them in full, as in 0.500000.
            EXPECT_EQ(zorv_lambda_tab[i], i + 0.5);
            EXPECT_EQ(zorv_lambda2_tab[i], 1000.0 + i);
        }
        // Without this reset the values of one case would satisfy the checks of the next, even if
        // that parse wrote nothing.
        memcpy(zorv_lambda_tab, savedLambda, sizeof(savedLambda));
        memcpy(zorv_lambda2_tab, savedLambda2, sizeof(savedLambda2));
    }
}

TEST_F(LambdaFile, DebugLevelListsEveryValue)
{
    write(numbers(0, 140, " ", 10));
    EXPECT_FALSE(parse("debug"));
    std::string expected;
    char line[96];
    for (int n = 0; n < 140; n++)
    {
        // Entry 0 gives "lambda [0] = 0.500000" and entry 70 gives "lambda2[0] = 1000.000000"; the
        // blank stands where the 2 would be.
        snprintf(line, sizeof(line), "zorv [debug]: lambda%c[%d] = %lf\n", n < 70 ? ' ' : '2', n % 70,
                 n < 70 ? n + 0.5 : 1000.0 + (n - 70));
        expected += line;
    }
    EXPECT_EQ(log, expected);
}

TEST_F(LambdaFile, LongLinesDoNotSplitNumbers)
{
    // Padding puts a number across the 2047th character.
    std::string text(2040, ' ');
    text += "4095.5";
    // Starts at 1 because 4095.5 already takes entry 0, which keeps the total at 140.
    for (int n = 1; n < 140; n++)
        text += " " + number(n);
    write(text + "\n");
    EXPECT_FALSE(parse());
    EXPECT_EQ(zorv_lambda_tab[0], 4095.5);
    EXPECT_EQ(zorv_lambda2_tab[69], 1069.0);
}

struct FailCase
{
    const char* name;
    std::string text;
    std::string message;
};

TEST_F(LambdaFile, FailedFilesChangeNothing)
{
    const FailCase cases[] = {
        { "139 numbers", numbers(0, 139, " ", 70), "zorv [error]: lambda file is incomplete\n" },
        { "141 numbers", numbers(0, 141, " ", 70), "zorv [error]: lambda file contains too many values\n" },
        { "tabs only", numbers(0, 140, "\t", 10), "zorv [error]: lambda file is incomplete\n" },
        { "empty", "", "zorv [error]: lambda file is incomplete\n" },
        { "negative", "-1 " + numbers(0, 139, " ", 70),
          "zorv [error]: lambda file contains an invalid value <-1> at line 1: lambda[0] must be 0.00390625 to 4096\n" },
        { "not a number", numbers(0, 100, " ", 70) + " nan " + numbers(101, 140, " ", 70),
          "zorv [error]: lambda file contains an invalid value <nan> at line 2: lambda2[30] must be 0.00390625 to "
          "1.67772e+07\n" },
        { "infinite", "inf " + numbers(0, 139, " ", 70),
          "zorv [error]: lambda file contains an invalid value <inf> at line 1: lambda[0] must be 0.00390625 to 4096\n" },
        // Zero and tiny values become a zero fixed-point weight, which SAO
        // divides by; large ones overflowed the lookahead's intra costs.
        { "lambda zero", "# header\n" + numbers(0, 12, " ", 70) + " 0 " + numbers(13, 140, " ", 70),
          "zorv [error]: lambda file contains an invalid value <0> at line 2: lambda[12] must be 0.00390625 to 4096\n" },
        { "lambda squared tiny", numbers(0, 70, " ", 70) + "0.001 " + numbers(71, 140, " ", 70),
          "zorv [error]: lambda file contains an invalid value <0.001> at line 2: lambda2[0] must be 0.00390625 to "
          "1.67772e+07\n" },
        { "lambda too large", "4096.01 " + numbers(0, 139, " ", 70),
          "zorv [error]: lambda file contains an invalid value <4096.01> at line 1: lambda[0] must be 0.00390625 to "
          "4096\n" },
        { "lambda squared too large", numbers(0, 70, " ", 70) + "16777217 " + numbers(71, 140, " ", 70),
          "zorv [error]: lambda file contains an invalid value <16777217> at line 2: lambda2[0] must be 0.00390625 to "
          "1.67772e+07\n" },
    };
    for (const FailCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        write(c.text);
        EXPECT_TRUE(parse());
        EXPECT_EQ(log, c.message);
        // Bad values may come after many good ones, so this also shows that no partial result
        // reaches the tables.
        EXPECT_TRUE(tablesUnchanged());
    }
}

TEST_F(LambdaFile, LargestAndSmallestValuesAreAccepted)
{
    std::string text;
    for (int n = 0; n < 70; n++)
        text += n & 1 ? "4096 " : "0.00390625 ";
    for (int n = 0; n < 70; n++)
        text += n & 1 ? "0.00390625 " : "16777216 ";
    // One extra number makes 141 and must fail; the same text without it must pass, which shows
    // that the limits themselves are accepted.
    write(text + "1\n");
    EXPECT_TRUE(parse()); // 141 numbers
    write(text);
    EXPECT_FALSE(parse());
    EXPECT_EQ(zorv_lambda_tab[69], 4096.0);
    EXPECT_EQ(zorv_lambda_tab[68], 1.0 / 256);
    EXPECT_EQ(zorv_lambda2_tab[0], 16777216.0);
    EXPECT_EQ(zorv_lambda2_tab[1], 1.0 / 256);
}
