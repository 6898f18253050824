#include "zorv/common/lambdafile.h"

#include "zorv/common/common.h"
#include "zorv/common/constants.h"
#include "zorv/zorv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorv {

namespace {

// 256 x value must fit the fixed-point cost weight it becomes: a signed
// 32-bit integer for lambda, a 64-bit one for lambda squared.
const double maxLambda = 8388607.0;
const double maxLambda2 = 18014398509481984.0; // 2^54

enum TokenResult { TOKEN_SKIPPED, TOKEN_STORED, TOKEN_FAILED };

struct LambdaReader
{
    const zorv_param* param;
    double values[2][ZORV_LAMBDA_QP_COUNT];
    int count; // numbers taken so far, 0..140

    TokenResult take(const char* token)
    {
        double value;
        if (sscanf(token, "%lf", &value) != 1)
            return TOKEN_SKIPPED;
        if (count == 2 * ZORV_LAMBDA_QP_COUNT)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "lambda file contains too many values\n");
            return TOKEN_FAILED;
        }
        int table = count / ZORV_LAMBDA_QP_COUNT;
        int index = count % ZORV_LAMBDA_QP_COUNT;
        if (!std::isfinite(value) || value < 0 || value > (table ? maxLambda2 : maxLambda))
        {
            general_log(param, "zorv", ZORV_LOG_ERROR, "lambda file contains an invalid value <%s>\n", token);
            return TOKEN_FAILED;
        }
        general_log(param, "zorv", ZORV_LOG_DEBUG, "lambda%c[%d] = %lf\n", table ? '2' : ' ', index, value);
        values[table][index] = value;
        count++;
        return TOKEN_STORED;
    }

    // Splits one whole line (its comment removed) at spaces and commas.
    bool takeLine(char* line)
    {
        char* hash = strchr(line, '#');
        if (hash)
            *hash = 0;
        char* save = nullptr;
        for (char* token = strtok_r(line, " ,", &save); token; token = strtok_r(nullptr, " ,", &save))
            if (take(token) == TOKEN_FAILED)
                return false;
        return true;
    }
};

} // namespace

bool parseLambdaFile(const zorv_param* param)
{
    if (!param->lambdaFile)
        return false;
    FILE* file = fopen(param->lambdaFile, "r");
    if (!file)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "unable to read lambda file <%s>\n", param->lambdaFile);
        return true;
    }

    LambdaReader reader;
    reader.param = param;
    reader.count = 0;
    // Whole lines, however long, so that no number is cut in two.
    char* line = nullptr;
    size_t capacity = 0;
    bool ok = true;
    while (ok && getline(&line, &capacity, file) >= 0)
    {
        line[strcspn(line, "\n")] = 0;
        ok = reader.takeLine(line);
    }
    free(line);
    fclose(file);
    if (!ok)
        return true;
    if (reader.count < 2 * ZORV_LAMBDA_QP_COUNT)
    {
        general_log(param, "zorv", ZORV_LOG_ERROR, "lambda file is incomplete\n");
        return true;
    }
    memcpy(zorv_lambda_tab, reader.values[0], sizeof(zorv_lambda_tab));
    memcpy(zorv_lambda2_tab, reader.values[1], sizeof(zorv_lambda2_tab));
    return false;
}

} // namespace zorv
