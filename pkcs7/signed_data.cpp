#include "pkcs7/signed_data.h"

#include "asn1/algorithm_id.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

constexpr UINT32 SignedDataArcs[] = {1, 2, 840, 113549, 1, 7, 2};
constexpr UINT32 IdDataArcs[] = {1, 2, 840, 113549, 1, 7, 1};
constexpr UINT32 SpcIndirectDataArcs[] = {1, 3, 6, 1, 4, 1, 311, 2, 1, 4};
constexpr UINT32 TstInfoArcs[] = {1, 2, 840, 113549, 1, 9, 16, 1, 4};

// The SignedData version each recognised content type demands.
constexpr UINT32 VERSION_DATA = 1;
constexpr UINT32 VERSION_INDIRECT_DATA = 1;
constexpr UINT32 VERSION_TST_INFO = 3;

// The certificates field: [0] IMPLICIT SET OF CertificateChoices (RFC 5652 10.2.2).
constexpr UINT32 CERTIFICATES_TAG = 0;
// The other CertificateChoices, each an IMPLICIT SEQUENCE: [0] extendedCertificate, [1] and [2]
// attribute certificates (a Microsoft time-stamp token carries a v1AttrCert after its
// certificates), [3] other.
constexpr UINT32 LAST_OTHER_CHOICE_TAG = 3;

// digestAlgorithms: every entry a digest AlgorithmIdentifier, the first one a digest the verifier
// can compute. Signers may list more digests than they use; the SignerInfo's own must be among them
// (checked once the SignerInfo is read).
INT32 ParseDigestAlgorithms(const DER_ITEM &Set, PKCS7_SIGNED_DATA *SignedData) {
  DER_ITEM Algorithm;
  if (!DerIsUniversal(Set, DER_TAG_SET) || DerReadFirst(Set, &Algorithm) != 0 ||
      Pkcs7ReadDigestAlgorithm(Algorithm, &SignedData->DigestAlgorithm) != 0 ||
      !Pkcs7IsAcceptedDigest(SignedData->DigestAlgorithm)) {
    return -1;
  }
  UINTN At = DerEndOffset(Set.Content, Algorithm);
  while (At < Set.Length) {
    ALGORITHM_ID Other;
    if (DerReadAt(Set.Content, Set.Length, At, &Algorithm) != 0 || Pkcs7ReadDigestAlgorithm(Algorithm, &Other) != 0) {
      return -1;
    }
    At = DerEndOffset(Set.Content, Algorithm);
  }
  return 0;
}

// Outer holds exactly one element, which fills it: the wrappers ([0] EXPLICIT, a SET of one value)
// around what the parser reads carry nothing beside it.
INT32 ReadOnly(const UINT8 *Base, UINTN Size, DER_ITEM *Item) {
  if (DerReadItem(Base, Size, Item) != 0 || DerEndOffset(Base, *Item) != Size) {
    return -1;
  }
  return 0;
}

// id-data's eContent: [0] EXPLICIT around one primitive OCTET STRING, whose value octets are the
// content the signature's digest covers.
INT32 ParseIdData(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData) {
  if (Size == 0) {
    return 0;
  }
  DER_ITEM Explicit;
  DER_ITEM Octets;
  if (ReadOnly(Data, Size, &Explicit) != 0 || !DerIsContext(Explicit, 0) || Explicit.Constructed == 0 ||
      ReadOnly(Explicit.Content, Explicit.Length, &Octets) != 0 || !DerIsUniversal(Octets, DER_TAG_OCTET_STRING) ||
      Octets.Constructed != 0) {
    return -1;
  }
  SignedData->Content = Octets.Content;
  SignedData->ContentLength = Octets.Length;
  return 0;
}

// encapContentInfo: the content type and what it carries. *Required receives the SignedData version
// the content type demands (0: not checked), compared once the SignerInfo is read.
INT32 ParseEncapsulatedContent(const DER_ITEM &Encap, PKCS7_SIGNED_DATA *SignedData, UINT32 *Required) {
  DER_ITEM TypeItem;
  const UINT8 *Rest = nullptr;
  *Required = 0;
  if (DerReadFirst(Encap, &TypeItem) != 0 || DerReadOid(&SignedData->ContentType, &Rest, &TypeItem) != 0) {
    return -1;
  }
  const UINTN RestSize = Encap.Length - DerEndOffset(Encap.Content, TypeItem);
  const ALGORITHM_ID &Type = SignedData->ContentType;
  // After the type only eContent may stand, [0] EXPLICIT around one element: anything beside it
  // would be octets the signature never covers.
  if (RestSize != 0) {
    DER_ITEM Explicit;
    DER_ITEM Inner;
    if (ReadOnly(Rest, RestSize, &Explicit) != 0 || Explicit.Class != DER_CLASS_CONTEXT || Explicit.Constructed == 0 ||
        ReadOnly(Explicit.Content, Explicit.Length, &Inner) != 0) {
      return -1;
    }
  }

  if (DerOidIs(Type, IdDataArcs)) {
    // Embedded content is hashed and held to the signature like any other; detached content is the
    // caller's.
    if (ParseIdData(Rest, RestSize, SignedData) != 0) {
      return -1;
    }
    *Required = VERSION_DATA;
  } else if (DerOidIs(Type, SpcIndirectDataArcs)) {
    if (Pkcs7ParseIndirectData(Rest, RestSize, SignedData) != 0) {
      return -1;
    }
    *Required = VERSION_INDIRECT_DATA;
  } else if (DerOidIs(Type, TstInfoArcs)) {
    if (Pkcs7ParseTstInfo(Rest, RestSize, SignedData) != 0) {
      return -1;
    }
    *Required = VERSION_TST_INFO;
  } else {
    DER_ITEM Explicit;
    DER_ITEM Content;
    if (DerReadItem(Rest, RestSize, &Explicit) != 0 || Explicit.Class != DER_CLASS_CONTEXT || Explicit.Constructed == 0 ||
        DerReadFirst(Explicit, &Content) != 0 || !DerIsUniversal(Content, DER_TAG_SEQUENCE)) {
      return -1;
    }
    SignedData->Content = Content.Content;
    SignedData->ContentLength = Content.Length;
  }
  return 0;
}

// The SignedData version: the one its content type demands, or 3 whenever the SignerInfo is version
// 3 (RFC 5652 5.1: a signer named by subjectKeyIdentifier).
bool VersionFits(UINT32 Version, UINT32 Required, const PKCS7_SIGNER_INFO *Signer) {
  if (Signer->Version == PKCS7_SIGNER_INFO_VERSION_KEY_ID) {
    return Version == PKCS7_SIGNED_DATA_VERSION_KEY_ID;
  }
  return Required == 0 || Version == Required;
}

// The certificates field's Certificates, appended in input order. The other CertificateChoices are
// skipped whole, and the list goes on after them: no element of the field is left unread.
INT32 ParseCertificates(const DER_ITEM &Field, PKCS7_SIGNED_DATA *SignedData) {
  if (!DerIsContext(Field, CERTIFICATES_TAG) || Field.Constructed == 0) {
    return -1;
  }
  X509_CERT *Tail = nullptr;
  UINTN At = 0;
  while (At < Field.Length) {
    DER_ITEM Item;
    if (DerReadAt(Field.Content, Field.Length, At, &Item) != 0) {
      return -1;
    }
    const UINTN End = DerEndOffset(Field.Content, Item);
    if (Item.Class == DER_CLASS_CONTEXT && Item.Tag <= LAST_OTHER_CHOICE_TAG && Item.Constructed != 0) {
      At = End;
      continue;
    }
    if (!DerIsUniversal(Item, DER_TAG_SEQUENCE)) {
      return -1;
    }
    X509_CERT *Cert = X509ParseCertificate(Field.Content + At, End - At);
    if (Cert == nullptr) {
      return -1;
    }
    if (Tail == nullptr) {
      SignedData->Certificates = Cert;
    } else {
      Tail->Next = Cert;
    }
    Tail = Cert;
    At = End;
  }
  return 0;
}

// The SignedData SEQUENCE's content into Base/End: inside a ContentInfo, or Outer itself when its
// first element is no OID (a bare SignedData). 0 / -1.
INT32 OpenSignedData(const DER_ITEM &Outer, const UINT8 **Base, UINTN *End, bool *Bare) {
  *Base = Outer.Content;
  *End = Outer.Length;
  DER_ITEM Item;
  if (DerReadFirst(Outer, &Item) != 0) {
    return -1;
  }
  ALGORITHM_ID Oid;
  const UINT8 *After = nullptr;
  if (DerReadOid(&Oid, &After, &Item) != 0) {
    *Bare = true;
    return 0;
  }
  // A ContentInfo of any other type holds no SignedData.
  if (!DerOidIs(Oid, SignedDataArcs)) {
    return -1;
  }
  // ContentInfo { contentType, [0] EXPLICIT { SignedData } } and nothing more, inside or after the [0];
  // EXPLICIT is constructed, and no signature covers the wrapper's identifier.
  DER_ITEM Explicit;
  DER_ITEM Inner;
  if (DerReadAt(Outer.Content, Outer.Length, DerEndOffset(Outer.Content, Item), &Explicit) != 0 ||
      Explicit.Class != DER_CLASS_CONTEXT || Explicit.Constructed == 0 ||
      DerEndOffset(Outer.Content, Explicit) != Outer.Length || ReadOnly(Explicit.Content, Explicit.Length, &Inner) != 0 ||
      !DerIsUniversal(Inner, DER_TAG_SEQUENCE)) {
    return -1;
  }
  *Base = Inner.Content;
  *End = Inner.Length;
  *Bare = false;
  return 0;
}

}  // namespace

bool Pkcs7IsAcceptedDigest(const ALGORITHM_ID &Oid) {
  HASH_ID Id;
  UINTN DigestSize;
  // The digest table is the one list of hashes; MD5 is in it for old certificate signatures only.
  return HashIdFromAlgorithm(Oid, &Id, &DigestSize) == 0 && Id != HASH_ID_MD5;
}

bool Pkcs7IsIdData(const ALGORITHM_ID &Oid) { return DerOidIs(Oid, IdDataArcs); }

bool Pkcs7IsTstInfo(const ALGORITHM_ID &Oid) { return DerOidIs(Oid, TstInfoArcs); }

PKCS7_SIGNED_DATA *Pkcs7ParseSignedData(const UINT8 *Data, UINTN Size, REFUSAL *Reason) {
  gParseFailure = REFUSAL_NONE;
  PKCS7_SIGNED_DATA *SignedData = Pkcs7ParseSignedDataAtDepth(Data, Size, 0);
  if (SignedData == nullptr && Reason != nullptr && *Reason == REFUSAL_NONE) {
    *Reason = gParseFailure != REFUSAL_NONE ? gParseFailure : PKCS7_FAILURE_MALFORMED;
  }
  return SignedData;
}

PKCS7_SIGNED_DATA *Pkcs7ParseSignedDataAtDepth(const UINT8 *Data, UINTN Size, UINT32 Depth) {
  PKCS7_SIGNED_DATA *SignedData = static_cast<PKCS7_SIGNED_DATA *>(ArenaAllocate(sizeof(PKCS7_SIGNED_DATA)));
  if (SignedData == nullptr) {
    return nullptr;
  }
  DER_ITEM Outer;
  if (DerReadItem(Data, Size, &Outer) != 0 || !DerIsUniversal(Outer, DER_TAG_SEQUENCE)) {
    return nullptr;
  }
  // A token is the one value of its attribute's SET, which it fills. The caller's own buffer may run
  // on past the SignedData (an Authenticode certificate entry is padded to eight octets).
  if (Depth > 0 && DerEndOffset(Data, Outer) != Size) {
    return nullptr;
  }

  const UINT8 *Base = nullptr;
  UINTN End = 0;
  bool Bare = false;
  if (OpenSignedData(Outer, &Base, &End, &Bare) != 0) {
    return nullptr;
  }
  UINTN At = 0;
  DER_ITEM Item;
  // A version in DER, and small: every version RFC 5652 defines is one octet.
  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_INTEGER) ||
      !DerIsMinimalInteger(Item) || Item.Length != 1) {
    return nullptr;
  }
  SignedData->Version = Item.Content[0];
  At = DerEndOffset(Base, Item);

  DER_ITEM DigestAlgorithms;
  if (DerReadAt(Base, End, At, &DigestAlgorithms) != 0 || ParseDigestAlgorithms(DigestAlgorithms, SignedData) != 0) {
    return nullptr;
  }
  At = DerEndOffset(Base, DigestAlgorithms);

  UINT32 Required = 0;
  if (DerReadAt(Base, End, At, &Item) != 0 || (!Bare && !DerIsUniversal(Item, DER_TAG_SEQUENCE)) ||
      ParseEncapsulatedContent(Item, SignedData, &Required) != 0) {
    return nullptr;
  }
  At = DerEndOffset(Base, Item);

  if (DerReadAt(Base, End, At, &Item) != 0 || ParseCertificates(Item, SignedData) != 0) {
    return nullptr;
  }
  At = DerEndOffset(Base, Item);

  // Only signerInfos may follow the certificates: a crls field there fails, and so does anything
  // after the signerInfos.
  if (DerReadAt(Base, End, At, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_SET) ||
      DerEndOffset(Base, Item) != End || Pkcs7ParseSignerInfos(Item.Content, Item.Length, SignedData, Depth) != 0) {
    return nullptr;
  }
  // digestAlgorithms lists the digests the signers use, so a verifier may compute them in one pass
  // over the content: the SignerInfo's own must be there.
  if (!VersionFits(SignedData->Version, Required, SignedData->SignerInfo) ||
      !Pkcs7DigestAlgorithmsName(DigestAlgorithms.Content, DigestAlgorithms.Length,
                                 SignedData->SignerInfo->DigestAlgorithm)) {
    return nullptr;
  }
  return SignedData;
}

bool Pkcs7DigestAlgorithmsName(const UINT8 *Set, UINTN Length, const ALGORITHM_ID &Oid) {
  UINTN At = 0;
  while (At < Length) {
    DER_ITEM Algorithm;
    ALGORITHM_ID Named;
    if (DerReadAt(Set, Length, At, &Algorithm) != 0 || Pkcs7ReadDigestAlgorithm(Algorithm, &Named) != 0) {
      return false;
    }
    if (Named.ArcCount == Oid.ArcCount && CompareBytes(Named.Arcs, Oid.Arcs, sizeof(Named.Arcs)) == 0) {
      return true;
    }
    At = DerEndOffset(Set, Algorithm);
  }
  return false;
}

INT32 Pkcs7ParseIndirectData(const UINT8 *Data, UINTN Size, PKCS7_SIGNED_DATA *SignedData) {
  if (SignedData == nullptr) {
    return -1;
  }
  // Without eContent the signature is detached: the caller holds the indirect data.
  if (Size == 0) {
    return 0;
  }
  DER_ITEM Explicit;
  DER_ITEM Indirect;
  if (ReadOnly(Data, Size, &Explicit) != 0 || Explicit.Class != DER_CLASS_CONTEXT || Explicit.Constructed == 0 ||
      ReadOnly(Explicit.Content, Explicit.Length, &Indirect) != 0 || !DerIsUniversal(Indirect, DER_TAG_SEQUENCE)) {
    return -1;
  }
  // Authenticode digests the SpcIndirectDataContent's content octets, without its own header.
  SignedData->Content = Indirect.Content;
  SignedData->ContentLength = Indirect.Length;

  // SpcIndirectDataContent { data, messageDigest DigestInfo } and DigestInfo { algorithm, digest }:
  // each ends with its last field.
  DER_ITEM DataField;
  DER_ITEM DigestInfo;
  if (DerReadFirst(Indirect, &DataField) != 0 || !DerIsUniversal(DataField, DER_TAG_SEQUENCE) ||
      DerReadAt(Indirect.Content, Indirect.Length, DerEndOffset(Indirect.Content, DataField), &DigestInfo) != 0 ||
      !DerIsUniversal(DigestInfo, DER_TAG_SEQUENCE) || DerEndOffset(Indirect.Content, DigestInfo) != Indirect.Length) {
    return -1;
  }
  DER_ITEM Algorithm;
  ALGORITHM_ID DigestOid;
  if (DerReadFirst(DigestInfo, &Algorithm) != 0 || Pkcs7ReadDigestAlgorithm(Algorithm, &DigestOid) != 0 ||
      !Pkcs7IsAcceptedDigest(DigestOid)) {
    return -1;
  }
  const UINTN At = DerEndOffset(DigestInfo.Content, Algorithm);
  DER_ITEM DigestItem;
  if (DerReadAt(DigestInfo.Content, DigestInfo.Length, At, &DigestItem) != 0 ||
      DerEndOffset(DigestInfo.Content, DigestItem) != DigestInfo.Length) {
    return -1;
  }
  const UINT8 *Digest = DigestInfo.Content + At;
  return Pkcs7CopyOctetString(&Digest, DigestInfo.Length - At, &SignedData->IndirectDigest,
                              &SignedData->IndirectDigestLength);
}

INT32 Pkcs7ReadDigestAlgorithm(const DER_ITEM &Algorithm, ALGORITHM_ID *Oid) {
  if (Oid == nullptr || !DerIsUniversal(Algorithm, DER_TAG_SEQUENCE)) {
    return -1;
  }
  DER_ITEM OidItem;
  const UINT8 *After = nullptr;
  if (DerReadFirst(Algorithm, &OidItem) != 0 || DerReadOid(Oid, &After, &OidItem) != 0) {
    return -1;
  }
  const UINTN At = DerEndOffset(Algorithm.Content, OidItem);
  if (At == Algorithm.Length) {
    return 0;
  }
  // Parameters absent or NULL, as RFC 5754 has them for the SHA family, and nothing after.
  DER_ITEM Parameters;
  if (DerReadAt(Algorithm.Content, Algorithm.Length, At, &Parameters) != 0 ||
      !DerIsUniversal(Parameters, DER_TAG_NULL) || Parameters.Length != 0 ||
      DerEndOffset(Algorithm.Content, Parameters) != Algorithm.Length) {
    return -1;
  }
  return 0;
}
