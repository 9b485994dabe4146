#!/usr/bin/env python3
"""The longest functions, by line count: longest-functions.py [--all] [ROOT] [N].

By default the driver sources (include/, uefi/, driver/, digest/, asn1/, rsa/, pkcs7/ without their
tests and fixtures); --all adds their tests and the host, tool, harness, example, bench, fuzz and
EDK II folders. Prints the N longest (15 unless given), then how many functions there are and how
many run over 40 and over 60 lines. --files measures the named files only and lists every function.

A function runs from the first line of its declaration (return type, template header) to its closing
brace. Every definition counts wherever it stands: at file scope, in a named or anonymous namespace,
in extern "C", or inside a class (named Class::Method). A lambda or local class counts as part of the
function around it; a lambda bound to a name at namespace scope counts under that name. Not a
parser: comments, literals and preprocessor lines are blanked (and of every #if only its first
branch is kept, as both branches often open the same brace), then braces are matched; it gates
nothing."""
import argparse
import os
import re
import sys

DRIVER_FOLDERS = ['include', 'uefi', 'driver', 'digest', 'asn1', 'rsa', 'pkcs7']
OTHER_FOLDERS = ['host', 'tools', 'qemu', 'examples', 'bench', 'fuzz', 'edk2']
SOURCE_SUFFIXES = ('.cpp', '.cc', '.c', '.h', '.hpp')

IDENTIFIER = re.compile(r'[A-Za-z_]\w*')
NAME_AT_END = re.compile(
    r'((?:[A-Za-z_]\w*(?:\s*<[^()]*>)?\s*::\s*)*'
    r'(?:operator\s*(?:\(\s*\)|\[\s*\]|new\b|delete\b|[^\s\w()]+|\s[\w\s:*&<>]*?)|~?[A-Za-z_]\w*))\s*$')
TRAILERS = re.compile(r'(?:\bconst|\bvolatile|\boverride|\bfinal|\bnoexcept|&&|&)\s*$')
NOT_NAMES = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'alignof', 'decltype', 'catch', 'static_assert',
             'defined', 'typeid', 'alignas', '__attribute__', '__declspec', 'asm', '__asm__'}
CLASS_KEYWORDS = ('class', 'struct', 'union')
SPAN_KEYWORDS = ('__attribute__', '__declspec', 'alignas')


def blank(text, start, end):
    """Spaces for text[start:end], newlines kept, so offsets and line numbers stay."""
    return re.sub(r'[^\n]', ' ', text[start:end])


def clean(text):
    """The source with comments, string and character literals and preprocessor lines blanked."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if c == '\n':
            out.append(c)
            i += 1
            line_start = True
            continue
        if line_start and c == '#':
            j = directive_end(text, i)
            if re.match(r'#\s*(?:else|elif)', text[i:j]):
                j = skipped_branches_end(text, j)
            out.append(blank(text, i, j))
            i = j
            continue
        if not c.isspace():
            line_start = False
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(blank(text, i, j))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(text, i, j))
            i = j
        elif c == '"' and i > 0 and text[i - 1] == 'R' and re.search(r'(?:^|[^\w])(?:u8|[uUL])?R$', text[max(0, i - 4):i]):
            match = re.match(r'"([^()\\\s]{0,16})\(', text[i:])
            if not match:
                out.append(c)
                i += 1
                continue
            close = text.find(')' + match.group(1) + '"', i)
            j = n if close < 0 else close + len(match.group(1)) + 2
            out.append('"' + blank(text, i + 1, j - 1) + '"')
            i = j
        elif c == '"' or (c == "'" and not digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + blank(text, i + 1, j - 1) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def directive_end(text, i):
    """The end of the preprocessor line at i, continuation lines included."""
    while i < len(text) and text[i] != '\n':
        i += 2 if text.startswith('\\\n', i) else 1
    return i


def skipped_branches_end(text, i):
    """The end of the #endif that closes the conditional whose #else or #elif ended at i."""
    nesting = 0
    for line in re.finditer(r'^[ \t]*#[ \t]*(if|endif)\w*.*$', text[i:], re.M):
        if line.group(1) == 'if':
            nesting += 1
        elif nesting:
            nesting -= 1
        else:
            return directive_end(text, i + line.start())
    return len(text)


def digit_separator(text, i):
    """True for the ' in 1'000 or 0xFF'FF: the word before it starts with a digit."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_'"):
        j -= 1
    return j < i and text[j].isdigit()


def matching(text, i, opening, closing):
    """The index just past the bracket that closes the one at i (or the end of text)."""
    depth = 0
    for j in range(i, len(text)):
        if text[j] == opening:
            depth += 1
        elif text[j] == closing:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(text)


def opening_before(text, end):
    """The index of the ( that the ) at text[end - 1] closes, or -1."""
    depth = 0
    for j in range(end - 1, -1, -1):
        if text[j] == ')':
            depth += 1
        elif text[j] == '(':
            depth -= 1
            if depth == 0:
                return j
    return -1


def without_spans(head):
    """The head with attributes, [[...]] and a leading template header blanked."""
    for keyword in SPAN_KEYWORDS:
        for match in reversed(list(re.finditer(r'\b' + keyword + r'\s*\(', head))):
            end = matching(head, match.end() - 1, '(', ')')
            head = head[:match.start()] + blank(head, match.start(), end) + head[end:]
    while '[[' in head:
        start = head.index('[[')
        end = head.find(']]', start)
        end = len(head) if end < 0 else end + 2
        head = head[:start] + blank(head, start, end) + head[end:]
    match = re.match(r'\s*template\s*<', head)
    while match:
        end = matching(head, match.end() - 1, '<', '>')
        head = blank(head, 0, end) + head[end:]
        match = re.match(r'\s*template\s*<', head)
    return head


def top_level(head):
    """(index, character) of every character outside parentheses and brackets."""
    depth = 0
    for i, c in enumerate(head):
        if c in '([':
            depth += 1
        elif c in ')]':
            depth -= 1
        elif depth == 0:
            yield i, c


def function_name(head):
    """(name, has an initializer list) if the head declares a function whose body follows, else None."""
    head = without_spans(head)
    cut, initializers = len(head), False
    for i, c in top_level(head):
        if c == '=' and not re.search(r'(?:\boperator\s*[^\s\w]*|[=!<>])$', head[:i]) and not head.startswith('==', i):
            return lambda_name(head[:i], head[i + 1:])
        if c == '-' and head.startswith('->', i) and not re.search(r'\boperator\s*$', head[:i]):
            cut = min(cut, i)
            break
        if c == ':' and not head.startswith('::', i) and (i == 0 or head[i - 1] != ':'):
            if strip_trailers(head[:i]).endswith(')'):
                cut, initializers = i, True
                break
            return None
    signature = strip_trailers(head[:cut])
    if not signature.endswith(')'):
        return None
    start = opening_before(signature, len(signature))
    if start < 0:
        return None
    match = NAME_AT_END.search(signature[:start])
    if not match:
        return None
    name = re.sub(r'\s+', '', match.group(1)) if 'operator' not in match.group(1) else ' '.join(match.group(1).split())
    if name.split('::')[-1] in NOT_NAMES:
        return None
    if re.fullmatch(r'[A-Z][A-Z0-9_]*', name):
        arguments = ' '.join(signature[start + 1:-1].split())
        if re.fullmatch(r'[\w\s,/]*', arguments):
            name = f'{name}({arguments})'
    return name, initializers


def strip_trailers(signature):
    """The signature without what may follow its parameter list: const, noexcept(...), & and the like."""
    signature = signature.rstrip()
    while True:
        trailer = TRAILERS.search(signature)
        if trailer:
            signature = signature[:trailer.start()].rstrip()
            continue
        if signature.endswith(')'):
            start = opening_before(signature, len(signature))
            before = signature[:start].rstrip() if start >= 0 else ''
            if re.search(r'\b(?:noexcept|throw)$', before):
                signature = before[:-len(re.search(r'\w+$', before).group(0))].rstrip()
                continue
        return signature


def lambda_name(left, right):
    """The name a lambda is bound to at namespace scope (auto Name = [...](...) {), else None."""
    if not right.lstrip().startswith('['):
        return None
    match = re.search(r'([A-Za-z_]\w*)\s*$', left)
    return (match.group(1), False) if match else None


def class_name(head):
    """The name of the class, struct or union the head opens, '' for an unnamed one, None if none."""
    head = without_spans(head)
    match = re.match(r'\s*(?:typedef\s+)?(class|struct|union|enum)\b\s*(?:class\b|struct\b)?\s*([A-Za-z_]\w*)?', head)
    if not match:
        return None
    if match.group(1) == 'enum':
        return None
    return match.group(2) or ''


def functions(path):
    """(first line, last line, name) of every function definition in the file."""
    with open(path, errors='ignore') as source:
        text = clean(source.read())
    lines = [0]
    for match in re.finditer('\n', text):
        lines.append(match.end())

    def line_of(offset):
        low, high = 0, len(lines) - 1
        while low < high:
            middle = (low + high + 1) // 2
            if lines[middle] <= offset:
                low = middle
            else:
                high = middle - 1
        return low + 1

    found = []
    scopes = []  # the class names (None for a namespace or extern "C") around the current point
    head_start, depth, i = 0, 0, 0
    while i < len(text):
        c = text[i]
        if c in '([':
            depth += 1
        elif c in ')]':
            depth = max(0, depth - 1)
        elif c == ';' and depth == 0:
            head_start = i + 1
        elif c == ':' and depth == 0 and re.fullmatch(r'\s*(?:public|private|protected)\s*', text[head_start:i]):
            head_start = i + 1
        elif c == '}':
            if scopes:
                scopes.pop()
            head_start, depth = i + 1, 0
        elif c == '{':
            head = text[head_start:i]
            if depth > 0:
                i = matching(text, i, '{', '}')
                continue
            signature = function_name(head)
            if signature and signature[1] and re.search(r'[\w>]\s*$', head):
                i = matching(text, i, '{', '}')  # a member's braced initializer
                continue
            if signature:
                end = matching(text, i, '{', '}')
                first = head_start + len(head) - len(head.lstrip())
                owners = [name for name in scopes if name]
                name = signature[0] if '::' in signature[0] else '::'.join(owners + [signature[0]])
                found.append((line_of(first), line_of(end - 1), name))
                head_start, i = end, end
                continue
            if re.fullmatch(r'\s*(?:inline\s+)?namespace\b[\w\s:]*|\s*extern\s*"\s*"\s*', head):
                scopes.append(None)
                head_start = i + 1
            elif class_name(head) is not None:
                scopes.append(class_name(head))
                head_start = i + 1
            else:
                i = matching(text, i, '{', '}')  # an initializer, an enum
                continue
        i += 1
    return found


def is_test(name):
    return '_test.' in name or '_test_support' in name or name.endswith('_test.c')


def sources(root, everything):
    for folder in DRIVER_FOLDERS + (OTHER_FOLDERS if everything else []):
        for directory, folders, names in os.walk(os.path.join(root, folder)):
            folders[:] = sorted(f for f in folders if everything or f != 'fixtures')
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES) and (everything or not is_test(name)):
                    yield os.path.join(directory, name)


def main():
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('where', nargs='*', metavar='ROOT N', help='the tree (this one) and how many to print (15)')
    parser.add_argument('--all', action='store_true', help='tests, tools, harness, benches and fuzzers too')
    parser.add_argument('--files', nargs='+', help='measure these files only and list every function')
    options = parser.parse_args()
    options.root = next((a for a in options.where if not a.isdigit()), here)
    options.count = int(next((a for a in options.where if a.isdigit()), 15))
    found = []
    paths = options.files or list(sources(options.root, options.all))
    for path in paths:
        shown = path if options.files else os.path.relpath(path, options.root)
        found += [(last - first + 1, shown, name, first) for first, last, name in functions(path)]
    if options.files:
        for length, path, name, first in sorted(found, key=lambda entry: (entry[1], entry[3])):
            print(f'{path}:{first}  {length}  {name}')
        return 0
    for length, path, name, _ in sorted(found, key=lambda entry: (-entry[0], entry[1], entry[3]))[:options.count]:
        print(f'{length:4d}  {path}  {name}')
    over = {limit: sum(1 for entry in found if entry[0] > limit) for limit in (40, 60)}
    print(f'{len(found)} functions in {len(paths)} files; {over[40]} over 40 lines, {over[60]} over 60 lines')
    return 0


if __name__ == '__main__':
    sys.exit(main())
