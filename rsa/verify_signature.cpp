#include "rsa/verify_signature.h"

#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_stack.h"
#include "rsa/pkcs1_v15.h"
#include "rsa/pss.h"
#include "rsa/rsa_key.h"
#include "rsa/rsa_public_operation.h"
#include "uefi/uefi_guids.h"

UINT8 RsaScratch[RSA_SCRATCH_SIZE];

namespace {

constexpr EFI_GUID CertRsa2048Guid = EFI_CERT_RSA2048_GUID;

constexpr UINT32 PssSaltLength = 8;
// PSS takes only keys of 256 octets (2041 to 2048 bits); emBits follows from the real bit count.
constexpr UINTN PssModulusBytes = 256;

// The digest's GUID names the hash: SHA-1 for its GUID, SHA-256 for every other.
const HASH_DESCRIPTOR *HashOfDigest(const TYPED_BLOB *Digest) {
  const HASH_DESCRIPTOR *Sha1 = HashDescriptorById(HASH_ID_SHA1);
  return CompareBytes(&Digest->Type, &Sha1->Guids[0], sizeof(EFI_GUID)) == 0 ? Sha1
                                                                            : HashDescriptorById(HASH_ID_SHA256);
}

// The public operation writes k bytes into the scratch buffer: a key longer than it is refused before
// it runs.
bool FitsScratch(const RSA_PUBLIC_KEY *Key) {
  const UINTN Bits = static_cast<UINTN>(mp_count_bits(Key->Modulus));
  return (Bits + 7) / 8 <= RSA_SCRATCH_SIZE;
}

// Hash is HashOfDigest(Digest), as the caller already found it. Scratch holds RSA_SCRATCH_SIZE octets.
INT32 Verify(const TYPED_BLOB *Key, const TYPED_BLOB *Digest, const HASH_DESCRIPTOR *Hash, const UINT8 *Signature,
             UINTN SignatureSize, UINT32 Flags, UINT8 *Scratch) {
  RSA_PUBLIC_KEY *RsaKey = RsaKeyFromModulus(Key->Data, Key->Size);
  const UINT32 HashLength = static_cast<UINT32>(Hash->DigestSize);
  if (RsaKey == nullptr || Digest->Data == nullptr || !FitsScratch(RsaKey)) {
    return -1;
  }
  // SignatureSize is both the count of bytes to read and the room the result may take.
  UINTN BlockLength = SignatureSize;
  if (RsaPublicOperation(Signature, static_cast<INT32>(SignatureSize), Scratch, &BlockLength, RsaKey) != 0) {
    return -1;
  }
  if ((Flags & VERIFY_SIGNATURE_PKCS1_V15) != 0) {
    return Pkcs1v15VerifyBlock(Hash, Digest->Data, HashLength, Scratch, BlockLength) == 0 ? 0 : -1;
  }
  if (BlockLength != PssModulusBytes) {
    return -1;
  }
  return PssVerify(Digest->Data, HashLength, Scratch, static_cast<UINT32>(BlockLength), PssSaltLength,
                   static_cast<UINT32>(mp_count_bits(RsaKey->Modulus))) == RSA_PAD_OK
             ? 0
             : -1;
}

struct VERIFY_REQUEST {
  const TYPED_BLOB *Key;
  const TYPED_BLOB *Digest;
  const HASH_DESCRIPTOR *Hash;
  const UINT8 *Signature;
  UINTN SignatureSize;
  UINT32 Flags;
  UINT8 *Scratch;
};

INT32 VerifyRequest(VOID *Context) {
  const auto *Request = static_cast<const VERIFY_REQUEST *>(Context);
  return Verify(Request->Key, Request->Digest, Request->Hash, Request->Signature, Request->SignatureSize,
                Request->Flags, Request->Scratch);
}

}  // namespace

EFI_STATUS EFIAPI VerifySignature(CRYPTO_SERVICE_PROTOCOL *, const TYPED_BLOB *Key, const TYPED_BLOB *Digest,
                                  const UINT8 *Signature, UINTN SignatureSize, UINT32 Flags) {
  if ((Flags & (VERIFY_SIGNATURE_PKCS1_V15 | VERIFY_SIGNATURE_PSS)) == 0 || Key == nullptr || Digest == nullptr ||
      Signature == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ArenaReset();
  if (CompareBytes(&Key->Type, &CertRsa2048Guid, sizeof(EFI_GUID)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A Size of 0 is taken as "not given" (the digest's type alone tells its length); a Size that is
  // given and short means fewer octets are there than would be read.
  const HASH_DESCRIPTOR *Hash = HashOfDigest(Digest);
  if (Digest->Size != 0 && Digest->Size < Hash->DigestSize) {
    return EFI_INVALID_PARAMETER;
  }
  // The slot's one module buffer, handed down rather than reached for.
  VERIFY_REQUEST Request = {Key, Digest, Hash, Signature, SignatureSize, Flags, RsaScratch};
  const INT32 Result = RunOnDriverStack(VerifyRequest, &Request);
  ArenaReset();
  return Result == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
