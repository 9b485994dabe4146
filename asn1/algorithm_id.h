// AlgorithmIdentifier fields: the OID read into an ALGORITHM_ID and its parameters located (what they
// mean is the user's to judge), and digest algorithms resolved, by their whole OID, to their
// HASH_DESCRIPTOR.
#ifndef ASN1_ALGORITHM_ID_H_
#define ASN1_ALGORITHM_ID_H_

#include "asn1/der_reader.h"
#include "digest/hash_descriptor.h"

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY DEFINED BY algorithm
// OPTIONAL }: the next element of Cursor. *Parameters (when asked for) is the parameters element,
// header included, or null when absent; anything after it refuses with Why. 0 / -1.
INT32 DerNextAlgorithmId(DER_CURSOR *Cursor, ALGORITHM_ID *Oid, REFUSAL Why, const UINT8 **Parameters = nullptr,
                         UINTN *ParametersLength = nullptr);

// The digest Algorithm names by its whole content octets (SHA-1, SHA-256, SHA-384, SHA-512 or MD5), or
// null: an OID with a further arc names something else. The parsers resolve it once and keep the
// pointer beside the identifier.
const HASH_DESCRIPTOR *HashDescriptorFromAlgorithm(const ALGORITHM_ID &Algorithm);

#endif
