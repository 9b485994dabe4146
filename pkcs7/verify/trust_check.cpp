#include "pkcs7/verify/trust_check.h"

#include "digest/hash.h"
#include "driver/base/base_library.h"
#include "pkcs7/verify/certificate_verification.h"
#include "pkcs7/verify/signer_chain.h"

namespace {

enum TRUST_OUTCOME { TrustNotYet, TrustFound, TrustFailed };

struct TRUST_WALK {
  PKCS7_SIGNED_DATA *Chain;  // the SignedData whose signer is checked; chain links are recorded here
  X509_CERT *Current;        // the highest certificate linked above the signer so far
  const X509_CERT *Trusted;
  const UINT8 *Digest;
  UINTN DigestLength;
  HASH_ID DigestId;
  BOOLEAN AnyCertificate;
  UINT32 CasBelowCurrent;  // non-self-issued CA certificates linked between the signer and Current, Current included
};

// The CA certificates below whoever issued Cert, Cert included when it is a CA linked above the signer:
// a pathLenConstraint here bounds the non-self-issued ones, the end entity not counted.
UINT32 CasUpTo(const TRUST_WALK &Walk, const X509_CERT *Cert, bool Linked) {
  return Walk.CasBelowCurrent + (Linked && !X509IsSelfIssued(Cert) ? 1 : 0);
}

bool SameTbs(const X509_CERT *First, const X509_CERT *Second) {
  return First->TbsLength == Second->TbsLength && CompareBytes(First->Tbs, Second->Tbs, First->TbsLength) == 0;
}

// The certificate anchor tested against Cert; Linked says Cert was linked above Current just now.
TRUST_OUTCOME MatchTrustedCert(TRUST_WALK &Walk, X509_CERT *Cert, bool Linked) {
  for (const X509_CERT *Anchor = Walk.Trusted; Anchor != nullptr; Anchor = Anchor->Next) {
    const X509_CERT *Matched;
    if (Linked && X509CompareNames(&Cert->Subject, &Anchor->Subject) == 0) {
      Matched = Cert;
    } else if (X509CompareNames(&Walk.Current->Subject, &Anchor->Subject) == 0) {
      Matched = Walk.Current;
    } else if (X509CompareNames(&Cert->Issuer, &Anchor->Subject) == 0) {
      Matched = nullptr;
    } else {
      continue;
    }
    // The anchor itself, carried in the SignedData, is trusted by identity (above the signer, its CA
    // test and path length were checked when it was linked); otherwise the anchor must have issued the
    // certificate, so it must be allowed to issue as a linked issuer is (a version 1 or 2 anchor may),
    // and its own path length bounds the chain below it.
    if (Matched != nullptr && Matched->Der != Anchor->Der && SameTbs(Matched, Anchor)) {
      return TrustFound;
    }
    return X509IsCaCert(Anchor, TRUE) == 0 && X509WithinPathLength(Anchor, CasUpTo(Walk, Cert, Linked)) &&
                   X509VerifyIssuedBy(Anchor, Cert) == 0
               ? TrustFound
               : TrustFailed;
  }
  return TrustNotYet;
}

TRUST_OUTCOME MatchTbsDigest(const TRUST_WALK &Walk, const X509_CERT *Cert) {
  UINT8 Computed[HASH_MAX_DIGEST_SIZE];
  UINTN Size = Walk.DigestLength;
  const UINT8 *Fragments[] = {Cert->Tbs};
  const UINTN Sizes[] = {Cert->TbsLength};
  if (HashById(Walk.DigestId, Fragments, Sizes, Computed, &Size) != 0) {
    return TrustFailed;
  }
  return CompareBytes(Computed, Walk.Digest, Walk.DigestLength) == 0 ? TrustFound : TrustNotYet;
}

// A copy of a trusted certificate: the caller's anchor itself, carried in the SignedData.
bool IsTrustedCopy(const TRUST_WALK &Walk, const X509_CERT *Cert) {
  for (const X509_CERT *Anchor = Walk.Trusted; Anchor != nullptr; Anchor = Anchor->Next) {
    if (SameTbs(Cert, Anchor)) {
      return true;
    }
  }
  return false;
}

TRUST_OUTCOME WalkCertificates(TRUST_WALK &Walk, X509_CERT *Certificates) {
  for (X509_CERT *Cert = Certificates; Cert != nullptr; Cert = Cert->Next) {
    bool Linked = false;
    if (!Walk.AnyCertificate && Cert != Walk.Current) {
      if (X509CompareNames(&Cert->Subject, &Walk.Current->Issuer) != 0) {
        continue;
      }
      Linked = true;
    }
    // A digest anchor is compared before linking: the anchor itself may be a version 1 CA that is
    // not self-issued.
    TRUST_OUTCOME DigestOutcome = TrustNotYet;
    if (Walk.Digest != nullptr && (DigestOutcome = MatchTbsDigest(Walk, Cert)) == TrustFailed) {
      return TrustFailed;
    }
    if (Linked) {
      const bool Anchor = Walk.Digest != nullptr ? DigestOutcome == TrustFound : IsTrustedCopy(Walk, Cert);
      if (!X509WithinPathLength(Cert, Walk.CasBelowCurrent) ||
          Pkcs7LinkIssuer(Walk.Chain, Walk.Current, Cert, Anchor) != 0) {
        return TrustFailed;
      }
    }
    const TRUST_OUTCOME Outcome = Walk.Digest != nullptr ? DigestOutcome : MatchTrustedCert(Walk, Cert, Linked);
    if (Outcome != TrustNotYet) {
      return Outcome;
    }
    // The walk climbs the linked chain under either anchor, so a digest is compared with every
    // certificate linked above the signer, not only its direct issuers: a revocation list that names
    // an intermediate by its TBS digest must find it however many CAs the SignedData adds above.
    if (Linked) {
      Walk.CasBelowCurrent = CasUpTo(Walk, Cert, Linked);
      Walk.Current = Cert;
    }
  }
  return TrustNotYet;
}

// A TBS digest anchor is the SHA-256, SHA-384 or SHA-512 digest of a TBSCertificate (the
// EFI_CERT_X509_SHA256/384/512 records of a signature database): its hash, or null for any other length.
const HASH_DESCRIPTOR *TbsDigestHash(UINTN DigestLength) {
  const HASH_DESCRIPTOR *Hash = HashDescriptorBySize(DigestLength);
  return Hash != nullptr && Hash->Id != HASH_ID_SHA1 ? Hash : nullptr;
}

}  // namespace

INT32 Pkcs7CheckTrust(PKCS7_SIGNED_DATA *SignedData, BOOLEAN UseToken, const X509_CERT *Trusted,
                      const UINT8 *Digest, UINTN DigestLength, BOOLEAN AnyCertificate) {
  if (SignedData == nullptr || (Trusted != nullptr && Digest != nullptr)) {
    return -1;
  }
  TRUST_WALK Walk = {nullptr, nullptr, Trusted, Digest, DigestLength, HASH_ID_SHA256, AnyCertificate, 0};
  if (Trusted == nullptr) {
    if (Digest == nullptr) {
      return -1;
    }
    const HASH_DESCRIPTOR *Hash = TbsDigestHash(DigestLength);
    if (Hash == nullptr) {
      return -1;
    }
    Walk.DigestId = Hash->Id;
  }
  Walk.Chain = UseToken ? SignedData->TimeStampToken : SignedData;
  if (Walk.Chain == nullptr) {
    return -1;
  }
  Walk.Current = Pkcs7MarkSigner(Walk.Chain);
  if (Walk.Current == nullptr) {
    return -1;
  }
  // The signer itself first: once the walk has climbed above it, the signer is no longer where a
  // digest is compared, wherever it stands in the certificates field.
  if (Walk.Digest != nullptr) {
    const TRUST_OUTCOME Outcome = MatchTbsDigest(Walk, Walk.Current);
    if (Outcome != TrustNotYet) {
      return Outcome == TrustFound ? 0 : -1;
    }
  }
  // With AnyCertificate the certificates of the time-stamp tokens behind the SignedData may meet the
  // anchor too; the signer stays the one found first.
  for (PKCS7_SIGNED_DATA *Set = Walk.Chain; Set != nullptr; Set = AnyCertificate ? Set->TimeStampToken : nullptr) {
    const TRUST_OUTCOME Outcome = WalkCertificates(Walk, Set->Certificates);
    if (Outcome != TrustNotYet) {
      return Outcome == TrustFound ? 0 : -1;
    }
  }
  return -1;
}
