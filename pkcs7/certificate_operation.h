// The CertificateOperation protocol operation.
#ifndef PKCS7_CERTIFICATE_OPERATION_H_
#define PKCS7_CERTIFICATE_OPERATION_H_

#include "asn1/refusal.h"
#include "include/crypto_service_protocol.h"
#include "pkcs7/signed_data.h"

// TBS-digest anchors: the UEFI EFI_CERT_X509_SHA256/384/512 records, a digest followed by a 16-octet
// revocation time that is not read.
constexpr UINTN TBS_DIGEST_RECORD_TIME_SIZE = 16;

// The SignedData of the call in progress; null between calls.
extern PKCS7_SIGNED_DATA *CurrentContext;

EFI_STATUS EFIAPI CertificateOperation(CRYPTO_SERVICE_PROTOCOL *This, const UINT8 *Data, UINTN DataSize,
                                       const UINT8 *TrustedData, UINTN TrustedDataSize, UINT8 **Output,
                                       UINTN *OutputSize, UINT8 OpCode);

// CertificateOperation that also says why it refused: *Reason receives REFUSAL_NONE on success and
// the first rule that refused otherwise. The slot itself passes null and keeps its one status; the
// host twin, the tests and cryptosvc pass a record.
EFI_STATUS CertificateOperationWithReason(const UINT8 *Data, UINTN DataSize, const UINT8 *TrustedData,
                                          UINTN TrustedDataSize, UINT8 **Output, UINTN *OutputSize, UINT8 OpCode,
                                          REFUSAL *Reason);

#endif
