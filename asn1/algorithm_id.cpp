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
  return Algorithm.Octets == nullptr || Algorithm.OctetCount == 0
             ? nullptr
             : HashDescriptorByOid(Algorithm.Octets, Algorithm.OctetCount);
}
