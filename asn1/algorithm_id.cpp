#include "asn1/algorithm_id.h"

INT32 DerReadAlgorithmId(const UINT8 *Data, UINTN Size, ALGORITHM_ID *Oid, const UINT8 **Next, const DER_ITEM *Item) {
  if (!DerIsUniversal(*Item, DER_TAG_SEQUENCE)) {
    return -1;
  }
  // The element must end inside the window: compared as lengths from the window's start.
  const UINTN Start = reinterpret_cast<UINTN>(Data);
  const UINTN At = reinterpret_cast<UINTN>(Item->Content);
  if (At < Start || At - Start > Size || Item->Length > Size - (At - Start)) {
    return -1;
  }
  *Next = Item->Content + Item->Length;
  DER_ITEM First;
  if (DerReadItem(Item->Content, Item->Length, &First) != 0) {
    return -1;
  }
  const UINT8 *AfterOid = nullptr;
  return DerReadOid(Oid, &AfterOid, &First);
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
