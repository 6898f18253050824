#!/usr/bin/env python3
"""Scans yatz's SIMD objects: no instruction of a set above the one each
object is built for (sets ordered mmx < mmx2/sse < sse2 < sse3 < ssse3 <
sse4 < avx < avx2 < avx512, xop and lzcnt beside), no fused multiply-add
(except FMA3 forms in avx2fma and avxfma objects, avx2 and avx with FMA3;
FMA4 forms in fma4 objects, avx with FMA4; FMA3 forms on zmm registers in
avx512 objects), no weak code symbol.

  scan_x86_objects.py [--expect-fail] --set SET obj... [--set SET obj...]

Exit 0 when every object passes (with --expect-fail: when some object
fails), 1 otherwise; each finding is printed."""
import re
import subprocess
import sys

ORDER = ["mmx", "mmx2", "sse2", "sse3", "ssse3", "sse4", "avx", "avx2", "avx512"]
RANK = {name: i for i, name in enumerate(ORDER)}
RANK["sse"] = RANK["mmx2"]
RANK["avx2fma"] = RANK["avx2"]
RANK["avxfma"] = RANK["avx"]
RANK["fma4"] = RANK["avx"]

SSE3 = {"lddqu", "haddps", "haddpd", "hsubps", "hsubpd", "addsubps", "addsubpd", "movddup", "movshdup",
        "movsldup", "fisttp", "monitor", "mwait"}
SSSE3 = {"pshufb", "pabsb", "pabsw", "pabsd", "palignr", "pmaddubsw", "pmulhrsw", "phaddw", "phaddd",
         "phaddsw", "phsubw", "phsubd", "phsubsw", "psignb", "psignw", "psignd"}
SSE4 = {"pblendw", "pblendvb", "blendps", "blendpd", "blendvps", "blendvpd", "ptest", "pminsb", "pminsd",
        "pminud", "pminuw", "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw", "pmulld", "pmuldq", "packusdw", "pcmpeqq",
        "pextrb", "pextrd", "pextrq", "pinsrb", "pinsrd", "pinsrq", "extractps", "insertps", "roundps",
        "roundpd", "roundss", "roundsd", "dpps", "dppd", "mpsadbw", "phminposuw", "movntdqa", "pcmpgtq",
        "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "crc32", "popcnt"}
SSE4_PREFIX = ("pmovzx", "pmovsx")
XOP = re.compile(r"^v(pperm|pcmov|prot[bwdq]|psha[bwdq]|pshl[bwdq]|pmacs|pmadcs|pcom|phadd(u?)(bw|bd|bq|wd|wq|dq)$"
                 r"|phsub(bw|wd|dq)$|frcz)")
FUSED = re.compile(r"^v?f(n?)m(add|sub)")
FMA3 = re.compile(r"^vf(n?)m(add|sub)(add|sub)?(132|213|231)")
AVX2_ONLY = {"vperm2i128", "vinserti128", "vextracti128", "vpermq", "vpermd", "vpsllvd", "vpsllvq", "vpsrlvd",
             "vpsrlvq", "vpsravd", "vpmaskmovd", "vpmaskmovq", "vpbroadcastb", "vpbroadcastw", "vpbroadcastd",
             "vpbroadcastq", "vbroadcasti128", "vpblendd"}
LZCNT = {"lzcnt"}
BMI = {"tzcnt", "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", "rorx", "sarx",
       "shlx", "shrx"}


def level_of(mnemonic, operands):
    """The set an instruction needs: a name of ORDER, "xop", "lzcnt", "fused",
    "bmi" or None for the baseline."""
    m = mnemonic
    if FUSED.match(m):
        return "fused"
    if XOP.match(m):
        return "xop"
    if m in LZCNT:
        return "lzcnt"
    if m in BMI:
        return "bmi"
    if "%zmm" in operands or re.search(r"%k[0-7]", operands) or "{" in operands or m.startswith("k"):
        return "avx512"
    if m.startswith("v"):
        if m in AVX2_ONLY or (m.startswith("vp") and "%ymm" in operands):
            return "avx2"
        return "avx"
    if m in SSE4 or m.startswith(SSE4_PREFIX):
        return "sse4"
    if m in SSSE3:
        return "ssse3"
    if m in SSE3:
        return "sse3"
    if "%xmm" in operands:
        return "sse2"
    return None


def mmx_level(mnemonic, operands):
    """Within the baseline: SSE1 forms on XMM registers and the MMX extensions
    need mmx2; SSE2 forms need sse2."""
    sse1 = {"movaps", "movups", "movss", "movlps", "movhps", "movlhps", "movhlps", "unpcklps", "unpckhps",
            "shufps", "xorps", "andps", "orps", "andnps", "addps", "subps", "mulps", "divps", "minps",
            "maxps", "sqrtps", "addss", "subss", "mulss", "divss", "minss", "maxss", "sqrtss", "cvtsi2ss",
            "cvttss2si", "cvtss2si", "comiss", "ucomiss", "movmskps", "cmpps", "cmpss", "rcpps", "rsqrtps",
            "ldmxcsr", "stmxcsr", "movntps"}
    if "%xmm" in operands:
        return "mmx2" if mnemonic in sse1 else "sse2"
    if mnemonic in {"pmaxsw", "pminsw", "pmaxub", "pminub", "psadbw", "pavgb", "pavgw", "pextrw", "pinsrw",
                    "pmovmskb", "pmulhuw", "pshufw", "maskmovq", "movntq", "sfence", "prefetchnta",
                    "prefetcht0", "prefetcht1", "prefetcht2"}:
        return "mmx2"
    return None


def scan(path, built_for):
    findings = []
    out = subprocess.run(["objdump", "-d", "--no-show-raw-insn", path], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 2 or not parts[0].strip().endswith(":"):
            continue
        fields = parts[1].split(None, 1)
        if not fields:
            continue
        mnemonic = fields[0]
        operands = fields[1] if len(fields) > 1 else ""
        level = level_of(mnemonic, operands)
        if level == "sse2" or level is None:
            level = mmx_level(mnemonic, operands) or level
        if level is None:
            continue
        if level == "fused":
            fma3 = bool(FMA3.match(mnemonic))
            if fma3 and (built_for in ("avx2fma", "avxfma") or (built_for == "avx512" and "%zmm" in operands)):
                continue
            if not fma3 and built_for == "fma4":
                continue
            findings.append("%s: fused multiply-add %s" % (path, line.strip()))
        elif level in ("xop", "lzcnt", "bmi"):
            if level != built_for:
                findings.append("%s: %s instruction in a %s object: %s" % (path, level, built_for, line.strip()))
        elif built_for in RANK and RANK[level] > RANK[built_for]:
            findings.append("%s: %s instruction in a %s object: %s" % (path, level, built_for, line.strip()))
    syms = subprocess.run(["nm", path], check=True, capture_output=True, text=True).stdout
    for line in syms.splitlines():
        f = line.split()
        # Weak code only (W, w): weak data such as the unwinder's personality
        # reference, which instrumented builds emit, carries no instructions.
        if len(f) >= 2 and f[-2] in ("W", "w"):
            findings.append("%s: weak symbol %s" % (path, f[-1]))
    return findings


def main(argv):
    expect_fail = False
    current = None
    jobs = []
    for a in argv:
        if a == "--expect-fail":
            expect_fail = True
        elif a == "--set":
            current = "?"
        elif current == "?":
            if a not in RANK and a not in ("xop", "lzcnt"):
                print("unknown set " + a)
                return 2
            current = a
        elif current:
            jobs.append((a, current))
        else:
            print(__doc__)
            return 2
    if not jobs:
        print(__doc__)
        return 2
    findings = []
    for path, built_for in jobs:
        findings += scan(path, built_for)
    for f in findings[:50]:
        print(f)
    print("%d objects, %d findings" % (len(jobs), len(findings)))
    failed = bool(findings)
    return 0 if failed == expect_fail else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
