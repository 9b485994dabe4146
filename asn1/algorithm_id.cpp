#include "asn1/algorithm_id.h"

INT32 DerNextAlgorithmId(DER_CURSOR *Cursor, ALGORITHM_ID *Oid, REFUSAL Why, const UINT8 **Parameters,
                         UINTN *ParametersLength) {
  DER_CURSOR Algorithm;
  if (DerEnter(Cursor, DER_SEQUENCE, &Algorithm, Why) != 0 || DerNextOid(&Algorithm, Oid, Why) != 0) {
    return -1;
  }
  const UINTN At = Algorithm.Offset;
  DER_ITEM Item;
  if (!DerAtEnd(Algorithm) && DerNext(&Algorithm, DER_ANY, &Item, Why) != 0) {
    return -1;
  }
  if (Parameters != nullptr && ParametersLength != nullptr) {
    *Parameters = At == Algorithm.Offset ? nullptr : Algorithm.Base + At;
    *ParametersLength = Algorithm.Offset - At;
  }
  return DerLeave(Algorithm, Why);
}

const HASH_DESCRIPTOR *HashDescriptorFromAlgorithm(const ALGORITHM_ID &Algorithm) {
  UINT8 Scratch[OID_MAX_OCTETS];
  const UINT8 *Octets = nullptr;
  const UINTN Count = DerOidContent(Algorithm, Scratch, &Octets);
  return Count == 0 ? nullptr : HashDescriptorByOid(Octets, Count);
}

INT32 HashIdFromAlgorithm(const ALGORITHM_ID &Algorithm, HASH_ID *HashId, UINTN *DigestSize) {
  if (HashId == nullptr || DigestSize == nullptr) {
    return -1;
  }
  for (HASH_ID Id = 0; const HASH_DESCRIPTOR *Hash = HashDescriptorById(Id); Id++) {
    // The whole identifier, for MD5 too: an OID with further arcs names something else.
    bool ArcsMatch = Algorithm.ArcCount == Hash->OidArcCount;
    for (UINTN Arc = 0; ArcsMatch && Arc < Hash->OidArcCount; Arc++) {
      ArcsMatch = Algorithm.Arcs[Arc] == Hash->OidArcs[Arc];
    }
    if (ArcsMatch) {
      *HashId = Id;
      *DigestSize = Hash->DigestSize;
      return 0;
    }
  }
  return -1;
}
