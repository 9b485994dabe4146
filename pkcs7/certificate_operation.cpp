#include "pkcs7/certificate_operation.h"

// Not built yet: the certificate operation lands with its own change.
EFI_STATUS EFIAPI CertificateOperation(CRYPTO_SERVICE_PROTOCOL *, const UINT8 *, UINTN, const UINT8 *, UINTN,
                                       UINT8 **, UINTN *, UINT8) {
  return EFI_UNSUPPORTED;
}
