// Which SHA instructions this AArch64 processor has, and the switch between them and the portable
// code. Built like the rest of the driver (general registers only); the block functions are in
// sha1_sha256_armv8.cpp and sha512_armv8.cpp.
#include "digest/sha_extensions.h"

// 0 until ID_AA64ISAR0_EL1 has been read, then 1 + the bits below. Plain zero-initialised data: no
// guard variable and nothing to run before the entry point.
static UINT8 gArmv8ShaProbe;
static BOOLEAN gForcePortable;

constexpr UINT8 HasSha1 = 1;
constexpr UINT8 HasSha256 = 2;
constexpr UINT8 HasSha512 = 4;

static UINT8 Armv8ShaFeatures() {
  if (gArmv8ShaProbe == 0) {
    UINT64 Isar0;
    // Readable at EL1 and above, where firmware and its runtime callers run (Linux also emulates
    // the read for user space, where the host checks run).
    __asm__ volatile("mrs %0, ID_AA64ISAR0_EL1" : "=r"(Isar0));
    const UINT64 Sha1Field = (Isar0 >> 8) & 0xF;   // 1: SHA1C, SHA1P, SHA1M, SHA1H, SHA1SU0/1
    const UINT64 Sha2Field = (Isar0 >> 12) & 0xF;  // 1: SHA256H, H2, SU0, SU1; 2: the SHA512 ones too
    UINT8 Features = 0;
    if (Sha1Field >= 1) Features |= HasSha1;
    if (Sha2Field >= 1) Features |= HasSha256;
    if (Sha2Field >= 2) Features |= HasSha512;
    gArmv8ShaProbe = static_cast<UINT8>(1 + Features);
  }
  return static_cast<UINT8>(gArmv8ShaProbe - 1);
}

BOOLEAN ShaExtensionsAvailable() {
  const UINT8 Features = Armv8ShaFeatures();
  return (Features & HasSha1) != 0 && (Features & HasSha256) != 0;
}

BOOLEAN Sha512InstructionsAvailable() { return (Armv8ShaFeatures() & HasSha512) != 0; }

VOID DigestForcePortable(BOOLEAN Force) { gForcePortable = Force; }

BOOLEAN DigestUseShaExtensions() { return !gForcePortable && ShaExtensionsAvailable(); }

BOOLEAN DigestUseSha512Instructions() { return !gForcePortable && Sha512InstructionsAvailable(); }
