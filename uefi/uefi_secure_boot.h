/*
 * What a Secure Boot verifier reads, as UEFI 2.10 defines it: the variable attribute bits and
 * vendor GUIDs (variable services, globally defined variables), the signature database records
 * (EFI_SIGNATURE_LIST, 32.4.1), the WIN_CERTIFICATE records of PE images and authenticated
 * variables, and the time-based authentication descriptor. Plain C.
 *
 * The records are read field by field at these offsets, never cast onto unaligned bytes: the
 * structs name the layout and the assertions pin it.
 */
#ifndef UEFI_SECURE_BOOT_H_
#define UEFI_SECURE_BOOT_H_

#include "uefi_tables.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define EFI_VARIABLE_NON_VOLATILE 0x00000001U
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002U
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004U
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008U
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS 0x00000010U
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020U
#define EFI_VARIABLE_APPEND_WRITE 0x00000040U
#define EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS 0x00000080U

/* PK and KEK live under the global variable GUID, db, dbx, dbt and dbr under the database GUID. */
#define EFI_GLOBAL_VARIABLE \
  { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } }
#define EFI_IMAGE_SECURITY_DATABASE_GUID \
  { 0xD719B2CB, 0x3D3A, 0x4596, { 0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F } }

/* CertType of a WIN_CERTIFICATE_UEFI_GUID whose CertData is a DER SignedData. */
#define EFI_CERT_TYPE_PKCS7_GUID \
  { 0x4AAFD29D, 0x68DF, 0x49EE, { 0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7 } }

#define WIN_CERT_REVISION_2_0 0x0200
#define WIN_CERT_TYPE_PKCS_SIGNED_DATA 0x0002
#define WIN_CERT_TYPE_EFI_PKCS115 0x0EF0
#define WIN_CERT_TYPE_EFI_GUID 0x0EF1

/* dwLength counts this header and bCertificate, which follows it. */
typedef struct {
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
} WIN_CERTIFICATE;

/* CertData follows; Hdr.dwLength counts Hdr, CertType and CertData. */
typedef struct {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
} WIN_CERTIFICATE_UEFI_GUID;

/* The start of a time-based authenticated write; the new variable data follows AuthInfo's CertData. */
typedef struct {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
} EFI_VARIABLE_AUTHENTICATION_2;

/*
 * One list of a signature database: this header, SignatureHeaderSize octets of header, then
 * entries of SignatureSize octets, each an EFI_SIGNATURE_DATA. SignatureListSize counts it all.
 */
typedef struct {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
} EFI_SIGNATURE_LIST;

/* The owner's GUID, then SignatureSize - 16 octets of signature data. */
typedef struct {
  EFI_GUID SignatureOwner;
} EFI_SIGNATURE_DATA;

UEFI_STATIC_ASSERT(sizeof(EFI_TIME) == 16, "EFI_TIME is 16 octets");
UEFI_STATIC_ASSERT(sizeof(WIN_CERTIFICATE) == 8, "WIN_CERTIFICATE header is 8 octets");
UEFI_STATIC_ASSERT(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8, "CertType at 8");
UEFI_STATIC_ASSERT(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24, "CertData at 24");
UEFI_STATIC_ASSERT(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16, "AuthInfo at 16");
UEFI_STATIC_ASSERT(sizeof(EFI_VARIABLE_AUTHENTICATION_2) == 40, "CertData at 40");
UEFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_LIST, SignatureListSize) == 16, "SignatureListSize at 16");
UEFI_STATIC_ASSERT(offsetof(EFI_SIGNATURE_LIST, SignatureSize) == 24, "SignatureSize at 24");
UEFI_STATIC_ASSERT(sizeof(EFI_SIGNATURE_LIST) == 28, "signature header at 28");
UEFI_STATIC_ASSERT(sizeof(EFI_SIGNATURE_DATA) == 16, "signature data at 16");

#if defined(__cplusplus)
}
#endif

#endif
