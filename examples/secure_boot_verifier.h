/*
 * examples/secure_boot_verifier.c: a UEFI Secure Boot verifier built on CRYPTO_SERVICE_PROTOCOL, the
 * consumer a platform would adopt. Plain C11, freestanding: no allocation (the caller passes scratch
 * memory), and nothing called but the protocol and the GetVariable it is given, so it works at boot
 * and after ExitBootServices and SetVirtualAddressMap alike (with the converted pointers).
 */
#ifndef EXAMPLES_SECURE_BOOT_VERIFIER_H_
#define EXAMPLES_SECURE_BOOT_VERIFIER_H_

#include "include/crypto_service_protocol.h"
#include "uefi/uefi_secure_boot.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* GetVariable as the runtime services define it: pass the runtime table's, converted after
 * SetVirtualAddressMap. */
typedef EFI_STATUS(EFIAPI *EXAMPLE_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                                 UINTN *DataSize, VOID *Data);

/* Images with more sections than this are refused: the sections are sorted in a fixed array. */
#define EXAMPLE_MAX_IMAGE_SECTIONS 96u

/*
 * Would a Secure Boot verifier built on Crypto let Image (the PE32 or PE32+ file, ImageSize < 4 GiB) run?
 * Reads db and dbx with GetVariable into Scratch, and dbt after them when dbx holds certificate
 * hashes. The signature entries looked at are the WIN_CERT_TYPE_PKCS_SIGNED_DATA entries (any
 * wRevision) and the WIN_CERT_TYPE_EFI_GUID entries of CertType EFI_CERT_TYPE_PKCS7_GUID of the
 * certificate table, walked as the firmware walks it, whose digest algorithm CERT_OP_GET_DIGEST_ALGORITHM names;
 * each is judged over the image's Authenticode digest under that algorithm. Refused when:
 *  - the image's SHA-1, SHA-256, SHA-384 or SHA-512 Authenticode digest is an EFI_CERT_SHA1/SHA256/
 *    SHA384/SHA512_GUID entry of dbx, whatever signs the image;
 *  - any entry is forbidden, whatever another entry allows: it verifies (CERT_OP_VERIFY) with an
 *    EFI_CERT_X509_GUID certificate of dbx as the anchor (its signer is that certificate, by
 *    TBSCertificate, or chains to it); or an EFI_CERT_X509_SHA256/384/512_GUID entry of dbx is the
 *    digest of the TBSCertificate of its signer, of a certificate that issued the signer
 *    (CERT_OP_CHECK_TRUST with the entry as anchor) or of its chain's top certificate, and the entry's
 *    time-stamp does not verify (CERT_OP_VERIFY_TIMESTAMP) under an EFI_CERT_X509_GUID certificate of
 *    dbt with a genTime not later than the revocation time (a revocation time of zero, before 1970
 *    or with a field out of range revokes always); or, dbx not being empty, its signer cannot be found.
 * Otherwise accepted when the image's SHA-256 digest, or its digest under an entry's algorithm, is an
 * entry of db of that type, or an entry verifies under an EFI_CERT_X509_GUID certificate of db, the
 * first such db certificate deciding: one whose TBSCertificate digest is a certificate hash of dbx
 * (time-stamp exception as above) allows nothing.
 *
 * EFI_SUCCESS: accepted. EFI_SECURITY_VIOLATION: refused (unsigned, malformed image, db, dbx or dbt,
 * no match, forbidden, GetVariable failing). EFI_BUFFER_TOO_SMALL: the databases read do not fit in
 * ScratchSize. EFI_INVALID_PARAMETER: a null argument. Only EFI_SUCCESS lets the image run.
 */
EFI_STATUS ExampleVerifySecureBootImage(CRYPTO_SERVICE_PROTOCOL *Crypto, EXAMPLE_GET_VARIABLE GetVariable,
                                        const UINT8 *Image, UINTN ImageSize, UINT8 *Scratch, UINTN ScratchSize);

/* What decided an image's verdict (EXAMPLE_IMAGE_DECISION.DecidedBy). */
#define EXAMPLE_DECIDED_BY_NOTHING 0u              /* refused, no database entry deciding: no match, malformed */
#define EXAMPLE_DECIDED_BY_DB_DIGEST 1u            /* accepted: the image's digest is Entry of db */
#define EXAMPLE_DECIDED_BY_DB_CERTIFICATE 2u       /* accepted: Signature verifies under the certificate Entry of db */
#define EXAMPLE_DECIDED_BY_DBX_DIGEST 3u           /* refused: the image's digest is Entry of dbx */
#define EXAMPLE_DECIDED_BY_DBX_CERTIFICATE 4u      /* refused: Signature verifies under the certificate Entry of dbx */
#define EXAMPLE_DECIDED_BY_DBX_CERTIFICATE_HASH 5u /* refused: Entry of dbx is the TBSCertificate hash of a
                                                      certificate of Signature's chain, or of the db certificate
                                                      (Certificate) it verified under */
#define EXAMPLE_DECIDED_BY_UNKNOWN_SIGNER 6u       /* refused: dbx is not empty and Signature's signer is not found */

/* The deciding entry of a verdict. Entry and Certificate point into Scratch (the databases read), so
 * they stay valid while it does. */
typedef struct {
  UINT32 DecidedBy;         /* EXAMPLE_DECIDED_BY_* */
  UINT32 Signature;         /* the certificate-table entry, counted from 0, when a signature decided */
  EFI_GUID Type;            /* the EFI_SIGNATURE_LIST type of Entry */
  const UINT8 *Entry;       /* the signature data of the deciding entry, without its owner; NULL for none */
  UINTN EntrySize;
  const UINT8 *Certificate; /* the db certificate a certificate hash revoked, or NULL */
  UINTN CertificateSize;
} EXAMPLE_IMAGE_DECISION;

/* ExampleVerifySecureBootImage, and when Decision is not NULL, which entry decided: the first
 * forbidden one, or the first that allowed an image with none forbidden. */
EFI_STATUS ExampleVerifySecureBootImageDecision(CRYPTO_SERVICE_PROTOCOL *Crypto, EXAMPLE_GET_VARIABLE GetVariable,
                                                const UINT8 *Image, UINTN ImageSize, UINT8 *Scratch,
                                                UINTN ScratchSize, EXAMPLE_IMAGE_DECISION *Decision);

/*
 * Would a time-based authenticated write of Payload (EFI_VARIABLE_AUTHENTICATION_2 with a
 * WIN_CERTIFICATE_UEFI_GUID of CertType EFI_CERT_TYPE_PKCS7_GUID holding a DER SignedData, then the
 * new data) to VariableName / VendorGuid with Attributes be accepted? db, dbx and dbt under
 * EFI_IMAGE_SECURITY_DATABASE_GUID are authorised by KEK, KEK and PK under EFI_GLOBAL_VARIABLE by
 * PK (read with GetVariable into Scratch); other variables are refused. The SignedData must name
 * SHA-256 and verify by CERT_OP_VERIFY under some EFI_CERT_X509_GUID certificate of the authorising
 * variable over SHA-256(VariableName without its NUL as UTF-16LE || VendorGuid || Attributes as a
 * little-endian UINT32 || TimeStamp || new data). Attributes must carry
 * EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS and TimeStamp's Pad1, Nanosecond, TimeZone,
 * Daylight and Pad2 must be zero.
 *
 * Statuses as for ExampleVerifySecureBootImage (EFI_BUFFER_TOO_SMALL: the authorising variable does
 * not fit in ScratchSize).
 */
EFI_STATUS ExampleVerifyAuthenticatedWrite(CRYPTO_SERVICE_PROTOCOL *Crypto, EXAMPLE_GET_VARIABLE GetVariable,
                                           const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                           const UINT8 *Payload, UINTN PayloadSize, UINT8 *Scratch, UINTN ScratchSize);

#if defined(__cplusplus)
}
#endif

#endif
