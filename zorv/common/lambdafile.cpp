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

// Every value becomes a fixed-point cost weight of 256 x value, which must
// not be 0 (SAO divides by the squared one). The largest lambda is 4096, over
// five times the default of QP 69 (724), the largest squared one its square:
// the costs built from them then stay far inside their integers (the
// lookahead's intra costs scale lambda by QP factors up to 16 bits, weighted
// prediction by its signalling bits, the RD costs by bits of a whole CU).
const double minLambda = 1.0 / 256;
const double maxLambda = 4096.0;
const double maxLambda2 = maxLambda * maxLambda;

enum TokenResult { TOKEN_SKIPPED, TOKEN_STORED, TOKEN_FAILED };

struct LambdaReader
{
    const zorv_param* param;
    double values[2][ZORV_LAMBDA_QP_COUNT];
    int count; // numbers taken so far, 0..140
    int line;  // the line being read, from 1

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
        const double top = table ? maxLambda2 : maxLambda;
        if (!std::isfinite(value) || value < minLambda || value > top)
        {
            general_log(param, "zorv", ZORV_LOG_ERROR,
                        "lambda file contains an invalid value <%s> at line %d: lambda%s[%d] must be %g to %g\n",
                        token, line, table ? "2" : "", index, minLambda, top);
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
    reader.line = 0;
    // Whole lines, however long, so that no number is cut in two.
    char* line = nullptr;
    size_t capacity = 0;
    bool ok = true;
    while (ok && getline(&line, &capacity, file) >= 0)
    {
        reader.line++;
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
