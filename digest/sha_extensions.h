// The processor's SHA instructions beside the portable code: the switch that chooses between them,
// and on x86-64 the SHA-1 and SHA-256 block compression on the SHA extensions. The Armv8 block
// functions are declared in sha_armv8.h.
#ifndef DIGEST_SHA_EXTENSIONS_H_
#define DIGEST_SHA_EXTENSIONS_H_

#include "uefi/uefi_base.h"

// TRUE when the processor has SHA-1 and SHA-256 instructions the block functions can use: on x86-64
// the SHA extensions with the SSSE3 and SSE4.1 instructions the block functions also use (CPUID),
// on AArch64 the Armv8 SHA1 and SHA256 instructions (ID_AA64ISAR0_EL1). Asked once; the answer is
// kept in module data.
BOOLEAN ShaExtensionsAvailable();

#if defined(__aarch64__)
#include "digest/sha_armv8.h"
#else
// Compress BlockCount consecutive 64-byte blocks into State (H0..H7 / H0..H4, as FIPS 180-4 holds
// them). Only to be called when ShaExtensionsAvailable(); BlockCount may be 0. These two are the
// only functions of the driver that touch XMM registers.
VOID Sha256CompressBlocksShaNi(UINT32 State[8], const UINT8 *Blocks, UINTN BlockCount);
VOID Sha1CompressBlocksShaNi(UINT32 State[5], const UINT8 *Blocks, UINTN BlockCount);
#endif

// TRUE makes the digests use their portable block functions even where the instructions exist
// (tests and benchmarks compare the two paths); FALSE, the state at load, restores the choice.
VOID DigestForcePortable(BOOLEAN Force);

// What Sha1Digest and Sha256Digest consult: available and not forced portable.
BOOLEAN DigestUseShaExtensions();

// The 64 SHA-256 round constants of FIPS 180-4, defined (constexpr) in sha256.cpp; aligned so that
// the block functions can load them four at a time straight from memory.
alignas(16) extern const UINT32 gSha256RoundConstants[64];

#endif
