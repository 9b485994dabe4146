#include "pkcs7/verify/certificate_verification.h"

#include "asn1/algorithm_id.h"
#include "driver/base/base_library.h"
#include "rsa/pkcs1_v15.h"
#include "rsa/rsa_key.h"

namespace {

// pkcs-1, 1.2.840.113549.1.1: its algorithms are these content octets and exactly one more.
constexpr UINT8 Pkcs1Octets[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};

}  // namespace

bool OidIsPkcs1Algorithm(const ALGORITHM_ID &Oid, UINT32 *Suffix) {
  // One octet more is an arc below 128, which every pkcs-1 algorithm in use is; a longer last arc
  // names none of them.
  if (Oid.Octets == nullptr || Oid.OctetCount != sizeof(Pkcs1Octets) + 1 ||
      CompareBytes(Oid.Octets, Pkcs1Octets, sizeof(Pkcs1Octets)) != 0 || (Oid.Octets[sizeof(Pkcs1Octets)] & 0x80) != 0) {
    return false;
  }
  *Suffix = Oid.Octets[sizeof(Pkcs1Octets)];
  return true;
}

INT32 X509VerifyPkcs1v15(const X509_CERT *Signer, const UINT8 *Signature, UINTN SignatureLength,
                         const HASH_DESCRIPTOR *Hash, const UINT8 *Digest, UINTN DigestLength) {
  // Only an rsaEncryption key signs PKCS#1 v1.5: an id-RSASSA-PSS key signs PSS alone (RFC 4055 1.2),
  // and RSA numbers under any other algorithm are not a key its certificate vouches for as RSA.
  if (Signer == nullptr || X509PublicKeyKind(Signer) != X509_KEY_RSA) {
    return -1;
  }
  RSA_PUBLIC_KEY *Key = RsaKeyFromDer(Signer->PublicKey, Signer->PublicKeyLength);
  if (Key == nullptr) {
    return -1;
  }
  const INT32 Result = Pkcs1v15Verify(Key, Signature, SignatureLength, Hash, Digest, DigestLength);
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
  // The parser has matched the inner signature field with the outer one octet for octet, and
  // resolved the digest of the outer one.
  if (Issuer == nullptr || Cert == nullptr) {
    return -1;
  }
  return X509VerifySignature(Issuer, Cert->SignatureHash, Cert->Signature, Cert->SignatureLength, Cert->Tbs,
                             Cert->TbsLength);
}

INT32 X509VerifySignature(const X509_CERT *Issuer, const HASH_DESCRIPTOR *Hash, const UINT8 *Signature,
                          UINTN SignatureLength, const UINT8 *Signed, UINTN SignedLength) {
  // The DigestInfo must be Hash's, octet for octet.
  UINT8 Computed[HASH_MAX_DIGEST_SIZE];
  if (Signed == nullptr || HashWith(Hash, Signed, SignedLength, Computed) != 0) {
    return -1;
  }
  return X509VerifyPkcs1v15(Issuer, Signature, SignatureLength, Hash, Computed, Hash->DigestSize);
}
