#include "pkcs7/signed_data.h"

#include "asn1/algorithm_id.h"
#include "asn1/x509_time.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

// contentType 1.2.840.113549.1.9.3, messageDigest 1.2.840.113549.1.9.4, signingTime
// 1.2.840.113549.1.9.5, id-aa-signingCertificate 1.2.840.113549.1.9.16.2.12,
// id-aa-signingCertificateV2 1.2.840.113549.1.9.16.2.47.
constexpr UINT8 ContentTypeOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
constexpr UINT8 MessageDigestOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
constexpr UINT8 SigningTimeOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
constexpr UINT8 SigningCertificateOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0C};
constexpr UINT8 SigningCertificateV2Oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x2F};

constexpr UINT8 DER_SET_OF_IDENTIFIER = 0x31;
// signedAttrs [0] IMPLICIT, between digestAlgorithm and signatureAlgorithm.
constexpr UINT32 PKCS7_AUTHENTICATED_ATTRIBUTES_TAG = 0;
constexpr UINT32 GENERAL_NAME_DIRECTORY_NAME = 4;
// SignerIdentifier's subjectKeyIdentifier [0] IMPLICIT.
constexpr UINT32 SIGNER_IDENTIFIER_KEY_ID_TAG = 0;
// unsignedAttrs [1] IMPLICIT, the SignerInfo's last field.
constexpr UINT32 PKCS7_UNAUTHENTICATED_ATTRIBUTES_TAG = 1;

// id-RSASSA-PSS 1.2.840.113549.1.1.10, id-mgf1 1.2.840.113549.1.1.8, id-sha1 1.3.14.3.2.26, and the
// RSASSA-PSS-params fields with the one trailer RFC 4055 defines.
constexpr UINT8 RsassaPssOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
constexpr UINT8 Mgf1Oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x08};
constexpr UINT8 Sha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
constexpr UINT32 PSS_HASH_ALGORITHM_TAG = 0;
constexpr UINT32 PSS_MASK_GENERATION_TAG = 1;
constexpr UINT32 PSS_SALT_LENGTH_TAG = 2;
constexpr UINT32 PSS_TRAILER_FIELD_TAG = 3;
constexpr UINT8 PSS_TRAILER_FIELD_BC = 1;
constexpr UINTN ESS_V1_CERT_HASH_LENGTH = 20;     // SHA-1, RFC 2634 5.4.1
constexpr UINTN ESS_V2_DEFAULT_HASH_LENGTH = 32;  // SHA-256, the default of RFC 5035

// ESSCertID ::= SEQUENCE { certHash Hash, issuerSerial IssuerSerial OPTIONAL }
// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT {algorithm id-sha256},
//                            certHash Hash, issuerSerial IssuerSerial OPTIONAL }
// Hash ::= OCTET STRING
// The certHash (and the v2 hashAlgorithm before it), kept for the signature check to compare with the
// signer's certificate. A known hash must have its own length.
INT32 ReadCertHash(DER_CURSOR *CertId, bool Version2, PKCS7_SIGNER_INFO *Info) {
  constexpr REFUSAL Why = ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE;
  UINTN Expected = ESS_V1_CERT_HASH_LENGTH;
  const HASH_DESCRIPTOR *Algorithm = HashDescriptorById(HASH_ID_SHA1);
  if (Version2) {
    Expected = ESS_V2_DEFAULT_HASH_LENGTH;
    Algorithm = HashDescriptorById(HASH_ID_SHA256);
    DER_CURSOR Peek = *CertId;
    DER_ITEM Item;
    if (DerOptional(&Peek, DER_SEQUENCE, &Item)) {
      ALGORITHM_ID Named;
      if (DerNextAlgorithmId(CertId, &Named, Why) != 0) {
        return -1;
      }
      // A hash this driver does not know parses; the signature check then refuses it.
      Algorithm = HashDescriptorFromAlgorithm(Named);
      Expected = Algorithm != nullptr ? Algorithm->DigestSize : 0;
    }
  }
  DER_ITEM Hash;
  if (DerNext(CertId, DER_OCTET_STRING, &Hash, Why) != 0 || Hash.Length == 0 ||
      (Expected != 0 && Hash.Length != Expected)) {
    return DerRefuse(*CertId, Why);
  }
  Info->CertHash = Hash.Content;
  Info->CertHashLength = Hash.Length;
  Info->CertHashAlgorithm = Algorithm;
  return 0;
}

// serialNumber CertificateSerialNumber, CertificateSerialNumber ::= INTEGER
// Its leading 0x00 octets skipped, at most PKCS7_SERIAL_NUMBER_MAX_LENGTH octets left.
INT32 ReadSerialNumber(DER_CURSOR *Cursor, PKCS7_SIGNER_INFO *SignerInfo) {
  DER_ITEM Serial;
  if (DerNext(Cursor, DER_INTEGER, &Serial, SIGNER_INFO_FAILURE_SERIAL_NUMBER) != 0 || !DerIsMinimalInteger(Serial)) {
    return DerRefuse(*Cursor, SIGNER_INFO_FAILURE_SERIAL_NUMBER);
  }
  UINTN Skip = 0;
  while (Skip < Serial.Length && Serial.Content[Skip] == 0) {
    Skip++;
  }
  // No certificate carries a longer serial number, so such a signer could never be matched.
  if (Serial.Length - Skip > PKCS7_SERIAL_NUMBER_MAX_LENGTH) {
    return DerRefuse(*Cursor, SIGNER_INFO_FAILURE_SERIAL_NUMBER);
  }
  MoveBytes(SignerInfo->SerialNumber, Serial.Content + Skip, Serial.Length - Skip);
  SignerInfo->SerialNumberLength = Serial.Length - Skip;
  return 0;
}

// SigningCertificate ::= SEQUENCE { certs SEQUENCE OF ESSCertID, policies SEQUENCE OF PolicyInformation OPTIONAL }
// SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2, policies ... OPTIONAL }
// IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber }
// The first ESSCertID must be well formed and end with its last field. Its issuerSerial is optional
// (OpenSSL's TSA leaves it out); when present, the issuer and serial number it names replace those of
// issuerAndSerialNumber when they can be read. That last reading goes into a scratch record without
// a sink, so that a failure leaves the signer's identifier and the reason as they were.
INT32 ParseSigningCertificate(DER_CURSOR Values, bool Version2, PKCS7_SIGNER_INFO *Info) {
  constexpr REFUSAL Why = ATTRIBUTE_FAILURE_SIGNING_CERTIFICATE;
  DER_CURSOR SigningCertificate;
  DER_CURSOR Certs;
  DER_CURSOR CertId;
  if (DerEnter(&Values, DER_SEQUENCE, &SigningCertificate, Why) != 0 ||
      DerEnter(&SigningCertificate, DER_SEQUENCE, &Certs, Why) != 0 ||
      DerEnter(&Certs, DER_SEQUENCE, &CertId, Why) != 0 || ReadCertHash(&CertId, Version2, Info) != 0) {
    return -1;
  }
  if (DerAtEnd(CertId)) {
    return 0;
  }
  DER_CURSOR IssuerSerial;
  DER_CURSOR GeneralNames;
  DER_CURSOR DirectoryName;
  if (DerEnter(&CertId, DER_SEQUENCE, &IssuerSerial, Why) != 0 || DerLeave(CertId, Why) != 0 ||
      DerEnter(&IssuerSerial, DER_SEQUENCE, &GeneralNames, Why) != 0 ||
      DerEnter(&GeneralNames, DerContext(GENERAL_NAME_DIRECTORY_NAME), &DirectoryName, Why) != 0) {
    return -1;
  }

  PKCS7_SIGNER_INFO *Scratch = static_cast<PKCS7_SIGNER_INFO *>(ArenaAllocate(sizeof(PKCS7_SIGNER_INFO)));
  if (Scratch == nullptr) {
    return 0;
  }
  // The directoryName is the only GeneralName, and the serialNumber follows the GeneralNames.
  DirectoryName.Reason = nullptr;
  IssuerSerial.Reason = nullptr;
  if (X509ReadName(&DirectoryName, &Scratch->Issuer, REFUSAL_NONE) == 0 && DerAtEnd(DirectoryName) &&
      DerAtEnd(GeneralNames) && ReadSerialNumber(&IssuerSerial, Scratch) == 0) {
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

// version CMSVersion, sid SignerIdentifier: the SignerInfo's first two fields.
// SignerIdentifier ::= CHOICE { issuerAndSerialNumber IssuerAndSerialNumber,
//                               subjectKeyIdentifier [0] SubjectKeyIdentifier }
// Version 1 names the signer by issuerAndSerialNumber, version 3 by subjectKeyIdentifier (RFC 5652
// 5.3), in DER. 0 / -1.
INT32 ParseSignerIdentifier(DER_CURSOR *SignerInfo, PKCS7_SIGNER_INFO *Info) {
  DER_ITEM Item;
  if (DerNext(SignerInfo, DER_INTEGER, &Item, SIGNER_INFO_FAILURE_VERSION) != 0 || Item.Length != 1 ||
      (Item.Content[0] != PKCS7_SIGNER_INFO_VERSION_ISSUER_SERIAL && Item.Content[0] != PKCS7_SIGNER_INFO_VERSION_KEY_ID)) {
    return DerRefuse(*SignerInfo, SIGNER_INFO_FAILURE_VERSION);
  }
  Info->Version = Item.Content[0];
  if (Info->Version == PKCS7_SIGNER_INFO_VERSION_KEY_ID) {
    // [0] IMPLICIT SubjectKeyIdentifier: a primitive, non-empty OCTET STRING.
    if (DerNext(SignerInfo, DerContext(SIGNER_IDENTIFIER_KEY_ID_TAG), &Item, SIGNER_INFO_FAILURE_SID) != 0) {
      return -1;
    }
    if (Item.Constructed != 0 || Item.Length == 0) {
      return DerRefuse(*SignerInfo, SIGNER_INFO_FAILURE_SID_MALFORMED);
    }
    Info->SubjectKeyId = Item.Content;
    Info->SubjectKeyIdLength = Item.Length;
    return 0;
  }
  // issuerAndSerialNumber { issuer, serialNumber }, nothing after the serial number.
  DER_CURSOR IssuerAndSerial;
  if (DerEnter(SignerInfo, DER_SEQUENCE, &IssuerAndSerial, SIGNER_INFO_FAILURE_SID) != 0 ||
      Pkcs7ParseIssuerAndSerial(&IssuerAndSerial, Info) != 0) {
    return -1;
  }
  return DerLeave(IssuerAndSerial, SIGNER_INFO_FAILURE_SID_MALFORMED);
}

// True when each element of the SET content Set walks is no smaller than the one before it, compared
// as octet strings: X.690 11.6, the order DER gives a SET OF. Two complete elements never differ only
// by one being a prefix of the other, so no padding rule is needed.
bool InDerSetOrder(DER_CURSOR Set) {
  const UINT8 *Previous = nullptr;
  UINTN PreviousLength = 0;
  while (!DerAtEnd(Set)) {
    const UINTN At = Set.Offset;
    DER_ITEM Element;
    if (DerNext(&Set, DER_ANY, &Element, ATTRIBUTE_FAILURE_MALFORMED) != 0) {
      return false;
    }
    const UINT8 *Octets = Set.Base + At;
    const UINTN Length = Set.Offset - At;
    if (Previous != nullptr) {
      const UINTN Common = PreviousLength < Length ? PreviousLength : Length;
      const INTN Order = CompareBytes(Previous, Octets, Common);
      if (Order > 0 || (Order == 0 && PreviousLength > Length)) {
        return false;
      }
    }
    Previous = Octets;
    PreviousLength = Length;
  }
  return true;
}

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
// In DER, its values in DER order and nothing after the SET. The attributes read here are
// single-valued (RFC 5652 section 11, RFC 2634 section 5.4): a second value in the SET fails.
// contentType, messageDigest and signingTime must also be unambiguous: a second attribute of the type
// would leave the verifier choosing which one the signer meant, so it fails. *Seen collects the
// SEEN_* bits.
INT32 ParseAttribute(DER_CURSOR Attribute, PKCS7_SIGNER_INFO *Info, UINT32 *Seen) {
  ALGORITHM_ID Type;
  DER_CURSOR Values;
  if (DerNextOid(&Attribute, &Type, ATTRIBUTE_FAILURE_MALFORMED) != 0 ||
      DerEnter(&Attribute, DER_SET, &Values, ATTRIBUTE_FAILURE_MALFORMED) != 0 ||
      DerLeave(Attribute, ATTRIBUTE_FAILURE_MALFORMED) != 0) {
    return -1;
  }
  if (!InDerSetOrder(Values)) {
    return DerRefuse(Values, ATTRIBUTE_FAILURE_ORDER);
  }
  const bool IsContentType = DerOidIs(Type, ContentTypeOid);
  const bool IsMessageDigest = DerOidIs(Type, MessageDigestOid);
  const bool IsSigningTime = DerOidIs(Type, SigningTimeOid);
  const bool IsSigningCertificateV2 = DerOidIs(Type, SigningCertificateV2Oid);
  const bool IsSigningCertificate = DerOidIs(Type, SigningCertificateOid) || IsSigningCertificateV2;
  if (!(IsContentType || IsMessageDigest || IsSigningTime || IsSigningCertificate)) {
    return 0;
  }
  DER_CURSOR Single = Values;
  DER_ITEM Value;
  if (DerNext(&Single, DER_ANY, &Value, ATTRIBUTE_FAILURE_SINGLE_VALUE) != 0 ||
      DerLeave(Single, ATTRIBUTE_FAILURE_SINGLE_VALUE) != 0) {
    return -1;
  }
  if (IsSigningCertificate) {
    return ParseSigningCertificate(Values, IsSigningCertificateV2, Info);
  }

  const UINT32 Binding = IsContentType ? SEEN_CONTENT_TYPE : IsMessageDigest ? SEEN_MESSAGE_DIGEST : SEEN_SIGNING_TIME;
  if ((*Seen & Binding) != 0) {
    return DerRefuse(Values, ATTRIBUTE_FAILURE_REPEATED);
  }
  *Seen |= Binding;
  if (IsContentType) {
    return DerNextOid(&Values, &Info->ContentTypeAttribute, ATTRIBUTE_FAILURE_CONTENT_TYPE);
  }
  if (IsMessageDigest) {
    return Pkcs7CopyOctetString(&Values, &Info->MessageDigest, &Info->MessageDigestLength,
                                ATTRIBUTE_FAILURE_MESSAGE_DIGEST);
  }
  // SigningTime ::= Time
  if (Value.Class != DER_CLASS_UNIVERSAL ||
      X509DecodeTime(Value.Content, Value.Length, Value.Tag, &Info->SigningTime) != 0) {
    return DerRefuse(Values, ATTRIBUTE_FAILURE_SIGNING_TIME);
  }
  return 0;
}

// signedAttrs [0] IMPLICIT SignedAttributes, SignedAttributes ::= SET SIZE (1..MAX) OF Attribute
// Element/Length: the whole element. The signature covers the attributes encoded as a SET OF, so the
// copy carries that tag instead of the implicit [0] it has inside the SignerInfo.
INT32 ParseAuthenticatedAttributes(const UINT8 *Element, UINTN Length, DER_CURSOR Attributes, PKCS7_SIGNER_INFO *Info) {
  UINT8 *Copy = static_cast<UINT8 *>(ArenaAllocate(Length));
  if (Copy == nullptr) {
    return DerRefuse(Attributes, PKCS7_FAILURE_NO_ROOM);
  }
  MoveBytes(Copy, Element, Length);
  Copy[0] = DER_SET_OF_IDENTIFIER;
  Info->AuthenticatedAttributes = Copy;
  Info->AuthenticatedAttributesLength = Length;

  // The signature covers the DER of the SET OF, so the attributes stand in DER order.
  if (!InDerSetOrder(Attributes)) {
    return DerRefuse(Attributes, ATTRIBUTE_FAILURE_ORDER);
  }
  UINT32 Seen = 0;
  while (!DerAtEnd(Attributes)) {
    DER_CURSOR Attribute;
    if (DerEnter(&Attributes, DER_SEQUENCE, &Attribute, ATTRIBUTE_FAILURE_MALFORMED) != 0 ||
        ParseAttribute(Attribute, Info, &Seen) != 0) {
      return -1;
    }
  }
  // messageDigest ties the signature to the content, contentType to the kind of content it is: without
  // the second, signed octets of one type could be presented as content of another.
  if (Info->MessageDigest == nullptr) {
    return DerRefuse(Attributes, ATTRIBUTE_FAILURE_NO_MESSAGE_DIGEST);
  }
  return (Seen & SEEN_CONTENT_TYPE) != 0 ? 0 : DerRefuse(Attributes, ATTRIBUTE_FAILURE_NO_CONTENT_TYPE);
}

// The content of the EXPLICIT tag Item (constructed), which must be exactly one element. 0 / -1.
INT32 ReadExplicit(const DER_CURSOR &Outer, const DER_ITEM &Item, DER_ITEM *Inner, REFUSAL Why) {
  DER_CURSOR Explicit = DerInside(Outer, Item);
  if (Item.Constructed == 0 || DerNext(&Explicit, DER_ANY, Inner, Why) != 0 || DerLeave(Explicit, Why) != 0) {
    return DerRefuse(Outer, Why);
  }
  return 0;
}

// MaskGenAlgorithm ::= AlgorithmIdentifier { {PKCS1MGFAlgorithms} }: MGF1 { id-mgf1, a digest
// AlgorithmIdentifier }, the only mask RFC 4055 defines; its hash goes into *Hash.
INT32 ParseMaskGeneration(const DER_CURSOR &Parameters, const DER_ITEM &Item, ALGORITHM_ID *Hash) {
  constexpr REFUSAL Why = SIGNER_INFO_FAILURE_PSS_PARAMETERS;
  DER_CURSOR Explicit = DerInside(Parameters, Item);
  DER_CURSOR Sequence;
  ALGORITHM_ID Oid;
  if (Item.Constructed == 0 || DerEnter(&Explicit, DER_SEQUENCE, &Sequence, Why) != 0 ||
      DerLeave(Explicit, Why) != 0 || DerNextOid(&Sequence, &Oid, Why) != 0) {
    return DerRefuse(Parameters, Why);
  }
  if (!DerOidIs(Oid, Mgf1Oid) || Pkcs7NextDigestAlgorithm(&Sequence, Hash, Why) != 0) {
    return DerRefuse(Parameters, Why);
  }
  return DerLeave(Sequence, Why);
}

}  // namespace

// RSASSA-PSS-params ::= SEQUENCE {
//   hashAlgorithm      [0] HashAlgorithm DEFAULT sha1,
//   maskGenAlgorithm   [1] MaskGenAlgorithm DEFAULT mgf1SHA1,
//   saltLength         [2] INTEGER DEFAULT 20,
//   trailerField       [3] TrailerField DEFAULT trailerFieldBC }
INT32 Pkcs7NextPssParameters(DER_CURSOR *Cursor, PKCS7_SIGNATURE_ALGORITHM *Algorithm) {
  constexpr REFUSAL Why = SIGNER_INFO_FAILURE_PSS_PARAMETERS;
  DER_CURSOR Fields;
  if (Cursor == nullptr || Algorithm == nullptr || DerEnter(Cursor, DER_SEQUENCE, &Fields, Why) != 0) {
    return Cursor == nullptr ? -1 : DerRefuse(*Cursor, Why);
  }
  // RFC 4055 3.1: each field left out takes its default, SHA-1 for both hashes and a salt of 20.
  DerSetOid(&Algorithm->PssHashAlgorithm, Sha1Oid, sizeof(Sha1Oid));
  DerSetOid(&Algorithm->PssMgf1HashAlgorithm, Sha1Oid, sizeof(Sha1Oid));
  Algorithm->PssSaltLength = PKCS7_PSS_DEFAULT_SALT_LENGTH;
  UINT32 Next = PSS_HASH_ALGORITHM_TAG;
  while (!DerAtEnd(Fields)) {
    DER_ITEM Item;
    DER_ITEM Inner;
    if (DerNext(&Fields, DER_ANY, &Item, Why) != 0 || Item.Class != DER_CLASS_CONTEXT || Item.Tag < Next ||
        Item.Tag > PSS_TRAILER_FIELD_TAG) {
      return DerRefuse(Fields, Why);
    }
    Next = Item.Tag + 1;
    if (Item.Tag == PSS_HASH_ALGORITHM_TAG) {
      DER_CURSOR Explicit = DerInside(Fields, Item);
      if (Item.Constructed == 0 || Pkcs7NextDigestAlgorithm(&Explicit, &Algorithm->PssHashAlgorithm, Why) != 0 ||
          DerLeave(Explicit, Why) != 0) {
        return DerRefuse(Fields, Why);
      }
    } else if (Item.Tag == PSS_MASK_GENERATION_TAG) {
      if (ParseMaskGeneration(Fields, Item, &Algorithm->PssMgf1HashAlgorithm) != 0) {
        return -1;
      }
    } else if (ReadExplicit(Fields, Item, &Inner, Why) != 0 || !DerIsUniversal(Inner, DER_TAG_INTEGER) ||
               !DerIsMinimalInteger(Inner) || (Inner.Content[0] & 0x80) != 0 || Inner.Length > sizeof(UINT32)) {
      // saltLength and trailerField are non-negative INTEGERs; neither has a use above 2^31.
      return DerRefuse(Fields, Why);
    } else if (Item.Tag == PSS_SALT_LENGTH_TAG) {
      UINT64 Value = 0;
      for (UINTN Index = 0; Index < Inner.Length; Index++) {
        Value = (Value << 8) | Inner.Content[Index];
      }
      Algorithm->PssSaltLength = Value;
    } else if (Inner.Length != 1 || Inner.Content[0] != PSS_TRAILER_FIELD_BC) {
      // trailerFieldBC, 1, is the only trailer RFC 4055 defines.
      return DerRefuse(Fields, Why);
    }
  }
  Algorithm->PssHash = HashDescriptorFromAlgorithm(Algorithm->PssHashAlgorithm);
  Algorithm->PssMgf1Hash = HashDescriptorFromAlgorithm(Algorithm->PssMgf1HashAlgorithm);
  return 0;
}

INT32 Pkcs7ParseSignerInfos(const UINT8 *Content, UINTN Length, PKCS7_SIGNED_DATA *SignedData, UINT32 Depth,
                            REFUSAL *Reason) {
  if (SignedData == nullptr) {
    return -1;
  }
  DER_CURSOR Set = DerCursor(Content, Length, Reason);
  PKCS7_SIGNER_INFO *Info = nullptr;
  DER_CURSOR Unsigned;
  if (Pkcs7ParseSignerInfo(&Set, &Info, &Unsigned) != 0) {
    return -1;
  }
  // The signed contentType must name the content the SignedData carries (RFC 5652 section 11.1).
  if (Info->AuthenticatedAttributes != nullptr && !DerSameOid(Info->ContentTypeAttribute, SignedData->ContentType)) {
    return DerRefuse(Reason, SIGNER_INFO_FAILURE_CONTENT_TYPE_DIFFERS);
  }
  SignedData->SignerInfo = Info;
  // A time-stamp token is optional: whatever becomes of it, the signer stands. Further SignerInfos
  // are not read.
  Pkcs7ParseCounterSignature(Unsigned.Base, Unsigned.Size, SignedData, Depth);
  return 0;
}

// SignerInfo ::= SEQUENCE {
//   version CMSVersion,
//   sid SignerIdentifier,
//   digestAlgorithm DigestAlgorithmIdentifier,
//   signedAttrs [0] IMPLICIT SignedAttributes OPTIONAL,
//   signatureAlgorithm SignatureAlgorithmIdentifier,
//   signature SignatureValue,
//   unsignedAttrs [1] IMPLICIT UnsignedAttributes OPTIONAL }
// SignatureValue ::= OCTET STRING
INT32 Pkcs7ParseSignerInfo(DER_CURSOR *Cursor, PKCS7_SIGNER_INFO **SignerInfo, DER_CURSOR *Unsigned) {
  if (Cursor == nullptr || SignerInfo == nullptr) {
    return -1;
  }
  PKCS7_SIGNER_INFO *Info = static_cast<PKCS7_SIGNER_INFO *>(ArenaAllocate(sizeof(PKCS7_SIGNER_INFO)));
  if (Info == nullptr) {
    return DerRefuse(*Cursor, PKCS7_FAILURE_NO_ROOM);
  }
  // The cursor moves only when the whole SignerInfo reads.
  DER_CURSOR Walk = *Cursor;
  DER_CURSOR Fields;
  if (DerEnter(&Walk, DER_SEQUENCE, &Fields, SIGNER_INFO_FAILURE_NOT_SEQUENCE) != 0 ||
      ParseSignerIdentifier(&Fields, Info) != 0 ||
      Pkcs7NextDigestAlgorithm(&Fields, &Info->DigestAlgorithm, SIGNER_INFO_FAILURE_DIGEST_ALGORITHM) != 0) {
    return -1;
  }
  // The signer's digest is one of the SHA digests digestAlgorithms admits: MD5 is in the digest table
  // for old certificate signatures only, and a collision in it would let one signature cover two
  // contents.
  Info->DigestHash = Pkcs7AcceptedDigest(Info->DigestAlgorithm);
  if (Info->DigestHash == nullptr) {
    return DerRefuse(Fields, SIGNER_INFO_FAILURE_DIGEST_ALGORITHM);
  }

  DER_CURSOR Peek = Fields;
  DER_ITEM Item;
  if (!DerAtEnd(Peek) && DerNext(&Peek, DER_ANY, &Item, SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM) == 0 &&
      Item.Class == DER_CLASS_CONTEXT) {
    // Only [0] IMPLICIT SET OF: the digest is taken with the identifier octet replaced by 0x31, so
    // the signature does not cover that octet, and any other tag here would verify just the same.
    const UINTN At = Fields.Offset;
    DER_CURSOR Attributes;
    if (DerEnter(&Fields, DerContext(PKCS7_AUTHENTICATED_ATTRIBUTES_TAG), &Attributes, ATTRIBUTE_FAILURE_TAG) != 0 ||
        ParseAuthenticatedAttributes(Fields.Base + At, Fields.Offset - At, Attributes, Info) != 0) {
      return -1;
    }
  }
  if (Pkcs7ParseSignatureAlgorithm(&Fields, &Info->SignatureAlgorithm) != 0 ||
      Pkcs7CopyOctetString(&Fields, &Info->EncryptedDigest, &Info->EncryptedDigestLength,
                           SIGNER_INFO_FAILURE_SIGNATURE) != 0) {
    return -1;
  }
  if (Unsigned != nullptr) {
    *Unsigned = DerRest(Fields);
  }
  // The SignerInfo ends with the signature or with the unsignedAttrs after it.
  if (DerOptional(&Fields, DerContext(PKCS7_UNAUTHENTICATED_ATTRIBUTES_TAG), &Item) && Item.Constructed == 0) {
    return DerRefuse(Fields, SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES);
  }
  if (DerLeave(Fields, SIGNER_INFO_FAILURE_UNSIGNED_ATTRIBUTES) != 0) {
    return -1;
  }
  *Cursor = Walk;
  *SignerInfo = Info;
  return 0;
}

INT32 Pkcs7ParseIssuerAndSerial(DER_CURSOR *Cursor, PKCS7_SIGNER_INFO *SignerInfo) {
  if (Cursor == nullptr || SignerInfo == nullptr) {
    return -1;
  }
  if (X509ReadName(Cursor, &SignerInfo->Issuer, SIGNER_INFO_FAILURE_SID_MALFORMED) != 0) {
    return -1;
  }
  return ReadSerialNumber(Cursor, SignerInfo);
}

// SignatureAlgorithmIdentifier ::= AlgorithmIdentifier
INT32 Pkcs7ParseSignatureAlgorithm(DER_CURSOR *Cursor, PKCS7_SIGNATURE_ALGORITHM *Algorithm) {
  constexpr REFUSAL Why = SIGNER_INFO_FAILURE_SIGNATURE_ALGORITHM;
  if (Cursor == nullptr || Algorithm == nullptr) {
    return -1;
  }
  DER_CURSOR Sequence;
  if (DerEnter(Cursor, DER_SEQUENCE, &Sequence, Why) != 0 || DerNextOid(&Sequence, &Algorithm->Algorithm, Why) != 0) {
    return -1;
  }
  // RSASSA-PSS beside a signature value carries its parameters (RFC 4055 section 3.1); every other
  // algorithm has them absent or NULL. One parameters element ends the AlgorithmIdentifier.
  const bool Pss = DerOidIs(Algorithm->Algorithm, RsassaPssOid);
  if (DerAtEnd(Sequence)) {
    return Pss ? DerRefuse(Sequence, SIGNER_INFO_FAILURE_PSS_PARAMETERS) : 0;
  }
  // Stepped over on a copy first: an element after the parameters refuses before they are read.
  DER_CURSOR Rest = Sequence;
  DER_ITEM Item;
  if (DerNext(&Rest, DER_ANY, &Item, Why) != 0 || DerLeave(Rest, Why) != 0) {
    return -1;
  }
  if (!Pss) {
    return DerIsUniversal(Item, DER_TAG_NULL) && Item.Length == 0 ? 0 : DerRefuse(Sequence, Why);
  }
  return Pkcs7NextPssParameters(&Sequence, Algorithm);
}

INT32 Pkcs7CopyOctetString(DER_CURSOR *Cursor, UINT8 **Copy, UINTN *Length, REFUSAL Why) {
  if (Cursor == nullptr || Copy == nullptr || Length == nullptr) {
    return -1;
  }
  DER_CURSOR Walk = *Cursor;
  DER_ITEM Item;
  if (DerNext(&Walk, DER_OCTET_STRING, &Item, Why) != 0 || Item.Length == 0) {
    return DerRefuse(Walk, Why);
  }
  // A repeated attribute replaces the earlier value, whose block is given back first.
  if (*Copy != nullptr) {
    ArenaFree(*Copy);
    *Copy = nullptr;
    *Length = 0;
  }
  UINT8 *Block = static_cast<UINT8 *>(ArenaAllocate(Item.Length));
  if (Block == nullptr) {
    return DerRefuse(*Cursor, PKCS7_FAILURE_NO_ROOM);
  }
  MoveBytes(Block, Item.Content, Item.Length);
  *Copy = Block;
  *Length = Item.Length;
  *Cursor = Walk;
  return 0;
}
