// SHA-256 (FIPS 180-4) over a fragment list.
#ifndef DIGEST_SHA256_H_
#define DIGEST_SHA256_H_

#include "uefi/uefi_base.h"

// Writes the 32-byte digest of the Count fragments, taken in order as one message, to Digest.
// Only the low 32 bits of each size count; a fragment of size 0 is not read.
VOID Sha256Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest);

#endif
