#include "rsa/pkcs1_v15.h"

#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "rsa/rsa_public_operation.h"

namespace {

// At least eight padding octets (RFC 8017, 9.2, note 1 and RFC 2313).
constexpr UINTN PKCS1_MIN_PADDING = 8;

}  // namespace

// EM = 0x00 || 0x01 || PS || 0x00 || T, T the DER of
//   DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
// T is not walked: the octets after the separator are compared with the two encodings Hash's
// descriptor holds, so there is no reader to be lax.
INT32 Pkcs1v15VerifyBlock(const HASH_DESCRIPTOR *Hash, const UINT8 *Digest, UINTN DigestLength, const UINT8 *Block,
                          UINTN BlockLength) {
  if (Hash == nullptr || Digest == nullptr || Block == nullptr || DigestLength != Hash->DigestSize) {
    return -1;
  }
  // Every index below is checked against BlockLength, the length of the block, first.
  if (BlockLength < 2 + PKCS1_MIN_PADDING || Block[0] != 0x00 || Block[1] != 0x01) {
    return -1;
  }
  UINTN Separator = 2;
  while (Separator < BlockLength && Block[Separator] == 0xFF) {
    Separator++;
  }
  if (Separator == BlockLength || Separator - 2 < PKCS1_MIN_PADDING || Block[Separator] != 0x00) {
    return -1;
  }
  // What follows the separator has the length of one of the two encodings, or none.
  const UINTN Rest = BlockLength - Separator - 1;
  const DIGEST_INFO_PREFIX *Prefix = nullptr;
  if (Rest == Hash->DigestInfoWithNull.Length + DigestLength) {
    Prefix = &Hash->DigestInfoWithNull;
  } else if (Rest == Hash->DigestInfoWithoutParameters.Length + DigestLength) {
    Prefix = &Hash->DigestInfoWithoutParameters;
  } else {
    return -1;
  }
  const UINT8 *Encoded = Block + Separator + 1;
  if (CompareBytes(Encoded, Prefix->Octets, Prefix->Length) != 0) {
    return -1;
  }
  // Normalised, so that a difference in the digest is never mistaken for the -1 of a bad block.
  return CompareBytes(Encoded + Prefix->Length, Digest, DigestLength) == 0 ? 0 : 1;
}

INT32 Pkcs1v15Verify(const RSA_PUBLIC_KEY *Key, const UINT8 *Signature, UINTN SignatureLength,
                     const HASH_DESCRIPTOR *Hash, const UINT8 *Digest, UINTN DigestLength) {
  UINTN BlockLength = 0;
  UINT8 *Block = RsaOpenSignature(Key, Signature, SignatureLength, &BlockLength);
  if (Block == nullptr) {
    return -1;
  }
  const INT32 Result = Pkcs1v15VerifyBlock(Hash, Digest, DigestLength, Block, BlockLength) == 0 ? 0 : -1;
  ArenaFree(Block);
  return Result;
}
