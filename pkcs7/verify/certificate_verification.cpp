#include "pkcs7/verify/certificate_verification.h"

#include "asn1/algorithm_id.h"
#include "driver/base/base_library.h"
#include "rsa/pkcs1_v15.h"
#include "rsa/rsa_key.h"

namespace {

// pkcs-1, 1.2.840.113549.1.1: its algorithms are these six arcs and exactly one more.
constexpr UINT32 Pkcs1Arcs[] = {1, 2, 840, 113549, 1, 1};
constexpr UINTN Pkcs1ArcCount = sizeof(Pkcs1Arcs) / sizeof(Pkcs1Arcs[0]);

}  // namespace

bool OidIsPkcs1Algorithm(const ALGORITHM_ID &Oid, UINT32 *Suffix) {
  if (Oid.ArcCount != Pkcs1ArcCount + 1) {
    return false;
  }
  for (UINTN Index = 0; Index < Pkcs1ArcCount; Index++) {
    if (Oid.Arcs[Index] != Pkcs1Arcs[Index]) {
      return false;
    }
  }
  *Suffix = Oid.Arcs[Pkcs1ArcCount];
  return true;
}

INT32 X509VerifyPkcs1v15(const X509_CERT *Signer, const UINT8 *Signature, UINTN SignatureLength, HASH_ID Id,
                         const UINT8 *Digest, UINTN DigestLength) {
  // Only an rsaEncryption key signs PKCS#1 v1.5: an id-RSASSA-PSS key signs PSS alone (RFC 4055 1.2),
  // and RSA numbers under any other algorithm are not a key its certificate vouches for as RSA.
  if (Signer == nullptr || X509PublicKeyKind(Signer) != X509_KEY_RSA) {
    return -1;
  }
  RSA_PUBLIC_KEY *Key = RsaKeyFromDer(Signer->PublicKey, Signer->PublicKeyLength);
  if (Key == nullptr) {
    return -1;
  }
  const INT32 Result = Pkcs1v15Verify(Key, Signature, SignatureLength, Id, Digest, DigestLength);
  RsaKeyFree(Key);
  return Result;
}

// The same Name octets, not names that compare equal: the lenient comparison that links issuers
// drops what it cannot read, and a sub-CA named like its root would escape pathLenConstraint and a
// version 1 end entity would pass as a root. Every real self-signed root repeats its Name verbatim.
bool X509IsSelfIssued(const X509_CERT *Cert) {
  return Cert->IssuerDer != nullptr && Cert->SubjectDer != nullptr && Cert->IssuerDerLength == Cert->SubjectDerLength &&
         CompareBytes(Cert->IssuerDer, Cert->SubjectDer, Cert->IssuerDerLength) == 0;
}

bool X509WithinPathLength(const X509_CERT *Ca, UINT32 CasBelow) {
  return (Ca->ExtensionFlags & X509_EXTENSION_PATH_LENGTH) == 0 || CasBelow <= Ca->PathLenConstraint;
}

INT32 X509IsCaCert(const X509_CERT *Cert, BOOLEAN IsAnchor) {
  if (Cert == nullptr) {
    return -1;
  }
  // Versions 1 and 2 cannot say whether they are a CA. A self-issued one is a root by construction;
  // any other could be an end-entity certificate minting signers of its own, unless the caller
  // trusts it outright.
  if (Cert->Version < 2) {
    return IsAnchor || X509IsSelfIssued(Cert) ? 0 : -1;
  }
  const bool HasBasicConstraints = (Cert->ExtensionFlags & X509_EXTENSION_BASIC_CONSTRAINTS) != 0;
  if (HasBasicConstraints && Cert->Ca == 0) {
    return -1;
  }
  if (Cert->Version == 2 && !HasBasicConstraints) {
    return -1;
  }
  if ((Cert->ExtensionFlags & X509_EXTENSION_KEY_USAGE) != 0 && (Cert->KeyUsage & X509_KEY_USAGE_KEY_CERT_SIGN) == 0) {
    return -1;
  }
  return 0;
}

INT32 X509VerifyIssuedBy(const X509_CERT *Issuer, const X509_CERT *Cert) {
  UINT32 Suffix;
  if (Issuer == nullptr || Cert == nullptr || !OidIsPkcs1Algorithm(Cert->TbsSignatureAlgorithm, &Suffix)) {
    return -1;
  }
  return X509VerifySignature(Issuer, Cert->TbsSignatureAlgorithm, Cert->Signature, Cert->SignatureLength, Cert->Tbs,
                             Cert->TbsLength);
}

INT32 X509VerifySignature(const X509_CERT *Issuer, const ALGORITHM_ID &SignatureAlgorithm, const UINT8 *Signature,
                          UINTN SignatureLength, const UINT8 *Signed, UINTN SignedLength) {
  UINT32 Suffix;
  if (!OidIsPkcs1Algorithm(SignatureAlgorithm, &Suffix) || Signed == nullptr) {
    return -1;
  }
  // The signature algorithm names the hash; the DigestInfo must be that hash's, octet for octet.
  const HASH_DESCRIPTOR *Hash = HashDescriptorBySignatureSuffix(Suffix);
  if (Hash == nullptr) {
    return -1;
  }
  UINT8 Computed[HASH_MAX_DIGEST_SIZE];
  UINTN DigestSize = Hash->DigestSize;
  const UINT8 *Fragments[] = {Signed};
  const UINTN Sizes[] = {SignedLength};
  if (HashById(Hash->Id, Fragments, Sizes, Computed, &DigestSize) != 0) {
    return -1;
  }
  return X509VerifyPkcs1v15(Issuer, Signature, SignatureLength, Hash->Id, Computed, DigestSize);
}
