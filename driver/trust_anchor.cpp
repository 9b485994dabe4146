#include "driver/trust_anchor.h"

#include "asn1/x509_certificate.h"
#include "digest/sha256.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "driver/base/driver_state.h"
#include "uefi/uefi_guids.h"

namespace {

constexpr EFI_GUID CertSha256Guid = EFI_CERT_SHA256_GUID;
constexpr EFI_GUID CertX509Guid = EFI_CERT_X509_GUID;
constexpr EFI_GUID CertRsa2048Guid = EFI_CERT_RSA2048_GUID;
constexpr UINTN Sha256Size = 32;

bool SameGuid(const EFI_GUID *A, const EFI_GUID *B) { return CompareBytes(A, B, sizeof(EFI_GUID)) == 0; }

// Equal when the key is exactly Length bytes and they match. A shorter key would be read past its
// end; a longer one would match any anchor that is its prefix (a 2048-bit key taken for the
// 1024-bit anchor its leading octets repeat).
EFI_STATUS CompareKey(const TYPED_BLOB *Key, const UINT8 *Expected, UINTN Length) {
  if (Key->Size != Length || CompareBytes(Key->Data, Expected, Length) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI GetTrustAnchor(CRYPTO_SERVICE_PROTOCOL *, TYPED_BLOB *Anchor, const EFI_GUID *Selector,
                                 UINTN BufferSize) {
  if (Selector == nullptr || Anchor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!SameGuid(Selector, &gTrustAnchorHobGuid)) {
    return EFI_UNSUPPORTED;
  }
  if (gTrustAnchor.Data == nullptr || gTrustAnchor.Size == 0) {
    return EFI_NOT_FOUND;
  }
  Anchor->Size = gTrustAnchor.Size;
  Anchor->Type = gTrustAnchor.Type;
  if (Anchor->Data != nullptr) {
    if (BufferSize < gTrustAnchor.Size) {
      return EFI_BUFFER_TOO_SMALL;
    }
    MoveBytes(Anchor->Data, gTrustAnchor.Data, gTrustAnchor.Size);
    return EFI_SUCCESS;
  }
  // Shared: the caller must neither write nor free the driver's copy.
  Anchor->Data = gTrustAnchor.Data;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VerifyTrustAnchor(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *Selector, const TYPED_BLOB *Key) {
  if (Selector == nullptr || Key == nullptr || Key->Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!SameGuid(Selector, &gTrustAnchorHobGuid)) {
    return EFI_UNSUPPORTED;
  }
  TYPED_BLOB Anchor = {};
  const EFI_STATUS Status = GetTrustAnchor(This, &Anchor, Selector, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  const bool RsaKey = SameGuid(&Key->Type, &CertRsa2048Guid);
  if (RsaKey && SameGuid(&Anchor.Type, &CertSha256Guid)) {
    if (Anchor.Size < Sha256Size) {
      return EFI_SECURITY_VIOLATION;
    }
    const UINT8 *Data[1] = {Key->Data};
    const UINTN Sizes[1] = {Key->Size};
    UINT8 Digest[Sha256Size];
    Sha256Digest(1, Data, Sizes, Digest);
    return CompareBytes(Digest, Anchor.Data, Sha256Size) == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
  }
  if (RsaKey && SameGuid(&Anchor.Type, &CertX509Guid)) {
    ArenaReset();
    // The HOB's Size is the anchor's own length, so an X.509 anchor fills it, as a trusted
    // certificate handed to the certificate operation must.
    const X509_CERT *Cert = X509ParseWholeCertificate(Anchor.Data, Anchor.Size);
    const UINT8 *Modulus = nullptr;
    UINTN ModulusLength = 0;
    const bool Found = Cert != nullptr && X509GetRsaModulus(Cert, &Modulus, &ModulusLength) == 0;
    // The modulus points into the anchor's runtime copy, not into the arena, so it outlives the reset.
    ArenaReset();
    if (!Found) {
      return EFI_SECURITY_VIOLATION;
    }
    return CompareKey(Key, Modulus, ModulusLength);
  }
  return CompareKey(Key, Anchor.Data, Anchor.Size);
}
