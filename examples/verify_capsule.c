/*
 * A firmware module checks a detached PKCS#7 signature (say, over a capsule) with
 * CRYPTO_SERVICE_PROTOCOL, and asks who signed it. Plain C11 over this repository's uefi/ layer;
 * the real-firmware harness runs it at boot on pkcs7/fixtures/order-signer-int-root.p7, data.bin and
 * root.der, so it is kept working.
 *
 * Calling conventions, in short:
 *   - Every slot is EFIAPI (the Microsoft x64 convention) and takes the interface as This.
 *   - Calls must not overlap: the driver serves one call at a time from one working arena, so no
 *     call from a notify function or another processor while one is running.
 *   - CertificateOperation answers EFI_SUCCESS or EFI_SECURITY_VIOLATION, whatever went wrong (a bad
 *     signature, a malformed SignedData, an output pointer missing). A null Data or a DataSize of 0
 *     is answered with all bits set (CERT_OP_STATUS_NO_DATA) before anything else. EFI_ERROR is true
 *     for both, so checking EFI_ERROR after every call is enough.
 *
 * Ownership, in short:
 *   - Pointers CertificateOperation hands back (a certificate, a key) point into Data: valid while
 *     the caller keeps Data, never freed.
 *   - The CERT_LIST of CERT_OP_LIST_CHAIN_CERTS and CERT_OP_LIST_OTHER_CERTS is EfiBootServicesData
 *     pool the caller owns and frees with FreePool; its entries again point into Data. These two
 *     codes work only before ExitBootServices.
 *   - Text and digests go into buffers the caller provides.
 */
#include "examples/verify_capsule.h"

#include "uefi/uefi_guids.h"

/*
 * The same GUID the driver exports as gCryptoServiceProtocolGuid; a module that does not link the
 * driver's definitions makes its own from the header's initializer.
 */
static EFI_GUID ExampleProtocolGuid = CRYPTO_SERVICE_PROTOCOL_GUID;
static EFI_GUID ExampleSha256Guid = EFI_HASH_ALGORITHM_SHA256_GUID;

/* A CERT_LIST entry: a little-endian UINT32 length, then a little-endian 64-bit address, packed. */
#define CERT_LIST_ENTRY_SIZE 12u

/* Count octets at Bytes as a little-endian number, one octet at a time: the list is not aligned. */
static UINT64 ReadLittleEndian(const UINT8 *Bytes, UINTN Count) {
  UINT64 Value = 0;
  while (Count > 0) {
    Count--;
    Value = (Value << 8) | Bytes[Count];
  }
  return Value;
}

/* Does [Start, Start + Size) lie inside [Base, Base + BaseSize)? */
static BOOLEAN LiesInside(const UINT8 *Start, UINT64 Size, const UINT8 *Base, UINTN BaseSize) {
  const UINTN Offset = (UINTN)Start - (UINTN)Base;
  return (UINTN)Start >= (UINTN)Base && Offset <= BaseSize && Size <= BaseSize - Offset;
}

/*
 * Walks a CERT_LIST: one count octet, then that many entries. Each must lie inside SignedData and
 * the first must be the signer certificate. Sets *Count.
 */
static EFI_STATUS WalkChainList(const UINT8 *List, UINTN ListSize, const UINT8 *SignedData, UINTN SignedDataSize,
                                const UINT8 *Signer, UINTN SignerSize, UINTN *Count) {
  UINTN Index;
  if (List == NULL || ListSize < 1 || ListSize != 1 + (UINTN)List[0] * CERT_LIST_ENTRY_SIZE) {
    return EFI_PROTOCOL_ERROR;
  }
  for (Index = 0; Index < List[0]; Index++) {
    const UINT8 *Entry = List + 1 + Index * CERT_LIST_ENTRY_SIZE;
    const UINT64 Length = ReadLittleEndian(Entry, 4);
    const UINT8 *Certificate = (const UINT8 *)(UINTN)ReadLittleEndian(Entry + 4, 8);
    if (!LiesInside(Certificate, Length, SignedData, SignedDataSize)) {
      return EFI_PROTOCOL_ERROR;
    }
    if (Index == 0 && (Certificate != Signer || Length != SignerSize)) {
      return EFI_PROTOCOL_ERROR;
    }
  }
  *Count = List[0];
  return EFI_SUCCESS;
}

EFI_STATUS ExampleVerifyDetachedSignature(EFI_BOOT_SERVICES *BootServices, const UINT8 *SignedData,
                                          UINTN SignedDataSize, const UINT8 *Content, UINTN ContentSize,
                                          const UINT8 *RootCertificate, UINTN RootCertificateSize,
                                          EXAMPLE_SIGNER_INFO *Info) {
  CRYPTO_SERVICE_PROTOCOL *Crypto = NULL;
  EFI_STATUS Status;
  UINT8 Digest[32];
  UINT8 *Fragments[2];
  UINTN FragmentSizes[2];
  UINT8 *Output;
  UINTN OutputSize;
  const UINT8 *Signer;
  UINTN SignerSize;
  UINT8 *List = NULL;
  UINTN ListSize = 0;

  if (BootServices == NULL || SignedData == NULL || SignedDataSize == 0 || Content == NULL || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Info->SignerSubject[0] = '\0';
  Info->ChainLength = 0;

  /* 1. The interface, at boot time. A runtime caller would keep this pointer and convert it with
   *    ConvertPointer in its own virtual-address-change notification. */
  Status = BootServices->LocateProtocol(&ExampleProtocolGuid, NULL, (VOID **)&Crypto);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  /* 2. SHA-256 of the detached content. Hash takes a fragment list and digests the fragments in
   *    order as one message; here the content in two halves. The driver only reads them. */
  Fragments[0] = (UINT8 *)Content;
  FragmentSizes[0] = ContentSize / 2;
  Fragments[1] = (UINT8 *)Content + ContentSize / 2;
  FragmentSizes[1] = ContentSize - ContentSize / 2;
  Status = Crypto->Hash(Crypto, &ExampleSha256Guid, 2, Fragments, FragmentSizes, Digest);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  /* 3. The signature. For id-data the content is never taken from the SignedData: the caller passes
   *    its digest in *Output / *OutputSize. TrustedData is the certificate the chain must reach. */
  Output = Digest;
  OutputSize = sizeof(Digest);
  Status = Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, RootCertificate, RootCertificateSize,
                                        &Output, &OutputSize, CERT_OP_VERIFY);
  if (EFI_ERROR(Status)) {
    return Status; /* EFI_SECURITY_VIOLATION: not signed by a chain up to RootCertificate */
  }

  /* 4. The signer certificate: a pointer into SignedData and its length. Nothing to free. */
  Output = NULL;
  OutputSize = 0;
  Status = Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, NULL, 0, &Output, &OutputSize,
                                        CERT_OP_GET_SIGNER_CERT);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Signer = Output;
  SignerSize = OutputSize;

  /* 5. Its subject as text, into the caller's buffer (*Output is the buffer, *OutputSize its size;
   *    the text is NUL-terminated and cut to fit). Data is now a certificate, not a SignedData. */
  Output = (UINT8 *)Info->SignerSubject;
  OutputSize = sizeof(Info->SignerSubject);
  Status = Crypto->CertificateOperation(Crypto, Signer, SignerSize, NULL, 0, &Output, &OutputSize,
                                        CERT_OP_GET_SUBJECT_NAME);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  /* 6. The chain, signer first, as a CERT_LIST in boot-services pool that is ours to free. */
  Status = Crypto->CertificateOperation(Crypto, SignedData, SignedDataSize, NULL, 0, &List, &ListSize,
                                        CERT_OP_LIST_CHAIN_CERTS);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WalkChainList(List, ListSize, SignedData, SignedDataSize, Signer, SignerSize, &Info->ChainLength);
  BootServices->FreePool(List);
  return Status;
}
