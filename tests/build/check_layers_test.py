"""Tests of the layer check (scripts/check_layers.py): small trees with their
manifests, one fault each, and the build's own manifest with a planted link.

  LAYERS_MANIFEST=BUILD/layers.manifest python3 check_layers_test.py

With LAYERS_MANIFEST set (ctest sets it) the build's own graph is checked too.
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts'))
import check_layers  # noqa: E402

def check_tree(files, libraries, links=(), layers=None):
    """files: path -> text; libraries: name -> (layer, [sources]);
    links: (library, linked) pairs; layers: program -> order."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as f:
                f.write(text)
        m = {'root': root,
             'layers': layers or {'p': ['p_low', 'p_mid', 'p_high']},
             'libraries': {name: layer for name, (layer, _) in libraries.items()},
             'sources': {name: list(srcs) for name, (_, srcs) in libraries.items()},
             'links': {}}
        for lib, dep in links:
            m['links'].setdefault(lib, []).append(dep)
        return check_layers.check(m)


# A three-layer program: p_high links p_mid links p_low, each including the
# header of the one below.
FILES = {
    'p/common/low.h': '#pragma once\n',
    'p/common/low.cpp': '#include "p/common/low.h"\n',
    'p/common/mid.h': '#include "p/common/low.h"\n',
    'p/common/mid.cpp': '#include "p/common/mid.h"\n',
    'p/encoder/high.cpp': '#include "p/common/mid.h"\n#include "p/common/low.h"\n#include <vector>\n',
}
LIBS = {
    'p_low': ('p_low', ['p/common/low.h', 'p/common/low.cpp']),
    'p_mid': ('p_mid', ['p/common/mid.h', 'p/common/mid.cpp']),
    'p_high': ('p_high', ['p/encoder/high.cpp']),
}
LINKS = [('p_mid', 'p_low'), ('p_high', 'p_mid'), ('p_mid', 'Threads::Threads')]


class LayerCheck(unittest.TestCase):
    def test_a_layered_tree_passes(self):
        self.assertEqual(check_tree(FILES, LIBS, LINKS), [])

    def test_each_fault_is_reported(self):
        cases = [
            ('cycle', FILES, LIBS, LINKS + [('p_low', 'p_high')], 'cycle of links: '),
            ('upward link', FILES, LIBS, [('p_low', 'p_mid'), ('p_high', 'p_mid')],
             'p_low links p_mid, which is not in a lower layer'),
            ('include without a link', FILES, LIBS, [('p_mid', 'p_low')],
             'p/encoder/high.cpp (p_high) includes p/common/mid.h of p_mid, which p_high does not link'),
            ('include relative to the file', {**FILES, 'p/common/mid.cpp': '#include "mid.h"\n'}, LIBS, LINKS,
             'p/common/mid.cpp: include "mid.h" does not name a file from the repository root'),
            ('common includes encoder',
             {**FILES, 'p/common/low.cpp': '#include "p/encoder/high.h"\n', 'p/encoder/high.h': '\n'},
             dict(LIBS, p_low=('p_low', ['p/common/low.h', 'p/common/low.cpp', 'p/encoder/high.h'])), LINKS,
             'p/common/low.cpp: a common/ file includes p/encoder/high.h of encoder/'),
            ('file of no library', {**FILES, 'p/common/stray.h': '\n'}, LIBS, LINKS,
             'p/common/stray.h belongs to no library'),
            ('file of two libraries', FILES,
             dict(LIBS, p_high=('p_high', ['p/encoder/high.cpp', 'p/common/low.h'])), LINKS,
             'p/common/low.h is a source of both'),
            ('missing source', FILES, dict(LIBS, p_high=('p_high', ['p/encoder/high.cpp', 'p/encoder/gone.cpp'])),
             LINKS, 'library p_high: source p/encoder/gone.cpp does not exist'),
            ('library outside the order', FILES, dict(LIBS, p_extra=('p_extra', [])), LINKS,
             'library p_extra: its layer p_extra is in no layer order'),
            ('link to no library', FILES, LIBS, LINKS + [('p_high', 'p_typo')],
             'library p_high links p_typo, which is no library of the build'),
        ]
        for name, files, libs, links, expected in cases:
            with self.subTest(name):
                errors = check_tree(files, libs, links)
                self.assertTrue(any(expected in e for e in errors), f'{expected!r} not in {errors}')

    def test_transitive_includes_pass(self):
        # high includes low through mid's link only.
        self.assertEqual(check_tree(FILES, LIBS, [('p_mid', 'p_low'), ('p_high', 'p_mid')]), [])

    def test_a_link_into_another_program_fails(self):
        files = {'q/common/q.cpp': '\n', 'p/common/low.cpp': '\n'}
        libs = {'p_low': ('p_low', ['p/common/low.cpp']), 'q_base': ('q_base', ['q/common/q.cpp'])}
        errors = check_tree(files, libs, [('q_base', 'p_low')], layers={'p': ['p_low'], 'q': ['q_base']})
        self.assertIn('q_base links p_low of another program', errors)

    def test_per_width_builds_share_their_layer(self):
        files = {'yatz/common/a.cpp': '\n', 'yatz/common/b.cpp': '#include "yatz/common/a.h"\n', 'yatz/common/a.h': '\n'}
        libs = {}
        links = []
        for prefix in ('yatz', 'yatz10'):
            libs[prefix + '_a'] = ('yatz_a', ['yatz/common/a.cpp', 'yatz/common/a.h'])
            libs[prefix + '_b'] = ('yatz_b', ['yatz/common/b.cpp'])
            links.append((prefix + '_b', prefix + '_a'))
        layers = {'yatz': ['yatz_a', 'yatz_b']}
        self.assertEqual(check_tree(files, libs, links, layers), [])
        errors = check_tree(files, libs, links + [('yatz10_a', 'yatz10_b')], layers)
        self.assertIn('cycle of links: yatz_a -> yatz_b -> yatz_a', errors)


@unittest.skipUnless(os.environ.get('LAYERS_MANIFEST'), 'no build manifest given')
class BuildGraph(unittest.TestCase):
    def test_the_build_passes_and_a_planted_cycle_fails(self):
        m = check_layers.read_manifest(os.environ['LAYERS_MANIFEST'])
        self.assertEqual(check_layers.check(m), [])
        m['links'].setdefault('zorv_base', []).append('zorv_frontend')
        errors = check_layers.check(m)
        self.assertTrue(any(e.startswith('cycle of links: ') and 'zorv_frontend' in e for e in errors), errors)
        self.assertIn('zorv_base links zorv_frontend, which is not in a lower layer', errors)


if __name__ == '__main__':
    unittest.main()
