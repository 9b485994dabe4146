// SHA-1, SHA-256 and SHA-512 block compression on the Armv8 cryptographic extension (included by
// sha_extensions.h on AArch64). The probe reads ID_AA64ISAR0_EL1; sha_armv8.cpp holds it and the
// SHA-1 and SHA-256 functions, sha512_armv8.cpp the SHA-512 one, each file compiled for just the
// instructions it uses.
#ifndef DIGEST_SHA_ARMV8_H_
#define DIGEST_SHA_ARMV8_H_

#include "uefi/uefi_base.h"

// Compress BlockCount consecutive 64-byte blocks into State (H0..H7 / H0..H4, as FIPS 180-4 holds
// them). Only to be called when ShaExtensionsAvailable(); BlockCount may be 0. With the SHA-512
// function below, the only functions of the driver that touch SIMD registers.
VOID Sha256CompressBlocksArmv8(UINT32 State[8], const UINT8 *Blocks, UINTN BlockCount);
VOID Sha1CompressBlocksArmv8(UINT32 State[5], const UINT8 *Blocks, UINTN BlockCount);

// TRUE when ID_AA64ISAR0_EL1 reports the SHA512 instructions as well.
BOOLEAN Sha512InstructionsAvailable();

// Compress BlockCount consecutive 128-byte blocks into State (H0..H7); only when
// Sha512InstructionsAvailable(). BlockCount may be 0.
VOID Sha512CompressBlocksArmv8(UINT64 State[8], const UINT8 *Blocks, UINTN BlockCount);

// What Sha384Digest and Sha512Digest consult: available and not forced portable.
BOOLEAN DigestUseSha512Instructions();

// The 80 SHA-512 round constants of FIPS 180-4, as sha512.cpp holds them.
const UINT64 *Sha512RoundConstants();

#endif
