// The GetTrustAnchor and VerifyTrustAnchor protocol operations.
#ifndef DRIVER_TRUST_ANCHOR_H_
#define DRIVER_TRUST_ANCHOR_H_

#include "include/crypto_service_protocol.h"

// The platform trust anchor under the selector gTrustAnchorHobGuid: copied into Anchor->Data when
// that is set (BufferSize bytes there), or shared as the driver's own copy when it is null.
// EFI_NOT_FOUND without an anchor; EFI_BUFFER_TOO_SMALL with Type and Size filled in.
EFI_STATUS EFIAPI GetTrustAnchor(CRYPTO_SERVICE_PROTOCOL *This, TYPED_BLOB *Anchor, const EFI_GUID *Selector,
                                 UINTN BufferSize);
// Whether an RSA-2048 key (Type EFI_CERT_RSA2048_GUID, the modulus in Data) is the one the anchor
// stands for: its SHA-256 digest, the modulus of a certificate, or, for any other anchor type or key
// type, the anchor's bytes themselves. A key shorter than what it is compared with does not match.
EFI_STATUS EFIAPI VerifyTrustAnchor(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *Selector, const TYPED_BLOB *Key);

#endif
