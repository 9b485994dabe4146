#include "pkcs7/verify/signer_verification.h"

#include "driver/base/base_library.h"
#include "pkcs7/verify/certificate_verification.h"
#include "pkcs7/verify/signer_chain.h"
#include "rsa/pss.h"
#include "rsa/rsa_key.h"

namespace {

constexpr UINT32 RsaEncryptionSuffix = 1;
constexpr UINT32 RsassaPssSuffix = 10;
constexpr UINT32 Sha1WithRsaSuffix = 5;
constexpr UINT32 Sha256WithRsaSuffix = 11;
constexpr UINT32 Sha384WithRsaSuffix = 12;
constexpr UINT32 Sha512WithRsaSuffix = 13;
constexpr UINTN MaxDigestSize = HASH_MAX_DIGEST_SIZE;

bool SameOctets(const UINT8 *First, UINTN FirstLength, const UINT8 *Second, UINTN SecondLength) {
  return FirstLength == SecondLength && CompareBytes(First, Second, FirstLength) == 0;
}

// sha1/sha256/sha384/sha512WithRSAEncryption name PKCS#1 v1.5 under one hash, which must be the
// SignerInfo's digestAlgorithm (RFC 5754 3.2); rsaEncryption leaves the hash to digestAlgorithm.
bool PairsWithDigest(UINT32 Suffix, const HASH_DESCRIPTOR *Hash) {
  switch (Suffix) {
    case RsaEncryptionSuffix:
      return true;
    case Sha1WithRsaSuffix:
    case Sha256WithRsaSuffix:
    case Sha384WithRsaSuffix:
    case Sha512WithRsaSuffix:
      return Hash->Pkcs1SignatureSuffix == Suffix;
    default:
      return false;
  }
}

// An rsaEncryption key signs with any RSA scheme. An id-RSASSA-PSS key signs PSS alone, and its
// parameters, when it has them, bind every signature it makes (RFC 4055 3.1): the same hash and MGF1
// hash, a salt at least as long.
bool KeySignsPss(const X509_CERT *Signer, const PKCS7_SIGNATURE_ALGORITHM &Pss) {
  const UINT32 Kind = X509PublicKeyKind(Signer);
  if (Kind != X509_KEY_RSA_PSS || Signer->PublicKeyParameters == nullptr) {
    return Kind != X509_KEY_OTHER;
  }
  // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier { id-RSASSA-PSS,
  //   RSASSA-PSS-params }, subjectPublicKey BIT STRING }: the parameters element, and nothing after it.
  DER_CURSOR Parameters = DerCursor(Signer->PublicKeyParameters, Signer->PublicKeyParametersLength, nullptr);
  PKCS7_SIGNATURE_ALGORITHM Constraints;
  if (Pkcs7NextPssParameters(&Parameters, &Constraints) != 0 || DerLeave(Parameters, REFUSAL_NONE) != 0) {
    return false;
  }
  return Constraints.PssHash != nullptr && Constraints.PssHash == Pss.PssHash &&
         Constraints.PssMgf1Hash != nullptr && Constraints.PssMgf1Hash == Pss.PssMgf1Hash &&
         Pss.PssSaltLength >= Constraints.PssSaltLength;
}

}  // namespace

namespace {

// Content the SignedData carries, against the caller's data when given (Authenticode's image digest
// or whole SpcIndirectDataContent; id-data's digest), and its digest into Computed. 0 / -1.
INT32 DigestCarriedContent(const PKCS7_SIGNED_DATA *SignedData, const HASH_DESCRIPTOR *Hash, const UINT8 *Data,
                           UINTN DataLength, UINT8 *Computed, REFUSAL *Reason) {
  const bool DataGiven = Data != nullptr && DataLength != 0;
  // Authenticode: the caller's image digest, or the whole SpcIndirectDataContent, must be what was
  // signed.
  if (SignedData->IndirectDigest != nullptr && DataGiven) {
    if (DataLength == SignedData->IndirectDigestLength) {
      if (CompareBytes(Data, SignedData->IndirectDigest, DataLength) != 0) {
        return Refuse(Reason, SIGNATURE_FAILURE_CALLER_DIGEST);
      }
    } else if (!SameOctets(Data, DataLength, SignedData->Content, SignedData->ContentLength)) {
      return Refuse(Reason, SIGNATURE_FAILURE_CALLER_DIGEST);
    }
  }
  // Content the SignedData carries is always hashed, so what a caller takes out of it is what was
  // signed; embedded id-data beside the caller's digest must also be the content that digest names.
  if (HashWith(Hash, SignedData->Content, SignedData->ContentLength, Computed) != 0) {
    return Refuse(Reason, SIGNATURE_FAILURE_DIGEST_ALGORITHM);
  }
  if (Pkcs7IsIdData(SignedData->ContentType) && DataGiven &&
      !SameOctets(Data, DataLength, Computed, Hash->DigestSize)) {
    return Refuse(Reason, SIGNATURE_FAILURE_CALLER_DIGEST);
  }
  return 0;
}

// Signed attributes: their messageDigest is the carried content's digest (in Computed) or, for
// detached content, the caller's digest when given; what is signed is then the attributes' digest,
// into Computed. 0 / -1.
INT32 DigestSignedAttributes(const PKCS7_SIGNED_DATA *SignedData, const HASH_DESCRIPTOR *Hash, const UINT8 *Data,
                             UINTN DataLength, UINT8 *Computed, REFUSAL *Reason) {
  const PKCS7_SIGNER_INFO *Signer = SignedData->SignerInfo;
  const bool DataGiven = Data != nullptr && DataLength != 0;
  if (Signer->MessageDigest == nullptr) {
    return Refuse(Reason, SIGNATURE_FAILURE_NO_MESSAGE_DIGEST);
  }
  if (SignedData->Content != nullptr) {
    if (!SameOctets(Signer->MessageDigest, Signer->MessageDigestLength, Computed, Hash->DigestSize)) {
      return Refuse(Reason, SIGNATURE_FAILURE_MESSAGE_DIGEST);
    }
  } else if (DataGiven && (DataLength != Hash->DigestSize ||
                           !SameOctets(Data, DataLength, Signer->MessageDigest, Signer->MessageDigestLength))) {
    return Refuse(Reason, SIGNATURE_FAILURE_CALLER_DIGEST);
  }
  return HashWith(Hash, Signer->AuthenticatedAttributes, Signer->AuthenticatedAttributesLength, Computed) == 0
             ? 0
             : Refuse(Reason, SIGNATURE_FAILURE_DIGEST_ALGORITHM);
}

// The digest the signer's signature must cover, into Computed (or, when only the caller's digest was
// signed, *Digest pointing at Data), after checking that the signature binds the caller's data and
// any content the SignedData carries. 0 / -1.
INT32 SignedDigest(const PKCS7_SIGNED_DATA *SignedData, const HASH_DESCRIPTOR *Hash, const UINT8 *Data,
                   UINTN DataLength, UINT8 *Computed, const UINT8 **Digest, REFUSAL *Reason) {
  const bool DataGiven = Data != nullptr && DataLength != 0;
  const bool IdData = Pkcs7IsIdData(SignedData->ContentType);
  // The caller's data counts only where the signature binds it: as the digest of id-data content
  // (its messageDigest, or the signed digest itself without attributes) or as Authenticode's
  // indirect digest. Content of any other type was signed as itself; accepting a caller's data beside
  // it would vouch for data that nothing compared.
  if (DataGiven && SignedData->IndirectDigest == nullptr && !IdData) {
    return Refuse(Reason, SIGNATURE_FAILURE_DATA_NOT_BOUND);
  }
  *Digest = Computed;
  if (SignedData->Content != nullptr &&
      DigestCarriedContent(SignedData, Hash, Data, DataLength, Computed, Reason) != 0) {
    return -1;
  }
  if (SignedData->SignerInfo->AuthenticatedAttributes != nullptr) {
    return DigestSignedAttributes(SignedData, Hash, Data, DataLength, Computed, Reason);
  }
  if (SignedData->Content == nullptr) {
    // Nothing was signed but a digest: the caller's.
    if (!DataGiven || DataLength != Hash->DigestSize) {
      return Refuse(Reason, SIGNATURE_FAILURE_NO_DIGEST);
    }
    *Digest = Data;
  }
  return 0;
}

// The key purposes the signer's certificate states, against what this signature is. CallerDataBound
// is true when the caller gave data: SignedDigest has refused any the signature does not bind.
REFUSAL SignerKeyMaySign(const PKCS7_SIGNED_DATA *SignedData, const X509_CERT *Cert, bool CallerDataBound) {
  // keyUsage without digitalSignature (a CA's certificate-signing key; a platform key's self-signed
  // certificate is one) signs only what binds the caller's own data or digest. On content the caller
  // does not pass, the CA's key alone would vouch for it. Over the caller's digest it still does not
  // say that the key meant to sign: without signed attributes the signature is over that digest
  // itself, so every certificate the CA issued carries a valid signature of SHA-256 (or its hash) of
  // its TBSCertificate, and passes for a caller who digests those octets. Callers digest layouts no
  // TBSCertificate has (an authenticated write's starts with the variable name); a signature copied
  // from a certificate the call carries, or from the anchor, is refused. A certificate without
  // keyUsage places no restriction.
  if ((Cert->ExtensionFlags & X509_EXTENSION_KEY_USAGE) != 0 &&
      (Cert->KeyUsage & X509_KEY_USAGE_DIGITAL_SIGNATURE) == 0 && !CallerDataBound) {
    return SIGNATURE_FAILURE_KEY_USAGE;
  }
  // A certificate for time-stamping and nothing else (a TSA's, RFC 3161 section 2.3) signs tokens
  // only: what it signs must be a TSTInfo. A code signer's certificate names other purposes, or none.
  const bool TimeStampingOnly = (Cert->ExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE) != 0 &&
                                Cert->ExtendedKeyUsage == X509_EXTENDED_KEY_USAGE_TIME_STAMPING;
  return !TimeStampingOnly || Pkcs7IsTstInfo(SignedData->ContentType) ? REFUSAL_NONE
                                                                      : SIGNATURE_FAILURE_TIME_STAMPING_ONLY;
}

// The RSA scheme the SignerInfo's signature algorithm (1.2.840.113549.1.1.Suffix) names, over
// Digest (of the SignerInfo's DigestHash). The key's own label says what it signs: an id-RSASSA-PSS
// key signs PSS alone (RFC 4055 1.2), and RSA numbers under any other algorithm are no key the
// certificate vouches for as RSA. 0 / -1.
INT32 VerifyScheme(const PKCS7_SIGNED_DATA *SignedData, const X509_CERT *Cert, UINT32 Suffix, const UINT8 *Digest,
                   REFUSAL *Reason) {
  const HASH_DESCRIPTOR *Hash = SignedData->SignerInfo->DigestHash;
  const UINT32 Kind = X509PublicKeyKind(Cert);
  if (Suffix == RsassaPssSuffix) {
    return Kind == X509_KEY_OTHER ? Refuse(Reason, SIGNATURE_FAILURE_KEY_ALGORITHM)
                                  : Pkcs7VerifyPss(SignedData, Cert, Digest, Hash->DigestSize, Reason);
  }
  if (!PairsWithDigest(Suffix, Hash)) {
    return Refuse(Reason, SIGNATURE_FAILURE_ALGORITHM);
  }
  if (Kind != X509_KEY_RSA) {
    return Refuse(Reason, SIGNATURE_FAILURE_KEY_ALGORITHM);
  }
  return Pkcs7VerifyDigestInfo(SignedData, Cert, Digest, Hash->DigestSize) == 0
             ? 0
             : Refuse(Reason, SIGNATURE_FAILURE_INVALID);
}

}  // namespace

bool Pkcs7SignatureCopiesCertificate(const PKCS7_SIGNER_INFO *Signer, const X509_CERT *Certs) {
  for (const X509_CERT *Cert = Certs; Cert != nullptr; Cert = Cert->Next) {
    if (SameOctets(Signer->EncryptedDigest, Signer->EncryptedDigestLength, Cert->Signature, Cert->SignatureLength)) {
      return true;
    }
  }
  return false;
}

// A signed signingCertificate(V2) attribute names the signer's certificate by its hash (RFC 2634 5.4,
// RFC 5035): another certificate with the same issuer and serial number, or one the signer did not
// mean, must not stand in for it. A hash this driver cannot compute cannot bind, so it refuses.
bool NamedByCertHash(const PKCS7_SIGNER_INFO *Signer, const X509_CERT *Cert) {
  if (Signer->CertHash == nullptr) {
    return true;
  }
  UINT8 Computed[MaxDigestSize];
  return Signer->CertHashAlgorithm != nullptr &&
         HashWith(Signer->CertHashAlgorithm, Cert->Der, Cert->DerLength, Computed) == 0 &&
         SameOctets(Computed, Signer->CertHashAlgorithm->DigestSize, Signer->CertHash, Signer->CertHashLength);
}

INT32 Pkcs7VerifySigner(const PKCS7_SIGNED_DATA *SignedData, const UINT8 *Data, UINTN DataLength, REFUSAL *Reason) {
  if (SignedData == nullptr || SignedData->SignerInfo == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  const PKCS7_SIGNER_INFO *Signer = SignedData->SignerInfo;
  const HASH_DESCRIPTOR *Hash = Signer->DigestHash;
  UINT8 Computed[MaxDigestSize];
  const UINT8 *Digest = nullptr;
  if (Hash == nullptr) {
    return Refuse(Reason, SIGNATURE_FAILURE_DIGEST_ALGORITHM);
  }
  if (SignedDigest(SignedData, Hash, Data, DataLength, Computed, &Digest, Reason) != 0) {
    return -1;
  }

  const X509_CERT *Cert = Pkcs7FindSignerCert(SignedData);
  UINT32 Suffix;
  if (Cert == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  if (!OidIsPkcs1Algorithm(Signer->SignatureAlgorithm.Algorithm, &Suffix)) {
    return Refuse(Reason, SIGNATURE_FAILURE_ALGORITHM);
  }
  // A certificate's own signatureValue, replayed as a signature of its TBSCertificate's digest: a
  // self-signed signer's certificate always travels with it, so its self-signature cannot pass so.
  const REFUSAL KeyRefusal = SignerKeyMaySign(SignedData, Cert, Data != nullptr && DataLength != 0);
  if (KeyRefusal != REFUSAL_NONE) {
    return Refuse(Reason, KeyRefusal);
  }
  if (Pkcs7SignatureCopiesCertificate(Signer, SignedData->Certificates)) {
    return Refuse(Reason, SIGNATURE_FAILURE_REPLAYED);
  }
  if (!NamedByCertHash(Signer, Cert)) {
    return Refuse(Reason, SIGNATURE_FAILURE_SIGNING_CERTIFICATE);
  }
  return VerifyScheme(SignedData, Cert, Suffix, Digest, Reason);
}

INT32 Pkcs7VerifyDigestInfo(const PKCS7_SIGNED_DATA *SignedData, const X509_CERT *Signer, const UINT8 *Digest,
                            UINTN DigestLength) {
  if (SignedData == nullptr || SignedData->SignerInfo == nullptr || Digest == nullptr) {
    return -1;
  }
  // A DigestLength that is not the digest's fails in the block check.
  const PKCS7_SIGNER_INFO *Info = SignedData->SignerInfo;
  return X509VerifyPkcs1v15(Signer, Info->EncryptedDigest, Info->EncryptedDigestLength, Info->DigestHash, Digest,
                            DigestLength);
}

INT32 Pkcs7VerifyPss(const PKCS7_SIGNED_DATA *SignedData, const X509_CERT *Signer, const UINT8 *Digest,
                     UINTN DigestLength, REFUSAL *Reason) {
  if (SignedData == nullptr || SignedData->SignerInfo == nullptr || Signer == nullptr || Digest == nullptr) {
    return Refuse(Reason, SIGNATURE_FAILURE_INVALID);
  }
  const PKCS7_SIGNER_INFO *Info = SignedData->SignerInfo;
  const PKCS7_SIGNATURE_ALGORITHM &Pss = Info->SignatureAlgorithm;
  // The parameters' hash must be the one that made the digest; MGF1 runs on the hash they name for it.
  // The salt can be no longer than the digest.
  if (Info->DigestHash == nullptr || Pss.PssHash != Info->DigestHash || Info->DigestHash->DigestSize != DigestLength ||
      Pss.PssMgf1Hash == nullptr || Pss.PssSaltLength > DigestLength || !KeySignsPss(Signer, Pss)) {
    return Refuse(Reason, SIGNATURE_FAILURE_PSS_PARAMETERS);
  }
  RSA_PUBLIC_KEY *Key = RsaKeyFromDer(Signer->PublicKey, Signer->PublicKeyLength);
  if (Key == nullptr) {
    return Refuse(Reason, SIGNATURE_FAILURE_INVALID);
  }
  const INT32 Result =
      PssVerifySignature(Key, Info->EncryptedDigest, Info->EncryptedDigestLength, Digest, Pss.PssHash,
                         static_cast<UINT32>(Pss.PssSaltLength), Pss.PssMgf1Hash);
  RsaKeyFree(Key);
  return Result == 0 ? 0 : Refuse(Reason, SIGNATURE_FAILURE_INVALID);
}

INT32 Pkcs7VerifyTimeStamp(const PKCS7_SIGNED_DATA *SignedData, UINTN *Time, REFUSAL *Reason) {
  if (Time == nullptr) {
    return Refuse(Reason, REQUEST_FAILURE_NO_OUTPUT);
  }
  if (SignedData != nullptr && SignedData->TimeStampToken == nullptr &&
      SignedData->TimeStampTokenRefusal != REFUSAL_NONE) {
    return Refuse(Reason, SignedData->TimeStampTokenRefusal);
  }
  if (SignedData == nullptr || SignedData->TimeStampToken == nullptr || SignedData->TimeStampInfo == nullptr ||
      SignedData->SignerInfo == nullptr) {
    return Refuse(Reason, TIMESTAMP_FAILURE_MISSING);
  }
  const PKCS7_SIGNED_DATA *Token = SignedData->TimeStampToken;
  // Imprint and genTime are taken from the TSTInfo of the token whose signature is checked below; a
  // token nested in its unsigned attributes is covered by no signature that is checked.
  if (!Pkcs7IsTstInfo(Token->ContentType) || Token->TimeStampInfo == nullptr) {
    return Refuse(Reason, TIMESTAMP_FAILURE_NOT_TSTINFO);
  }
  const PKCS7_SIGNER_INFO *Signer = SignedData->SignerInfo;
  const PKCS7_SIGNER_INFO *Stamp = Token->TimeStampInfo;
  UINT8 Imprint[MaxDigestSize];
  // The token stamps the signature value, hashed with the algorithm the imprint itself names, which
  // the TSA chose and need not be the signer's.
  if (HashWith(Stamp->DigestHash, Signer->EncryptedDigest, Signer->EncryptedDigestLength, Imprint) != 0 ||
      !SameOctets(Imprint, Stamp->DigestHash->DigestSize, Stamp->MessageDigest, Stamp->MessageDigestLength)) {
    return Refuse(Reason, TIMESTAMP_FAILURE_IMPRINT);
  }
  // Only the low half is written: callers that passed a size below 4 GiB read a plain count.
  *Time = (*Time & ~static_cast<UINTN>(0xFFFFFFFF)) | Stamp->SigningTime;
  // Only a key certified for time-stamping alone may say when something was signed: RFC 3161 2.3 has
  // timeStamping as the extendedKeyUsage's one purpose, marked critical. A code signer's own key must
  // not date its own signature, even when its certificate lists timeStamping beside codeSigning.
  const X509_CERT *Authority = Pkcs7FindSignerCert(Token);
  if (Authority == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  if ((Authority->ExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE) == 0 ||
      (Authority->CriticalExtensionFlags & X509_EXTENSION_EXTENDED_KEY_USAGE) == 0 ||
      Authority->ExtendedKeyUsage != X509_EXTENDED_KEY_USAGE_TIME_STAMPING) {
    return Refuse(Reason, TIMESTAMP_FAILURE_NOT_TSA);
  }
  return Pkcs7VerifySigner(Token, nullptr, 0, Reason);
}
