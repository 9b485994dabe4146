// The CertificateOperation protocol operation.
#ifndef PKCS7_CERTIFICATE_OPERATION_H_
#define PKCS7_CERTIFICATE_OPERATION_H_

#include "include/crypto_service_protocol.h"

EFI_STATUS EFIAPI CertificateOperation(CRYPTO_SERVICE_PROTOCOL *This, const UINT8 *Data, UINTN DataSize,
                                       const UINT8 *TrustedData, UINTN TrustedDataSize, UINT8 **Output,
                                       UINTN *OutputSize, UINT8 OpCode);

#endif
