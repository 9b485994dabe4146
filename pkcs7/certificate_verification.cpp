#include "pkcs7/certificate_verification.h"

#include "asn1/algorithm_id.h"
#include "driver/base_library.h"
#include "driver/call_arena.h"
#include "rsa/pkcs1_v15.h"
#include "rsa/rsa_key.h"

namespace {

constexpr UINT32 Pkcs1Arcs = 7;
constexpr UINT32 INT32_LIMIT = 0x7FFFFFFF;

// The signature algorithm each DigestInfo hash must come with, indexed by HASH_ID: sha1WithRSA (5),
// sha256/384/512WithRSA (11, 12, 13), md5WithRSA (4).
constexpr UINT32 SignatureSuffixByHash[] = {5, 11, 12, 13, 4};

// Item must end inside the window [Start, Start + Size).
bool EndsWithin(const DER_ITEM &Item, const UINT8 *Start, UINTN Size) {
  const UINTN Offset = static_cast<UINTN>(Item.Content - Start);
  return Offset <= Size && Item.Length <= Size - Offset;
}

}  // namespace

bool OidIsPkcs1Algorithm(const ALGORITHM_ID &Oid, UINT32 *Suffix) {
  // The arc count is tested first, so Arcs[5] and Arcs[6] are read only when seven arcs are
  // present. 1.2.840.113549.1.1.11 yields 11; on failure *Suffix stays unwritten.
  if (Oid.ArcCount != Pkcs1Arcs || !OidIsPkcs(Oid) || Oid.Arcs[5] != 1) {
    return false;
  }
  *Suffix = Oid.Arcs[6];
  return true;
}

INT32 X509DecryptSignature(const X509_CERT *Signer, const UINT8 *Signature, UINTN SignatureLength, UINT8 **Payload,
                           UINTN *PayloadLength) {
  if (Signer == nullptr || Signature == nullptr || SignatureLength == 0 || SignatureLength > INT32_LIMIT) {
    return -1;
  }
  RSA_PUBLIC_KEY *Key = RsaKeyFromDer(Signer->PublicKey, Signer->PublicKeyLength);
  if (Key == nullptr) {
    return -1;
  }
  UINT8 *Block = static_cast<UINT8 *>(ArenaAllocate(SignatureLength));
  UINTN Length = SignatureLength;
  const INT32 Result =
      Block == nullptr ? -1 : RsaPublicDecrypt(Key, Signature, static_cast<INT32>(SignatureLength), Block, &Length);
  RsaKeyFree(Key);
  if (Result != 0) {
    ArenaFree(Block);
    return -1;
  }
  *Payload = Block;
  *PayloadLength = Length;
  return 0;
}

INT32 X509ReadDigestInfo(const UINT8 *Payload, UINTN PayloadLength, ALGORITHM_ID *Algorithm, const UINT8 **Digest,
                         UINTN *DigestLength) {
  DER_ITEM Info;
  if (DerReadItem(Payload, PayloadLength, &Info) != 0 || !DerIsUniversal(Info, DER_TAG_SEQUENCE) ||
      !EndsWithin(Info, Payload, PayloadLength)) {
    return -1;
  }
  DER_ITEM AlgorithmItem;
  if (DerReadItem(Info.Content, Info.Length, &AlgorithmItem) != 0 || !DerIsUniversal(AlgorithmItem, DER_TAG_SEQUENCE)) {
    return -1;
  }
  DER_ITEM OidItem;
  const UINT8 *AfterOid = nullptr;
  if (DerReadItem(AlgorithmItem.Content, AlgorithmItem.Length, &OidItem) != 0 ||
      DerReadOid(Algorithm, &AfterOid, &OidItem) != 0) {
    return -1;
  }
  const UINT8 *AlgorithmEnd = AlgorithmItem.Content + AlgorithmItem.Length;
  const UINTN OidUsed = static_cast<UINTN>(AfterOid - AlgorithmItem.Content);
  if (OidUsed < AlgorithmItem.Length) {
    // Parameters, when present, are one NULL that ends the AlgorithmIdentifier.
    DER_ITEM Parameters;
    if (DerReadItem(AfterOid, AlgorithmItem.Length - OidUsed, &Parameters) != 0 ||
        !DerIsUniversal(Parameters, DER_TAG_NULL) || Parameters.Content + Parameters.Length != AlgorithmEnd) {
      return -1;
    }
  }
  const UINTN AlgorithmUsed = static_cast<UINTN>(AlgorithmEnd - Info.Content);
  DER_ITEM Octets;
  if (DerReadItem(AlgorithmEnd, Info.Length - AlgorithmUsed, &Octets) != 0 ||
      !DerIsUniversal(Octets, DER_TAG_OCTET_STRING)) {
    return -1;
  }
  // The digest ends the payload: nothing after it, inside the DigestInfo or behind it.
  if (static_cast<UINTN>(Octets.Content - Payload) + Octets.Length != PayloadLength) {
    return -1;
  }
  *Digest = Octets.Content;
  *DigestLength = Octets.Length;
  return 0;
}

INT32 X509IsCaCert(const X509_CERT *Cert, BOOLEAN IsAnchor) {
  if (Cert == nullptr) {
    return -1;
  }
  // Versions 1 and 2 cannot say whether they are a CA. A self-issued one is a root by construction;
  // any other could be an end-entity certificate minting signers of its own, unless the caller
  // trusts it outright.
  if (Cert->Version < 2) {
    return IsAnchor || X509CompareNames(&Cert->Subject, &Cert->Issuer) == 0 ? 0 : -1;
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
  // Suffix is discarded here, since X509VerifySignature derives it again.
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
  UINT8 *Payload = nullptr;
  UINTN PayloadLength = 0;
  if (X509DecryptSignature(Issuer, Signature, SignatureLength, &Payload, &PayloadLength) != 0) {
    return -1;
  }
  ALGORITHM_ID DigestAlgorithm;
  const UINT8 *Digest = nullptr;
  UINTN DigestLength = 0;
  HASH_ID Id;
  UINTN DigestSize;
  UINT8 Computed[64];
  INT32 Result = -1;
  // The DigestInfo names the hash, and that hash must be the one the signature algorithm names.
  if (X509ReadDigestInfo(Payload, PayloadLength, &DigestAlgorithm, &Digest, &DigestLength) == 0 &&
      HashIdFromAlgorithm(DigestAlgorithm, &Id, &DigestSize) == 0 && SignatureSuffixByHash[Id] == Suffix &&
      DigestLength == DigestSize) {
    const UINT8 *Fragments[] = {Signed};
    const UINTN Sizes[] = {SignedLength};
    if (HashById(Id, Fragments, Sizes, Computed, &DigestSize) == 0 && CompareBytes(Computed, Digest, DigestSize) == 0) {
      Result = 0;
    }
  }
  ArenaFree(Payload);
  return Result;
}

INT32 X509VerifyChain(const X509_CERT *Trusted, const X509_CERT *Chain) {
  bool Anchored = false;
  UINT32 Position = 0;
  for (const X509_CERT *Cert = Chain; Cert != nullptr && !Anchored; Cert = Cert->Next, Position++) {
    const X509_CERT *Issuer = Cert->Next;
    if (Issuer != nullptr) {
      if (X509CompareNames(&Cert->Issuer, &Issuer->Subject) != 0 || X509IsCaCert(Issuer, FALSE) != 0) {
        return -1;
      }
      if ((Issuer->ExtensionFlags & X509_EXTENSION_PATH_LENGTH) != 0 && Position > Issuer->PathLenConstraint) {
        return -1;
      }
      if (X509VerifyIssuedBy(Issuer, Cert) != 0) {
        return -1;
      }
    }
    for (const X509_CERT *Anchor = Trusted; Anchor != nullptr; Anchor = Anchor->Next) {
      if (X509CompareNames(&Anchor->Subject, &Cert->Issuer) == 0) {
        if (X509VerifyIssuedBy(Anchor, Cert) != 0) {
          return -1;
        }
        Anchored = true;
        break;
      }
    }
  }
  return Anchored || Trusted == nullptr ? 0 : -1;
}
