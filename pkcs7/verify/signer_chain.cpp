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

bool SameTbs(const X509_CERT *First, const X509_CERT *Second) {
  return First->TbsLength == Second->TbsLength && CompareBytes(First->Tbs, Second->Tbs, First->TbsLength) == 0;
}

bool IsCopyOfAnchor(const PKCS7_ANCHOR *Anchor, const X509_CERT *Cert) {
  return Anchor != nullptr && Anchor->Cert != nullptr && Cert->Der != Anchor->Cert->Der && SameTbs(Cert, Anchor->Cert);
}

bool MatchesDigest(const PKCS7_ANCHOR *Anchor, const X509_CERT *Cert) {
  if (Anchor == nullptr || Anchor->Digest == nullptr) {
    return false;
  }
  // DigestHash is the digest of DigestLength octets, found once when the anchor was set.
  UINT8 Computed[HASH_MAX_DIGEST_SIZE];
  return HashWith(Anchor->DigestHash, Cert->Tbs, Cert->TbsLength, Computed) == 0 &&
         CompareBytes(Computed, Anchor->Digest, Anchor->DigestLength) == 0;
}

// Already linked, or a copy of a linked certificate: linking it again would loop.
bool InChainOrCopy(const PKCS7_CHAIN *Chain, const X509_CERT *Cert) {
  for (UINTN Index = 0; Index < Chain->Length; Index++) {
    if (Chain->Certs[Index] == Cert || SameTbs(Chain->Certs[Index], Cert)) {
      return true;
    }
  }
  return false;
}

// The CA certificates a pathLenConstraint above Certs[Below] bounds: the non-self-issued ones linked
// above the signer, Certs[Below] included when it is one of them.
UINT32 CasUpTo(const PKCS7_CHAIN *Chain, UINTN Below) {
  UINT32 Count = 0;
  for (UINTN Index = 1; Index <= Below && Index < Chain->Length; Index++) {
    Count += Chain->SelfIssued[Index] ? 0 : 1;
  }
  return Count;
}

VOID Append(PKCS7_CHAIN *Chain, const X509_CERT *Cert) {
  Chain->Certs[Chain->Length] = Cert;
  Chain->SelfIssued[Chain->Length] = X509IsSelfIssued(Cert) ? TRUE : FALSE;
  Chain->Length++;
}

// Issuer's signature on Cert, counted against the chain's bound.
INT32 CountedIssuedBy(PKCS7_CHAIN *Chain, const X509_CERT *Issuer, const X509_CERT *Cert, REFUSAL *Reason,
                      REFUSAL Failure) {
  if (Chain->SignatureChecks >= PKCS7_CHAIN_MAX_SIGNATURE_CHECKS) {
    return Refuse(Reason, CHAIN_FAILURE_TOO_MUCH_WORK);
  }
  Chain->SignatureChecks++;
  return X509VerifyIssuedBy(Issuer, Cert) == 0 ? 0 : Refuse(Reason, Failure);
}

// Nobody vouched for what was linked above the certificate the anchor meets (a carried "root" with
// the real one's key and names but a junk signature links as well as the real one): the chain, and
// its top, end there. A hop that refused above that point still leaves the codes that hand out a
// chain certificate nothing to name: the refusal may have been the arena's, and the chain the anchor
// would have met with it is not known.
VOID EndAtMeeting(PKCS7_CHAIN *Chain) { Chain->Length = Chain->MetAt + 1; }

enum HOP_OUTCOME { HopLinked, HopEnds, HopRefused };

HOP_OUTCOME LinkNextIssuer(PKCS7_CHAIN *Chain, const X509_CERT *Carried, const PKCS7_ANCHOR *Anchor,
                           REFUSAL *Reason) {
  const X509_CERT *Current = Chain->Certs[Chain->Length - 1];
  const UINT32 CasBelow = CasUpTo(Chain, Chain->Length - 1);
  REFUSAL First = REFUSAL_NONE;
  for (const X509_CERT *Candidate = Carried; Candidate != nullptr; Candidate = Candidate->Next) {
    // The linked ones first, by address alone: name comparisons cost arena copies.
    if (Pkcs7ChainHolds(Chain, Candidate) || X509CompareNames(&Candidate->Subject, &Current->Issuer) != 0 ||
        InChainOrCopy(Chain, Candidate)) {
      continue;
    }
    // The anchor itself, carried here, may issue even as a version 1 certificate that is not
    // self-issued; the digest is taken only where that decides.
    const bool IsAnchor = IsCopyOfAnchor(Anchor, Candidate) ||
                          (Candidate->Version < 2 && !X509IsSelfIssued(Candidate) && MatchesDigest(Anchor, Candidate));
    // The anchor's own copy (or the certificate its digest names) failing as an issuer is the
    // anchor's failure: the same reason as when it is not carried and the meeting tests it.
    if (X509IsCaCert(Candidate, IsAnchor) != 0) {
      Refuse(&First, Pkcs7AnchorNames(Anchor, Candidate) ? TRUST_FAILURE_ANCHOR_NOT_CA : CHAIN_FAILURE_ISSUER_NOT_CA);
      continue;
    }
    if (!X509WithinPathLength(Candidate, CasBelow)) {
      Refuse(&First,
             Pkcs7AnchorNames(Anchor, Candidate) ? TRUST_FAILURE_ANCHOR_PATH_LENGTH : CHAIN_FAILURE_PATH_LENGTH);
      continue;
    }
    REFUSAL Verified = REFUSAL_NONE;
    if (CountedIssuedBy(Chain, Candidate, Current, &Verified, CHAIN_FAILURE_ISSUER_SIGNATURE) != 0) {
      if (Verified == CHAIN_FAILURE_TOO_MUCH_WORK) {
        Refuse(Reason, Verified);
        return HopRefused;
      }
      Refuse(&First, Verified);
      continue;
    }
    if (Chain->Length == PKCS7_CHAIN_MAX_LENGTH) {
      Refuse(Reason, CHAIN_FAILURE_TOO_LONG);
      return HopRefused;
    }
    Append(Chain, Candidate);
    return HopLinked;
  }
  if (First != REFUSAL_NONE) {
    Refuse(Reason, First);
    return HopRefused;
  }
  return HopEnds;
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

INT32 Pkcs7MakeAnchor(const X509_CERT *Trusted, const UINT8 *Digest, UINTN DigestLength, PKCS7_ANCHOR *Anchor,
                      REFUSAL *Reason) {
  if (Anchor == nullptr || (Trusted == nullptr) == (Digest == nullptr)) {
    return Refuse(Reason, REQUEST_FAILURE_BAD_ANCHOR);
  }
  *Anchor = {Trusted, Digest, DigestLength, nullptr};
  if (Digest != nullptr) {
    // The EFI_CERT_X509_SHA256/384/512 records of a signature database: never SHA-1.
    Anchor->DigestHash = HashDescriptorBySize(DigestLength);
    if (Anchor->DigestHash == nullptr || Anchor->DigestHash->Id == HASH_ID_SHA1) {
      return Refuse(Reason, REQUEST_FAILURE_BAD_ANCHOR);
    }
  }
  return 0;
}

bool Pkcs7AnchorNames(const PKCS7_ANCHOR *Anchor, const X509_CERT *Cert) {
  return IsCopyOfAnchor(Anchor, Cert) || MatchesDigest(Anchor, Cert);
}

INT32 Pkcs7BuildChainFrom(const X509_CERT *Leaf, const X509_CERT *Carried, const PKCS7_ANCHOR *Anchor,
                          PKCS7_CHAIN *Chain, REFUSAL *Reason) {
  if (Chain == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  *Chain = {};
  if (Leaf == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  Append(Chain, Leaf);
  for (;;) {
    // A root names itself as issuer: nothing carried sits above it.
    if (Chain->SelfIssued[Chain->Length - 1]) {
      return 0;
    }
    REFUSAL Hop = REFUSAL_NONE;
    switch (LinkNextIssuer(Chain, Carried, Anchor, &Hop)) {
      case HopLinked:
        continue;
      case HopEnds:
        return 0;
      case HopRefused:
        // Under an anchor the chain ends at the failing hop and the meeting decides: an anchor
        // that names or issued a certificate below still meets it, since nothing above it is
        // needed; otherwise the hop's reason stands.
        if (Anchor != nullptr && Hop != CHAIN_FAILURE_TOO_MUCH_WORK && Hop != CHAIN_FAILURE_TOO_LONG) {
          Chain->HopFailure = Hop;
          return 0;
        }
        return Refuse(Reason, Hop);
    }
  }
}

INT32 Pkcs7BuildSignerChain(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_ANCHOR *Anchor, PKCS7_CHAIN *Chain,
                            REFUSAL *Reason) {
  if (SignedData == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  return Pkcs7BuildChainFrom(Pkcs7FindSignerCert(SignedData), SignedData->Certificates, Anchor, Chain, Reason);
}

INT32 Pkcs7ChainMeetAnchor(PKCS7_CHAIN *Chain, const PKCS7_ANCHOR *Anchor, bool IssuedOnly, REFUSAL *Reason) {
  if (Chain == nullptr || Anchor == nullptr || Chain->Length == 0) {
    return Refuse(Reason, TRUST_FAILURE_NOT_ANCHORED);
  }
  Chain->Meeting = PKCS7_ANCHOR_NOT_ASKED;
  // Identity first, wherever it is: every link of the chain is verified already, so meeting the
  // anchor's copy or digest costs no signature.
  for (UINTN Index = 0; Index < Chain->Length; Index++) {
    const X509_CERT *Cert = Chain->Certs[Index];
    if (Anchor->Digest != nullptr ? MatchesDigest(Anchor, Cert) : !IssuedOnly && IsCopyOfAnchor(Anchor, Cert)) {
      Chain->Meeting = Anchor->Digest != nullptr ? PKCS7_ANCHOR_DIGEST : PKCS7_ANCHOR_IS_COPY;
      Chain->MetAt = Index;
      EndAtMeeting(Chain);
      return 0;
    }
  }
  REFUSAL First = REFUSAL_NONE;
  for (UINTN Index = 0; Anchor->Digest == nullptr && Index < Chain->Length; Index++) {
    const X509_CERT *Cert = Chain->Certs[Index];
    const bool Copy = IsCopyOfAnchor(Anchor, Cert);
    if (X509CompareNames(&Cert->Issuer, &Anchor->Cert->Subject) != 0) {
      continue;
    }
    // An anchor that issues must be allowed to, as a linked issuer is (a version 1 or 2 one may),
    // and its path length bounds the CAs below it; one that is the certificate itself (a self-signed
    // certificate checked against its copy) issues nothing else.
    if (!Copy && X509IsCaCert(Anchor->Cert, TRUE) != 0) {
      Refuse(&First, TRUST_FAILURE_ANCHOR_NOT_CA);
      continue;
    }
    if (!Copy && !X509WithinPathLength(Anchor->Cert, CasUpTo(Chain, Index))) {
      Refuse(&First, TRUST_FAILURE_ANCHOR_PATH_LENGTH);
      continue;
    }
    REFUSAL Verified = REFUSAL_NONE;
    if (CountedIssuedBy(Chain, Anchor->Cert, Cert, &Verified, TRUST_FAILURE_ANCHOR_SIGNATURE) != 0) {
      if (Verified == CHAIN_FAILURE_TOO_MUCH_WORK) {
        return Refuse(Reason, Verified);
      }
      Refuse(&First, Verified);
      continue;
    }
    Chain->Meeting = PKCS7_ANCHOR_ISSUED;
    Chain->MetAt = Index;
    EndAtMeeting(Chain);
    return 0;
  }
  // A hop that failed below the anchor is why it was not reached.
  if (Chain->HopFailure != REFUSAL_NONE) {
    return Refuse(Reason, Chain->HopFailure);
  }
  if (First != REFUSAL_NONE) {
    return Refuse(Reason, First);
  }
  return Refuse(Reason, Anchor->Digest != nullptr ? TRUST_FAILURE_DIGEST_NOT_MET : TRUST_FAILURE_NOT_ANCHORED);
}

INT32 Pkcs7AnyCertificateMeetsAnchor(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_ANCHOR *Anchor,
                                     REFUSAL *Reason) {
  const X509_CERT *Signer = SignedData != nullptr ? Pkcs7FindSignerCert(SignedData) : nullptr;
  if (Signer == nullptr || Anchor == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  // Every carried certificate is tried, so the order of the certificates fields decides nothing: the
  // anchor is met by one that is its copy (or has its digest), or by one it issued, which it must have
  // been allowed to issue and have signed. The issuer signatures share the chain's bound.
  PKCS7_CHAIN Single = {};
  REFUSAL First = REFUSAL_NONE;
  for (const PKCS7_SIGNED_DATA *Set = SignedData; Set != nullptr; Set = Set->TimeStampToken) {
    for (const X509_CERT *Cert = Set->Certificates; Cert != nullptr; Cert = Cert->Next) {
      if (Pkcs7AnchorNames(Anchor, Cert)) {
        return 0;
      }
      if (Anchor->Digest != nullptr || X509CompareNames(&Cert->Issuer, &Anchor->Cert->Subject) != 0) {
        continue;
      }
      Single.Length = 0;
      Append(&Single, Cert);
      REFUSAL Met = REFUSAL_NONE;
      if (Pkcs7ChainMeetAnchor(&Single, Anchor, true, &Met) == 0) {
        return 0;
      }
      if (Met == CHAIN_FAILURE_TOO_MUCH_WORK) {
        return Refuse(Reason, Met);
      }
      Refuse(&First, Met);
    }
  }
  if (First != REFUSAL_NONE) {
    return Refuse(Reason, First);
  }
  return Refuse(Reason, Anchor->Digest != nullptr ? TRUST_FAILURE_DIGEST_NOT_CARRIED : TRUST_FAILURE_NOT_CARRIED);
}

bool Pkcs7ChainHolds(const PKCS7_CHAIN *Chain, const X509_CERT *Cert) {
  for (UINTN Index = 0; Index < Chain->Length; Index++) {
    if (Chain->Certs[Index] == Cert) {
      return true;
    }
  }
  return false;
}

// Under an anchor the top is the certificate the anchor meets, the signer itself included; without
// one, a signer with no issuer carried has no top.
const X509_CERT *Pkcs7ChainTop(const PKCS7_CHAIN *Chain) {
  if (Chain->Length == 0) {
    return nullptr;
  }
  if (Chain->Meeting != PKCS7_ANCHOR_NOT_ASKED || Chain->Length > 1) {
    return Chain->Certs[Chain->Length - 1];
  }
  return nullptr;
}

INT32 Pkcs7GetChainCerts(const PKCS7_CHAIN *Chain, const UINT8 **ChainTop, UINTN *ChainTopLength,
                         const UINT8 **Signer, UINTN *SignerLength, REFUSAL *Reason) {
  if (Chain == nullptr || Chain->Length == 0 || ChainTop == nullptr || ChainTopLength == nullptr ||
      Signer == nullptr || SignerLength == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  // A chain cut short by a hop that refused has no top to name: which one it would be is not known.
  if (Chain->HopFailure != REFUSAL_NONE) {
    return Refuse(Reason, Chain->HopFailure);
  }
  const X509_CERT *Top = Pkcs7ChainTop(Chain);
  *ChainTop = Top != nullptr ? Top->Der : nullptr;
  *ChainTopLength = Top != nullptr ? Top->DerLength : 0;
  *Signer = Chain->Certs[0]->Der;
  *SignerLength = Chain->Certs[0]->DerLength;
  return 0;
}

INT32 Pkcs7ListCerts(const PKCS7_SIGNED_DATA *SignedData, const PKCS7_CHAIN *Chain, BOOLEAN InChain, UINT8 **List,
                     UINTN *ListSize, REFUSAL *Reason) {
  if (SignedData == nullptr || Chain == nullptr || Chain->Length == 0 || List == nullptr || ListSize == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_NO_SIGNER);
  }
  if (Chain->HopFailure != REFUSAL_NONE) {
    return Refuse(Reason, Chain->HopFailure);
  }
  UINTN Count = 0;
  for (const X509_CERT *Cert = SignedData->Certificates; Cert != nullptr; Cert = Cert->Next) {
    Count += Pkcs7ChainHolds(Chain, Cert) == (InChain != 0) ? 1 : 0;
  }
  if (Count == 0) {
    return Refuse(Reason, CHAIN_FAILURE_LIST_EMPTY);
  }
  // The count is one octet.
  if (Count > CERT_LIST_MAX_ENTRIES) {
    return Refuse(Reason, CHAIN_FAILURE_LIST_NO_ROOM);
  }
  const UINTN Size = CERT_LIST_HEADER_SIZE + Count * CERT_LIST_ENTRY_SIZE;
  UINT8 *Block = static_cast<UINT8 *>(ArenaAllocate(Size));
  if (Block == nullptr) {
    return Refuse(Reason, CHAIN_FAILURE_LIST_NO_ROOM);
  }
  Block[0] = static_cast<UINT8>(Count);
  UINT8 *Entry = Block + CERT_LIST_HEADER_SIZE;
  for (const X509_CERT *Cert = SignedData->Certificates; Cert != nullptr; Cert = Cert->Next) {
    if (Pkcs7ChainHolds(Chain, Cert) != (InChain != 0)) {
      continue;
    }
    StoreLittleEndian(Entry, Cert->DerLength, 4);
    StoreLittleEndian(Entry + 4, reinterpret_cast<UINTN>(Cert->Der), 8);
    Entry += CERT_LIST_ENTRY_SIZE;
  }
  *List = Block;
  *ListSize = Size;
  return 0;
}

INT32 X509VerifyChain(const X509_CERT *Trusted, const X509_CERT *Chain, REFUSAL *Reason) {
  PKCS7_ANCHOR Anchor;
  PKCS7_CHAIN Built;
  if (Trusted == nullptr) {
    return Pkcs7BuildChainFrom(Chain, Chain != nullptr ? Chain->Next : nullptr, nullptr, &Built, Reason);
  }
  return Pkcs7MakeAnchor(Trusted, nullptr, 0, &Anchor, Reason) == 0 &&
                 Pkcs7BuildChainFrom(Chain, Chain != nullptr ? Chain->Next : nullptr, &Anchor, &Built, Reason) == 0 &&
                 Pkcs7ChainMeetAnchor(&Built, &Anchor, true, Reason) == 0
             ? 0
             : -1;
}
