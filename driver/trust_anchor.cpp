#include "driver/trust_anchor.h"

// Not built yet: the trust-anchor operations land with the certificate parser they need.
EFI_STATUS EFIAPI GetTrustAnchor(CRYPTO_SERVICE_PROTOCOL *, TYPED_BLOB *, const EFI_GUID *, UINTN) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI VerifyTrustAnchor(CRYPTO_SERVICE_PROTOCOL *, const EFI_GUID *, const TYPED_BLOB *) {
  return EFI_UNSUPPORTED;
}
