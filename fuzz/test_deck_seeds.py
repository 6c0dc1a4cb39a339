#!/usr/bin/env python3
"""Writes the decks spelled inline in the C++ tests (runs of adjacent string literals that
begin with a keyword line) as seed files: test_deck_seeds.py TESTS_DIR OUT_DIR."""
import pathlib
import re
import sys

LITERAL_RUN = re.compile(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(text):
    return (text.replace('\\n', '\n').replace('\\t', '\t').replace('\\"', '"')
            .replace('\\\\', '\\'))


def main():
    tests, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for source in sorted(tests.rglob('*.cpp')):
        for run in LITERAL_RUN.finditer(source.read_text(encoding='utf-8', errors='replace')):
            deck = ''.join(unescape(m.group(1)) for m in LITERAL.finditer(run.group(0)))
            if deck.startswith('*') and '\n' in deck and len(deck) <= 4096:
                (out / f'{source.stem}_{count}.inp').write_text(deck, encoding='utf-8')
                count += 1
    print(f'{count} inline test decks written to {out}')


if __name__ == '__main__':
    main()
