// The Hash protocol operation.
#ifndef DIGEST_HASH_H_
#define DIGEST_HASH_H_

#include "include/crypto_service_protocol.h"

EFI_STATUS EFIAPI Hash(CRYPTO_SERVICE_PROTOCOL *This, const EFI_GUID *HashAlgorithm, UINTN Count,
                       UINT8 **DataArray, UINTN *SizeArray, UINT8 *Digest);

#endif
