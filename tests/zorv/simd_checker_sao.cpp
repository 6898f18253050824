// The checker's lines for the SAO sample-offset kernels. Every call runs on
// pages laid out so that each written object (a picture row's span, a sign
// row's span) ends exactly at a page boundary and the page after it is
// read-only during the call: the kernel may read what lies past its span
// (the next columns, the next sign entries) but a store of one byte past it,
// even of the byte's own value, faults. The offset tables end at an
// inaccessible page (the edge table's 5 entries with exactly 11 readable
// bytes after them, the 32 band entries with none). The portable kernel of
// the slot runs on an identical copy of the pages; both copies are compared
// whole afterwards.
#include "tests/zorv/simd_checker.h"

#include "tests/zorv/support/checkedcall.h"
#include "tests/support/random.h"

#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <unistd.h>

namespace simdcheck {

using testsupport::checkedCall;
using testsupport::Random;
using namespace zorv;

namespace {

const int kMisalign[] = { 4, 8, 12 };

void report(std::vector<std::string>& failures, const std::string& what)
{
    if (failures.size() < 40)
        failures.push_back(what);
}

size_t pageBytes()
{
    return (size_t)sysconf(_SC_PAGESIZE);
}

// Regions of two pages each: a writable one, then one that is read-only
// (or, for a table, inaccessible) while a kernel runs. at(r, n) is the
// address n bytes before the end of region r's writable page.
class RegionPages
{
public:
    explicit RegionPages(std::vector<bool> closedAfter) : closed_(std::move(closedAfter))
    {
        bytes_ = 2 * pageBytes() * closed_.size();
        base_ = (uint8_t*)mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED)
            base_ = nullptr;
    }
    ~RegionPages()
    {
        if (base_)
            munmap(base_, bytes_);
    }
    RegionPages(const RegionPages&) = delete;
    RegionPages& operator=(const RegionPages&) = delete;

    bool ok() const { return base_ != nullptr; }
    uint8_t* base() const { return base_; }
    size_t bytes() const { return bytes_; }
    uint8_t* region(size_t r) const { return base_ + 2 * pageBytes() * r; }
    uint8_t* at(size_t r, int beforeEnd) const { return region(r) + pageBytes() - beforeEnd; }

    void guard(bool on)
    {
        for (size_t r = 0; r < closed_.size(); r++)
            mprotect(region(r) + pageBytes(), pageBytes(),
                     !on ? PROT_READ | PROT_WRITE : closed_[r] ? PROT_NONE : PROT_READ);
    }

private:
    std::vector<bool> closed_;
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
};

// Picture rows are one region apart, so that every row's span ends at its
// own read-only page.
int rowStride()
{
    return (int)(2 * pageBytes());
}

// Sample values of a case by column (relative to the span's origin) and row.
struct PixelInput
{
    std::string name;
    std::function<int(int, int)> value;
};

std::vector<PixelInput> pixelInputs(Random& rnd, int rounds)
{
    std::vector<PixelInput> v = {
        // Every value, so that each band and each clip boundary is met.
        { "ramp", [](int x, int y) { return (x * 7 + y * 13 + 1000) & 255; } },
        // Sums far beyond both clip ends with the extreme offsets.
        { "extremes", [&rnd](int, int) { const int e[] = { 0, 100, 200, 255 }; return e[rnd.range(0, 3)]; } },
        // Mostly equal neighbours: categories 1 to 3.
        { "flat", [&rnd](int, int) { return 127 + rnd.range(0, 1); } },
        { "stripes", [](int x, int y) { return (x + y) % 3 == 0 ? 255 : (x + 2 * y) % 5 == 0 ? 0 : 128; } },
    };
    for (int i = 0; i < rounds; i++)
        v.push_back({ "random", [&rnd](int, int) { return rnd.range(0, 255); } });
    return v;
}

// Offset tables: random over the whole signed byte range, or extremes only
// (-128 and 127), or distinct per entry (a band looked up in the wrong half
// shows).
struct TableInput
{
    std::string name;
    std::function<int(int)> value;
};

std::vector<TableInput> tableInputs(Random& rnd)
{
    return {
        { "random offsets", [&rnd](int) { return rnd.range(-128, 127); } },
        { "offsets -128/127", [&rnd](int) { return rnd.chance(50) ? -128 : 127; } },
        { "distinct offsets", [](int k) { return 3 * k - 50; } },
    };
}

// A call of a SAO kernel on one page set: the pointers and integers of its
// arguments, built from the page set's addresses.
typedef std::function<std::vector<uintptr_t>(const RegionPages&)> ArgsOf;

// The span of a case: which regions exist and how to fill them, how the
// kernel is called, what the case is.
struct SaoCase
{
    std::string what;
    int rows;                  // picture-row regions, each span ending spanEnd after the origin
    int originBeforeEnd;       // bytes from the row origin to the end of its writable page
    std::vector<int> signEnds; // per sign region: where its writable span ends (bytes before the page end)
    int tableBytes;            // 16 (edge table) or 32 (band table) or 0
    int leftSigns;             // 2 for class 0: leftSigns ends at an inaccessible page
    ArgsOf args;
};

// Region indexes of a case: rows (one region each, so rows lie two pages
// apart), then sign rows, then the table, then leftSigns.
struct Layout
{
    const SaoCase& c;
    size_t sign(int k) const { return (size_t)c.rows + (size_t)k; }
    size_t table() const { return sign((int)c.signEnds.size()); }
    size_t left() const { return table() + (c.tableBytes ? 1 : 0); }
    size_t count() const { return left() + (c.leftSigns ? 1 : 0); }
    std::vector<bool> closed() const
    {
        std::vector<bool> v(count(), false);
        if (c.tableBytes)
            v[table()] = true;
        if (c.leftSigns)
            v[left()] = true;
        return v;
    }
};

void fill(const SaoCase& c, const Layout& l, RegionPages& pages, const PixelInput& in, const TableInput& table,
          Random& rnd)
{
    const int page = (int)pageBytes();
    for (int y = 0; y < c.rows; y++)
    {
        uint8_t* region = pages.region((size_t)y);
        const int origin = page - c.originBeforeEnd;
        for (int i = 0; i < 2 * page; i++)
            region[i] = (uint8_t)in.value(i - origin, y);
    }
    for (size_t k = 0; k < c.signEnds.size(); k++)
    {
        uint8_t* region = pages.region(l.sign((int)k));
        for (int i = 0; i < 2 * page; i++)
            region[i] = (uint8_t)(int8_t)rnd.range(-1, 1);
    }
    if (c.tableBytes)
    {
        // The edge table's bytes past its 5 entries are never selected.
        int8_t* t = (int8_t*)pages.at(l.table(), c.tableBytes);
        for (int k = 0; k < c.tableBytes; k++)
            t[k] = (int8_t)(c.tableBytes == 16 && k >= 5 ? rnd.range(-128, 127) : table.value(k));
    }
    if (c.leftSigns)
    {
        int8_t* s = (int8_t*)pages.at(l.left(), 2);
        s[0] = (int8_t)rnd.range(-1, 1);
        s[1] = (int8_t)rnd.range(-1, 1);
    }
}

std::string describeDifference(const RegionPages& a, const RegionPages& b, const Layout& l, const SaoCase& c)
{
    for (size_t i = 0; i < a.bytes(); i++)
        if (a.base()[i] != b.base()[i])
        {
            const size_t page = pageBytes(), region = i / (2 * page);
            const long fromEnd = (long)(i % (2 * page)) - (long)page;
            const bool pixels = region < (size_t)c.rows;
            std::string where;
            if (pixels)
                where = "row " + std::to_string(region) + ", column " + std::to_string(fromEnd + c.originBeforeEnd);
            else if (region < l.table())
                where = "sign row " + std::to_string(region - (size_t)c.rows) + ", entry " +
                        std::to_string(fromEnd + c.signEnds[region - (size_t)c.rows]);
            else
                where = "table byte " + std::to_string(fromEnd + c.tableBytes);
            auto value = [pixels](uint8_t v) { return std::to_string(pixels ? (int)v : (int)(int8_t)v); };
            return where + ": portable " + value(a.base()[i]) + ", simd " + value(b.base()[i]);
        }
    return "";
}

// One case on every input and table: the portable kernel and the member on
// identical pages, guarded, compared whole.
void runCase(const void* member, const void* reference, const SaoCase& c, const Options& options,
             std::vector<std::string>& failures)
{
    const Layout l{ c };
    Random rnd((uint32_t)std::hash<std::string>()(c.what));
    RegionPages want(l.closed()), got(l.closed());
    if (!want.ok() || !got.ok())
    {
        report(failures, c.what + ": no pages");
        return;
    }
    int call = 0;
    Random inputRnd(7);
    for (const PixelInput& in : pixelInputs(inputRnd, std::max(2, options.randomRounds / 10)))
        for (const TableInput& table : tableInputs(rnd))
        {
            const std::string where = c.what + ", " + in.name + ", " + table.name;
            setCheckerContext(where);
            fill(c, l, want, in, table, rnd);
            memcpy(got.base(), want.base(), want.bytes());
            const std::vector<uintptr_t> wantArgs = c.args(want), gotArgs = c.args(got);
            want.guard(true);
            got.guard(true);
            checkedCall(reference, wantArgs.data(), (int)wantArgs.size(), 12);
            const int misalign = kMisalign[call++ % 3];
            const testsupport::CallResult r = checkedCall(member, gotArgs.data(), (int)gotArgs.size(), misalign);
            want.guard(false);
            got.guard(false);
            if (!r.broken.empty())
                report(failures, where + ", entered at esp % 16 = " + std::to_string(misalign) + ": " + r.broken);
            if (memcmp(want.base(), got.base(), want.bytes()))
                report(failures, where + ": " + describeDifference(want, got, l, c));
            if (failures.size() >= 40)
                return;
        }
}

const int kCtuWidths[] = { 16, 32, 48, 64 };

uintptr_t word(int v)
{
    return (uintptr_t)(uint32_t)v;
}

} // namespace

SaoSpans stageSpans(const char* slot)
{
    const std::string name = slot;
    // The application passes CTU widths, the statistics any width, into a
    // sign buffer with room to the next multiple of 16.
    if (name == "calSign")
        return { { 0, 1, 15, 16, 17, 32, 48, 64, 65 }, {} };
    if (name == "processSaoCUB0")
        return { std::vector<int>(std::begin(kCtuWidths), std::end(kCtuWidths)), { 1, 2, 3, 9 } };
    return { std::vector<int>(std::begin(kCtuWidths), std::end(kCtuWidths)), {} };
}

std::vector<std::string> checkSao(const char* slot, const void* member, const void* reference,
                                  const std::string& what, const Options& options)
{
    return checkSao(slot, member, reference, what, options, stageSpans(slot));
}

std::vector<std::string> checkSao(const char* slot, const void* member, const void* reference,
                                  const std::string& what, const Options& options, const SaoSpans& spans)
{
    std::vector<std::string> failures;
    std::vector<SaoCase> cases;
    const std::string name = slot;
    const int stride = rowStride();
    if (name == "calSign")
    {
        for (int w : spans.widths)
            cases.push_back({ what + ", width " + std::to_string(w), 2, w, { w }, 0, 0,
                              [=](const RegionPages& p) -> std::vector<uintptr_t> {
                                  const uint8_t* a = p.at(0, w);
                                  return { (uintptr_t)p.at(2, w), (uintptr_t)a, (uintptr_t)(a + stride), word(w) };
                              } });
    }
    else if (name == "processSaoCUE0")
    {
        for (int w : spans.widths)
            cases.push_back({ what + ", width " + std::to_string(w), 2, w, {}, 16, 2,
                              [=](const RegionPages& p) -> std::vector<uintptr_t> {
                                  return { (uintptr_t)p.at(0, w), (uintptr_t)p.at(2, 16), word(w),
                                           (uintptr_t)p.at(3, 2), word(stride) };
                              } });
    }
    else if (name == "processSaoCUE1" || name == "processSaoCUE1_2Rows")
    {
        const int rows = name == "processSaoCUE1" ? 2 : 3;
        for (int w : spans.widths)
            cases.push_back({ what + ", width " + std::to_string(w), rows, w, { w }, 16, 0,
                              [=](const RegionPages& p) -> std::vector<uintptr_t> {
                                  return { (uintptr_t)p.at(0, w), (uintptr_t)p.at(rows, w), (uintptr_t)p.at(rows + 1, 16),
                                           word(stride), word(w) };
                              } });
    }
    else if (name == "processSaoCUE2")
    {
        // Columns startX (0, or 1 at the picture's left edge) to endX (W, or
        // W - 1 at its right edge): the span is the kernel's whole row.
        for (int w : spans.widths)
            for (int startX : { 0, 1 })
                for (int endX : { w, w - 1 })
                {
                    const int n = endX - startX;
                    cases.push_back({ what + ", CTU width " + std::to_string(w) + ", columns " + std::to_string(startX) +
                                          " to " + std::to_string(endX),
                                      2, n, { n + 1, n }, 16, 0,
                                      [=](const RegionPages& p) -> std::vector<uintptr_t> {
                                          return { (uintptr_t)p.at(0, n), (uintptr_t)p.at(2, n + 1),
                                                   (uintptr_t)p.at(3, n), (uintptr_t)p.at(4, 16), word(n), word(stride) };
                                      } });
                }
    }
    else if (name == "processSaoCUE3")
    {
        for (int w : spans.widths)
            for (int startX : { 0, 1 })
                for (int endX : { w, w - 1 })
                    cases.push_back({ what + ", CTU width " + std::to_string(w) + ", columns " +
                                          std::to_string(startX + 1) + " to " + std::to_string(endX - 1),
                                      2, endX, { endX - 1 }, 16, 0,
                                      [=](const RegionPages& p) -> std::vector<uintptr_t> {
                                          return { (uintptr_t)p.at(0, endX), (uintptr_t)p.at(2, endX - 1),
                                                   (uintptr_t)p.at(3, 16), word(stride - 1), word(startX), word(endX) };
                                      } });
    }
    else if (name == "processSaoCUB0")
    {
        for (int w : spans.widths)
            for (int h : spans.heights)
            {
                // The tallest case at the widest span only.
                if (w != 64 && h == 9)
                    continue;
                cases.push_back({ what + ", " + std::to_string(w) + "x" + std::to_string(h), h, w, {}, 32, 0,
                                  [=](const RegionPages& p) -> std::vector<uintptr_t> {
                                      return { (uintptr_t)p.at(0, w), (uintptr_t)p.at(h, 32), word(w), word(h),
                                               word(stride) };
                                  } });
            }
    }
    else
        failures.push_back(what + ": no SAO cases for this slot");
    for (const SaoCase& c : cases)
        runCase(member, reference, c, options, failures);
    return failures;
}

} // namespace simdcheck
