#!/usr/bin/env python3
"""Joins the SIMDe builds of a checker's members into one object under
names of their own, and writes the table the checker finds them by.

    simde_members.py --cxx CXX [--arch-flag F]... --nm NM --objcopy OBJCOPY
        --prefix P --object OUT.o --table OUT.cpp
        [--set NAME OBJECT...]...

The objects of every set are linked into one relocatable object; every
global symbol it defines is renamed to P + its name (references inside the
object follow), so the SIMDe builds link beside the native members they were
compiled from. The table (tests/support/simde_members.h) lists each function
defined there with its set, its own name and its qualified name as the
demangler gives it, without parameters and return type ("zorv::f",
"yatz_pixel_satd_4x4_xop").

    simde_members.py --nm NM (--absent | --present) FILE...

checks libraries, objects and programs for symbols of SIMDe builds (SIMDe's
own functions, the prelude's marker, the renamed members: any name holding
"simde"): --absent fails where one holds such a symbol (no product may take
a SIMDe build), --present where one holds none (the scan can see them).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def qualified(demangled):
    """"int zorv::(anonymous namespace)::f<4, 8>(unsigned char*)" ->
    "zorv::(anonymous namespace)::f<4, 8>"."""
    s = demangled
    if s.endswith(')'):
        depth = 0
        for i in range(len(s) - 1, -1, -1):
            depth += 1 if s[i] == ')' else -1 if s[i] == '(' else 0
            if depth == 0:
                s = s[:i]
                break
    depth = 0
    start = 0
    for i, c in enumerate(s):
        depth += 1 if c in '<(' else -1 if c in '>)' else 0
        if depth == 0 and c == ' ':
            start = i + 1
    return s[start:]


def defined_globals(nm, path):
    """(name, kind) of the global symbols `path` defines, in table order
    (nm --format=posix: "name kind value [size]"; raw names hold no space)."""
    args = [nm, '--defined-only', '--extern-only', '--no-sort', '--format=posix', path]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return [tuple(line.split(' ')[:2]) for line in out.splitlines() if line]


def demangled(cxxfilt, names):
    """The demangler's text of each name, one line per name."""
    out = subprocess.run([cxxfilt], input='\n'.join(names) + '\n', check=True, capture_output=True,
                         text=True).stdout.splitlines()
    if len(out) != len(names):
        sys.exit('simde_members: c++filt gave another number of lines')
    return out


def scan(nm, files, want_present):
    faults = []
    for path in files:
        out = subprocess.run([nm, '--demangle', path], capture_output=True, text=True)
        if out.returncode != 0:
            faults.append(f'{path}: nm failed: {out.stderr.strip()}')
            continue
        held = [line.split()[-1] for line in out.stdout.splitlines() if 'simde' in line]
        if want_present and not held:
            faults.append(f'{path}: no symbol of a SIMDe build')
        if not want_present and held:
            faults.append(f'{path}: holds SIMDe builds: {", ".join(sorted(set(held))[:5])}')
    for f in faults:
        print(f)
    print(f'{len(files)} files scanned, {len(faults)} faults')
    return 1 if faults else 0


def main():
    if len(sys.argv) > 3 and sys.argv[1] == '--nm' and sys.argv[3] in ('--absent', '--present'):
        files = [f for f in sys.argv[4:] if f]
        if not files:
            sys.exit('simde_members: no files to scan')
        sys.exit(scan(sys.argv[2], files, sys.argv[3] == '--present'))
    p = argparse.ArgumentParser()
    p.add_argument('--cxx', required=True)
    p.add_argument('--arch-flag', action='append', default=[])
    p.add_argument('--nm', required=True)
    p.add_argument('--objcopy', required=True)
    p.add_argument('--prefix', required=True)
    p.add_argument('--object', required=True)
    p.add_argument('--table', required=True)
    p.add_argument('--set', nargs='+', action='append', default=[], metavar=('NAME', 'OBJECT'))
    a = p.parse_args()

    set_of = {}
    objects = []
    for group in a.set:
        name, objs = group[0], group[1:]
        for obj in objs:
            objects.append(obj)
            for sym, kind in defined_globals(a.nm, obj):
                if kind in 'TW':
                    set_of.setdefault(sym, name)
    if not objects:
        sys.exit('simde_members: no objects')

    os.makedirs(os.path.dirname(os.path.abspath(a.object)), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        joined = os.path.join(tmp, 'joined.o')
        subprocess.run([a.cxx] + a.arch_flag + ['-r', '-nostdlib', '-o', joined] + objects, check=True)
        raw = defined_globals(a.nm, joined)
        texts = demangled(os.path.join(os.path.dirname(a.nm), 'c++filt'), [sym for sym, _ in raw])
        renames = os.path.join(tmp, 'renames')
        with open(renames, 'w') as f:
            for sym, _ in raw:
                f.write(f'{sym} {a.prefix}{sym}\n')
        subprocess.run([a.objcopy, f'--redefine-syms={renames}', joined, a.object], check=True)

    rows = []
    for (sym, kind), text in zip(raw, texts):
        if kind == 'T' and sym in set_of and re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', sym):
            rows.append((set_of[sym], sym, qualified(text)))
    lines = ['// Written by tests/support/simde_members.py: the members of this program',
             '// built against SIMDe, under their renamed symbols.',
             '#include "tests/support/simde_members.h"',
             '']
    for _, sym, _ in rows:
        lines.append(f'extern "C" void {a.prefix}{sym}();')
    lines += ['', 'namespace simdemembers {', 'const Entry kEntries[] = {']
    for set_name, sym, name in rows:
        lines.append(f'    {{"{set_name}", "{name}", (const void*)&{a.prefix}{sym}}},')
    lines += ['    {nullptr, nullptr, nullptr},', '};', '} // namespace simdemembers', '']
    with open(a.table, 'w') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()
