#include "asn1/x509_certificate.h"

#include "asn1/algorithm_id.h"
#include "asn1/refusal.h"
#include "asn1/x509_time.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

// extensions [3] EXPLICIT, the last field of a v3 TBSCertificate.
constexpr UINT32 X509_TBS_EXTENSIONS_TAG = 3;

constexpr UINT32 KeyUsageArcs[] = {2, 5, 29, 15};
constexpr UINT32 BasicConstraintsArcs[] = {2, 5, 29, 19};
constexpr UINT32 ExtendedKeyUsageArcs[] = {2, 5, 29, 37};
constexpr UINT32 SubjectKeyIdentifierArcs[] = {2, 5, 29, 14};
constexpr UINT32 TimeStampingArcs[] = {1, 3, 6, 1, 5, 5, 7, 3, 8};
constexpr UINT32 RsaEncryptionArcs[] = {1, 2, 840, 113549, 1, 1, 1};
constexpr UINT32 RsassaPssArcs[] = {1, 2, 840, 113549, 1, 1, 10};
constexpr UINT8 DER_NULL_IDENTIFIER = 0x05;

// An AlgorithmIdentifier at offset *At of the window; *At moves past it.
INT32 ReadAlgorithmAt(const UINT8 *Base, UINTN Size, UINTN *At, ALGORITHM_ID *Oid) {
  DER_ITEM Item;
  const UINT8 *After = nullptr;
  if (DerReadAt(Base, Size, *At, &Item) != 0 || DerReadAlgorithmId(Base + *At, Size - *At, Oid, &After, &Item) != 0) {
    return -1;
  }
  *At = static_cast<UINTN>(After - Base);
  return 0;
}

// keyUsage, basicConstraints, extendedKeyUsage and subjectKeyIdentifier applied to Cert from the extension's OCTET STRING
// Value; every other extension is passed over. Each OID is matched whole: 2.5.29.19.1 is not
// basicConstraints. 0 / -1.
INT32 ParseKnownExtension(X509_CERT *Cert, const ALGORITHM_ID &Oid, const DER_ITEM &Value) {
  if (DerOidIs(Oid, KeyUsageArcs)) {
    // KeyUsage ::= BIT STRING, in DER and filling the extension's value: a bit past the declared end
    // (03 02 03 04 would otherwise say keyCertSign) is no usage the issuer granted.
    DER_ITEM Bits;
    if (DerReadItem(Value.Content, Value.Length, &Bits) != 0 || !DerIsBitString(Bits) ||
        DerEndOffset(Value.Content, Bits) != Value.Length) {
      return -1;
    }
    Cert->ExtensionFlags |= X509_EXTENSION_KEY_USAGE;
    Cert->KeyUsage = DerBitsToFlags(Bits.Content, Bits.Length);
    return 0;
  }
  if (DerOidIs(Oid, BasicConstraintsArcs)) {
    return X509ParseBasicConstraints(Cert, Value.Content, Value.Length);
  }
  if (DerOidIs(Oid, ExtendedKeyUsageArcs)) {
    return X509ParseExtendedKeyUsage(Cert, Value.Content, Value.Length);
  }
  if (DerOidIs(Oid, SubjectKeyIdentifierArcs)) {
    // KeyIdentifier ::= OCTET STRING, filling the extension's value; a signer may be named by it.
    DER_ITEM KeyId;
    if (DerReadItem(Value.Content, Value.Length, &KeyId) != 0 || !DerIsUniversal(KeyId, DER_TAG_OCTET_STRING) ||
        KeyId.Length == 0 || DerEndOffset(Value.Content, KeyId) != Value.Length) {
      return -1;
    }
    Cert->ExtensionFlags |= X509_EXTENSION_SUBJECT_KEY_ID;
    Cert->SubjectKeyId = KeyId.Content;
    Cert->SubjectKeyIdLength = KeyId.Length;
    return 0;
  }
  return 0;
}

// The extnID OBJECT IDENTIFIER element at Data; 0 / -1.
INT32 ReadExtensionId(const UINT8 *Data, UINTN Size, DER_ITEM *Id) {
  DER_ITEM Extension;
  if (DerReadItem(Data, Size, &Extension) != 0 || !DerIsUniversal(Extension, DER_TAG_SEQUENCE) ||
      DerReadFirst(Extension, Id) != 0 || !DerIsUniversal(*Id, DER_TAG_OID)) {
    return -1;
  }
  return 0;
}

// Does an extension before offset Before of the SEQUENCE content carry the extnID octets of the one
// at Before? The earlier ones have been parsed already, so their headers read again here. RFC 5280
// 4.2 allows one instance of each extension: a second one would silently overrule the first.
bool RepeatsEarlierExtension(const UINT8 *Base, UINTN Size, UINTN Before) {
  DER_ITEM Id;
  if (ReadExtensionId(Base + Before, Size - Before, &Id) != 0) {
    return true;
  }
  UINTN At = 0;
  while (At < Before) {
    DER_ITEM Extension;
    DER_ITEM Earlier;
    if (DerReadAt(Base, Before, At, &Extension) != 0 || ReadExtensionId(Base + At, Before - At, &Earlier) != 0) {
      return true;
    }
    if (Earlier.Length == Id.Length && CompareBytes(Earlier.Content, Id.Content, Id.Length) == 0) {
      return true;
    }
    At = DerEndOffset(Base, Extension);
  }
  return false;
}

X509_CERT *Refused(REFUSAL Reason) {
  ParseRefuse(Reason);
  return nullptr;
}

X509_CERT *KeepReason(X509_CERT *Cert, REFUSAL *Reason) {
  if (Cert == nullptr && Reason != nullptr && *Reason == REFUSAL_NONE) {
    *Reason = gParseFailure != REFUSAL_NONE ? gParseFailure : REFUSAL_UNEXPLAINED;
  }
  return Cert;
}

X509_CERT *ParseCertificate(const UINT8 *Der, UINTN Size) {
  X509_CERT *Cert = static_cast<X509_CERT *>(ArenaAllocate(sizeof(X509_CERT)));
  if (Cert == nullptr) {
    return Refused(X509_FAILURE_NO_ROOM);
  }
  Cert->Der = Der;
  DER_ITEM Outer;
  if (DerReadItem(Der, Size, &Outer) != 0 || !DerIsUniversal(Outer, DER_TAG_SEQUENCE)) {
    return Refused(X509_FAILURE_NOT_SEQUENCE);
  }
  // DerReadItem already keeps the content inside Der/Size, so octets after it are simply not counted.
  Cert->DerLength = DerEndOffset(Der, Outer);
  Cert->Tbs = Outer.Content;

  const UINT8 *After = nullptr;
  if (X509ParseTbsCertificate(Outer.Content, Outer.Length, Cert, &After) != 0) {
    return nullptr;
  }
  UINTN At = static_cast<UINTN>(After - Outer.Content);
  Cert->TbsLength = At;

  // The signature covers only the TBSCertificate, so every octet outside it is held to one spelling:
  // the outer algorithm repeats the signed one octet for octet (RFC 5280 4.1.1.2), and nothing
  // follows the signature. Otherwise one issued certificate would have many encodings.
  const UINTN AlgorithmAt = At;
  if (ReadAlgorithmAt(Outer.Content, Outer.Length, &At, &Cert->SignatureAlgorithm) != 0) {
    return Refused(X509_FAILURE_SIGNATURE_ALGORITHM);
  }
  if (At - AlgorithmAt != Cert->TbsSignatureAlgorithmLength ||
      CompareBytes(Outer.Content + AlgorithmAt, Cert->TbsSignatureAlgorithmDer, At - AlgorithmAt) != 0) {
    return Refused(X509_FAILURE_ALGORITHM_MISMATCH);
  }
  DER_ITEM Signature;
  // A signature is whole octets: the unused-bits count must be 0.
  if (DerReadAt(Outer.Content, Outer.Length, At, &Signature) != 0 || !DerIsUniversal(Signature, DER_TAG_BIT_STRING) ||
      Signature.Length == 0 || Signature.Content[0] != 0) {
    return Refused(X509_FAILURE_SIGNATURE_VALUE);
  }
  if (DerEndOffset(Outer.Content, Signature) != Outer.Length) {
    return Refused(X509_FAILURE_AFTER_SIGNATURE);
  }
  Cert->Signature = Signature.Content + 1;
  Cert->SignatureLength = Signature.Length - 1;
  return Cert;
}

}  // namespace

X509_CERT *X509ParseCertificate(const UINT8 *Der, UINTN Size, REFUSAL *Reason) {
  gParseFailure = REFUSAL_NONE;
  return KeepReason(ParseCertificate(Der, Size), Reason);
}

X509_CERT *X509ParseWholeCertificate(const UINT8 *Der, UINTN Size, REFUSAL *Reason) {
  X509_CERT *Cert = X509ParseCertificate(Der, Size, Reason);
  if (Cert == nullptr) {
    return nullptr;
  }
  if (Cert->DerLength != Size) {
    ArenaFree(Cert);
    return KeepReason(Refused(X509_FAILURE_AFTER_CERTIFICATE), Reason);
  }
  return Cert;
}

namespace {

// The optional version wrapper and the serial number, from *At of the TBSCertificate's content;
// *At moves past them.
INT32 ParseVersionAndSerial(const UINT8 *Base, UINTN End, UINTN *At, X509_CERT *Cert) {
  DER_ITEM Item;
  if (DerReadAt(Base, End, *At, &Item) != 0) {
    return ParseRefuse(X509_FAILURE_SERIAL_NUMBER);
  }
  if (Item.Class == DER_CLASS_CONTEXT) {
    // The INTEGER is read inside the wrapper and must fill it, and the cursor moves past the wrapper:
    // nothing beyond the wrapper is taken for the version, nothing inside it for the serial number.
    DER_ITEM Version;
    if (Item.Constructed == 0 || DerReadItem(Item.Content, Item.Length, &Version) != 0 ||
        !DerIsUniversal(Version, DER_TAG_INTEGER) ||
        Version.Length != 1 || Version.Content[0] > 2 || DerEndOffset(Item.Content, Version) != Item.Length) {
      return ParseRefuse(X509_FAILURE_VERSION);
    }
    Cert->Version = Version.Content[0];
    *At = DerEndOffset(Base, Item);
    if (DerReadAt(Base, End, *At, &Item) != 0) {
      return ParseRefuse(X509_FAILURE_SERIAL_NUMBER);
    }
  }
  // RFC 5280 4.1.2.2: a positive INTEGER of at most 20 octets, zero tolerated as real roots carry it.
  // The bound is on the value, so a 20-octet value with its top bit set takes a 21st, leading zero.
  // A negative serial is refused: kept without its sign, -128 (80) would equal 128 (00 80).
  if (!DerIsMinimalInteger(Item) || (Item.Content[0] & 0x80) != 0) {
    return ParseRefuse(X509_FAILURE_SERIAL_NUMBER);
  }
  const UINTN Skip = Item.Content[0] == 0 ? 1 : 0;
  if (Item.Length - Skip > X509_SERIAL_NUMBER_MAX_LENGTH) {
    return ParseRefuse(X509_FAILURE_SERIAL_NUMBER);
  }
  MoveBytes(Cert->SerialNumber, Item.Content + Skip, Item.Length - Skip);
  Cert->SerialNumberLength = Item.Length - Skip;
  *At = DerEndOffset(Base, Item);
  return 0;
}

// The fields after the public key, from At to End: the unique IDs and the extensions of a
// certificate whose version was explicit.
INT32 ParseTbsTail(const UINT8 *Base, UINTN End, UINTN At, X509_CERT *Cert) {
  DER_ITEM Item;
  if (DerReadAt(Base, End, At, &Item) != 0 || Item.Class != DER_CLASS_CONTEXT) {
    return ParseRefuse(X509_FAILURE_TRAILING_FIELDS);
  }
  for (UINT32 UniqueIdTag = 1; UniqueIdTag <= 2; UniqueIdTag++) {
    if (Item.Tag != UniqueIdTag) {
      continue;
    }
    // IMPLICIT BIT STRING: primitive, as DER writes a BIT STRING.
    if (Item.Constructed != 0) {
      return ParseRefuse(X509_FAILURE_TRAILING_FIELDS);
    }
    At = DerEndOffset(Base, Item);
    if (At == End) {
      return 0;
    }
    if (DerReadAt(Base, End, At, &Item) != 0 || Item.Class != DER_CLASS_CONTEXT) {
      return ParseRefuse(X509_FAILURE_TRAILING_FIELDS);
    }
  }
  if (Item.Tag != X509_TBS_EXTENSIONS_TAG) {
    return 0;
  }
  if (Cert->Version != 2) {
    return ParseRefuse(X509_FAILURE_EXTENSIONS_NOT_V3);
  }
  DER_ITEM Extensions;
  if (Item.Constructed == 0 || DerReadItem(Item.Content, Item.Length, &Extensions) != 0 ||
      !DerIsUniversal(Extensions, DER_TAG_SEQUENCE)) {
    return ParseRefuse(X509_FAILURE_EXTENSION);
  }
  UINTN ExtensionAt = 0;
  for (UINTN Count = 0; ExtensionAt < Extensions.Length; Count++) {
    if (Count == X509_MAX_EXTENSIONS) {
      return ParseRefuse(X509_FAILURE_TOO_MANY_EXTENSIONS);
    }
    const UINT8 *After = nullptr;
    if (X509ParseExtension(Cert, Extensions.Content + ExtensionAt, Extensions.Length - ExtensionAt, &After) != 0) {
      return ParseRefuse(X509_FAILURE_EXTENSION);
    }
    if (RepeatsEarlierExtension(Extensions.Content, Extensions.Length, ExtensionAt)) {
      return ParseRefuse(X509_FAILURE_DUPLICATE_EXTENSION);
    }
    ExtensionAt = static_cast<UINTN>(After - Extensions.Content);
  }
  return 0;
}

}  // namespace

INT32 X509ParseTbsCertificate(const UINT8 *Data, UINTN Size, X509_CERT *Cert, const UINT8 **Next) {
  if (Cert == nullptr || Next == nullptr) {
    return -1;
  }
  DER_ITEM Tbs;
  if (DerReadItem(Data, Size, &Tbs) != 0 || !DerIsUniversal(Tbs, DER_TAG_SEQUENCE)) {
    return ParseRefuse(X509_FAILURE_NOT_SEQUENCE);
  }
  *Next = Tbs.Content + Tbs.Length;
  const UINT8 *Base = Tbs.Content;
  const UINTN End = Tbs.Length;
  UINTN At = 0;
  if (ParseVersionAndSerial(Base, End, &At, Cert) != 0) {
    return -1;
  }
  const UINTN AlgorithmAt = At;
  if (ReadAlgorithmAt(Base, End, &At, &Cert->TbsSignatureAlgorithm) != 0) {
    return ParseRefuse(X509_FAILURE_SIGNATURE_ALGORITHM);
  }
  Cert->TbsSignatureAlgorithmDer = Base + AlgorithmAt;
  Cert->TbsSignatureAlgorithmLength = At - AlgorithmAt;
  const UINT8 *After = nullptr;
  if (At >= End || X509ParseName(Base + At, End - At, &Cert->Issuer, &After) != 0) {
    return ParseRefuse(X509_FAILURE_ISSUER);
  }
  At = static_cast<UINTN>(After - Base);
  if (At >= End || X509ParseValidity(Base + At, End - At, &Cert->NotBefore, &Cert->NotAfter, &After) != 0) {
    return ParseRefuse(X509_FAILURE_VALIDITY);
  }
  At = static_cast<UINTN>(After - Base);
  if (At >= End || X509ParseName(Base + At, End - At, &Cert->Subject, &After) != 0) {
    return ParseRefuse(X509_FAILURE_SUBJECT);
  }
  At = static_cast<UINTN>(After - Base);
  if (At >= End || X509ParsePublicKeyInfo(Base + At, End - At, Cert, &After) != 0) {
    return ParseRefuse(X509_FAILURE_PUBLIC_KEY);
  }
  At = static_cast<UINTN>(After - Base);
  if (At == End) {
    return 0;
  }
  // Nothing follows the key of a version 1 certificate, with or without the wrapper: extensions in it
  // would otherwise be dropped unread, a cA FALSE among them (RFC 5280 4.1.2.8, 4.1.2.9).
  if (Cert->Version == 0) {
    DER_ITEM Item;
    const bool Extensions = DerReadAt(Base, End, At, &Item) == 0 && DerIsContext(Item, X509_TBS_EXTENSIONS_TAG);
    return ParseRefuse(Extensions ? X509_FAILURE_EXTENSIONS_NOT_V3 : X509_FAILURE_TRAILING_FIELDS);
  }
  return ParseTbsTail(Base, End, At, Cert);
}

INT32 X509ParsePublicKeyInfo(const UINT8 *Data, UINTN Size, X509_CERT *Cert, const UINT8 **Next) {
  if (Cert == nullptr || Next == nullptr) {
    return -1;
  }
  DER_ITEM Info;
  if (DerReadItem(Data, Size, &Info) != 0 || !DerIsUniversal(Info, DER_TAG_SEQUENCE)) {
    return -1;
  }
  *Next = Info.Content + Info.Length;
  UINTN At = 0;
  if (ReadAlgorithmAt(Info.Content, Info.Length, &At, &Cert->PublicKeyAlgorithm) != 0) {
    return -1;
  }
  // The parameters are kept for whoever uses the key: a certificate for an algorithm this driver does
  // not verify with still parses, to be listed or matched.
  DER_ITEM Algorithm;
  DER_ITEM Oid;
  if (DerReadItem(Info.Content, Info.Length, &Algorithm) != 0 || DerReadFirst(Algorithm, &Oid) != 0) {
    return -1;
  }
  const UINTN ParametersAt = DerEndOffset(Algorithm.Content, Oid);
  if (ParametersAt < Algorithm.Length) {
    Cert->PublicKeyParameters = Algorithm.Content + ParametersAt;
    Cert->PublicKeyParametersLength = Algorithm.Length - ParametersAt;
  }
  DER_ITEM Key;
  // The unused-bits octet is kept unjudged: X509PublicKeyKind refuses it for RSA where the key is used.
  if (DerReadAt(Info.Content, Info.Length, At, &Key) != 0 || !DerIsUniversal(Key, DER_TAG_BIT_STRING) ||
      Key.Length == 0) {
    return -1;
  }
  Cert->PublicKeyUnusedBits = Key.Content[0];
  Cert->PublicKey = Key.Content + 1;
  Cert->PublicKeyLength = Key.Length - 1;
  return 0;
}

INT32 X509ParseExtension(X509_CERT *Cert, const UINT8 *Data, UINTN Size, const UINT8 **Next) {
  if (Cert == nullptr || Next == nullptr) {
    return -1;
  }
  DER_ITEM Extension;
  if (DerReadItem(Data, Size, &Extension) != 0 || !DerIsUniversal(Extension, DER_TAG_SEQUENCE)) {
    return -1;
  }
  *Next = Extension.Content + Extension.Length;
  DER_ITEM Id;
  ALGORITHM_ID Oid;
  const UINT8 *After = nullptr;
  if (DerReadItem(Extension.Content, Extension.Length, &Id) != 0 || DerReadOid(&Oid, &After, &Id) != 0) {
    return -1;
  }
  UINTN At = DerEndOffset(Extension.Content, Id);
  DER_ITEM Value;
  if (DerReadAt(Extension.Content, Extension.Length, At, &Value) != 0 || Value.Class != DER_CLASS_UNIVERSAL) {
    return -1;
  }
  const bool Critical = Value.Tag == DER_TAG_BOOLEAN;
  if (Critical) {
    // DER omits the default FALSE, so an explicit FALSE marks an encoding that is not DER.
    if (Value.Content[0] != 0xFF) {
      return -1;
    }
    At = DerEndOffset(Extension.Content, Value);
    if (DerReadAt(Extension.Content, Extension.Length, At, &Value) != 0 || Value.Class != DER_CLASS_UNIVERSAL) {
      return -1;
    }
  }
  if (Value.Tag != DER_TAG_OCTET_STRING) {
    return -1;
  }
  const UINT32 Before = Cert->ExtensionFlags;
  if (ParseKnownExtension(Cert, Oid, Value) != 0) {
    return -1;
  }
  if (Critical) {
    Cert->CriticalExtensionFlags |= Cert->ExtensionFlags & ~Before;
  }
  return 0;
}

INT32 X509ParseExtendedKeyUsage(X509_CERT *Cert, const UINT8 *Data, UINTN Size) {
  if (Cert == nullptr) {
    return -1;
  }
  DER_ITEM Purposes;
  if (DerReadItem(Data, Size, &Purposes) != 0 || !DerIsUniversal(Purposes, DER_TAG_SEQUENCE) ||
      Purposes.Length == 0 || DerEndOffset(Data, Purposes) != Size) {
    return -1;
  }
  UINT32 Found = 0;
  UINTN At = 0;
  while (At < Purposes.Length) {
    DER_ITEM Item;
    ALGORITHM_ID Purpose;
    const UINT8 *After = nullptr;
    if (DerReadAt(Purposes.Content, Purposes.Length, At, &Item) != 0 || DerReadOid(&Purpose, &After, &Item) != 0) {
      return -1;
    }
    Found |= DerOidIs(Purpose, TimeStampingArcs) ? X509_EXTENDED_KEY_USAGE_TIME_STAMPING : X509_EXTENDED_KEY_USAGE_OTHER;
    At = DerEndOffset(Purposes.Content, Item);
  }
  Cert->ExtensionFlags |= X509_EXTENSION_EXTENDED_KEY_USAGE;
  Cert->ExtendedKeyUsage |= Found;
  return 0;
}

INT32 X509ParseBasicConstraints(X509_CERT *Cert, const UINT8 *Data, UINTN Size) {
  if (Cert == nullptr) {
    return -1;
  }
  DER_ITEM Constraints;
  if (DerReadItem(Data, Size, &Constraints) != 0 || !DerIsUniversal(Constraints, DER_TAG_SEQUENCE) ||
      DerEndOffset(Data, Constraints) != Size) {
    return -1;
  }
  Cert->ExtensionFlags |= X509_EXTENSION_BASIC_CONSTRAINTS;
  if (Constraints.Length == 0) {
    return 0;
  }
  DER_ITEM Item;
  if (DerReadItem(Constraints.Content, Constraints.Length, &Item) != 0 || Item.Class != DER_CLASS_UNIVERSAL) {
    return -1;
  }
  if (Item.Tag == DER_TAG_BOOLEAN) {
    Cert->Ca = Item.Content[0];
    const UINTN At = DerEndOffset(Constraints.Content, Item);
    if (At == Constraints.Length) {
      return 0;
    }
    if (DerReadAt(Constraints.Content, Constraints.Length, At, &Item) != 0 || Item.Class != DER_CLASS_UNIVERSAL) {
      return -1;
    }
  }
  // pathLenConstraint INTEGER (0..MAX), in DER, the last field: a negative one is no "no limit", and
  // a value beyond 32 bits is no count of certificates either.
  if (!DerIsMinimalInteger(Item) || (Item.Content[0] & 0x80) != 0 ||
      DerEndOffset(Constraints.Content, Item) != Constraints.Length) {
    return -1;
  }
  const UINTN Skip = Item.Content[0] == 0 ? 1 : 0;
  if (Item.Length - Skip > 4) {
    return -1;
  }
  UINT32 PathLength = 0;
  for (UINTN Index = Skip; Index < Item.Length; Index++) {
    PathLength = (PathLength << 8) | Item.Content[Index];
  }
  Cert->PathLenConstraint = PathLength;
  Cert->ExtensionFlags |= X509_EXTENSION_PATH_LENGTH;
  return 0;
}

UINT32 X509PublicKeyKind(const X509_CERT *Cert) {
  if (Cert == nullptr || Cert->PublicKey == nullptr || Cert->PublicKeyUnusedBits != 0) {
    return X509_KEY_OTHER;
  }
  if (DerOidIs(Cert->PublicKeyAlgorithm, RsaEncryptionArcs)) {
    // RFC 3279 2.3.1: the parameters are NULL, and nothing else.
    const bool Null = Cert->PublicKeyParametersLength == 2 && Cert->PublicKeyParameters[0] == DER_NULL_IDENTIFIER &&
                      Cert->PublicKeyParameters[1] == 0;
    return Null ? X509_KEY_RSA : X509_KEY_OTHER;
  }
  // Its parameters, absent or a SEQUENCE of constraints, are read where the key signs.
  return DerOidIs(Cert->PublicKeyAlgorithm, RsassaPssArcs) ? X509_KEY_RSA_PSS : X509_KEY_OTHER;
}

INT32 X509GetRsaModulus(const X509_CERT *Cert, const UINT8 **Modulus, UINTN *Length) {
  if (Cert == nullptr || Modulus == nullptr || Length == nullptr || Cert->PublicKey == nullptr ||
      X509PublicKeyKind(Cert) == X509_KEY_OTHER) {
    return -1;
  }
  DER_ITEM Key;
  DER_ITEM Integer;
  if (DerReadItem(Cert->PublicKey, Cert->PublicKeyLength, &Key) != 0 || !DerIsUniversal(Key, DER_TAG_SEQUENCE) ||
      DerReadItem(Key.Content, Key.Length, &Integer) != 0 || !DerIsUniversal(Integer, DER_TAG_INTEGER)) {
    return -1;
  }
  // An empty INTEGER has no first octet to examine; a lone 0x00 would leave an empty modulus.
  if (Integer.Length == 0) {
    return -1;
  }
  if (Integer.Content[0] != 0) {
    *Modulus = Integer.Content;
    *Length = Integer.Length;
    return 0;
  }
  // Only a sign octet in front of an even-length magnitude is taken off.
  if (Integer.Length % 2 == 0 || Integer.Length == 1) {
    return -1;
  }
  *Modulus = Integer.Content + 1;
  *Length = Integer.Length - 1;
  return 0;
}
