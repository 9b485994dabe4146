// MD5 (RFC 1321) over one buffer.
#ifndef DIGEST_MD5_H_
#define DIGEST_MD5_H_

#include "uefi/uefi_base.h"

// Writes the 16-byte digest of the first fragment alone, DataArray[0] with the low 32 bits of
// SizeArray[0], to Digest; Count is not consulted (MD5 is reached only through HashById, which
// passes one fragment).
VOID Md5Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest);

#endif
