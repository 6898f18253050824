#!/usr/bin/env python3
"""Checks the library graph of the build against the layer order.

Reads the manifest the configure step writes (cmake/SuiteHelpers.cmake,
suite_check_layers) and fails, listing every fault, when
  - a library is in no program's layer order, or links a library of its own
    or a higher layer, or of another program (a cycle is named as such);
  - a source file under a program's folder has no owning library, or two;
  - a quoted include does not name its file from the repository root;
  - a library's file includes a file of a library it does not link, directly
    or through the libraries it links;
  - a file in a common/ folder includes a file in an encoder/ folder.

Manifest lines: "root DIR", "layers PROGRAM LAYER...", "library NAME LAYER",
"source NAME PATH", "link NAME OTHER".

  check_layers.py MANIFEST [--link NAME OTHER]...

--link adds a link to the manifest's (to show that a planted edge fails).
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_ENDINGS = ('.h', '.hpp', '.c', '.cc', '.cpp')
# Folders outside the programs whose includes must also name their path from
# the root (they are compiled with the same single include directory).
OTHER_FOLDERS = ('tests', 'bench')


def read_manifest(path):
    m = {'root': None, 'layers': {}, 'libraries': {}, 'sources': {}, 'links': {}}
    with open(path) as f:
        for n, line in enumerate(f, 1):
            words = line.split()
            if not words:
                continue
            kind, args = words[0], words[1:]
            if kind == 'root' and len(args) == 1:
                m['root'] = args[0]
            elif kind == 'layers' and args:
                m['layers'][args[0]] = args[1:]
            elif kind == 'library' and len(args) == 2:
                m['libraries'][args[0]] = args[1]
            elif kind == 'source' and len(args) == 2:
                m['sources'].setdefault(args[0], []).append(args[1])
            elif kind == 'link' and len(args) == 2:
                m['links'].setdefault(args[0], []).append(args[1])
            else:
                raise SystemExit(f'{path}:{n}: cannot read "{line.strip()}"')
    if not m['root']:
        raise SystemExit(f'{path}: no root line')
    return m


def relative(root, path):
    full = path if os.path.isabs(path) else os.path.join(root, path)
    return os.path.relpath(os.path.normpath(full), root)


def find_cycle(edges):
    """Returns one cycle of the directed graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in edges.get(node, ()):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(m):
    errors = []
    root = m['root']
    rank = {}       # layer -> (program, position)
    for program, layers in m['layers'].items():
        for pos, layer in enumerate(layers):
            rank[layer] = (program, pos)

    layer_of = m['libraries']
    for lib, layer in sorted(layer_of.items()):
        if layer not in rank:
            errors.append(f'library {lib}: its layer {layer} is in no layer order')

    # Links, between layers (the per-width builds of a library share one).
    edges = {}
    for lib, deps in sorted(m['links'].items()):
        if lib not in layer_of:
            continue
        for dep in deps:
            if dep not in layer_of:
                if any(dep.startswith(p) for p in m['layers']):
                    errors.append(f'library {lib} links {dep}, which is no library of the build')
                continue
            edges.setdefault(layer_of[lib], set()).add(layer_of[dep])
    cycle = find_cycle(edges)
    if cycle:
        errors.append('cycle of links: ' + ' -> '.join(cycle))
    for a, deps in sorted(edges.items()):
        for b in sorted(deps):
            if a not in rank or b not in rank:
                continue
            if rank[a][0] != rank[b][0]:
                errors.append(f'{a} links {b} of another program')
            elif rank[b][1] >= rank[a][1]:
                errors.append(f'{a} links {b}, which is not in a lower layer')

    reach = {}

    def reachable(layer):
        if layer not in reach:
            seen, todo = set(), [layer]
            while todo:
                x = todo.pop()
                for y in edges.get(x, ()):
                    if y not in seen:
                        seen.add(y)
                        todo.append(y)
            reach[layer] = seen
        return reach[layer]

    # Ownership of the programs' files.
    owner = {}
    for lib, sources in m['sources'].items():
        layer = layer_of.get(lib, lib)
        for src in sources:
            path = relative(root, src)
            if not os.path.isfile(os.path.join(root, path)):
                errors.append(f'library {lib}: source {path} does not exist')
                continue
            if owner.setdefault(path, layer) != layer:
                errors.append(f'{path} is a source of both {owner[path]} and {layer}')

    files = set(owner)
    for folder in list(m['layers']) + list(OTHER_FOLDERS):
        top = os.path.join(root, folder)
        for d, subdirs, names in os.walk(top):
            # A folder with a CMakeLists.txt of its own is another project
            # (a test fixture), with its own root.
            subdirs[:] = [s for s in subdirs if not os.path.isfile(os.path.join(d, s, 'CMakeLists.txt'))]
            for name in names:
                if name.endswith(SOURCE_ENDINGS):
                    path = relative(root, os.path.join(d, name))
                    files.add(path)
                    if folder in m['layers'] and path not in owner:
                        errors.append(f'{path} belongs to no library')

    for path in sorted(files):
        try:
            with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError:
            continue
        for inc in INCLUDE.findall(text):
            target = os.path.normpath(inc)
            if not os.path.isfile(os.path.join(root, target)) or target.startswith('..'):
                errors.append(f'{path}: include "{inc}" does not name a file from the repository root')
                continue
            parts, tparts = path.split(os.sep), target.split(os.sep)
            if 'common' in parts[:-1] and 'encoder' in tparts[:-1]:
                errors.append(f'{path}: a common/ file includes {target} of encoder/')
            a, b = owner.get(path), owner.get(target)
            if a is None or b is None or a == b:
                continue
            if b not in reachable(a):
                errors.append(f'{path} ({a}) includes {target} of {b}, which {a} does not link')
    return errors


def main(argv):
    args = argv[1:]
    if not args or args[0].startswith('-'):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    m = read_manifest(args[0])
    rest = args[1:]
    while rest:
        if rest[0] == '--link' and len(rest) >= 3:
            m['links'].setdefault(rest[1], []).append(rest[2])
            rest = rest[3:]
        else:
            print(f'check_layers: unknown arguments {" ".join(rest)}', file=sys.stderr)
            return 2
    errors = check(m)
    for e in errors:
        print(e)
    if errors:
        print(f'{len(errors)} fault(s) in the library layers')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
