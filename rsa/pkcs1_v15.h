// PKCS#1 v1.5 blocks after the public operation: padding stripped for the signer checks
// (RFC 2313 block types 0 and 1), and the EMSA-PKCS1-v1_5 check of a DigestInfo (RFC 8017, 9.2).
#ifndef RSA_PKCS1_V15_H_
#define RSA_PKCS1_V15_H_

#include "rsa/rsa_key.h"

// Runs the public operation into Output (capacity *OutputSize, at least k) and moves the payload to
// Output[0]; *OutputSize becomes its length. 0 / -1.
INT32 RsaPublicDecrypt(const RSA_PUBLIC_KEY *Key, const UINT8 *Input, INT32 InputSize, UINT8 *Output,
                       UINTN *OutputSize);

// Checks the block in RsaScratch[0 .. BlockLength-1] (27 <= BlockLength <= 256): padding, a DigestInfo
// that ends the block, and its digest against Digest. 0 when valid, -1 for a malformed block,
// another non-zero value when only the digest bytes differ.
INT32 Pkcs1v15VerifyBlock(const UINT8 *Digest, UINTN DigestLength, UINT32 BlockLength);

#endif
