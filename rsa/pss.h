// EMSA-PSS verification (RFC 8017, 9.1.2) with MGF1 (RFC 8017, B.2.1). A digest length picks its
// hash: 20 SHA-1, 32 SHA-256, 48 SHA-384, 64 SHA-512. The message hash's length picks the hash of M';
// MGF1's hash is that one too unless a separate one is named (RSASSA-PSS-params, RFC 4055 3.1).
#ifndef RSA_PSS_H_
#define RSA_PSS_H_

#include "digest/hash_descriptor.h"
#include "rsa/rsa_key.h"
#include "uefi/uefi_base.h"

// Outcome codes; callers test only zero against non-zero.
constexpr UINT32 RSA_PAD_OK = 0;
constexpr UINT32 RSA_PAD_MISMATCH = 1;
constexpr UINT32 RSA_PAD_INVALID_PACKET = 7;
constexpr UINT32 RSA_PAD_INVALID_HASH = 11;
constexpr UINT32 RSA_PAD_OUT_OF_MEMORY = 13;
constexpr UINT32 RSA_PAD_INVALID_SIZE = 22;

// Em is the whole k-octet block of the public operation, k = ceil(ModulusBits/8), ModulusBits the
// modulus's real bit count: EM is taken from it at emBits = ModulusBits - 1.
UINT32 PssVerify(const UINT8 *MessageHash, UINT32 HashLength, const UINT8 *Em, UINT32 EmLength, UINT32 SaltLength,
                 UINT32 ModulusBits);

// PssVerify with MGF1 under the hash whose output is MgfHashLength octets.
UINT32 PssVerifyWithMgf(const UINT8 *MessageHash, UINT32 HashLength, UINT32 MgfHashLength, const UINT8 *Em,
                        UINT32 EmLength, UINT32 SaltLength, UINT32 ModulusBits);

// Key's public operation over Signature (SignatureLength octets, at least k) into an arena block,
// then the PssVerifyWithMgf check on it at the modulus's real bit count, with the hashes the caller
// resolved: Digest is Hash->DigestSize octets of Hash, MGF1 runs on MgfHash. MD5, or a null
// descriptor, fails. The block is released. 0 / -1.
INT32 PssVerifySignature(const RSA_PUBLIC_KEY *Key, const UINT8 *Signature, UINTN SignatureLength,
                         const UINT8 *Digest, const HASH_DESCRIPTOR *Hash, UINT32 SaltLength,
                         const HASH_DESCRIPTOR *MgfHash);

// MGF1 under the hash whose output is the seed's length.
UINT32 Mgf1Generate(const UINT8 *Seed, UINT32 SeedLength, UINT8 *Mask, UINT32 MaskLength);

// MGF1 under the hash whose output is HashLength octets, over a seed of any length.
UINT32 Mgf1GenerateWithHash(UINT32 HashLength, const UINT8 *Seed, UINT32 SeedLength, UINT8 *Mask, UINT32 MaskLength);

#endif
