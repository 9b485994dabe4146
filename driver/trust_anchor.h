// The GetTrustAnchor and VerifyTrustAnchor protocol operations.
#ifndef DRIVER_TRUST_ANCHOR_H_
#define DRIVER_TRUST_ANCHOR_H_

#include "include/crypto_service_protocol.h"

EFI_STATUS EFIAPI GetTrustAnchor(CRYPTO_SERVICE_PROTOCOL *This, TYPED_BLOB *Anchor, const EFI_GUID *Selector,
                                 UINTN BufferSize);
EFI_STATUS EFIAPI VerifyTrustAnchor(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *Selector, const TYPED_BLOB *Key);

#endif
