#include "asn1/x509_certificate.h"

#include "asn1/algorithm_id.h"
#include "asn1/refusal.h"
#include "asn1/x509_time.h"
#include "driver/base/base_library.h"
#include "driver/base/call_arena.h"

namespace {

// extensions [3] EXPLICIT, the last field of a v3 TBSCertificate.
constexpr UINT32 X509_TBS_EXTENSIONS_TAG = 3;

// id-ce-keyUsage 2.5.29.15, id-ce-basicConstraints 2.5.29.19, id-ce-extKeyUsage 2.5.29.37,
// id-ce-subjectKeyIdentifier 2.5.29.14, id-kp-timeStamping 1.3.6.1.5.5.7.3.8, rsaEncryption
// 1.2.840.113549.1.1.1, id-RSASSA-PSS 1.2.840.113549.1.1.10.
constexpr UINT8 KeyUsageOid[] = {0x55, 0x1D, 0x0F};
constexpr UINT8 BasicConstraintsOid[] = {0x55, 0x1D, 0x13};
constexpr UINT8 ExtendedKeyUsageOid[] = {0x55, 0x1D, 0x25};
constexpr UINT8 SubjectKeyIdentifierOid[] = {0x55, 0x1D, 0x0E};
constexpr UINT8 TimeStampingOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};
constexpr UINT8 RsaEncryptionOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr UINT8 RsassaPssOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
constexpr UINT8 DER_NULL_IDENTIFIER = 0x05;
// pkcs-1 1.2.840.113549.1.1: its signature algorithms are 1.2.840.113549.1.1.x, one octet more.
constexpr UINT8 Pkcs1Octets[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};

// The digest of a <hash>WithRSAEncryption identifier, resolved once for whoever checks the signature.
const HASH_DESCRIPTOR *Pkcs1SignatureHash(const ALGORITHM_ID &Algorithm) {
  if (Algorithm.OctetCount != sizeof(Pkcs1Octets) + 1 ||
      CompareBytes(Algorithm.Octets, Pkcs1Octets, sizeof(Pkcs1Octets)) != 0) {
    return nullptr;
  }
  return HashDescriptorBySignatureSuffix(Algorithm.Octets[sizeof(Pkcs1Octets)]);
}

// keyUsage, basicConstraints, extendedKeyUsage and subjectKeyIdentifier applied to Cert from the
// extension's OCTET STRING content; every other extension is passed over. Each OID is matched whole:
// 2.5.29.19.1 is not basicConstraints. 0 / -1.
INT32 ParseKnownExtension(X509_CERT *Cert, const ALGORITHM_ID &Oid, DER_CURSOR *Value) {
  if (DerOidIs(Oid, KeyUsageOid)) {
    // KeyUsage ::= BIT STRING { digitalSignature (0), ..., keyCertSign (5), ... }
    // In DER and filling the extension's value: a bit past the declared end (03 02 03 04 would
    // otherwise say keyCertSign) is no usage the issuer granted.
    DER_ITEM Bits;
    if (DerNext(Value, DER_BIT_STRING, &Bits, X509_FAILURE_KEY_USAGE) != 0 || !DerIsBitString(Bits) ||
        DerLeave(*Value, X509_FAILURE_KEY_USAGE) != 0) {
      return DerRefuse(*Value, X509_FAILURE_KEY_USAGE);
    }
    Cert->ExtensionFlags |= X509_EXTENSION_KEY_USAGE;
    Cert->KeyUsage = DerBitsToFlags(Bits.Content, Bits.Length);
    return 0;
  }
  if (DerOidIs(Oid, BasicConstraintsOid)) {
    return X509ParseBasicConstraints(Value, Cert);
  }
  if (DerOidIs(Oid, ExtendedKeyUsageOid)) {
    return X509ParseExtendedKeyUsage(Value, Cert);
  }
  if (DerOidIs(Oid, SubjectKeyIdentifierOid)) {
    // SubjectKeyIdentifier ::= KeyIdentifier; KeyIdentifier ::= OCTET STRING
    // Filling the extension's value; a signer may be named by it.
    DER_ITEM KeyId;
    if (DerNext(Value, DER_OCTET_STRING, &KeyId, X509_FAILURE_SUBJECT_KEY_ID) != 0 || KeyId.Length == 0 ||
        DerLeave(*Value, X509_FAILURE_SUBJECT_KEY_ID) != 0) {
      return DerRefuse(*Value, X509_FAILURE_SUBJECT_KEY_ID);
    }
    Cert->ExtensionFlags |= X509_EXTENSION_SUBJECT_KEY_ID;
    Cert->SubjectKeyId = KeyId.Content;
    Cert->SubjectKeyIdLength = KeyId.Length;
    return 0;
  }
  return 0;
}

// Does an extension in the first Before octets of the Extensions content carry the extnID Id? The
// earlier ones have been parsed already, so they read again here without a sink. RFC 5280 4.2 allows
// one instance of each extension: a second one would silently overrule the first.
bool RepeatsEarlierExtension(const DER_CURSOR &Extensions, UINTN Before, const ALGORITHM_ID &Id) {
  DER_CURSOR Earlier = DerCursor(Extensions.Base, Before, nullptr);
  while (!DerAtEnd(Earlier)) {
    DER_CURSOR Extension;
    ALGORITHM_ID EarlierId;
    if (DerEnter(&Earlier, DER_SEQUENCE, &Extension, REFUSAL_NONE) != 0 ||
        DerNextOid(&Extension, &EarlierId, REFUSAL_NONE) != 0) {
      return true;
    }
    if (DerSameOid(EarlierId, Id)) {
      return true;
    }
  }
  return false;
}

X509_CERT *KeepReason(X509_CERT *Cert, REFUSAL Found, REFUSAL *Reason) {
  if (Cert == nullptr) {
    DerRefuse(Reason, Found != REFUSAL_NONE ? Found : REFUSAL_UNEXPLAINED);
  }
  return Cert;
}

// Certificate ::= SEQUENCE {
//   tbsCertificate       TBSCertificate,
//   signatureAlgorithm   AlgorithmIdentifier,
//   signatureValue       BIT STRING }
X509_CERT *ParseCertificate(const UINT8 *Der, UINTN Size, REFUSAL *Reason) {
  X509_CERT *Cert = static_cast<X509_CERT *>(ArenaAllocate(sizeof(X509_CERT)));
  if (Cert == nullptr) {
    DerRefuse(Reason, X509_FAILURE_NO_ROOM);
    return nullptr;
  }
  Cert->Der = Der;
  DER_CURSOR Outer = DerCursor(Der, Size, Reason);
  DER_CURSOR Certificate;
  // Octets after the element are the caller's (the next certificate of a set), so not counted.
  if (DerEnter(&Outer, DER_SEQUENCE, &Certificate, X509_FAILURE_NOT_SEQUENCE) != 0) {
    return nullptr;
  }
  Cert->DerLength = Outer.Offset;
  Cert->Tbs = Certificate.Base;
  if (X509ParseTbsCertificate(&Certificate, Cert) != 0) {
    return nullptr;
  }
  Cert->TbsLength = Certificate.Offset;

  // The signature covers only the TBSCertificate, so every octet outside it is held to one spelling:
  // the outer algorithm repeats the signed one octet for octet (RFC 5280 4.1.1.2), and nothing
  // follows the signature. Otherwise one issued certificate would have many encodings.
  const UINTN AlgorithmAt = Certificate.Offset;
  if (DerNextAlgorithmId(&Certificate, &Cert->SignatureAlgorithm, X509_FAILURE_SIGNATURE_ALGORITHM) != 0) {
    return nullptr;
  }
  Cert->SignatureHash = Pkcs1SignatureHash(Cert->SignatureAlgorithm);
  const UINTN AlgorithmLength = Certificate.Offset - AlgorithmAt;
  if (AlgorithmLength != Cert->TbsSignatureAlgorithmLength ||
      CompareBytes(Certificate.Base + AlgorithmAt, Cert->TbsSignatureAlgorithmDer, AlgorithmLength) != 0) {
    DerRefuse(Reason, X509_FAILURE_ALGORITHM_MISMATCH);
    return nullptr;
  }
  DER_ITEM Signature;
  // A signature is whole octets: the unused-bits count must be 0.
  if (DerNext(&Certificate, DER_BIT_STRING, &Signature, X509_FAILURE_SIGNATURE_VALUE) != 0 ||
      Signature.Length == 0 || Signature.Content[0] != 0) {
    DerRefuse(Reason, X509_FAILURE_SIGNATURE_VALUE);
    return nullptr;
  }
  if (DerLeave(Certificate, X509_FAILURE_AFTER_SIGNATURE) != 0) {
    return nullptr;
  }
  Cert->Signature = Signature.Content + 1;
  Cert->SignatureLength = Signature.Length - 1;
  return Cert;
}

}  // namespace

X509_CERT *X509ParseCertificate(const UINT8 *Der, UINTN Size, REFUSAL *Reason) {
  REFUSAL Found = REFUSAL_NONE;
  return KeepReason(ParseCertificate(Der, Size, &Found), Found, Reason);
}

X509_CERT *X509ParseWholeCertificate(const UINT8 *Der, UINTN Size, REFUSAL *Reason) {
  REFUSAL Found = REFUSAL_NONE;
  X509_CERT *Cert = ParseCertificate(Der, Size, &Found);
  if (Cert != nullptr && Cert->DerLength != Size) {
    ArenaFree(Cert);
    Cert = nullptr;
    Found = X509_FAILURE_AFTER_CERTIFICATE;
  }
  return KeepReason(Cert, Found, Reason);
}

namespace {

// version [0] EXPLICIT Version DEFAULT v1, Version ::= INTEGER { v1(0), v2(1), v3(2) }
// serialNumber CertificateSerialNumber, CertificateSerialNumber ::= INTEGER
INT32 ParseVersionAndSerial(DER_CURSOR *Tbs, X509_CERT *Cert) {
  DER_ITEM Item;
  // Any context-specific element first is taken for the version wrapper, whose content decides.
  DER_CURSOR Peek = *Tbs;
  if (!DerAtEnd(Peek) && DerNext(&Peek, DER_ANY, &Item, X509_FAILURE_SERIAL_NUMBER) == 0 &&
      Item.Class == DER_CLASS_CONTEXT) {
    *Tbs = Peek;
    // The INTEGER is read inside the wrapper and must fill it: nothing beyond the wrapper is taken
    // for the version, nothing inside it for the serial number.
    DER_CURSOR Wrapper = DerInside(*Tbs, Item);
    DER_ITEM Version;
    if (Item.Constructed == 0 || DerNext(&Wrapper, DER_INTEGER, &Version, X509_FAILURE_VERSION) != 0 ||
        Version.Length != 1 || Version.Content[0] > 2 || DerLeave(Wrapper, X509_FAILURE_VERSION) != 0) {
      return DerRefuse(*Tbs, X509_FAILURE_VERSION);
    }
    Cert->Version = Version.Content[0];
  }
  // RFC 5280 4.1.2.2: a positive INTEGER of at most 20 octets, zero tolerated as real roots carry it.
  // The bound is on the value, so a 20-octet value with its top bit set takes a 21st, leading zero.
  // A negative serial is refused: kept without its sign, -128 (80) would equal 128 (00 80).
  if (DerNext(Tbs, DER_INTEGER, &Item, X509_FAILURE_SERIAL_NUMBER) != 0 || !DerIsMinimalInteger(Item) ||
      (Item.Content[0] & 0x80) != 0) {
    return DerRefuse(*Tbs, X509_FAILURE_SERIAL_NUMBER);
  }
  const UINTN Skip = Item.Content[0] == 0 ? 1 : 0;
  if (Item.Length - Skip > X509_SERIAL_NUMBER_MAX_LENGTH) {
    return DerRefuse(*Tbs, X509_FAILURE_SERIAL_NUMBER);
  }
  MoveBytes(Cert->SerialNumber, Item.Content + Skip, Item.Length - Skip);
  Cert->SerialNumberLength = Item.Length - Skip;
  return 0;
}

// issuerUniqueID  [1] IMPLICIT UniqueIdentifier OPTIONAL,  -- v2 or v3
// subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL,  -- v2 or v3
// extensions      [3] EXPLICIT Extensions OPTIONAL         -- v3
// Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension
// The fields after the public key of a certificate whose version was explicit: context-specific
// elements only, the unique IDs and then the extensions read, any other tag stepped over.
INT32 ParseTbsTail(DER_CURSOR *Tbs, X509_CERT *Cert) {
  for (UINT32 UniqueIdTag = 1; UniqueIdTag <= 2; UniqueIdTag++) {
    DER_ITEM UniqueId;
    // UniqueIdentifier ::= BIT STRING, IMPLICIT: primitive, as DER writes a BIT STRING.
    if (DerOptional(Tbs, DerContext(UniqueIdTag), &UniqueId) && UniqueId.Constructed != 0) {
      return DerRefuse(*Tbs, X509_FAILURE_TRAILING_FIELDS);
    }
  }
  DER_ITEM Item;
  bool Extended = false;
  while (!DerAtEnd(*Tbs)) {
    if (DerNext(Tbs, DER_ANY, &Item, X509_FAILURE_TRAILING_FIELDS) != 0 || Item.Class != DER_CLASS_CONTEXT) {
      return DerRefuse(*Tbs, X509_FAILURE_TRAILING_FIELDS);
    }
    if (Item.Tag != X509_TBS_EXTENSIONS_TAG) {
      continue;
    }
    // A second extensions field would go unread, a cA FALSE in it among them.
    if (Extended) {
      return DerRefuse(*Tbs, X509_FAILURE_TRAILING_FIELDS);
    }
    Extended = true;
    if (Cert->Version != 2) {
      return DerRefuse(*Tbs, X509_FAILURE_EXTENSIONS_NOT_V3);
    }
    DER_CURSOR Explicit = DerInside(*Tbs, Item);
    DER_CURSOR Extensions;
    if (Item.Constructed == 0 || DerEnter(&Explicit, DER_SEQUENCE, &Extensions, X509_FAILURE_EXTENSION) != 0 ||
        DerLeave(Explicit, X509_FAILURE_EXTENSION) != 0) {
      return DerRefuse(*Tbs, X509_FAILURE_EXTENSION);
    }
    for (UINTN Count = 0; !DerAtEnd(Extensions); Count++) {
      if (Count == X509_MAX_EXTENSIONS) {
        return DerRefuse(*Tbs, X509_FAILURE_TOO_MANY_EXTENSIONS);
      }
      const UINTN Before = Extensions.Offset;
      ALGORITHM_ID Id;
      if (X509ParseExtension(&Extensions, Cert, &Id) != 0) {
        return -1;
      }
      if (RepeatsEarlierExtension(Extensions, Before, Id)) {
        return DerRefuse(*Tbs, X509_FAILURE_DUPLICATE_EXTENSION);
      }
    }
  }
  return 0;
}

}  // namespace

// TBSCertificate ::= SEQUENCE {
//   version         [0] EXPLICIT Version DEFAULT v1,
//   serialNumber         CertificateSerialNumber,
//   signature            AlgorithmIdentifier,
//   issuer               Name,
//   validity             Validity,
//   subject              Name,
//   subjectPublicKeyInfo SubjectPublicKeyInfo,
//   issuerUniqueID  [1] IMPLICIT UniqueIdentifier OPTIONAL,
//   subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL,
//   extensions      [3] EXPLICIT Extensions OPTIONAL }
INT32 X509ParseTbsCertificate(DER_CURSOR *Cursor, X509_CERT *Cert) {
  if (Cursor == nullptr || Cert == nullptr) {
    return -1;
  }
  DER_CURSOR Tbs;
  if (DerEnter(Cursor, DER_SEQUENCE, &Tbs, X509_FAILURE_NOT_SEQUENCE) != 0 || ParseVersionAndSerial(&Tbs, Cert) != 0) {
    return -1;
  }
  const UINTN AlgorithmAt = Tbs.Offset;
  if (DerNextAlgorithmId(&Tbs, &Cert->TbsSignatureAlgorithm, X509_FAILURE_SIGNATURE_ALGORITHM) != 0) {
    return -1;
  }
  Cert->TbsSignatureAlgorithmDer = Tbs.Base + AlgorithmAt;
  Cert->TbsSignatureAlgorithmLength = Tbs.Offset - AlgorithmAt;
  const UINTN IssuerAt = Tbs.Offset;
  if (X509ReadName(&Tbs, &Cert->Issuer, X509_FAILURE_ISSUER) != 0) {
    return -1;
  }
  Cert->IssuerDer = Tbs.Base + IssuerAt;
  Cert->IssuerDerLength = Tbs.Offset - IssuerAt;
  if (X509ReadValidity(&Tbs, &Cert->NotBefore, &Cert->NotAfter, X509_FAILURE_VALIDITY) != 0) {
    return -1;
  }
  const UINTN SubjectAt = Tbs.Offset;
  if (X509ReadName(&Tbs, &Cert->Subject, X509_FAILURE_SUBJECT) != 0) {
    return -1;
  }
  Cert->SubjectDer = Tbs.Base + SubjectAt;
  Cert->SubjectDerLength = Tbs.Offset - SubjectAt;
  if (X509ParsePublicKeyInfo(&Tbs, Cert) != 0) {
    return -1;
  }
  if (DerAtEnd(Tbs)) {
    return 0;
  }
  // Nothing follows the key of a version 1 certificate, with or without the wrapper: extensions in it
  // would otherwise be dropped unread, a cA FALSE among them (RFC 5280 4.1.2.8, 4.1.2.9).
  if (Cert->Version == 0) {
    DER_ITEM Item;
    const bool Extensions = DerOptional(&Tbs, DerContext(X509_TBS_EXTENSIONS_TAG), &Item);
    return DerRefuse(Tbs, Extensions ? X509_FAILURE_EXTENSIONS_NOT_V3 : X509_FAILURE_TRAILING_FIELDS);
  }
  return ParseTbsTail(&Tbs, Cert);
}

// SubjectPublicKeyInfo ::= SEQUENCE {
//   algorithm            AlgorithmIdentifier,
//   subjectPublicKey     BIT STRING }
INT32 X509ParsePublicKeyInfo(DER_CURSOR *Cursor, X509_CERT *Cert) {
  if (Cursor == nullptr || Cert == nullptr) {
    return -1;
  }
  DER_CURSOR Info;
  // The parameters are kept for whoever uses the key: a certificate for an algorithm this driver does
  // not verify with still parses, to be listed or matched.
  DER_ITEM Key;
  if (DerEnter(Cursor, DER_SEQUENCE, &Info, X509_FAILURE_PUBLIC_KEY) != 0 ||
      DerNextAlgorithmId(&Info, &Cert->PublicKeyAlgorithm, X509_FAILURE_PUBLIC_KEY, &Cert->PublicKeyParameters,
                         &Cert->PublicKeyParametersLength) != 0 ||
      DerNext(&Info, DER_BIT_STRING, &Key, X509_FAILURE_PUBLIC_KEY) != 0 || Key.Length == 0 ||
      DerLeave(Info, X509_FAILURE_PUBLIC_KEY) != 0) {
    return DerRefuse(*Cursor, X509_FAILURE_PUBLIC_KEY);
  }
  // The unused-bits octet is kept unjudged: X509PublicKeyKind refuses it for RSA where the key is used.
  Cert->PublicKeyUnusedBits = Key.Content[0];
  Cert->PublicKey = Key.Content + 1;
  Cert->PublicKeyLength = Key.Length - 1;
  return 0;
}

// Extension ::= SEQUENCE {
//   extnID      OBJECT IDENTIFIER,
//   critical    BOOLEAN DEFAULT FALSE,
//   extnValue   OCTET STRING }
INT32 X509ParseExtension(DER_CURSOR *Cursor, X509_CERT *Cert, ALGORITHM_ID *Id) {
  if (Cursor == nullptr || Cert == nullptr || Id == nullptr) {
    return -1;
  }
  DER_CURSOR Extension;
  DER_ITEM Item;
  if (DerEnter(Cursor, DER_SEQUENCE, &Extension, X509_FAILURE_EXTENSION) != 0 ||
      DerNextOid(&Extension, Id, X509_FAILURE_EXTENSION) != 0) {
    return -1;
  }
  const bool Critical = DerOptional(&Extension, DER_BOOLEAN, &Item);
  // DER omits the default FALSE, so an explicit FALSE marks an encoding that is not DER.
  if (Critical && Item.Content[0] != 0xFF) {
    return DerRefuse(Extension, X509_FAILURE_CRITICAL_FALSE);
  }
  if (DerNext(&Extension, DER_OCTET_STRING, &Item, X509_FAILURE_EXTENSION) != 0 ||
      DerLeave(Extension, X509_FAILURE_EXTENSION) != 0) {
    return -1;
  }
  const UINT32 Before = Cert->ExtensionFlags;
  DER_CURSOR Value = DerInside(Extension, Item);
  if (ParseKnownExtension(Cert, *Id, &Value) != 0) {
    return -1;
  }
  if (Critical) {
    Cert->CriticalExtensionFlags |= Cert->ExtensionFlags & ~Before;
  }
  return 0;
}

// ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
// KeyPurposeId ::= OBJECT IDENTIFIER
INT32 X509ParseExtendedKeyUsage(DER_CURSOR *Value, X509_CERT *Cert) {
  if (Value == nullptr || Cert == nullptr) {
    return -1;
  }
  DER_CURSOR Purposes;
  if (DerEnter(Value, DER_SEQUENCE, &Purposes, X509_FAILURE_EXTENDED_KEY_USAGE) != 0 || DerAtEnd(Purposes) ||
      DerLeave(*Value, X509_FAILURE_EXTENDED_KEY_USAGE) != 0) {
    return DerRefuse(*Value, X509_FAILURE_EXTENDED_KEY_USAGE);
  }
  UINT32 Found = 0;
  while (!DerAtEnd(Purposes)) {
    ALGORITHM_ID Purpose;
    if (DerNextOid(&Purposes, &Purpose, X509_FAILURE_EXTENDED_KEY_USAGE) != 0) {
      return -1;
    }
    Found |= DerOidIs(Purpose, TimeStampingOid) ? X509_EXTENDED_KEY_USAGE_TIME_STAMPING : X509_EXTENDED_KEY_USAGE_OTHER;
  }
  Cert->ExtensionFlags |= X509_EXTENSION_EXTENDED_KEY_USAGE;
  Cert->ExtendedKeyUsage |= Found;
  return 0;
}

// BasicConstraints ::= SEQUENCE {
//   cA                      BOOLEAN DEFAULT FALSE,
//   pathLenConstraint       INTEGER (0..MAX) OPTIONAL }
INT32 X509ParseBasicConstraints(DER_CURSOR *Value, X509_CERT *Cert) {
  if (Value == nullptr || Cert == nullptr) {
    return -1;
  }
  DER_CURSOR Constraints;
  if (DerEnter(Value, DER_SEQUENCE, &Constraints, X509_FAILURE_BASIC_CONSTRAINTS) != 0 ||
      DerLeave(*Value, X509_FAILURE_BASIC_CONSTRAINTS) != 0) {
    return -1;
  }
  Cert->ExtensionFlags |= X509_EXTENSION_BASIC_CONSTRAINTS;
  DER_ITEM Item;
  if (DerOptional(&Constraints, DER_BOOLEAN, &Item)) {
    Cert->Ca = Item.Content[0];
  }
  if (DerOptional(&Constraints, DER_INTEGER, &Item)) {
    // In DER and the last field: a negative one is no "no limit", and a value beyond 32 bits is no
    // count of certificates either.
    const UINTN Skip = Item.Length > 0 && Item.Content[0] == 0 ? 1 : 0;
    if (!DerIsMinimalInteger(Item) || (Item.Content[0] & 0x80) != 0 || Item.Length - Skip > 4) {
      return DerRefuse(Constraints, X509_FAILURE_BASIC_CONSTRAINTS);
    }
    UINT32 PathLength = 0;
    for (UINTN Index = Skip; Index < Item.Length; Index++) {
      PathLength = (PathLength << 8) | Item.Content[Index];
    }
    Cert->PathLenConstraint = PathLength;
    Cert->ExtensionFlags |= X509_EXTENSION_PATH_LENGTH;
  }
  return DerLeave(Constraints, X509_FAILURE_BASIC_CONSTRAINTS);
}

UINT32 X509PublicKeyKind(const X509_CERT *Cert) {
  if (Cert == nullptr || Cert->PublicKey == nullptr || Cert->PublicKeyUnusedBits != 0) {
    return X509_KEY_OTHER;
  }
  if (DerOidIs(Cert->PublicKeyAlgorithm, RsaEncryptionOid)) {
    // RFC 3279 2.3.1: the parameters are NULL, and nothing else.
    const bool Null = Cert->PublicKeyParametersLength == 2 && Cert->PublicKeyParameters[0] == DER_NULL_IDENTIFIER &&
                      Cert->PublicKeyParameters[1] == 0;
    return Null ? X509_KEY_RSA : X509_KEY_OTHER;
  }
  // Its parameters, absent or a SEQUENCE of constraints, are read where the key signs.
  return DerOidIs(Cert->PublicKeyAlgorithm, RsassaPssOid) ? X509_KEY_RSA_PSS : X509_KEY_OTHER;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
// Only the modulus is read here; RsaKeyFromDer holds the whole key to DER where it is used.
// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }: the first INTEGER only (the
// RSA layer reads the whole key when it builds one).
INT32 X509GetRsaModulus(const X509_CERT *Cert, const UINT8 **Modulus, UINTN *Length) {
  if (Cert == nullptr || Modulus == nullptr || Length == nullptr || Cert->PublicKey == nullptr ||
      X509PublicKeyKind(Cert) == X509_KEY_OTHER) {
    return -1;
  }
  DER_CURSOR Bits = DerCursor(Cert->PublicKey, Cert->PublicKeyLength, nullptr);
  DER_CURSOR Key;
  DER_ITEM Integer;
  // An empty INTEGER has no first octet to examine; a lone 0x00 would leave an empty modulus.
  if (DerEnter(&Bits, DER_SEQUENCE, &Key, REFUSAL_NONE) != 0 ||
      DerNext(&Key, DER_INTEGER, &Integer, REFUSAL_NONE) != 0 || Integer.Length == 0) {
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
