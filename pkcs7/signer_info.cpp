#include "pkcs7/signed_data.h"

#include "asn1/algorithm_id.h"
#include "asn1/x509_time.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

constexpr UINT32 ContentTypeArcs[] = {1, 2, 840, 113549, 1, 9, 3};
constexpr UINT32 MessageDigestArcs[] = {1, 2, 840, 113549, 1, 9, 4};
constexpr UINT32 SigningTimeArcs[] = {1, 2, 840, 113549, 1, 9, 5};
constexpr UINT32 SigningCertificateArcs[] = {1, 2, 840, 113549, 1, 9, 16, 2, 12};
constexpr UINT32 SigningCertificateV2Arcs[] = {1, 2, 840, 113549, 1, 9, 16, 2, 47};

constexpr UINT8 DER_SET_OF_IDENTIFIER = 0x31;
// authenticatedAttributes [0] IMPLICIT, between digestAlgorithm and digestEncryptionAlgorithm.
constexpr UINT32 PKCS7_AUTHENTICATED_ATTRIBUTES_TAG = 0;
constexpr UINT32 GENERAL_NAME_DIRECTORY_NAME = 4;
// SignerIdentifier's subjectKeyIdentifier [0] IMPLICIT.
constexpr UINT32 SIGNER_IDENTIFIER_KEY_ID_TAG = 0;
// unauthenticatedAttributes [1] IMPLICIT, the SignerInfo's last field.
constexpr UINT32 PKCS7_UNAUTHENTICATED_ATTRIBUTES_TAG = 1;

// RSASSA-PSS-params fields, and the one trailer RFC 4055 defines.
constexpr UINT32 RsassaPssArcs[] = {1, 2, 840, 113549, 1, 1, 10};
constexpr UINT32 Mgf1Arcs[] = {1, 2, 840, 113549, 1, 1, 8};
constexpr UINT32 Sha1Arcs[] = {1, 3, 14, 3, 2, 26};
constexpr UINT32 PSS_HASH_ALGORITHM_TAG = 0;
constexpr UINT32 PSS_MASK_GENERATION_TAG = 1;
constexpr UINT32 PSS_SALT_LENGTH_TAG = 2;
constexpr UINT32 PSS_TRAILER_FIELD_TAG = 3;
constexpr UINT8 PSS_TRAILER_FIELD_BC = 1;
constexpr UINTN ESS_V1_CERT_HASH_LENGTH = 20;     // SHA-1, RFC 2634 5.4.1
constexpr UINTN ESS_V2_DEFAULT_HASH_LENGTH = 32;  // SHA-256, the default of RFC 5035

// The certHash of an ESSCertID (v1: SHA-1) or ESSCertIDv2 (its hashAlgorithm, SHA-256 when absent,
// RFC 5035 4) within CertId; *At is left after it. A known hash must have its own length; the value
// itself is not compared with the certificate.
INT32 ReadCertHash(const DER_ITEM &CertId, bool Version2, UINTN *At) {
  DER_ITEM Item;
  UINTN Expected = ESS_V1_CERT_HASH_LENGTH;
  if (DerReadAt(CertId.Content, CertId.Length, *At, &Item) != 0) {
    return -1;
  }
  if (Version2) {
    Expected = ESS_V2_DEFAULT_HASH_LENGTH;
    if (DerIsUniversal(Item, DER_TAG_SEQUENCE)) {
      ALGORITHM_ID Algorithm;
      const UINT8 *After = nullptr;
      HASH_ID Id;
      if (DerReadAlgorithmId(CertId.Content + *At, CertId.Length - *At, &Algorithm, &After, &Item) != 0) {
        return -1;
      }
      // A hash this driver does not know is taken at its word.
      UINTN Size = 0;
      Expected = HashIdFromAlgorithm(Algorithm, &Id, &Size) == 0 ? Size : 0;
      *At = DerEndOffset(CertId.Content, Item);
      if (DerReadAt(CertId.Content, CertId.Length, *At, &Item) != 0) {
        return -1;
      }
    }
  }
  if (!DerIsUniversal(Item, DER_TAG_OCTET_STRING) || Item.Length == 0 || (Expected != 0 && Item.Length != Expected)) {
    return -1;
  }
  *At = DerEndOffset(CertId.Content, Item);
  return 0;
}

// The ESS signingCertificate (v1) or signingCertificateV2 attribute: its first ESSCertID must be well
// formed and end with its last field. Its issuerSerial is optional (OpenSSL's TSA leaves it out);
// when present, the issuer and serial number it names replace those of issuerAndSerialNumber when
// they can be read. That last reading goes into a scratch record so that a failure leaves the
// signer's identifier as it was.
INT32 ParseSigningCertificate(const DER_ITEM &Values, bool Version2, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM SigningCertificate;
  DER_ITEM Certs;
  DER_ITEM CertId;
  if (DerReadFirst(Values, &SigningCertificate) != 0 || !DerIsUniversal(SigningCertificate, DER_TAG_SEQUENCE) ||
      DerReadFirst(SigningCertificate, &Certs) != 0 || !DerIsUniversal(Certs, DER_TAG_SEQUENCE) ||
      DerReadFirst(Certs, &CertId) != 0 || !DerIsUniversal(CertId, DER_TAG_SEQUENCE)) {
    return -1;
  }
  UINTN At = 0;
  if (ReadCertHash(CertId, Version2, &At) != 0) {
    return -1;
  }
  if (At == CertId.Length) {
    return 0;
  }
  DER_ITEM IssuerSerial;
  DER_ITEM GeneralNames;
  DER_ITEM DirectoryName;
  if (DerReadAt(CertId.Content, CertId.Length, At, &IssuerSerial) != 0 ||
      !DerIsUniversal(IssuerSerial, DER_TAG_SEQUENCE) || DerEndOffset(CertId.Content, IssuerSerial) != CertId.Length ||
      DerReadFirst(IssuerSerial, &GeneralNames) != 0 || !DerIsUniversal(GeneralNames, DER_TAG_SEQUENCE) ||
      DerReadFirst(GeneralNames, &DirectoryName) != 0 || !DerIsContext(DirectoryName, GENERAL_NAME_DIRECTORY_NAME) ||
      DirectoryName.Constructed == 0) {
    return -1;
  }

  PKCS7_SIGNER_INFO *Scratch = static_cast<PKCS7_SIGNER_INFO *>(ArenaAllocate(sizeof(PKCS7_SIGNER_INFO)));
  if (Scratch == nullptr) {
    return 0;
  }
  const UINT8 *Cursor = DirectoryName.Content;
  if (Pkcs7ParseIssuerAndSerial(Scratch, &Cursor, IssuerSerial.Content + IssuerSerial.Length) == 0) {
    X509ReleaseName(&Info->Issuer);
    MoveBytes(&Info->Issuer, &Scratch->Issuer, sizeof(Info->Issuer));
    MoveBytes(Info->SerialNumber, Scratch->SerialNumber, sizeof(Info->SerialNumber));
    Info->SerialNumberLength = Scratch->SerialNumberLength;
  } else {
    X509ReleaseName(&Scratch->Issuer);
  }
  ArenaFree(Scratch);
  return 0;
}

// The attributes that bind the signature to the content; each may occur once only.
constexpr UINT32 SEEN_CONTENT_TYPE = 0x1;
constexpr UINT32 SEEN_MESSAGE_DIGEST = 0x2;
constexpr UINT32 SEEN_SIGNING_TIME = 0x4;

bool SameOid(const ALGORITHM_ID &First, const ALGORITHM_ID &Second) {
  if (First.ArcCount != Second.ArcCount) {
    return false;
  }
  for (UINTN Index = 0; Index < First.ArcCount; Index++) {
    if (First.Arcs[Index] != Second.Arcs[Index]) {
      return false;
    }
  }
  return true;
}

// version and sid, the SignerInfo's first two fields, from Base (End octets); *At is left after the
// sid. Version 1 names the signer by issuerAndSerialNumber, version 3 by subjectKeyIdentifier
// (RFC 5652 5.3), in DER. 0 / -1.
INT32 ParseSignerIdentifier(const UINT8 *Base, UINTN End, UINTN *At, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM Item;
  if (DerReadAt(Base, End, 0, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_INTEGER) || Item.Length != 1 ||
      (Item.Content[0] != PKCS7_SIGNER_INFO_VERSION_ISSUER_SERIAL &&
       Item.Content[0] != PKCS7_SIGNER_INFO_VERSION_KEY_ID)) {
    return -1;
  }
  Info->Version = Item.Content[0];
  if (DerReadAt(Base, End, DerEndOffset(Base, Item), &Item) != 0) {
    return -1;
  }
  if (Info->Version == PKCS7_SIGNER_INFO_VERSION_KEY_ID) {
    // [0] IMPLICIT SubjectKeyIdentifier: a primitive, non-empty OCTET STRING.
    if (!DerIsContext(Item, SIGNER_IDENTIFIER_KEY_ID_TAG) || Item.Constructed != 0 || Item.Length == 0) {
      return -1;
    }
    Info->SubjectKeyId = Item.Content;
    Info->SubjectKeyIdLength = Item.Length;
  } else {
    // issuerAndSerialNumber { issuer, serialNumber }, nothing after the serial number.
    const UINT8 *Inner = Item.Content;
    if (!DerIsUniversal(Item, DER_TAG_SEQUENCE) ||
        Pkcs7ParseIssuerAndSerial(Info, &Inner, Item.Content + Item.Length) != 0 ||
        static_cast<UINTN>(Inner - Item.Content) != Item.Length) {
      return -1;
    }
  }
  *At = DerEndOffset(Base, Item);
  return 0;
}

// True when each element of the constructed Set's content is no smaller than the one before it,
// compared as octet strings: X.690 11.6, the order DER gives a SET OF. Two complete elements never
// differ only by one being a prefix of the other, so no padding rule is needed.
bool InDerSetOrder(const DER_ITEM &Set) {
  const UINT8 *Previous = nullptr;
  UINTN PreviousLength = 0;
  UINTN At = 0;
  while (At < Set.Length) {
    DER_ITEM Element;
    if (DerReadAt(Set.Content, Set.Length, At, &Element) != 0) {
      return false;
    }
    const UINTN Next = DerEndOffset(Set.Content, Element);
    const UINT8 *Octets = Set.Content + At;
    const UINTN Length = Next - At;
    if (Previous != nullptr) {
      const UINTN Common = PreviousLength < Length ? PreviousLength : Length;
      const INTN Order = CompareBytes(Previous, Octets, Common);
      if (Order > 0 || (Order == 0 && PreviousLength > Length)) {
        return false;
      }
    }
    Previous = Octets;
    PreviousLength = Length;
    At = Next;
  }
  return true;
}

// One authenticated attribute: SEQUENCE { type, SET OF value } in DER, its values in DER order and
// nothing after the SET. The attributes read here are single-valued (RFC 5652 section 11, RFC 2634
// section 5.4): a second value in the SET fails. contentType, messageDigest and signingTime must also
// be unambiguous: a second attribute of the type would leave the verifier choosing which one the
// signer meant, so it fails. *Seen collects the SEEN_* bits.
INT32 ParseAttribute(const DER_ITEM &Attribute, PKCS7_SIGNER_INFO *Info, UINT32 *Seen) {
  DER_ITEM TypeItem;
  ALGORITHM_ID Type;
  const UINT8 *AfterType = nullptr;
  if (DerReadFirst(Attribute, &TypeItem) != 0 || DerReadOid(&Type, &AfterType, &TypeItem) != 0) {
    return -1;
  }
  const bool IsContentType = DerOidIs(Type, ContentTypeArcs);
  const bool IsMessageDigest = DerOidIs(Type, MessageDigestArcs);
  const bool IsSigningTime = DerOidIs(Type, SigningTimeArcs);
  const bool IsSigningCertificateV2 = DerOidIs(Type, SigningCertificateV2Arcs);
  const bool IsSigningCertificate = DerOidIs(Type, SigningCertificateArcs) || IsSigningCertificateV2;
  const bool Known = IsContentType || IsMessageDigest || IsSigningTime || IsSigningCertificate;
  const UINTN At = DerEndOffset(Attribute.Content, TypeItem);
  DER_ITEM Values;
  if (DerReadAt(Attribute.Content, Attribute.Length, At, &Values) != 0 || !DerIsUniversal(Values, DER_TAG_SET) ||
      Values.Constructed == 0 || DerEndOffset(Attribute.Content, Values) != Attribute.Length ||
      !InDerSetOrder(Values)) {
    return -1;
  }
  if (!Known) {
    return 0;
  }
  DER_ITEM Value;
  if (DerReadFirst(Values, &Value) != 0 || DerEndOffset(Values.Content, Value) != Values.Length) {
    return -1;
  }
  if (IsSigningCertificate) {
    return ParseSigningCertificate(Values, IsSigningCertificateV2, Info);
  }

  const UINT32 Binding = IsContentType ? SEEN_CONTENT_TYPE : IsMessageDigest ? SEEN_MESSAGE_DIGEST : SEEN_SIGNING_TIME;
  if ((*Seen & Binding) != 0) {
    return -1;
  }
  *Seen |= Binding;
  if (IsContentType) {
    const UINT8 *After = nullptr;
    return DerReadOid(&Info->ContentTypeAttribute, &After, &Value);
  }
  if (IsMessageDigest) {
    const UINT8 *ValueAt = Values.Content;
    return Pkcs7CopyOctetString(&ValueAt, Values.Length, &Info->MessageDigest, &Info->MessageDigestLength);
  }
  if (Value.Class != DER_CLASS_UNIVERSAL) {
    return -1;
  }
  return X509DecodeTime(Value.Content, Value.Length, Value.Tag, &Info->SigningTime);
}

// Element is the first octet of the authenticatedAttributes element described by Attributes. The
// signature covers the attributes encoded as a SET OF, so the copy carries that tag instead of the
// implicit [0] it has inside the SignerInfo.
INT32 ParseAuthenticatedAttributes(const UINT8 *Element, const DER_ITEM &Attributes, PKCS7_SIGNER_INFO *Info) {
  const UINTN Total = static_cast<UINTN>(Attributes.Content - Element) + Attributes.Length;
  UINT8 *Copy = static_cast<UINT8 *>(ArenaAllocate(Total));
  if (Copy == nullptr) {
    return -1;
  }
  MoveBytes(Copy, Element, Total);
  Copy[0] = DER_SET_OF_IDENTIFIER;
  Info->AuthenticatedAttributes = Copy;
  Info->AuthenticatedAttributesLength = Total;

  // The signature covers the DER of the SET OF, so the attributes stand in DER order.
  if (!InDerSetOrder(Attributes)) {
    return -1;
  }
  UINTN At = 0;
  UINT32 Seen = 0;
  while (At < Attributes.Length) {
    DER_ITEM Attribute;
    if (DerReadAt(Attributes.Content, Attributes.Length, At, &Attribute) != 0 ||
        !DerIsUniversal(Attribute, DER_TAG_SEQUENCE) || ParseAttribute(Attribute, Info, &Seen) != 0) {
      return -1;
    }
    At = DerEndOffset(Attributes.Content, Attribute);
  }
  // messageDigest ties the signature to the content, contentType to the kind of content it is: without
  // the second, signed octets of one type could be presented as content of another.
  return Info->MessageDigest != nullptr && (Seen & SEEN_CONTENT_TYPE) != 0 ? 0 : -1;
}

// The content of the explicit tag Item, constructed as EXPLICIT is, which must be exactly one
// element. 0 / -1.
INT32 ReadExplicit(const DER_ITEM &Item, DER_ITEM *Inner) {
  if (Item.Constructed == 0 || DerReadFirst(Item, Inner) != 0 || DerEndOffset(Item.Content, *Inner) != Item.Length) {
    return -1;
  }
  return 0;
}

template <UINTN N>
VOID CopyOid(const UINT32 (&Arcs)[N], ALGORITHM_ID *Oid) {
  FillBytes(Oid, sizeof(*Oid), 0);
  for (UINTN Index = 0; Index < N; Index++) {
    Oid->Arcs[Index] = Arcs[Index];
  }
  Oid->ArcCount = N;
}

// maskGenAlgorithm: MGF1 { id-mgf1, a digest AlgorithmIdentifier }, the only mask RFC 4055 defines;
// its hash goes into *Hash.
INT32 ParseMaskGeneration(const DER_ITEM &Item, ALGORITHM_ID *Hash) {
  DER_ITEM Sequence;
  DER_ITEM OidItem;
  DER_ITEM HashItem;
  ALGORITHM_ID Oid;
  const UINT8 *After = nullptr;
  if (ReadExplicit(Item, &Sequence) != 0 || !DerIsUniversal(Sequence, DER_TAG_SEQUENCE) ||
      DerReadFirst(Sequence, &OidItem) != 0 || DerReadOid(&Oid, &After, &OidItem) != 0 || !DerOidIs(Oid, Mgf1Arcs) ||
      DerReadAt(Sequence.Content, Sequence.Length, DerEndOffset(Sequence.Content, OidItem), &HashItem) != 0 ||
      DerEndOffset(Sequence.Content, HashItem) != Sequence.Length || Pkcs7ReadDigestAlgorithm(HashItem, Hash) != 0) {
    return -1;
  }
  return 0;
}

}  // namespace

INT32 Pkcs7ParsePssParameters(const DER_ITEM &Parameters, PKCS7_SIGNATURE_ALGORITHM *Algorithm) {
  if (Algorithm == nullptr || !DerIsUniversal(Parameters, DER_TAG_SEQUENCE)) {
    return -1;
  }
  // RFC 4055 3.1: each field left out takes its default, SHA-1 for both hashes and a salt of 20.
  CopyOid(Sha1Arcs, &Algorithm->PssHashAlgorithm);
  CopyOid(Sha1Arcs, &Algorithm->PssMgf1HashAlgorithm);
  Algorithm->PssSaltLength = PKCS7_PSS_DEFAULT_SALT_LENGTH;
  const UINT8 *Base = Parameters.Content;
  const UINTN End = Parameters.Length;
  DER_ITEM Item;
  DER_ITEM Inner;
  UINTN At = 0;
  UINT32 Next = PSS_HASH_ALGORITHM_TAG;
  while (At < End) {
    if (DerReadAt(Base, End, At, &Item) != 0 || Item.Class != DER_CLASS_CONTEXT || Item.Tag < Next ||
        Item.Tag > PSS_TRAILER_FIELD_TAG) {
      return -1;
    }
    Next = Item.Tag + 1;
    if (Item.Tag == PSS_HASH_ALGORITHM_TAG) {
      if (ReadExplicit(Item, &Inner) != 0 || Pkcs7ReadDigestAlgorithm(Inner, &Algorithm->PssHashAlgorithm) != 0) {
        return -1;
      }
    } else if (Item.Tag == PSS_MASK_GENERATION_TAG) {
      if (ParseMaskGeneration(Item, &Algorithm->PssMgf1HashAlgorithm) != 0) {
        return -1;
      }
    } else if (ReadExplicit(Item, &Inner) != 0 || !DerIsUniversal(Inner, DER_TAG_INTEGER) || Inner.Length == 0 ||
               !DerIsMinimalInteger(Inner) || (Inner.Content[0] & 0x80) != 0 ||
               Inner.Length > sizeof(UINT32)) {
      // saltLength and trailerField are non-negative INTEGERs; neither has a use above 2^31.
      return -1;
    } else if (Item.Tag == PSS_SALT_LENGTH_TAG) {
      UINT64 Value = 0;
      for (UINTN Index = 0; Index < Inner.Length; Index++) {
        Value = (Value << 8) | Inner.Content[Index];
      }
      Algorithm->PssSaltLength = Value;
    } else if (Inner.Length != 1 || Inner.Content[0] != PSS_TRAILER_FIELD_BC) {
      // trailerFieldBC, 1, is the only trailer RFC 4055 defines.
      return -1;
    }
    At = DerEndOffset(Base, Item);
  }
  return 0;
}

INT32 Pkcs7ParseSignerInfos(const UINT8 *Content, UINTN Length, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth) {
  if (SignedData == nullptr) {
    return -1;
  }
  const UINT8 *Cursor = Content;
  PKCS7_SIGNER_INFO *Info = nullptr;
  if (Pkcs7ParseSignerInfo(&Cursor, Length, &Info) != 0) {
    return -1;
  }
  // The signed contentType must name the content the SignedData carries (RFC 5652 section 11.1).
  if (Info->AuthenticatedAttributes != nullptr && !SameOid(Info->ContentTypeAttribute, SignedData->ContentType)) {
    return -1;
  }
  SignedData->SignerInfo = Info;
  // The unsigned attributes end with the SignerInfo; further SignerInfos are not read.
  DER_ITEM First;
  if (DerReadItem(Content, Length, &First) != 0) {
    return -1;
  }
  const UINTN Used = static_cast<UINTN>(Cursor - Content);
  const UINTN SignerEnd = DerEndOffset(Content, First);
  if (Used > SignerEnd) {
    return -1;
  }
  // A time-stamp token is optional: whatever becomes of it, the signer stands.
  Pkcs7ParseCounterSignature(Cursor, SignerEnd - Used, SignedData, Depth);
  return 0;
}

INT32 Pkcs7ParseSignerInfo(const UINT8 **Cursor, UINTN Size, PKCS7_SIGNER_INFO **SignerInfo) {
  if (Cursor == nullptr || SignerInfo == nullptr) {
    return -1;
  }
  PKCS7_SIGNER_INFO *Info = static_cast<PKCS7_SIGNER_INFO *>(ArenaAllocate(sizeof(PKCS7_SIGNER_INFO)));
  if (Info == nullptr) {
    return -1;
  }
  DER_ITEM Sequence;
  if (DerReadItem(*Cursor, Size, &Sequence) != 0 || !DerIsUniversal(Sequence, DER_TAG_SEQUENCE)) {
    return -1;
  }
  const UINT8 *Base = Sequence.Content;
  const UINTN End = Sequence.Length;

  DER_ITEM Item;
  UINTN At = 0;
  if (ParseSignerIdentifier(Base, End, &At, Info) != 0) {
    return -1;
  }

  const UINT8 *After = nullptr;
  if (DerReadAt(Base, End, At, &Item) != 0 || Pkcs7ReadDigestAlgorithm(Item, &Info->DigestAlgorithm) != 0) {
    return -1;
  }
  At = DerEndOffset(Base, Item);

  if (DerReadAt(Base, End, At, &Item) != 0) {
    return -1;
  }
  if (Item.Class == DER_CLASS_CONTEXT) {
    // Only [0] IMPLICIT SET OF: the digest is taken with the identifier octet replaced by 0x31, so
    // the signature does not cover that octet, and any other tag here would verify just the same.
    if (Item.Tag != PKCS7_AUTHENTICATED_ATTRIBUTES_TAG || Item.Constructed == 0 || ParseAuthenticatedAttributes(Base + At, Item, Info) != 0) {
      return -1;
    }
    At = DerEndOffset(Base, Item);
  }

  if (At >= End || Pkcs7ParseSignatureAlgorithm(Base + At, End - At, &Info->SignatureAlgorithm, &After) != 0) {
    return -1;
  }
  At = static_cast<UINTN>(After - Base);

  const UINT8 *Digest = Base + At;
  if (At >= End || Pkcs7CopyOctetString(&Digest, End - At, &Info->EncryptedDigest, &Info->EncryptedDigestLength) != 0) {
    return -1;
  }
  // The SignerInfo ends with the encryptedDigest or with the unauthenticatedAttributes after it.
  At = static_cast<UINTN>(Digest - Base);
  if (At != End && (DerReadAt(Base, End, At, &Item) != 0 || !DerIsContext(Item, PKCS7_UNAUTHENTICATED_ATTRIBUTES_TAG) ||
                    Item.Constructed == 0 || DerEndOffset(Base, Item) != End)) {
    return -1;
  }
  *Cursor = Digest;
  *SignerInfo = Info;
  return 0;
}

INT32 Pkcs7ParseIssuerAndSerial(PKCS7_SIGNER_INFO *SignerInfo, const UINT8 **Cursor, const UINT8 *End) {
  if (SignerInfo == nullptr || Cursor == nullptr || *Cursor == nullptr || End == nullptr || *Cursor > End) {
    return -1;
  }
  const UINT8 *Base = *Cursor;
  const UINTN Size = static_cast<UINTN>(End - Base);
  const UINT8 *AfterName = nullptr;
  if (X509ParseName(Base, Size, &SignerInfo->Issuer, &AfterName) != 0) {
    return -1;
  }
  DER_ITEM Serial;
  if (DerReadAt(Base, Size, static_cast<UINTN>(AfterName - Base), &Serial) != 0 ||
      !DerIsUniversal(Serial, DER_TAG_INTEGER) || !DerIsMinimalInteger(Serial)) {
    return -1;
  }
  UINTN Skip = 0;
  while (Skip < Serial.Length && Serial.Content[Skip] == 0) {
    Skip++;
  }
  // No certificate carries a longer serial number, so such a signer could never be matched.
  if (Serial.Length - Skip > PKCS7_SERIAL_NUMBER_MAX_LENGTH) {
    return -1;
  }
  MoveBytes(SignerInfo->SerialNumber, Serial.Content + Skip, Serial.Length - Skip);
  SignerInfo->SerialNumberLength = Serial.Length - Skip;
  *Cursor = Serial.Content + Serial.Length;
  return 0;
}

INT32 Pkcs7ParseSignatureAlgorithm(const UINT8 *Data, UINTN Size, PKCS7_SIGNATURE_ALGORITHM *Algorithm,
                                   const UINT8 **Next) {
  if (Algorithm == nullptr || Next == nullptr) {
    return -1;
  }
  DER_ITEM Sequence;
  if (DerReadItem(Data, Size, &Sequence) != 0 || !DerIsUniversal(Sequence, DER_TAG_SEQUENCE)) {
    return -1;
  }
  *Next = Sequence.Content + Sequence.Length;
  DER_ITEM Item;
  const UINT8 *After = nullptr;
  if (DerReadFirst(Sequence, &Item) != 0 || DerReadOid(&Algorithm->Algorithm, &After, &Item) != 0) {
    return -1;
  }
  // RSASSA-PSS beside a signature value carries its parameters (RFC 4055 section 3.1); every other
  // algorithm has them absent or NULL. One parameters element ends the AlgorithmIdentifier.
  const bool Pss = DerOidIs(Algorithm->Algorithm, RsassaPssArcs);
  const UINTN At = DerEndOffset(Sequence.Content, Item);
  if (At == Sequence.Length) {
    return Pss ? -1 : 0;
  }
  if (DerReadAt(Sequence.Content, Sequence.Length, At, &Item) != 0 ||
      DerEndOffset(Sequence.Content, Item) != Sequence.Length) {
    return -1;
  }
  if (!Pss) {
    return DerIsUniversal(Item, DER_TAG_NULL) && Item.Length == 0 ? 0 : -1;
  }
  if (!DerIsUniversal(Item, DER_TAG_SEQUENCE)) {
    return -1;
  }
  return Pkcs7ParsePssParameters(Item, Algorithm);
}

INT32 Pkcs7CopyOctetString(const UINT8 **Cursor, UINTN Size, UINT8 **Copy, UINTN *Length) {
  if (Cursor == nullptr || Copy == nullptr || Length == nullptr) {
    return -1;
  }
  DER_ITEM Item;
  if (DerReadItem(*Cursor, Size, &Item) != 0 || !DerIsUniversal(Item, DER_TAG_OCTET_STRING) || Item.Length == 0) {
    return -1;
  }
  // A repeated attribute replaces the earlier value, whose block is given back first.
  if (*Copy != nullptr) {
    ArenaFree(*Copy);
    *Copy = nullptr;
    *Length = 0;
  }
  UINT8 *Block = static_cast<UINT8 *>(ArenaAllocate(Item.Length));
  if (Block == nullptr) {
    return -1;
  }
  MoveBytes(Block, Item.Content, Item.Length);
  *Copy = Block;
  *Length = Item.Length;
  *Cursor = Item.Content + Item.Length;
  return 0;
}
