// One record per digest the driver knows, and everything that chooses a digest reads it: the Hash
// slot by UEFI GUID, HashById by HASH_ID, PSS by digest length, the X.509 and signer checks by
// signature-algorithm OID, and the PKCS#1 v1.5 check by the DigestInfo it expects.
#ifndef DIGEST_HASH_DESCRIPTOR_H_
#define DIGEST_HASH_DESCRIPTOR_H_

#include "uefi/uefi_base.h"

// The 8-bit digest selector of the certificate and signature code.
typedef UINT8 HASH_ID;
constexpr HASH_ID HASH_ID_SHA1 = 0;
constexpr HASH_ID HASH_ID_SHA256 = 1;
constexpr HASH_ID HASH_ID_SHA384 = 2;
constexpr HASH_ID HASH_ID_SHA512 = 3;
constexpr HASH_ID HASH_ID_MD5 = 4;

constexpr UINTN HASH_MAX_DIGEST_SIZE = 64;
constexpr UINTN HASH_MAX_OID_OCTETS = 9;
constexpr UINTN HASH_MAX_GUIDS = 2;
constexpr UINTN DIGEST_INFO_PREFIX_MAX = 19;

// Writes the digest of Count fragments, taken in order as one message, to Digest.
using DIGEST_FUNCTION = VOID (*)(UINTN Count, const UINT8 *const *DataArray, const UINTN *SizeArray, UINT8 *Digest);

// The DER of a DigestInfo up to its digest octets: SEQUENCE { SEQUENCE { OID [, NULL] }, OCTET
// STRING header }.
struct DIGEST_INFO_PREFIX {
  UINT8 Length;
  UINT8 Octets[DIGEST_INFO_PREFIX_MAX];
};

struct HASH_DESCRIPTOR {
  HASH_ID Id;
  UINTN DigestSize;
  DIGEST_FUNCTION Digest;
  UINTN GuidCount;                  // MD5 has no UEFI hash-algorithm GUID
  EFI_GUID Guids[HASH_MAX_GUIDS];   // the algorithm's GUID, then its NOPAD alias (same computation)
  UINTN OidOctetCount;                      // the OID's DER content octets, what comparisons read
  UINT8 OidOctets[HASH_MAX_OID_OCTETS];
  UINT32 Pkcs1SignatureSuffix;      // x of 1.2.840.113549.1.1.x, <hash>WithRSAEncryption
  DIGEST_INFO_PREFIX DigestInfoWithNull;
  DIGEST_INFO_PREFIX DigestInfoWithoutParameters;  // the form some signers write
};

// Null for an Id no digest has.
const HASH_DESCRIPTOR *HashDescriptorById(HASH_ID Id);
// One of the SHA family under its UEFI GUID or NOPAD alias; null for any other GUID.
const HASH_DESCRIPTOR *HashDescriptorByGuid(const EFI_GUID *Guid);
// The SHA family member whose digest is DigestSize octets (MD5 is never chosen by length); null otherwise.
const HASH_DESCRIPTOR *HashDescriptorBySize(UINTN DigestSize);
// The digest whose OBJECT IDENTIFIER has exactly these content octets (MD5 included); null otherwise.
const HASH_DESCRIPTOR *HashDescriptorByOid(const UINT8 *Octets, UINTN Count);
// The digest <hash>WithRSAEncryption names, by the last arc of its OID; null for any other.
const HASH_DESCRIPTOR *HashDescriptorBySignatureSuffix(UINT32 Suffix);

#endif
