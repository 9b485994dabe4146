// The VerifySignature protocol operation: an RSA signature over the caller's digest, under a key given
// as its bare modulus (exponent 65537) with the EFI_CERT_RSA2048_GUID type, in PKCS#1 v1.5 encoding
// for any modulus of 27 to 256 octets or PSS encoding for a 256-octet one.
#ifndef RSA_VERIFY_SIGNATURE_H_
#define RSA_VERIFY_SIGNATURE_H_

#include "include/crypto_service_protocol.h"

// Flags: bit 0 PKCS#1 v1.5 (wins when both are set), bit 1 PSS (SHA-matched MGF1, 8-byte salt,
// 256-octet modulus). Other bits are ignored.
constexpr UINT32 VERIFY_SIGNATURE_PKCS1_V15 = 1;
constexpr UINT32 VERIFY_SIGNATURE_PSS = 2;

// VerifySignature's block buffer: 256 bytes, the size of an RSA-2048 modulus and the largest the slot
// takes. Static data, so it needs no conversion at SetVirtualAddressMap; one call at a time uses it.
constexpr UINTN RSA_SCRATCH_SIZE = 256;
extern UINT8 RsaScratch[RSA_SCRATCH_SIZE];

// EFI_SUCCESS for a valid signature; EFI_INVALID_PARAMETER without either flag, for a null Key,
// Digest or Signature, a Key whose Type is not EFI_CERT_RSA2048_GUID, or a non-zero Digest->Size
// below the digest length; EFI_SECURITY_VIOLATION for everything else. Digest's Type names the hash:
// SHA-1 (20 octets) for its GUID, SHA-256 (32) otherwise; a PKCS#1 v1.5 DigestInfo must name that
// hash.
EFI_STATUS EFIAPI VerifySignature(CRYPTO_SERVICE_PROTOCOL *This, const TYPED_BLOB *Key, const TYPED_BLOB *Digest,
                                  const UINT8 *Signature, UINTN SignatureSize, UINT32 Flags);

#endif
