/*
 * examples/verify_capsule.c: how a firmware module checks a detached PKCS#7 signature with
 * CRYPTO_SERVICE_PROTOCOL. Plain C11; the harness calls it at boot with the pkcs7/fixtures files.
 */
#ifndef EXAMPLES_VERIFY_CAPSULE_H_
#define EXAMPLES_VERIFY_CAPSULE_H_

#include "include/crypto_service_protocol.h"
#include "uefi/uefi_tables.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* What the example learnt about the signer, for its caller to show or check. */
typedef struct {
  CHAR8 SignerSubject[64]; /* the signer's subject as text (its commonName), NUL-terminated */
  UINTN ChainLength;       /* certificates from the signer up to the top of its chain */
} EXAMPLE_SIGNER_INFO;

/*
 * Verifies SignedData (DER, id-data, content detached) over Content under RootCertificate (DER),
 * and fills Info. Boot time only: it locates the protocol and frees pool through BootServices.
 * EFI_SUCCESS when the signature holds and every step worked, the first failing status otherwise.
 */
EFI_STATUS ExampleVerifyDetachedSignature(EFI_BOOT_SERVICES *BootServices, const UINT8 *SignedData,
                                          UINTN SignedDataSize, const UINT8 *Content, UINTN ContentSize,
                                          const UINT8 *RootCertificate, UINTN RootCertificateSize,
                                          EXAMPLE_SIGNER_INFO *Info);

#if defined(__cplusplus)
}
#endif

#endif
