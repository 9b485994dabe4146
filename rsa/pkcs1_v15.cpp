#include "rsa/pkcs1_v15.h"

#include "asn1/der_reader.h"
#include "driver/base_library.h"
#include "driver/driver_state.h"
#include "rsa/rsa_public_operation.h"

// At least eight padding octets (RFC 2313) and a payload of at least 16 octets, so that
// 00 BT 8×PS 00 16×D = 27 octets is the shortest block taken.
constexpr UINTN PKCS1_MIN_PADDING = 8;
constexpr UINTN PKCS1_MIN_PAYLOAD = 16;
constexpr UINTN PKCS1_MIN_BLOCK = 3 + PKCS1_MIN_PADDING + PKCS1_MIN_PAYLOAD;

INT32 RsaPublicDecrypt(const RSA_PUBLIC_KEY *Key, const UINT8 *Input, INT32 InputSize, UINT8 *Output,
                       UINTN *OutputSize) {
  if (RsaPublicOperation(Input, InputSize, Output, OutputSize, Key) != 0) {
    return -1;
  }
  // Every index below is checked against K, the block's length, never against Output's capacity.
  const UINTN K = *OutputSize;
  if (K < PKCS1_MIN_BLOCK || Output[0] != 0x00) {
    return -1;
  }
  UINTN Start;
  if (Output[1] == 0x00) {
    // Block type 0 pads with zeros, so the payload starts at the first non-zero octet.
    if (Output[2] != 0x00) {
      return -1;
    }
    UINTN Index = 3;
    while (Index < K && Output[Index] == 0x00) {
      Index++;
    }
    if (Index == K || Index < 3 + PKCS1_MIN_PADDING || K - Index < PKCS1_MIN_PAYLOAD) {
      return -1;
    }
    Start = Index;
  } else if (Output[1] == 0x01) {
    if (Output[2] != 0xFF) {
      return -1;
    }
    UINTN Separator = 3;
    while (Separator < K && Output[Separator] == 0xFF) {
      Separator++;
    }
    // The length test comes first, so Output[Separator] is read only inside the block.
    if (Separator - 2 < PKCS1_MIN_PADDING || K - Separator <= PKCS1_MIN_PAYLOAD || Output[Separator] != 0x00) {
      return -1;
    }
    Start = Separator + 1;
  } else {
    return -1;
  }
  MoveBytes(Output, Output + Start, K - Start);
  *OutputSize = K - Start;
  return 0;
}

namespace {

// An element read at Start whose identifier octet is Identifier and whose header is the two octets
// of a short-form length.
bool IsDerElement(const DER_ITEM &Item, const UINT8 *Start, UINT8 Identifier) {
  return Item.Identifier == Identifier && Item.Content == Start + 2 && Start[1] == Item.Length;
}

// The content octets of the hash algorithms' OIDs: SHA-1 (1.3.14.3.2.26), MD5 (1.2.840.113549.2.5)
// and the NIST hash algorithms 2.16.840.1.101.3.4.2.1 to .12 (SHA-2, SHA-3, SHAKE).
constexpr UINT8 Sha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr UINT8 Md5Oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
constexpr UINT8 NistHashArc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};

bool IsHashOid(const UINT8 *Content, UINTN Length) {
  if (Length == sizeof(Sha1Oid) && CompareBytes(Content, Sha1Oid, Length) == 0) return true;
  if (Length == sizeof(Md5Oid) && CompareBytes(Content, Md5Oid, Length) == 0) return true;
  return Length == sizeof(NistHashArc) + 1 && CompareBytes(Content, NistHashArc, sizeof(NistHashArc)) == 0 &&
         Content[sizeof(NistHashArc)] >= 1 && Content[sizeof(NistHashArc)] <= 12;
}

}  // namespace

INT32 Pkcs1v15VerifyBlock(const UINT8 *Digest, UINTN DigestLength, UINT32 BlockLength) {
  const UINTN N = BlockLength;
  // Callers pass 27..256; checked anyway, since every read below relies on it.
  if (N < PKCS1_MIN_BLOCK || N > RSA_SCRATCH_SIZE || (Digest == nullptr && DigestLength != 0)) {
    return -1;
  }
  const UINT8 *Block = RsaScratch;
  if (Block[0] != 0x00 || Block[1] != 0x01 || Block[2] != 0xFF) {
    return -1;
  }
  UINTN Separator = 3;
  while (Separator < N && Block[Separator] == 0xFF) {
    Separator++;
  }
  if (Separator == N || Separator - 2 < PKCS1_MIN_PADDING || Block[Separator] != 0x00) {
    return -1;
  }

  // DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }, ending the block. Every element
  // must be in its one DER form (identifier and short length: two header octets), the parameters an
  // empty NULL and the algorithm a hash's OID: any freedom here would be room for the garbage that
  // low-exponent signature forgeries need.
  DER_ITEM DigestInfo;
  if (DerReadItem(Block + Separator + 1, N - Separator - 1, &DigestInfo) != 0 ||
      !IsDerElement(DigestInfo, Block + Separator + 1, 0x30)) {
    return -1;
  }
  DER_ITEM Algorithm;
  if (DerReadItem(DigestInfo.Content, DigestInfo.Length, &Algorithm) != 0 ||
      !IsDerElement(Algorithm, DigestInfo.Content, 0x30)) {
    return -1;
  }
  DER_ITEM OidItem;
  ALGORITHM_ID Oid;
  const UINT8 *OidEnd = nullptr;
  if (DerReadItem(Algorithm.Content, Algorithm.Length, &OidItem) != 0 ||
      !IsDerElement(OidItem, Algorithm.Content, 0x06) || DerReadOid(&Oid, &OidEnd, &OidItem) != 0 ||
      !IsHashOid(OidItem.Content, OidItem.Length)) {
    return -1;
  }
  // Which hash the OID names is not compared with the digest: its length and bytes decide.
  const UINTN OidUsed = static_cast<UINTN>(OidEnd - Algorithm.Content);
  if (OidUsed < Algorithm.Length) {
    const UINTN ParametersLeft = Algorithm.Length - OidUsed;
    DER_ITEM Parameters;
    if (DerReadItem(OidEnd, ParametersLeft, &Parameters) != 0 || !IsDerElement(Parameters, OidEnd, 0x05) ||
        Parameters.Length != 0 || ParametersLeft != 2) {
      return -1;
    }
  }
  const UINTN AlgorithmUsed = static_cast<UINTN>(Algorithm.Content - DigestInfo.Content) + Algorithm.Length;
  DER_ITEM Octets;
  if (DerReadItem(Algorithm.Content + Algorithm.Length, DigestInfo.Length - AlgorithmUsed, &Octets) != 0 ||
      !IsDerElement(Octets, Algorithm.Content + Algorithm.Length, 0x04)) {
    return -1;
  }
  // Nothing may follow the digest, inside the DigestInfo or after it.
  if (static_cast<UINTN>(Octets.Content - Block) + Octets.Length != N || Octets.Length != DigestLength) {
    return -1;
  }
  // Normalised, so that a difference in the digest is never mistaken for the -1 of a bad block.
  return CompareBytes(Octets.Content, Digest, DigestLength) == 0 ? 0 : 1;
}
