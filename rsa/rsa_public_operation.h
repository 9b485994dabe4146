// The RSA public-key primitive: RSAVP1 (s^e mod n) and I2OSP to exactly k bytes (RFC 8017, 5.2.2
// and 4.1), k the byte length of n.
#ifndef RSA_RSA_PUBLIC_OPERATION_H_
#define RSA_RSA_PUBLIC_OPERATION_H_

#include "rsa/rsa_key.h"

// Odd moduli above this size are refused (the Montgomery limit of 255 digits of 28 bits).
constexpr UINT32 RSA_MAX_MODULUS_BITS = 7140;

// *OutputSize is Output's capacity on entry and k on success. s must be below n. On a capacity
// below k, *OutputSize becomes k. 0 / -1.
INT32 RsaPublicOperation(const UINT8 *Input, INT32 InputSize, UINT8 *Output, UINTN *OutputSize,
                         const RSA_PUBLIC_KEY *Key);

// Key's public operation over Signature, which must be exactly k octets (RFC 8017 8.2.2 step 1;
// certificate and signer signatures come this way, slot 0 does not), into an arena block of k
// octets; *BlockLength becomes k. The block, for the caller to ArenaFree, or null.
UINT8 *RsaOpenSignature(const RSA_PUBLIC_KEY *Key, const UINT8 *Signature, UINTN SignatureLength,
                        UINTN *BlockLength);

#endif
