#!/usr/bin/env python3
"""Scans yatz's objects and archives with nm.

  scan_yatz_objects.py [--expect-fail] --names file...
  scan_yatz_objects.py [--expect-fail] --loops file...

--names: every function and variable a file makes visible to the linker is
yatz's own (a C name starting "yatz_", a C++ name whose outermost scope or
name starts "yatz"), so a program linking yatz with another library meets
no clash. The C++ runtime's weak instantiations (std, __gnu_cxx), the
compiler's and sanitizers' own symbols and a program's main are not yatz's
to name; a sanitizer's alias of a global is judged by the global's name.

--loops: no two source files of the encoder call each other in a loop,
through the symbols one object defines and another one uses (a recursion
between two subsystems passes the upper one's entry down as a call).

Exit 0 when every file passes (with --expect-fail: when some file fails), 1
otherwise; each finding is printed."""
import os
import re
import subprocess
import sys

COMPILER_NAMES = re.compile(r"^(DW\.ref\.__gxx_personality_v0|__x86\.get_pc_thunk\.\w+|_GLOBAL_OFFSET_TABLE_|main"
                            r"|__(asan|ubsan|sancov)\w*)$")
# AddressSanitizer's one-definition markers name the variable they guard
# ("__odr_asan_gen_NAME" or, from GCC, "__odr_asan.NAME").
SANITIZER_ALIASES = ("__odr_asan_gen_", "__odr_asan.")

FOREIGN_SCOPES = ("std", "__gnu_cxx", "__cxxabiv1")


def symbols(path):
    """(object, kind, name) for every symbol of an object or archive member;
    the object is "archive:member" for a member."""
    out = subprocess.run(["nm", "-A", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        m = re.match(r"^(.*):[0-9a-fA-F]*\s+(\S)\s+(\S+)$", line)
        if m:
            yield m.group(1), m.group(2), m.group(3)


def outer_name(mangled):
    """The outermost scope or name of an Itanium-mangled name, or None."""
    s = mangled[2:]
    while True:
        if s[:2] in ("TV", "TI", "TS", "TT", "GV", "GR", "TH", "TW"):
            s = s[2:]
        elif s[:1] == "Z":  # a function's local entity: its function
            s = s[1:]
        elif s[:1] == "L":
            s = s[1:]
        else:
            break
    nested = s[:1] == "N"
    if nested:
        s = s[1:].lstrip("rVKRO")
    if s.startswith("St"):
        return "std"
    m = re.match(r"(\d+)", s)
    if not m:
        return None
    n = int(m.group(1))
    return s[len(m.group(1)):len(m.group(1)) + n]


def foreign_name(kind, name):
    for alias in SANITIZER_ALIASES:
        if name.startswith(alias):
            name = name[len(alias):]
    if COMPILER_NAMES.match(name):
        return False
    if name.startswith("_Z"):
        outer = outer_name(name)
        if outer is None:
            return True
        if outer in FOREIGN_SCOPES:
            return kind not in "VWu"  # only weak instantiations of the runtime's templates
        return not outer.startswith("yatz")
    return not name.startswith("yatz_")


def scan_names(files):
    findings = []
    for path in files:
        for where, kind, name in symbols(path):
            if kind in "UwvN" or kind.islower() and kind != "u":
                continue  # undefined, or local to its object
            if foreign_name(kind, name):
                findings.append("%s: %s %s is not a yatz name" % (where, kind, name))
    return findings


def object_name(where):
    base = os.path.basename(where.split(":")[-1])
    for suffix in (".cpp.o", ".o"):
        if base.endswith(suffix):
            return base[: -len(suffix)]
    return base


def scan_loops(files):
    defined, used = {}, {}
    for path in files:
        for where, kind, name in symbols(path):
            obj = object_name(where)
            if kind == "U":
                used.setdefault(obj, set()).add(name)
            elif kind in "TDBRVWu" or kind in "C":
                defined.setdefault(name, obj)
    calls = {obj: set() for obj in set(used) | set(defined.values())}
    for obj, names in used.items():
        for name in names:
            owner = defined.get(name)
            if owner and owner != obj:
                calls[obj].add(owner)
    findings = []
    for loop in strongly_connected(calls):
        findings.append("files calling each other in a loop: " + ", ".join(sorted(loop)))
    return findings


def strongly_connected(graph):
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.add(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(component)

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main(argv):
    expect_fail = "--expect-fail" in argv
    argv = [a for a in argv if a != "--expect-fail"]
    if len(argv) < 2 or argv[0] not in ("--names", "--loops"):
        print(__doc__, file=sys.stderr)
        return 2
    files = argv[1:]
    findings = scan_names(files) if argv[0] == "--names" else scan_loops(files)
    for f in findings:
        print(f)
    if expect_fail:
        if not findings:
            print("expected a finding, found none")
        return 0 if findings else 1
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
