// The VerifySignature protocol operation.
#ifndef RSA_VERIFY_SIGNATURE_H_
#define RSA_VERIFY_SIGNATURE_H_

#include "include/crypto_service_protocol.h"

EFI_STATUS EFIAPI VerifySignature(CRYPTO_SERVICE_PROTOCOL *This, const TYPED_BLOB *Key, const TYPED_BLOB *Digest,
                                  const UINT8 *Signature, UINTN SignatureSize, UINT32 Flags);

#endif
