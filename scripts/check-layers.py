#!/usr/bin/env python3
"""The driver's include rule: every source includes only its own layer and the layers below it.

Layers, lowest first (a folder's files sit in the first layer whose prefix they match, longest
prefix first):

  include/, uefi/        the public protocol header and the UEFI/PI types
  driver/base/           arena, base-library shims, compiler runtime, the driver's stack
  digest/                Hash, HashById and the digest algorithms
  asn1/                  the DER reader, OIDs, names, times, the certificate parser
  rsa/                   RSA keys, the public operation, encoding checks, VerifySignature
  pkcs7/ parsers         the SignedData, SignerInfo and TSTInfo parsers
  pkcs7/verify/          signer, chain, trust and signature checks
  pkcs7/certificate_operation.*   the certificate operation
  driver/                entry, events, pointer conversion, anchor slots, the protocol table

Tests (*_test.cpp, *_test_support.*) and the host, tool, harness and fuzz folders sit above all of
them and are not checked: a test may include what it exercises from anywhere. Exits 1 and lists every
include that points up or sideways.
"""
import pathlib
import re
import sys

LAYERS = [
    ("include/", 0),
    ("uefi/", 0),
    ("driver/base/", 1),
    ("digest/", 2),
    ("asn1/", 3),
    ("rsa/", 4),
    ("pkcs7/verify/", 6),
    ("pkcs7/certificate_operation", 7),
    ("pkcs7/", 5),
    ("driver/", 8),
]
NAMES = {0: "include/uefi", 1: "driver/base", 2: "digest", 3: "asn1", 4: "rsa", 5: "pkcs7 parsers",
         6: "pkcs7/verify", 7: "certificate operation", 8: "driver"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    for prefix, rank in sorted(LAYERS, key=lambda entry: -len(entry[0])):
        if path.startswith(prefix):
            return rank
    return None


def is_test(path):
    name = pathlib.PurePosixPath(path).name
    return "_test." in name or "_test_support" in name or name.endswith("_test.c")


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    findings = []
    checked = 0
    for prefix in ("include", "uefi", "driver", "digest", "asn1", "rsa", "pkcs7"):
        for file in sorted((root / prefix).rglob("*")):
            if file.suffix not in (".h", ".cpp", ".c") or "fixtures" in file.parts:
                continue
            relative = file.relative_to(root).as_posix()
            if is_test(relative):
                continue
            own = layer_of(relative)
            checked += 1
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                beside = (file.parent / target).resolve()
                if not (root / target).exists() and beside.exists():
                    target = beside.relative_to(root).as_posix()
                rank = layer_of(target)
                if rank is None:
                    findings.append(f"{relative}:{number}: includes {target}, which is in no layer")
                elif rank > own:
                    findings.append(f"{relative}:{number}: {NAMES[own]} includes {target} ({NAMES[rank]}, above it)")
    for finding in findings:
        print(finding)
    if findings:
        return 1
    print(f"include rule holds for {checked} driver sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
