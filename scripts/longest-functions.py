#!/usr/bin/env python3
"""The longest functions of the non-test sources: longest-functions.py [ROOT] [N].

A rough measure for reviews, by line count: a function starts at a top-level line that opens a
call-like signature and ends where its braces close. Not a parser; it gates nothing."""
import os
import re
import sys

FOLDERS = ['driver', 'digest', 'asn1', 'rsa', 'pkcs7', 'uefi', 'include', 'examples', 'qemu', 'tools', 'host',
           'bench', 'fuzz', 'edk2']
SIGNATURE = re.compile(r'^[A-Za-z_][\w:<>\*&, ]*?\b([A-Za-z_][\w:]*)\s*\(')
NOT_FUNCTIONS = ('namespace', 'struct', 'class', 'enum', 'typedef', '#', 'static_assert', '}')


def functions(path):
    depth, start, candidate = 0, None, None
    with open(path, errors='ignore') as source:
        lines = source.read().split('\n')
    for number, line in enumerate(lines):
        code = re.sub(r'"(\\.|[^"\\])*"', '""', re.sub(r'//.*', '', line))
        if depth == 0 and start is None:
            match = SIGNATURE.match(code)
            if match and not code.rstrip().endswith(';') and not code.startswith(NOT_FUNCTIONS):
                candidate = (number, match.group(1))
            elif code.strip() == '' or code.rstrip().endswith(';'):
                candidate = None
        opened, closed = code.count('{'), code.count('}')
        if depth == 0 and opened and start is None and candidate:
            start = candidate
        depth += opened - closed
        if depth == 0 and start is not None:
            yield number - start[0] + 1, start[1]
            start, candidate = None, None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    found = []
    for folder in FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith(('.cpp', '.c', '.h')) and '_test' not in name:
                    path = os.path.join(directory, name)
                    found += [(length, os.path.relpath(path, root), f) for length, f in functions(path)]
    for length, path, name in sorted(found, reverse=True)[:count]:
        print(f'{length:4d}  {path}  {name}')


main()
