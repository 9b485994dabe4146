#include "pkcs7/verify/signer_chain.h"

#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"
#include "pkcs7/verify/certificate_verification.h"

namespace {

// Little-endian, whatever the host: the list is read octet by octet by C callers.
VOID StoreLittleEndian(UINT8 *Target, UINT64 Value, UINTN Octets) {
  for (UINTN Index = 0; Index < Octets; Index++) {
    Target[Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
}

}  // namespace

X509_CERT *Pkcs7FindSignerCert(const PKCS7_SIGNED_DATA *SignedData) {
  if (SignedData == nullptr || SignedData->SignerInfo == nullptr) {
    return nullptr;
  }
  const PKCS7_SIGNER_INFO *Signer = SignedData->SignerInfo;
  for (X509_CERT *Cert = SignedData->Certificates; Cert != nullptr; Cert = Cert->Next) {
    // A signer named by subjectKeyIdentifier is the certificate whose extension holds those octets;
    // a certificate without the extension is never that signer.
    if (Signer->SubjectKeyId != nullptr) {
      if (Cert->SubjectKeyId != nullptr && Cert->SubjectKeyIdLength == Signer->SubjectKeyIdLength &&
          CompareBytes(Cert->SubjectKeyId, Signer->SubjectKeyId, Signer->SubjectKeyIdLength) == 0) {
        return Cert;
      }
      continue;
    }
    if (Cert->SerialNumberLength == Signer->SerialNumberLength &&
        CompareBytes(Cert->SerialNumber, Signer->SerialNumber, Signer->SerialNumberLength) == 0 &&
        X509CompareNames(&Cert->Issuer, &Signer->Issuer) == 0) {
      return Cert;
    }
  }
  return nullptr;
}

INT32 Pkcs7LinkIssuer(PKCS7_SIGNED_DATA *SignedData, X509_CERT *Cert, X509_CERT *Issuer, BOOLEAN IssuerIsAnchor) {
  if (X509IsCaCert(Issuer, IssuerIsAnchor) != 0 || X509VerifyIssuedBy(Issuer, Cert) != 0) {
    return -1;
  }
  SignedData->ChainTopCert = Issuer->Der;
  SignedData->ChainTopCertLength = Issuer->DerLength;
  Cert->IssuerCert = Issuer;
  Issuer->IssuerCert = Issuer;
  return 0;
}

X509_CERT *Pkcs7MarkSigner(PKCS7_SIGNED_DATA *SignedData) {
  X509_CERT *Signer = Pkcs7FindSignerCert(SignedData);
  if (Signer != nullptr) {
    Signer->IssuerCert = Signer;
    SignedData->SignerCert = Signer->Der;
    SignedData->SignerCertLength = Signer->DerLength;
  }
  return Signer;
}

INT32 Pkcs7BuildSignerChain(PKCS7_SIGNED_DATA *SignedData) {
  X509_CERT *Current = Pkcs7MarkSigner(SignedData);
  if (Current == nullptr) {
    return -1;
  }
  // One pass: an issuer is found only after the certificate it issued.
  for (X509_CERT *Cert = SignedData->Certificates; Cert != nullptr; Cert = Cert->Next) {
    if (Cert == Current || X509CompareNames(&Cert->Subject, &Current->Issuer) != 0) {
      continue;
    }
    if (Pkcs7LinkIssuer(SignedData, Current, Cert, FALSE) != 0) {
      return -1;
    }
    Current = Cert;
  }
  return 0;
}

INT32 Pkcs7GetChainCerts(PKCS7_SIGNED_DATA *SignedData, const UINT8 **ChainTop, UINTN *ChainTopLength,
                         const UINT8 **Signer, UINTN *SignerLength) {
  if (SignedData == nullptr || ChainTop == nullptr || ChainTopLength == nullptr || Signer == nullptr ||
      SignerLength == nullptr) {
    return -1;
  }
  const INT32 Result = SignedData->ChainTopCert == nullptr ? Pkcs7BuildSignerChain(SignedData) : 0;
  *ChainTopLength = SignedData->ChainTopCertLength;
  *SignerLength = SignedData->SignerCertLength;
  if (Result != 0) {
    return -1;
  }
  *ChainTop = SignedData->ChainTopCert;
  *Signer = SignedData->SignerCert;
  return 0;
}

INT32 Pkcs7ListCerts(PKCS7_SIGNED_DATA *SignedData, BOOLEAN InChain, UINT8 **List, UINTN *ListSize) {
  if (SignedData == nullptr || List == nullptr || ListSize == nullptr || Pkcs7BuildSignerChain(SignedData) != 0) {
    return -1;
  }
  UINT8 *Block = nullptr;
  UINTN Count = 0;
  for (const X509_CERT *Cert = SignedData->Certificates; Cert != nullptr; Cert = Cert->Next) {
    if ((Cert->IssuerCert != nullptr) != (InChain != 0)) {
      continue;
    }
    // The count is one octet.
    if (Count == CERT_LIST_MAX_ENTRIES) {
      return -1;
    }
    const UINTN OldSize = CERT_LIST_HEADER_SIZE + Count * CERT_LIST_ENTRY_SIZE;
    UINT8 *Grown = static_cast<UINT8 *>(ArenaAllocate(OldSize + CERT_LIST_ENTRY_SIZE));
    if (Grown == nullptr) {
      return -1;
    }
    if (Block != nullptr) {
      MoveBytes(Grown, Block, OldSize);
      ArenaFree(Block);
    }
    Block = Grown;
    StoreLittleEndian(Block + OldSize, Cert->DerLength, 4);
    StoreLittleEndian(Block + OldSize + 4, reinterpret_cast<UINTN>(Cert->Der), 8);
    Count++;
    Block[0] = static_cast<UINT8>(Count);
  }
  if (Count == 0) {
    return -1;
  }
  *List = Block;
  *ListSize = CERT_LIST_HEADER_SIZE + Count * CERT_LIST_ENTRY_SIZE;
  return 0;
}
