#!/usr/bin/env python3
"""Checks the files edk2/ ships and the PEIM images the firmware build makes, against what a platform
build and the PEI foundation need:
  - each PEIM image: the machine and optional-header magic of its PEI architecture (IA32: 0x014C,
    PE32; X64: 0x8664, PE32+), subsystem 11, section and file alignment both 32, every section at the
    same offset in the file as in memory (it runs in place from flash), no imports, the entry point
    in an executable section, and base relocations only of the kind the volume tool applies when it
    rebases the image to its flash address (HIGHLOW for IA32, DIR64 for X64); the IA32 image, whose
    code addresses its data absolutely, must have some;
  - each depex file: PUSH (02), the GUID its INF's comment names in memory byte order, END (08), the
    GUID also the one the edk2 tree's MdePkg.dec declares under that name when the tree is given.
  check-module-files.py EDK2-DIR IA32-IMAGE X64-IMAGE [MDEPKG-DEC]
"""
import re
import struct
import sys
import uuid

failures = []


def fail(message):
    failures.append(message)
    print("FAIL " + message)


def check_image(path, arch):
    data = open(path, "rb").read()
    lfanew = struct.unpack_from("<I", data, 60)[0]
    if data[lfanew:lfanew + 4] != b"PE\0\0":
        return fail(f"{path}: no PE signature")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, lfanew + 4)
    optional = lfanew + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    want_machine, want_magic = {"IA32": (0x014C, 0x10B), "X64": (0x8664, 0x20B)}[arch]
    if (machine, magic) != (want_machine, want_magic):
        return fail(f"{path}: machine {machine:#06x} magic {magic:#x}, not {arch}'s {want_machine:#06x} {want_magic:#x}")
    entry = struct.unpack_from("<I", data, optional + 16)[0]
    section_alignment, file_alignment = struct.unpack_from("<II", data, optional + 32)
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    imports = struct.unpack_from("<II", data, directories + 8)
    reloc_rva, reloc_size = struct.unpack_from("<II", data, directories + 40)
    if (section_alignment, file_alignment) != (32, 32):
        fail(f"{path}: section alignment {section_alignment}, file alignment {file_alignment}, not 32 and 32")
    if subsystem != 11:
        fail(f"{path}: subsystem {subsystem}, not 11")
    if imports[1] != 0:
        fail(f"{path}: it imports")
    table = optional + optional_size
    entry_ok = False
    absolute = 0
    for index in range(sections):
        name, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * index)
        characteristics = struct.unpack_from("<I", data, table + 40 * index + 36)[0]
        label = name.rstrip(b"\0").decode()
        if rva != raw_offset:
            fail(f"{path}: section {label} at RVA {rva:#x} but file offset {raw_offset:#x}")
        if characteristics & 0x20000000 and rva <= entry < rva + virtual_size:
            entry_ok = True
    if not entry_ok:
        fail(f"{path}: the entry point {entry:#x} is in no executable section")
    # The relocation blocks, by RVA (equal to the file offset, checked above).
    kinds = set()
    offset = reloc_rva
    while offset < reloc_rva + reloc_size:
        page, block = struct.unpack_from("<II", data, offset)
        if block < 8:
            return fail(f"{path}: a relocation block of {block} octets")
        for (item,) in struct.iter_unpack("<H", data[offset + 8:offset + block]):
            if item >> 12:
                kinds.add(item >> 12)
                absolute += 1
        offset += block
    want_kind = {"IA32": 3, "X64": 10}[arch]
    if kinds - {want_kind}:
        fail(f"{path}: relocation kinds {sorted(kinds)}, only {want_kind} expected")
    # IA32 code addresses its constants absolutely: such an image without relocations could not move.
    if arch == "IA32" and absolute == 0:
        fail(f"{path}: no base relocations, though IA32 code addresses its data absolutely")
    print(f"ok   {path}: {arch}, alignment 32/32, {sections} sections in place, {absolute} relocation(s)")


def check_depex(edk2, inf, depex, name, dec):
    text = open(f"{edk2}/{inf}").read()
    match = re.search(r"PUSH (\w+)[\s#]+([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})", text)
    if not match or match.group(1) != name:
        return fail(f"{inf}: no comment naming PUSH {name} and its GUID")
    guid = uuid.UUID(match.group(2))
    want = b"\x02" + guid.bytes_le + b"\x08"
    if open(f"{edk2}/{depex}", "rb").read() != want:
        return fail(f"{depex}: not PUSH {guid} END")
    if dec:
        declared = {
            "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID": "gEfiPeiMemoryDiscoveredPpiGuid",
            "EFI_RUNTIME_ARCH_PROTOCOL_GUID": "gEfiRuntimeArchProtocolGuid",
        }[name]
        line = re.search(declared + r"\s*=\s*\{([^}]*)\{([^}]*)\}", open(dec).read())
        numbers = [int(v, 16) for v in re.findall(r"0x([0-9a-fA-F]+)", line.group(1) + line.group(2))] if line else []
        if len(numbers) != 11 or uuid.UUID(fields=(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                                                     int.from_bytes(bytes(numbers[5:]), "big"))) != guid:
            return fail(f"{depex}: {guid} is not {declared} of {dec}")
    print(f"ok   {depex}: PUSH {name} {guid} END")


def main():
    edk2, ia32, x64 = sys.argv[1:4]
    dec = sys.argv[4] if len(sys.argv) > 4 else None
    check_image(ia32, "IA32")
    check_image(x64, "X64")
    check_depex(edk2, "TrustAnchorPei.inf", "TrustAnchorPei.depex", "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID", dec)
    check_depex(edk2, "CryptoService.inf", "CryptoService.depex", "EFI_RUNTIME_ARCH_PROTOCOL_GUID", dec)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
