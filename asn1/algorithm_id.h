// AlgorithmIdentifier fields: the OID read into an ALGORITHM_ID (parameters are never examined), and
// digest algorithms mapped, by their whole OID, to HASH_ID and digest size.
#ifndef ASN1_ALGORITHM_ID_H_
#define ASN1_ALGORITHM_ID_H_

#include "asn1/der_reader.h"
#include "digest/hash.h"

// Item is the AlgorithmIdentifier SEQUENCE just read by the caller within Data/Size. *Next is set
// past it before the OID is read, so a caller's cursor has moved even when this fails. 0 / -1.
INT32 DerReadAlgorithmId(const UINT8 *Data, UINTN Size, ALGORITHM_ID *Oid, const UINT8 **Next, const DER_ITEM *Item);

// SHA-1, SHA-256, SHA-384, SHA-512 or MD5, with the digest size HashById demands for it; on failure
// neither output is written. 0 / -1.
INT32 HashIdFromAlgorithm(const ALGORITHM_ID &Algorithm, HASH_ID *HashId, UINTN *DigestSize);

#endif
