// The Hash protocol operation and the internal digest selector.
#ifndef DIGEST_HASH_H_
#define DIGEST_HASH_H_

#include "digest/hash_descriptor.h"
#include "include/crypto_service_protocol.h"

// Digest of Count fragments taken as one message, chosen by UEFI hash-algorithm GUID: SHA-256, SHA-1
// (each also under its NOPAD GUID, with the same padded computation), SHA-384, SHA-512.
// EFI_INVALID_PARAMETER for a null pointer among HashAlgorithm, DataArray, SizeArray and Digest, a
// null fragment whose size is not 0, or a fragment size above 2^32 - 1 (nothing is hashed); EFI_UNSUPPORTED, with Digest untouched, for any other GUID.
EFI_STATUS EFIAPI Hash(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm, UINTN Count,
                       UINT8 **DataArray, UINTN *SizeArray, UINT8 *Digest);

// Digest of the single fragment DataArray[0] / SizeArray[0]. *DigestSize must be exactly the
// digest's size: otherwise it receives that size (0 for an Id above 4) and nothing is hashed.
// A fragment size above 2^32 - 1 is refused unread. 0 on success, -1 on failure.
INT32 HashById(HASH_ID Id, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest, UINTN *DigestSize);

// Digest of Length octets at Data under Hash into Digest (Hash->DigestSize octets), for code that
// holds the descriptor its records resolved. A null Hash, or a Length above 2^32 - 1, is refused
// unread. 0 / -1.
INT32 HashWith(const HASH_DESCRIPTOR *Hash, const UINT8 *Data, UINTN Length, UINT8 *Digest);

#endif
