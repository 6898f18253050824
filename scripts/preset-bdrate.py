#!/usr/bin/env python3
"""Bjontegaard rate differences between encoder settings.

Reads the measurements that preset-bdrate.sh writes, one line per encode:
    clip setting crf kbps psnr_y ssim_y
and prints, per clip, each setting's BD-rate in PSNR-Y and in SSIM (as
-10 log10(1 - SSIM)) against the setting before it in the order given, and
against the first setting. A negative BD-rate means fewer bits at equal
quality. The rate curve is the classic one: log10(rate) fitted by a cubic in
the quality, both fits integrated over the quality range they share.
"""
import math
import sys


def solve(a, b):
    """Solves the linear system a x = b (Gaussian elimination, pivoting)."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        if abs(m[c][c]) < 1e-300:
            raise ValueError("singular fit")
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                for k in range(c, n + 1):
                    m[r][k] -= f * m[c][k]
    return [m[i][n] / m[i][i] for i in range(n)]


def polyfit(xs, ys, degree):
    """Least-squares polynomial coefficients, lowest power first."""
    n = degree + 1
    a = [[sum(x ** (i + j) for x in xs) for j in range(n)] for i in range(n)]
    b = [sum(y * x ** i for x, y in zip(xs, ys)) for i in range(n)]
    return solve(a, b)


def integral(coef, lo, hi):
    return sum(c / (i + 1) * (hi ** (i + 1) - lo ** (i + 1)) for i, c in enumerate(coef))


def bd_rate(ref, test):
    """Per cent rate difference of test against ref; each a list of
    (kbps, quality) points. None when the quality ranges do not overlap."""
    if len(ref) < 4 or len(test) < 4:
        return None
    q1 = [q for _, q in ref]
    q2 = [q for _, q in test]
    lo, hi = max(min(q1), min(q2)), min(max(q1), max(q2))
    if hi <= lo:
        return None
    p1 = polyfit(q1, [math.log10(r) for r, _ in ref], 3)
    p2 = polyfit(q2, [math.log10(r) for r, _ in test], 3)
    diff = (integral(p2, lo, hi) - integral(p1, lo, hi)) / (hi - lo)
    return (10 ** diff - 1) * 100


def ssim_db(s):
    return -10 * math.log10(max(1 - s, 1e-10))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: preset-bdrate.py MEASUREMENTS")
    points = {}  # (clip, setting) -> [(kbps, psnr, ssim_db)]
    clips, settings = [], []
    with open(sys.argv[1]) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 6 or line.startswith("#"):
                continue
            clip, setting = fields[0], fields[1]
            kbps, psnr, ssim = float(fields[3]), float(fields[4]), float(fields[5])
            if clip not in clips:
                clips.append(clip)
            if setting not in settings:
                settings.append(setting)
            points.setdefault((clip, setting), []).append((kbps, psnr, ssim_db(ssim)))

    def fmt(v):
        return "     n/a" if v is None else "%+7.2f%%" % v

    for clip in clips:
        print(clip)
        print("  %-12s %9s %9s | %9s %9s | %s" % ("setting", "PSNR-Y", "SSIM", "PSNR-Y", "SSIM", "kbps at each CRF"))
        print("  %-12s %19s | %19s |" % ("", "vs previous", "vs " + settings[0]))
        prev = None
        for s in settings:
            pts = sorted(points.get((clip, s), []))
            if not pts:
                continue
            row = []
            for base in (prev, settings[0]):
                if base is None or base == s:
                    row += [None, None]
                    continue
                b = sorted(points.get((clip, base), []))
                row.append(bd_rate([(r, p) for r, p, _ in b], [(r, p) for r, p, _ in pts]))
                row.append(bd_rate([(r, q) for r, _, q in b], [(r, q) for r, _, q in pts]))
            rates = " ".join("%.0f" % r for r, _, _ in pts)
            print("  %-12s %s %s | %s %s | %s" % (s, fmt(row[0]), fmt(row[1]), fmt(row[2]), fmt(row[3]), rates))
            prev = s
        print()


if __name__ == "__main__":
    main()
