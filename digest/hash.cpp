#include "digest/hash.h"

// Not built yet: the digests land with their own change.
EFI_STATUS EFIAPI Hash(CRYPTO_SERVICE_PROTOCOL *, const EFI_GUID *, UINTN, UINT8 **, UINTN *, UINT8 *) {
  return EFI_UNSUPPORTED;
}
