#!/usr/bin/env python3
"""Scans the SIMD kernel objects: no instruction above the set each object
is installed for, and no weak symbol (an external inline function or
template instance would be one symbol shared by units built for different
sets, and the linker could hand one set's copy to another's caller). The
AVX2 objects may hold AVX2 and nothing else above AVX (no XOP, FMA or
EVEX-encoded instruction), and every function of theirs that touches a
256-bit register clears the upper halves (vzeroupper) after its last use
of one and before each return.

  scan_simd_objects.py [--expect-fail] --set SET OBJECT... [--set SET OBJECT...]
  scan_simd_objects.py --no-reference-to SUFFIX ARCHIVE_OR_OBJECT...

SET is sse2 (also mmx, mmx2), sse3, ssse3, sse4, avx, avx2 or xop. With
--expect-fail the scan must find a fault (to show that it can). The second
form fails if any of the files refers to (holds an undefined) symbol whose
name contains SUFFIX.
"""
import re
import subprocess
import sys

ORDER = ['sse2', 'sse3', 'ssse3', 'sse4', 'avx', 'avx2', 'xop']

ABOVE = {
    'sse3': 'addsubpd addsubps haddpd haddps hsubpd hsubps lddqu movddup movshdup movsldup fisttp monitor mwait',
    'ssse3': 'pabsb pabsw pabsd palignr phaddw phaddd phaddsw phsubw phsubd phsubsw pmaddubsw pmulhrsw pshufb '
             'psignb psignw psignd',
    'sse4': 'blendpd blendps blendvpd blendvps dppd dpps extractps insertps movntdqa mpsadbw packusdw pblendvb '
            'pblendw pcmpeqq pextrb pextrd pextrq pinsrb pinsrd pinsrq pmaxsb pmaxsd pmaxud pmaxuw pminsb pminsd '
            'pminud pminuw pmovsxbw pmovsxbd pmovsxbq pmovsxwd pmovsxwq pmovsxdq pmovzxbw pmovzxbd pmovzxbq '
            'pmovzxwd pmovzxwq pmovzxdq pmuldq pmulld ptest roundpd roundps roundsd roundss phminposuw',
}
# XOP's own instructions (its VEX-like encoding, above AVX).
XOP = re.compile(r'^v(pperm|pcmov|prot[bwdq]|psha[bwdq]|pshl[bwdq]|pmacs|pmadcs|pcom|frcz|permil2p|'
                 r'phaddu?(bw|bd|bq|wd|wq|dq)$|phsub(bw|wd|dq)$)')
# Never in any kernel object: SSE4.2, SSE4a, BMI, LZCNT, FMA3 and FMA4.
NEVER = set(('crc32 pcmpestri pcmpestrm pcmpistri pcmpistrm pcmpgtq popcnt extrq insertq movntsd movntss '
             'andn bextr blsi blsmsk blsr bzhi mulx pdep pext rorx sarx shlx shrx lzcnt tzcnt').split())
FMA = re.compile(r'^vf(n)?m(add|sub)')
AVX2_ONLY = re.compile(r'^(vpbroadcast|vperm2i128|vinserti128|vextracti128|vpgather|vgather|vpmaskmov|vpsllv|vpsrlv|'
                       r'vpsrav|vpermd|vpermq|vpblendd)')
# AVX-512 (EVEX): its own mnemonics, mask registers, 512-bit registers,
# masking and broadcast decorations.
EVEX = re.compile(r'^(k[a-z]+[bwdq]$|vpternlog|vmovdq[au](8|16|32|64)$|vperm[ti]2|vpcompress|vpexpand|vpmovm2|'
                  r'vpmov[bwdq]2m|vpmov(u?s)?(qd|qw|qb|dw|db|wb)$|vpbroadcastm|vpconflict|vplzcnt|vpro[lr]|'
                  r'vpsraq|vpmullq|vrcp14|vrsqrt14|vscalef|vgetexp|vgetmant|vfixupimm|vrange|vreduce|'
                  r'v(extract|insert)[if](32x4|64x2|32x8|64x4)|vshuf[if](32x4|64x2)|valign[dq]|vpabsq|'
                  r'vp(max|min)[su]q|vcvt[a-z0-9]*2u|vpdpbusd|vpopcnt|vpshld|vpshrd|vpermb|vpmultishift)')
EVEX_OPERANDS = re.compile(r'%zmm|%k[0-7]|\{')
INSN = re.compile(r'^\s*[0-9a-f]+:\s+(?:(?:rep|repz|repnz|lock|data16|addr32|notrack|bnd)\s+)*([a-z][a-z0-9.]*)\s*(.*)$')


def forbidden(set_name, mnemonic, operands):
    level = ORDER.index(set_name)
    m = mnemonic
    if m in NEVER or FMA.match(m) or EVEX.match(m) or EVEX_OPERANDS.search(operands):
        return True
    for higher, names in ABOVE.items():
        if ORDER.index(higher) > level and m in names.split():
            return True
    if m.startswith('v') and m != 'verr' and m != 'verw' and level < ORDER.index('avx'):
        return True
    if XOP.match(m) and set_name != 'xop':
        return True
    if set_name != 'avx2' and (AVX2_ONLY.match(m) or (m.startswith('vp') and '%ymm' in operands)):
        return True
    return False


def upper_state_faults(obj, function, body):
    """Every return after a use of a 256-bit register must follow a
    vzeroupper with no such use in between (straight-line order)."""
    if not any('%ymm' in ops for _, ops in body):
        return []
    faults, dirty = [], False
    for m, ops in body:
        if '%ymm' in ops:
            dirty = True
        elif m == 'vzeroupper':
            dirty = False
        elif m in ('ret', 'retl') and dirty:
            faults.append(f'{obj}: {function}: returns with the upper halves of the vector registers set')
    return faults


def scan(set_name, obj):
    faults = []
    dump = subprocess.run(['objdump', '-d', '--no-show-raw-insn', obj], capture_output=True, text=True, check=True)
    function, body = '?', []
    for line in dump.stdout.splitlines():
        head = re.match(r'^[0-9a-f]+ <(.+)>:$', line)
        if head:
            faults += upper_state_faults(obj, function, body)
            function, body = head.group(1), []
            continue
        insn = INSN.match(line)
        if insn:
            body.append((insn.group(1), insn.group(2)))
        if insn and forbidden(set_name, insn.group(1), insn.group(2)):
            faults.append(f'{obj}: {function}: "{insn.group(1)} {insn.group(2)}" is above {set_name}')
    faults += upper_state_faults(obj, function, body)
    symbols = subprocess.run(['nm', obj], capture_output=True, text=True, check=True)
    for line in symbols.stdout.splitlines():
        parts = line.split()
        # Weak code (W, w); weak data such as the unwinder's personality
        # reference carries no instructions.
        if len(parts) >= 2 and parts[-2] in ('W', 'w'):
            faults.append(f'{obj}: weak symbol {parts[-1]}')
    return faults


def references(suffix, files):
    faults = []
    for f in files:
        symbols = subprocess.run(['nm', '--undefined-only', f], capture_output=True, text=True, check=True)
        for line in symbols.stdout.splitlines():
            name = line.split()[-1] if line.split() else ''
            if suffix in name:
                faults.append(f'{f}: refers to {name}')
    return faults


def main(args):
    if args and args[0] == '--no-reference-to':
        if len([f for f in args[2:] if f]) == 0:
            print(__doc__, file=sys.stderr)
            return 2
        files = [f for f in args[2:] if f]
        faults = references(args[1], files)
        for f in faults:
            print(f)
        print(f'{len(files)} files scanned, {len(faults)} references to {args[1]}')
        return 1 if faults else 0
    expect_fail = False
    if args and args[0] == '--expect-fail':
        expect_fail, args = True, args[1:]
    faults, set_name, objects = [], None, 0
    for a in args:
        if a == '--set':
            set_name = None
        elif set_name is None:
            if a not in ORDER:
                print(f'unknown set {a}', file=sys.stderr)
                return 2
            set_name = a
        else:
            faults += scan(set_name, a)
            objects += 1
    if not objects:
        print(__doc__, file=sys.stderr)
        return 2
    if expect_fail:
        print(f'{len(faults)} planted faults found')
        return 0 if faults else 1
    for f in faults:
        print(f)
    print(f'{objects} objects scanned, {len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
