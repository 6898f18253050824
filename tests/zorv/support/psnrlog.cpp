/*
 * Turns two text reports of per-picture PSNR into the same vector form and compares them. Both
 * parsers clear their output, count lines for their messages, stop at the first row that does not
 * read and finish by sorting on poc. The sort matters to psnrAgree, which pairs pictures by
 * position. After a failed parse the vector may still hold the rows read before the error.
 */
#include "tests/zorv/support/psnrlog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace zorv_test {

namespace {

// Splits at each comma without regard to quotes and trims blanks and the carriage return of CRLF
// files. An empty line gives no cells, an empty field gives an empty string, and a comma at the
// end of the line adds no further cell.
std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ','))
    {
        size_t a = cell.find_first_not_of(" \t\r");
        size_t b = cell.find_last_not_of(" \t\r");
        cells.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
    }
    return cells;
}

// The whole string must be a number: "38.2" reads, while "38.2dB" and the empty string do not. On
// failure v may still have been written.
bool readNumber(const std::string& s, double& v)
{
    if (s == "inf" || s == "Inf")
    {
        v = INFINITY;
        return true;
    }
    char* end = nullptr;
    v = strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

void sortByPoc(std::vector<PicturePsnr>& pictures)
{
    std::sort(pictures.begin(), pictures.end(),
              [](const PicturePsnr& a, const PicturePsnr& b) { return a.poc < b.poc; });
}

} // namespace

bool parseCsvPsnr(const std::string& text, std::vector<PicturePsnr>& pictures, std::string& error)
{
    pictures.clear();
    std::istringstream lines(text);
    std::string line;
    // column[0] also tells whether picture rows are expected: -1 until a header is seen, set by
    // the header, and back to -1 at the summary. A later header would start another run of picture
    // rows.
    int column[4] = { -1, -1, -1, -1 };   // POC, Y, U, V
    int lineNo = 0;
    while (std::getline(lines, line))
    {
        lineNo++;
        std::vector<std::string> cells = splitCsv(line);
        if (cells.empty() || cells[0].empty())
            continue;
        if (cells[0] == "Encode Order")
        {
            static const char* names[4] = { "POC", "Y PSNR", "U PSNR", "V PSNR" };
            // A name that is not found yields the number of header cells, one past the last valid
            // index; the test for the Y column relies on this.
            for (int c = 0; c < 4; c++)
                column[c] = (int)(std::find(cells.begin(), cells.end(), names[c]) - cells.begin());
            if (column[1] >= (int)cells.size())
            {
                error = "line " + std::to_string(lineNo) + ": the CSV header has no Y PSNR column";
                return false;
            }
            continue;
        }
        if (cells[0] == "Summary")
        {
            // The run's summary follows the picture rows: its own header and
            // one row of run totals, no pictures.
            column[0] = -1;
            continue;
        }
        if (column[0] < 0)
            continue;   // before any per-picture header, or in the summary
        PicturePsnr p;
        double poc;
        bool ok = column[3] < (int)cells.size() && readNumber(cells[column[0]], poc);
        // Stops at the first plane that does not read, so a picture is stored only with all three
        // values and keeps the default of 3 planes.
        for (int c = 0; ok && c < 3; c++)
            ok = readNumber(cells[column[c + 1]], p.plane[c]);
        if (!ok)
        {
            error = "line " + std::to_string(lineNo) + " does not read as a picture row: " + line;
            return false;
        }
        p.poc = (int)poc;
        pictures.push_back(p);
    }
    // A log without picture rows is an error, so two empty reports cannot pass as equal.
    if (pictures.empty())
    {
        error = "no picture rows in the CSV";
        return false;
    }
    sortByPoc(pictures);
    return true;
}

bool parseStatsPsnr(const std::string& text, std::vector<PicturePsnr>& pictures, std::string& error)
{
    pictures.clear();
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line))
    {
        lineNo++;
        if (line.find_first_not_of(" \r") == std::string::npos)
            continue;
        PicturePsnr p;
        // Overrides the default of 3, because the number of planes here follows from the psnr keys
        // found on the line.
        p.planes = 0;
        bool haveN = false;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
        {
            // Words without a colon are skipped. A word with one must carry a number even if its
            // key is not used below, otherwise the whole parse fails.
            size_t colon = word.find(':');
            if (colon == std::string::npos)
                continue;
            std::string key = word.substr(0, colon);
            double v;
            if (!readNumber(word.substr(colon + 1), v))
            {
                error = "line " + std::to_string(lineNo) + ": " + key + " does not read: " + line;
                return false;
            }
            // The stats file counts pictures from 1 and poc starts at 0, so n:1 becomes poc 0.
            if (key == "n")
                p.poc = (int)v - 1, haveN = true;
            else if (key == "psnr_y")
                p.plane[0] = v, p.planes = std::max(p.planes, 1);
            else if (key == "psnr_u")
                p.plane[1] = v, p.planes = std::max(p.planes, 2);
            else if (key == "psnr_v")
                p.plane[2] = v, p.planes = 3;
        }
        if (!haveN || !p.planes)
        {
            error = "line " + std::to_string(lineNo) + " has no picture number or no psnr_y: " + line;
            return false;
        }
        pictures.push_back(p);
    }
    if (pictures.empty())
    {
        error = "no lines in the stats file";
        return false;
    }
    sortByPoc(pictures);
    return true;
}

::testing::AssertionResult psnrAgree(const std::vector<PicturePsnr>& encoder, const std::vector<PicturePsnr>& decoder,
                                     int planes, double tolerance)
{
    // The loop below indexes both vectors with the same i, so the sizes must match first.
    if (encoder.size() != decoder.size())
        return ::testing::AssertionFailure() << "the encoder reports " << encoder.size() << " pictures, the decoder "
                                             << decoder.size();
    static const char* planeName = "YUV";
    // With the default tolerance the limit is 0.015 dB: 40.123 against 40.11 agrees, 40.123
    // against 40.10 does not.
    const double slack = tolerance + 0.005;
    for (size_t i = 0; i < encoder.size(); i++)
    {
        // Equal sizes do not prove equal pictures: a picture absent from one report and an extra
        // one in the other show up here as different POCs.
        if (encoder[i].poc != decoder[i].poc)
            return ::testing::AssertionFailure() << "picture " << i << ": POC " << encoder[i].poc << " in the CSV, "
                                                 << decoder[i].poc << " in the stats file";
        if (decoder[i].planes < planes)
            return ::testing::AssertionFailure() << "POC " << decoder[i].poc << ": the stats file has "
                                                 << decoder[i].planes << " planes, " << planes << " wanted";
        for (int c = 0; c < planes; c++)
        {
            const double e = encoder[i].plane[c], d = decoder[i].plane[c];
            // Infinity needs its own case, since infinity minus infinity is NaN and would fail the
            // comparison. If only the encoder reports infinity, the difference is infinite and the
            // planes disagree.
            const bool agree = std::isinf(d) ? e >= 99 : std::fabs(e - d) <= slack;
            if (!agree)
                return ::testing::AssertionFailure() << "POC " << encoder[i].poc << " plane " << planeName[c]
                                                     << ": encoder " << e << " dB, decoder " << d << " dB";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace zorv_test
