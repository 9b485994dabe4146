#!/usr/bin/env python3
"""Checks longest-functions.py against longest-functions-fixture.cpp, whose "from" and "to" marks
(a comment with the name) give the first and last line of every definition it holds, and checks the
summary and the --all selection over a small tree. Exits 1 and says what differs."""
import importlib.util
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT = HERE / 'longest-functions.py'
FIXTURE = HERE / 'longest-functions-fixture.cpp'


def load():
    spec = importlib.util.spec_from_file_location('longest_functions', SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def marked(path):
    first, found = {}, set()
    for number, line in enumerate(path.read_text().splitlines(), 1):
        start = re.search(r'from: (.+?)(?: to: |$)', line)
        if start:
            first[start.group(1)] = number
        end = re.search(r'to: (.+)$', line)
        if end:
            found.add((first.pop(end.group(1)), number, end.group(1)))
    assert not first, f'marks without an end: {sorted(first)}'
    return found


def long_function(name, lines):
    body = ''.join(f'  total += {n};\n' for n in range(lines - 4))
    return f'int {name}() {{\n  int total = 0;\n{body}  return total;\n}}\n'


def summary(root, *options):
    run = subprocess.run([sys.executable, str(SCRIPT), *options, str(root), '3'], capture_output=True, text=True, check=True)
    return run.stdout.splitlines()


def main():
    problems = []
    expected, found = marked(FIXTURE), set(load().functions(str(FIXTURE)))
    for missed in sorted(expected - found):
        problems.append(f'not found: lines {missed[0]}-{missed[1]} {missed[2]}')
    for extra in sorted(found - expected):
        problems.append(f'found but not a marked definition: lines {extra[0]}-{extra[1]} {extra[2]}')

    with tempfile.TemporaryDirectory() as directory:
        root = pathlib.Path(directory)
        (root / 'driver').mkdir()
        (root / 'asn1' / 'fixtures').mkdir(parents=True)
        (root / 'tools').mkdir()
        (root / 'driver' / 'fixture.cpp').write_text(FIXTURE.read_text())
        (root / 'driver' / 'long.cpp').write_text(long_function('Forty', 40) + long_function('FortyOne', 41) + long_function('SixtyOne', 61))
        (root / 'asn1' / 'long_test.cpp').write_text(long_function('InATest', 70))
        (root / 'asn1' / 'fixtures' / 'generated.c').write_text(long_function('InFixtures', 80))
        (root / 'tools' / 'tool.cpp').write_text(long_function('InATool', 90))
        driver = len(expected) + 3
        checks = [
            (summary(root), ['  61  driver/long.cpp  SixtyOne', '  41  driver/long.cpp  FortyOne',
                             '  40  driver/long.cpp  Forty',
                             f'{driver} functions in 2 files; 2 over 40 lines, 1 over 60 lines']),
            (summary(root, '--all')[0:3], ['  90  tools/tool.cpp  InATool', '  80  asn1/fixtures/generated.c  InFixtures',
                                           '  70  asn1/long_test.cpp  InATest']),
            (summary(root, '--all')[3:], [f'{driver + 3} functions in 5 files; 5 over 40 lines, 4 over 60 lines']),
        ]
        for got, want in checks:
            if got != want:
                problems.append('printed:\n    ' + '\n    '.join(got) + '\n  expected:\n    ' + '\n    '.join(want))

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f'all {len(expected)} marked definitions found, and nothing else; the summary counts them')
    return 0


if __name__ == '__main__':
    sys.exit(main())
