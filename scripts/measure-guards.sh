#!/usr/bin/env bash
# The figures the guards compare before and after a change, in one run: the image's size, the
# worst-case arena peak, the stacks per slot, and code 1's time beside OpenSSL's. Reads what
# `make firmware host` built (build/bin/CryptoService.efi, build/host/driver_tests and rsa_tests,
# build/bin/cryptosvc-bench); builds nothing and judges nothing. Timings move with the machine's
# load: compare runs made one after the other on the same machine, never against a fixed figure.
#
#   scripts/measure-guards.sh [--repetitions N]   (5 unless given; medians of N)
set -euo pipefail

repetitions=5
while [ $# -gt 0 ]; do
  case "$1" in
    --repetitions) repetitions="$2"; shift 2 ;;
    *) echo "usage: $0 [--repetitions N]" >&2; exit 2 ;;
  esac
done

root="$(cd "$(dirname "$0")/.." && pwd)"
image="$root/build/bin/CryptoService.efi"
driver_tests="$root/build/host/driver_tests"
rsa_tests="$root/build/host/rsa_tests"
bench="$root/build/bin/cryptosvc-bench"
for built in "$image" "$driver_tests" "$rsa_tests" "$bench"; do
  if [ ! -f "$built" ]; then
    echo "measure-guards: $built is missing; run make firmware host first" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$root" diff --quiet 2>/dev/null || echo ' (tree changed)'), $(date -u +%Y-%m-%dT%H:%MZ), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The image: its size against the 96 KiB it must stay within.
size=$(stat -c %s "$image")
echo
echo "image: $size octets ($(( (98304 - size) )) octets under 96 KiB = 98,304)"

# The stacks, as the painted-stack test prints them, and the RSA layer's arena high-water marks.
"$driver_tests" --gtest_filter='DriverStackTest.*' > "$work/driver_tests.txt" 2>&1 ||
  { cat "$work/driver_tests.txt" >&2; exit 1; }
"$rsa_tests" --gtest_filter='VerifySignatureTest.ArenaHighWaterOfTheDeepestPaths' >> "$work/driver_tests.txt" 2>&1 ||
  { cat "$work/driver_tests.txt" >&2; exit 1; }

# The arena over the code-1 path, one row per fixture.
"$bench" --benchmark_filter='^certop_high_water/' --benchmark_min_time=0.01 \
  --benchmark_out="$work/high_water.json" --benchmark_out_format=json > /dev/null 2>&1

# Code 1 through the protocol beside OpenSSL, then OpenSSL alone under each capability mask the
# bench itself runs its children with (its table of variants, read from its source): full-precision
# "name<TAB>octets per second" lines, one per repetition.
code1='^certop_(authenticode|detached)/'
"$bench" --benchmark_filter="$code1" --benchmark_repetitions="$repetitions" \
  --benchmark_out="$work/code1.json" --benchmark_out_format=json > /dev/null 2>&1
grep -o '{"openssl-[a-z-]*", *"[^"]*"}' "$root/bench/cryptosvc_bench_main.cpp" | sed 's/[{}" ]//g' |
  while IFS=, read -r variant mask; do
    OPENSSL_ia32cap="$mask" CRYPTOSVC_BENCH_OPENSSL_VARIANT="$variant" "$bench" --benchmark_filter="$code1" \
      --benchmark_repetitions="$repetitions" 2>/dev/null
  done > "$work/variants.txt"

python3 - "$work" <<'EOF'
import json
import re
import statistics
import sys

work = sys.argv[1]

text = open(f'{work}/driver_tests.txt').read()
rows = re.findall(r'^\s+(\S.*?)\s+caller\'s stack\s+(\d+) bytes, driver stack\s+(\d+) bytes', text, re.M)
print('\nstack (caller\'s / driver\'s, bytes; DriverStackTest.NoSlotTakesMoreThan8KiBOfTheCallersStack):')
for slot, caller, own in rows:
    print(f'  {slot:30s} {int(caller):6,d} / {int(own):6,d}')
if rows:
    print(f'  {"worst":30s} {max(int(r[1]) for r in rows):6,d} / {max(int(r[2]) for r in rows):6,d}')
else:
    print('  (no stack rows printed: built with AddressSanitizer?)')

high = json.load(open(f'{work}/high_water.json'))['benchmarks']
peaks = sorted(((b['peak_bytes'], b['descriptor_bytes'], b['name'].split('/', 1)[1], b.get('verified', 0))
                for b in high if 'peak_bytes' in b), reverse=True)
rsa = re.search(r'arena high water: RSA-2048 verification (\d+) bytes, 7140-bit key from DER (\d+) bytes', text)
print(f'\narena (bytes of 65,496; certop_high_water over {len(peaks)} fixtures, blocks + descriptors):')
for peak, descriptors, name, verified in peaks[:3]:
    print(f'  {name:40s} {int(peak):6,d} + {int(descriptors):5,d} = {int(peak + descriptors):6,d}'
          f'{"" if verified else "  (refused)"}')
disagree = [b['name'] for b in high if b.get('protocol_agrees', 1) != 1]
if disagree:
    print(f'  the protocol call comes to another verdict than these steps for: {", ".join(disagree)}')
if not peaks:
    print('  (no certop_high_water rows)')
else:
    print(f'  worst-case peak: {int(peaks[0][0]):,d} + {int(peaks[0][1]):,d} descriptors ({peaks[0][2]})')
if rsa:
    print(f'  RSA layer: 2048-bit verification {int(rsa.group(1)):,d}, 7140-bit key from DER {int(rsa.group(2)):,d}')

# Medians of the repetitions, in microseconds of CPU time per call (the children report throughput
# in octets per CPU second, over the same SignedData as this process's rows).
runs = json.load(open(f'{work}/code1.json'))['benchmarks']
times, octets = {}, {}
for run in runs:
    if run.get('run_type') == 'iteration' and not run.get('error_occurred'):
        name = run['name'].split('/repeats:')[0]
        scale = {'ns': 1e-3, 'us': 1.0, 'ms': 1e3}[run['time_unit']]
        times.setdefault(name, []).append(run['cpu_time'] * scale)
        octets[name.split('/')[0]] = run['bytes_per_second'] * run['cpu_time'] * scale * 1e-6
for line in open(f'{work}/variants.txt'):
    match = re.match(r'(certop_\w+)/(openssl-[\w-]+)\S*\t(\S+)$', line)
    if match and match.group(1) in octets:
        times.setdefault(f'{match.group(1)}/{match.group(2)}', []).append(octets[match.group(1)] / float(match.group(3)) * 1e6)
print('\ncode 1 (median µs of CPU time per call, and ours/peer; below 1 ours is faster):')
for operation in ('certop_authenticode', 'certop_detached'):
    ours = times.get(f'{operation}/ours')
    if not ours:
        continue
    mine = statistics.median(ours)
    line = f'  {operation:20s} ours {mine:7.1f} ({len(ours)} runs)'
    for peer in ('openssl', 'openssl-nosha', 'openssl-integer'):
        theirs = times.get(f'{operation}/{peer}')
        if theirs:
            median = statistics.median(theirs)
            line += f'  {peer} {median:6.1f} ({mine / median:.2f})'
    print(line)
EOF
