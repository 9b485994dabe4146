// SHA-512 and SHA-384 over a fragment list: one context, update, finish and compression, two
// initial hash values.
#ifndef DIGEST_SHA512_H_
#define DIGEST_SHA512_H_

#include "uefi/uefi_base.h"

struct SHA512_CONTEXT {
  UINT64 BitCount;  // the message length is held in 64 bits
  UINT64 State[8];
  UINT32 Fill;      // bytes waiting in Block, 0 to 128
  UINT8 Block[128];
};

// 0, or -1 when Data is null (even for Length 0) or Fill is above 128.
INT32 Sha512Update(SHA512_CONTEXT *Context, const UINT8 *Data, UINT32 Length);
// Pads, writes the 64-byte state to Output; 0, or -1 when Output is null or Fill is 128 or more.
INT32 Sha512Final(SHA512_CONTEXT *Context, UINT8 *Output);

// A fragment with a null pointer is skipped; a null Digest leaves nothing written.
VOID Sha512Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest);
// The first 48 bytes of the SHA-384 computation; a null Digest leaves nothing written.
VOID Sha384Digest(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest);

#endif
