#include "rsa/verify_signature.h"

// Not built yet: RSA verification lands with its own change.
EFI_STATUS EFIAPI VerifySignature(CRYPTO_SERVICE_PROTOCOL *, const TYPED_BLOB *, const TYPED_BLOB *, const UINT8 *,
                                  UINTN, UINT32) {
  return EFI_UNSUPPORTED;
}
