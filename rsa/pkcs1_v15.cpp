#include "rsa/pkcs1_v15.h"

#include "driver/base_library.h"
#include "driver/call_arena.h"
#include "rsa/rsa_public_operation.h"

namespace {

// At least eight padding octets (RFC 8017, 9.2, note 1 and RFC 2313).
constexpr UINTN PKCS1_MIN_PADDING = 8;
constexpr UINTN INT32_LIMIT = 0x7FFFFFFF;

// The DER of a DigestInfo up to its digest octets: SEQUENCE { SEQUENCE { OID [, NULL] }, OCTET
// STRING header }.
struct DIGEST_INFO_PREFIX {
  UINT8 Length;
  UINT8 Octets[19];
};

struct DIGEST_INFO_FORMS {
  UINTN DigestLength;
  DIGEST_INFO_PREFIX WithNull;
  DIGEST_INFO_PREFIX WithoutParameters;
};

// Indexed by HASH_ID. OIDs: SHA-1 1.3.14.3.2.26, SHA-256/384/512 2.16.840.1.101.3.4.2.1/2/3, MD5
// 1.2.840.113549.2.5.
constexpr DIGEST_INFO_FORMS DigestInfoForms[] = {
    {20,
     {15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14}},
     {13, {0x30, 0x1F, 0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x04, 0x14}}},
    {32,
     {19, {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,
           0x20}},
     {17, {0x30, 0x2F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20}}},
    {48,
     {19, {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04,
           0x30}},
     {17, {0x30, 0x3F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x04, 0x30}}},
    {64,
     {19, {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04,
           0x40}},
     {17, {0x30, 0x4F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x04, 0x40}}},
    {16,
     {18, {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10}},
     {16, {0x30, 0x1E, 0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x04, 0x10}}},
};

}  // namespace

INT32 Pkcs1v15VerifyBlock(HASH_ID Id, const UINT8 *Digest, UINTN DigestLength, const UINT8 *Block,
                          UINTN BlockLength) {
  if (Id >= sizeof(DigestInfoForms) / sizeof(DigestInfoForms[0]) || Digest == nullptr || Block == nullptr ||
      DigestLength != DigestInfoForms[Id].DigestLength) {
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
  const DIGEST_INFO_FORMS &Forms = DigestInfoForms[Id];
  const DIGEST_INFO_PREFIX *Prefix = nullptr;
  if (Rest == Forms.WithNull.Length + DigestLength) {
    Prefix = &Forms.WithNull;
  } else if (Rest == Forms.WithoutParameters.Length + DigestLength) {
    Prefix = &Forms.WithoutParameters;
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

INT32 Pkcs1v15Verify(const RSA_PUBLIC_KEY *Key, const UINT8 *Signature, UINTN SignatureLength, HASH_ID Id,
                     const UINT8 *Digest, UINTN DigestLength) {
  if (Key == nullptr || Signature == nullptr || SignatureLength == 0 || SignatureLength > INT32_LIMIT) {
    return -1;
  }
  // SignatureLength is also the room the block may take: a signature shorter than k fails.
  UINT8 *Block = static_cast<UINT8 *>(ArenaAllocate(SignatureLength));
  if (Block == nullptr) {
    return -1;
  }
  UINTN BlockLength = SignatureLength;
  INT32 Result = -1;
  if (RsaPublicOperation(Signature, static_cast<INT32>(SignatureLength), Block, &BlockLength, Key) == 0 &&
      Pkcs1v15VerifyBlock(Id, Digest, DigestLength, Block, BlockLength) == 0) {
    Result = 0;
  }
  ArenaFree(Block);
  return Result;
}
